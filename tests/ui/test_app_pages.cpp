// The program's own pages in its window: the raised page covers the others.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/app_setup.h"
#include "net/neighbours.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/settings/settings_page.h"

namespace tw::test {
namespace {

class AppPagesTest : public TempHomeTest {};

TEST_F(AppPagesTest, EachRaisedPageCoversThePagesBeneath) {
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    app->resize(1200, 800);
    app->show();
    const std::vector<std::string> names = {"OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                                            "ServicePage"};
    for (const auto& n : names) {
        app->show_frame(n);
        app->timers().advance(std::chrono::seconds(2));
    }
    // A red control on every page; only the raised page's may show.
    std::map<std::string, QLabel*> markers;
    for (const auto& n : names) {
        auto* m = new QLabel(app->pages.built(n));
        m->setStyleSheet(QStringLiteral("background:#FF0000;"));
        m->setGeometry(0, 0, 1200, 800);
        m->show();
        m->lower();  // beneath the page's own controls, over its background
        markers[n] = m;
    }
    const auto red_shows = [&] {
        const QImage img = app->container->grab().toImage();
        for (int y = 0; y < img.height(); y += 8)
            for (int x = 0; x < img.width(); x += 8)
                if (img.pixelColor(x, y) == QColor(255, 0, 0)) return true;
        return false;
    };
    for (const auto& n : names) {
        app->show_frame(n);
        app->timers().advance(std::chrono::seconds(2));
        ASSERT_EQ(app->current_page_name.value_or(""), n);
        EXPECT_TRUE(app->pages.built(n)->isVisible()) << n;
        markers[n]->hide();
        EXPECT_FALSE(red_shows()) << n << " lets a page beneath show through";
        markers[n]->show();
    }
}

// Paint events a widget and its children receive.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(o, e);
    }
};

// A page with a style sheet of its own is still opaque, so drawing the
// raised page draws nothing of the pages beneath it.
TEST_F(AppPagesTest, DrawingTheRaisedPageDrawsNothingBeneathIt) {
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    app->resize(1200, 800);
    app->show();
    const std::vector<std::string> names = {"OrderPage",   "PickedUpPage", "CustomerPage",  "ServicePage",
                                            "ReportsPage", "SettingsPage", "AccountingPage"};
    for (const auto& n : names) {
        app->show_frame(n);
        ASSERT_TRUE(eventually([&] {
            app->timers().advance(std::chrono::milliseconds(200));
            shell::Page* p = app->pages.built(n);
            return p && p->is_built() && app->current_page_name.value_or("") == n;
        })) << n;
    }
    for (const auto& top : names) {
        app->show_frame(top);
        app->timers().advance(std::chrono::seconds(2));
        ASSERT_EQ(app->current_page_name.value_or(""), top);
        // The raised page draws, and every control in it; the pages beneath
        // hold their drawing until they are raised.
        QWidget* raised = app->pages.built(top);
        EXPECT_TRUE(raised->updatesEnabled()) << top;
        for (QWidget* w : raised->findChildren<QWidget*>()) {
            // Held only where a control holds its own drawing (a hidden header).
            bool held_below_page = false;
            for (QWidget* a = w; a && a != raised; a = a->parentWidget())
                held_below_page = held_below_page || a->testAttribute(Qt::WA_ForceUpdatesDisabled);
            EXPECT_TRUE(w->isWindow() || w->updatesEnabled() || held_below_page)
                << top << " " << w->metaObject()->className();
        }
        for (const auto& n : names) {
            EXPECT_TRUE(n == top || !app->pages.built(n)->updatesEnabled()) << n << " beneath " << top;
        }
        std::map<std::string, std::unique_ptr<PaintCounter>> counters;
        for (const auto& n : names) {
            if (n == top) continue;
            auto c = std::make_unique<PaintCounter>();
            for (QWidget* w : app->pages.built(n)->findChildren<QWidget*>()) w->installEventFilter(c.get());
            app->pages.built(n)->installEventFilter(c.get());
            counters[n] = std::move(c);
        }
        PaintCounter top_count;
        app->pages.built(top)->installEventFilter(&top_count);
        // Drawn as the window draws the page area: each page over the ones
        // beneath, skipping those an opaque page covers.
        (void)app->container->grab();
        EXPECT_EQ(top_count.count, 1) << top;
        for (const auto& [n, c] : counters) EXPECT_EQ(c->count, 0) << n << " painted beneath " << top;
    }
}

// A window of the smallest screen the shop may have keeps its size on every
// page: no page, while it is first laid out, makes it grow past the screen.
TEST_F(AppPagesTest, EveryPageFitsAWindowOf1280By800) {
    auto app = start_test_app(ui::make_shell_setup());
    ASSERT_TRUE(app->started());
    app->resize(1280, 800);
    app->show();
    for (const char* n : {"Dashboard", "OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                          "StaffPage", "ServicePage", "AccountingPage", "ReportsPage", "SettingsPage"}) {
        app->show_frame(n);
        app->timers().advance(std::chrono::seconds(2));
        ASSERT_TRUE(eventually([&] { return app->current_page_name.value_or("") == n; })) << n;
        EXPECT_EQ(app->height(), 800) << n;
        EXPECT_EQ(app->width(), 1280) << n;
    }
}

// What main wires: every hook the shell calls, every page, every neighbour the
// reminders and diagnostics ask and the settings page's options are set, so
// no "not open yet" fallback can show in the shop's program.
TEST_F(AppPagesTest, TheProgramsCompositionLeavesNoFeatureUnwired) {
    auto setup = ui::make_shell_setup();
    const auto& h = setup.hooks;
    const std::vector<std::pair<const char*, bool>> hooks = {
        {"page_gate", bool(h.page_gate)},
        {"idle_reset", bool(h.idle_reset)},
        {"arm_idle_lock", bool(h.arm_idle_lock)},
        {"bind_hotkeys", bool(h.bind_hotkeys)},
        {"apply_hotkeys", bool(h.apply_hotkeys)},
        {"check_global_reminders", bool(h.check_global_reminders)},
        {"on_status", bool(h.on_status)},
        {"check_for_update", bool(h.check_for_update)},
        {"show_update_prompt", bool(h.show_update_prompt)},
        {"start_scanner", bool(h.start_scanner)},
        {"start_mobile_portal", bool(h.start_mobile_portal)},
        {"stop_mobile_portal", bool(h.stop_mobile_portal)},
        {"sync_booking_orders", bool(h.sync_booking_orders)},
        {"stock_count_reminder", bool(h.stock_count_reminder)},
        {"portal_status_light", bool(h.portal_status_light)},
        {"phone_photo_poll", bool(h.phone_photo_poll)},
        {"stale_order_reminder", bool(h.stale_order_reminder)},
        {"sync_notify_staff", bool(h.sync_notify_staff)},
        {"start_reg_watcher", bool(h.start_reg_watcher)},
        {"boot_sync_bookings", bool(h.boot_sync_bookings)},
        {"cloud_backup_reminder", bool(h.cloud_backup_reminder)},
        {"refund_job_reminder", bool(h.refund_job_reminder)},
        {"show_server_diagnostics", bool(h.show_server_diagnostics)},
        {"stop_threads", bool(h.stop_threads)},
        {"push_notify_staff", bool(h.push_notify_staff)},
        {"sync_all_bookings", bool(h.sync_all_bookings)},
    };
    for (const auto& [name, set] : hooks) EXPECT_TRUE(set) << "hook " << name;
    EXPECT_TRUE(net::neighbours::portal());
    EXPECT_TRUE(net::neighbours::cloud_backup_rule());
    EXPECT_TRUE(net::neighbours::host_name());
    EXPECT_TRUE(net::neighbours::cert_keeper());

    auto app = start_test_app(std::move(setup));
    ASSERT_TRUE(app->started());
    for (const char* n : {"Dashboard", "OrderPage", "SearchOrderPage", "PickedUpPage", "CustomerPage",
                          "AccountingPage", "StaffPage", "ServicePage", "ReportsPage", "SettingsPage"}) {
        auto* page = app->pages.at(n);
        ASSERT_NE(page, nullptr) << n;
        EXPECT_EQ(dynamic_cast<shell::PlaceholderPage*>(page), nullptr) << n << " is a placeholder";
        EXPECT_EQ(dynamic_cast<shell::PlaceholderOrderPage*>(page), nullptr) << n << " is a placeholder";
    }
    auto* settings = dynamic_cast<ui::SettingsPage*>(app->pages.at("SettingsPage"));
    ASSERT_NE(settings, nullptr);
    settings->ensure_built();
    EXPECT_TRUE(settings->options().list_serial_ports);
    EXPECT_TRUE(settings->options().probe_cameras);
    EXPECT_TRUE(settings->findChildren<QWidget*>(QStringLiteral("pending_notice")).isEmpty());
}

}  // namespace
}  // namespace tw::test
