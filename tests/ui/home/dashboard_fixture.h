/*
 * Starts the shell with the home page alone, and on request the order page, and drives it by
 * moving the app's timers forward by hand. A test may write settings first, then calls start(),
 * which fills the page and database pointers that the other helpers use. Refreshing follows one
 * pattern: move past the debounce, ask for the refresh, then wait until the page has shown what
 * its worker read. Dialogs are scripted throughout, and their toasts are read back from the same
 * script.
 */
#pragma once
// The home page in the program's window over the test's own data folder,
// with scripted dialogs and the fixed clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <numeric>

#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/pty_pair.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/home/booking_review.h"
#include "ui/home/dashboard.h"
#include "ui/home/home_widgets.h"
#include "ui/home/stagnation_dialog.h"
#include "ui/order_lists/today_orders_dialog.h"
#include "ui/orders/order_page.h"
#include "ui/orders/view_order_popup.h"

namespace tw::test {

using namespace std::chrono_literals;
using home::ScheduleView;
using ui::Dashboard;

inline QString q(const char* s) {
    return QString::fromUtf8(s);
}

class DashboardTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        shell::seam::DialogScript::set_scripted(true);
    }
    void TearDown() override {
        // The app goes before the temporary home whose files it uses. The page and db pointers are
        // invalid from here on.
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    void start() {
        auto setup = one_page_setup<Dashboard>("Dashboard");
        // Read once, while the shell is being set up, so a test has to set the flag before it
        // calls start().
        if (with_order_page)
            setup.pages["OrderPage"] =
                shell::PageEntry{[](QWidget* area, shell::LaundryApp& a, bool) -> shell::Page* {
                                     return new ui::OrderPage(area, a);
                                 },
                                 false};
        app = start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<Dashboard*>(app->pages.at("Dashboard"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
        later();  // past the shell's first showing
        settle();
    }
    // Clock time past every debounce of the page.
    void later(std::chrono::milliseconds d = 600ms) { app->timers().advance(d); }
    // Until what the page read on its worker is shown.
    void settle() {
        // Reads run on a worker, so a figure checked without this wait could still be the old one.
        ASSERT_TRUE(eventually([&] { return !page->reading(); }));
    }
    // The leading step in time matters: a refresh inside the page's debounce is dropped, and the
    // figures would silently stay as they were.
    void refresh() {
        later();
        page->manual_refresh();
        settle();
    }
    void order(const std::string& oid, const std::string& date, const std::string& expected = "",
               const std::string& status = "待出", int ready = 0) {
        // The doubled quote is SQL for a single one, so the stored phone is 0912'345678 and the
        // page has to clean it for display. An empty expected date means the order has no due
        // date.
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, "
                            "expected_date, is_ready) "
                            "VALUES (?, ?, 'C1', '王小明', '0912''345678', 100, ?, ?, ?)",
                            {oid, date, status, expected, ready}));
    }
    QString value(int card) const { return page->cards[size_t(card)]->value_label()->text(); }
    QString value_style(int card) const { return page->cards[size_t(card)]->value_label()->styleSheet(); }
    std::vector<QString> toasts() const {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    // Counts over the whole test, not since the last action, so a repeated message shows up as 2.
    int toast_count(const char* text) const {
        int n = 0;
        for (const auto& t : toasts()) n += t.contains(q(text)) ? 1 : 0;
        return n;
    }
    template <class T>
    static T* open_window() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
    // (ready text, days text, days badge style) of row `i`.
    std::tuple<QString, QString, QString> badges(size_t i) const {
        // Takes the badges in the order they were created: index 0 is the ready mark, index 1 the
        // days waiting. A row that is not there makes at() throw instead of reading past the end.
        auto* row = page->row_frames().at(i);
        const auto texts = row->findChildren<QLabel*>(QStringLiteral("badge_text"));
        const auto frames = row->findChildren<QFrame*>(QStringLiteral("badge"));
        return {texts.at(0)->text(), texts.at(1)->text(), frames.at(1)->styleSheet()};
    }
    // Works on the settings file and needs no running app, so it may be called before start().
    void settings(const std::function<void(Json&)>& change) { ASSERT_TRUE(update_ui_settings(change)); }

    bool with_order_page = false;
    std::unique_ptr<shell::LaundryApp> app;
    // Both point into `app` and are set again by each start(), so they must not be used after
    // app.reset().
    Dashboard* page = nullptr;
    DatabaseManager* db = nullptr;
};

}  // namespace tw::test
