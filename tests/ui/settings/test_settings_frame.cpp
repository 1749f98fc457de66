// The settings page frame: staged build, sidebar, the settings access and
// the wheel over tables.
#include <QtTest/qtestspontaneevent.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "net/auto_notify.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Tabs built: each begins with its info block (and the tabs still to come
// show the notice under it).
int tabs_with_heading(ui::SettingsPage* p) {
    int n = 0;
    for (const auto& key : p->all_tabs()) {
        QWidget* f = p->tab_frame(key);
        auto* info = f->findChild<QLabel*>(QStringLiteral("info_title"));
        auto* notice = f->findChild<QLabel*>(QStringLiteral("pending_notice"));
        if (info && (!notice || notice->text() == QString::fromUtf8("此功能尚未開放,敬請期待"))) ++n;
    }
    return n;
}

TEST_F(SettingsPageTest, PrebuiltTabsAreNotBuiltAgainAndThePageOpensOnTheBrandTab) {
    settings_text = R"({"show_brand_name": true, "enable_bag_wash": true})";
    staged = true;
    start();
    auto* p = page();
    ASSERT_NE(p, nullptr);
    // Parts until ten tabs have begun (a tab may take several parts).
    for (int i = 0; i < 1000 && p->built_keys.size() < 10u; ++i) ASSERT_TRUE(p->build_step());
    EXPECT_FALSE(p->is_built());
    ASSERT_EQ(p->built_keys.size(), 10u);

    open_page();
    ASSERT_TRUE(p->is_built());
    EXPECT_EQ(p->built_keys.size(), 24u);
    EXPECT_EQ(std::set<std::string>(p->built_keys.begin(), p->built_keys.end()).size(), 24u);
    // Build order: about before the print group, wash label before item
    // sticker. The hardware tab may come later: it waits for its port list.
    std::vector<std::string> order = p->built_keys;
    std::erase(order, "order_hw");
    ASSERT_EQ(order.size(), 23u);
    EXPECT_EQ(order[18], "about");
    EXPECT_EQ(order[21], "print_label");
    EXPECT_EQ(order[22], "print_item_sticker");
    EXPECT_EQ(p->current_view(), "display_brand");
    EXPECT_TRUE(p->menu_expanded("display"));
    EXPECT_TRUE(p->tab_frame("display_brand")->isVisibleTo(p));
    EXPECT_EQ(p->header_title(), q("品牌識別"));
    EXPECT_TRUE(p->show_brand);
    EXPECT_TRUE(p->bag_wash_mode);
    EXPECT_EQ(tabs_with_heading(p), 24);
    // The idle pre-build has nothing left to do.
    EXPECT_FALSE(p->build_step());
}

// Each tab's controls: class, name and a button's text, in no particular
// order (labels follow what workers answer later).
std::map<std::string, std::multiset<std::string>> tab_controls(ui::SettingsPage* p) {
    std::map<std::string, std::multiset<std::string>> out;
    for (const auto& key : p->all_tabs()) {
        auto& set = out[key];
        for (QWidget* w : p->tab_frame(key)->findChildren<QWidget*>()) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
            set.insert(std::string(w->metaObject()->className()) + "|" + w->objectName().toStdString() + "|" +
                       text.toStdString());
        }
    }
    return out;
}

TEST_F(SettingsPageTest, BuiltInPartsEveryTabHoldsWhatAWholeBuildMakes) {
    staged = true;
    start();
    auto* p = page();
    ASSERT_TRUE(eventually([&] {
        p->build_step();
        return p->is_built();
    }));
    EXPECT_EQ(p->built_keys.size(), 24u);
    ui::SettingsPage::Options o;
    o.list_serial_ports = [this] { return serial_ports; };
    o.probe_cameras = [this] { return cameras; };
    auto* whole = new ui::SettingsPage(p->parentWidget(), *app, false, std::move(o));
    ASSERT_TRUE(whole->is_built());
    const auto staged_tabs = tab_controls(p);
    const auto whole_tabs = tab_controls(whole);
    ASSERT_EQ(staged_tabs.size(), 24u);
    for (const auto& [key, controls] : whole_tabs) {
        EXPECT_GT(controls.size(), 2u) << key;
        EXPECT_EQ(staged_tabs.at(key), controls) << key;
    }
    delete whole;
}

TEST_F(SettingsPageTest, ShellIdlePrebuildBuildsOneTabPerStep) {
    staged = true;
    start();
    app->main_window_ready(std::nullopt);
    // Past the boot timers and the other deferred pages, with no input.
    TestSettingsPage* p = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
            advance(1000);
            p = dynamic_cast<TestSettingsPage*>(app->pages.built("SettingsPage"));
            return p && p->is_built();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(p->built_keys.size(), 24u);
}

TEST_F(SettingsPageTest, FailingBuilderLeavesItsTabBlankAndTheRestWork) {
    fail_key = "order_hw";
    start();
    auto* p = open_page();
    ASSERT_TRUE(p->is_built());
    EXPECT_TRUE(p->tab_frame("order_hw")->findChildren<QWidget*>().isEmpty());
    EXPECT_FALSE(p->tab_built("order_hw"));
    EXPECT_EQ(tabs_with_heading(p), 23);
    EXPECT_NE(error_log().find("設定頁「order_hw」分頁建立失敗: boom"), std::string::npos);
    // The page still goes round: groups, tabs, on_show.
    click(p->group_header("order"));
    EXPECT_EQ(p->current_view(), "order_hw");
    click(p->nav_button("order_bag"));
    EXPECT_TRUE(p->tab_frame("order_bag")->isVisibleTo(p));
    EXPECT_EQ(p->header_title(), q("袋洗模組"));
}

TEST_F(SettingsPageTest, SidebarFoldsOneGroupAtATime) {
    start();
    auto* p = open_page();
    ASSERT_EQ(p->current_view(), "display_brand");

    click(p->group_header("service"));
    EXPECT_TRUE(p->menu_expanded("service"));
    EXPECT_FALSE(p->menu_expanded("display"));
    EXPECT_EQ(p->current_view(), "service_method");
    EXPECT_EQ(p->header_title(), q("處理方式管理"));
    EXPECT_TRUE(p->group_header("service")->text().endsWith(q(" ▲")));
    EXPECT_TRUE(p->group_header("display")->text().endsWith(q(" ▼")));
    EXPECT_TRUE(p->nav_button("service_barcode")->isVisibleTo(p));
    EXPECT_FALSE(p->nav_button("display_ui")->isVisibleTo(p));

    click(p->group_header("service"));
    EXPECT_FALSE(p->menu_expanded("service"));
    EXPECT_EQ(p->current_view(), "service_method");
    EXPECT_TRUE(p->tab_frame("service_method")->isVisibleTo(p));

    click(p->group_header("print"));
    click(p->nav_button("hotkey"));
    for (const char* g : {"display", "service", "order", "crm", "line", "backup", "print"})
        EXPECT_FALSE(p->menu_expanded(g)) << g;
    EXPECT_EQ(p->current_view(), "hotkey");
    EXPECT_EQ(p->header_title(), q("快捷鍵設定"));
    EXPECT_TRUE(p->nav_button("hotkey")->styleSheet().contains(to_q(config::theme().THEME_COLOR)));

    // A switch from code to a tab of a closed group leaves the group shut.
    p->switch_tab("line_uid");
    EXPECT_FALSE(p->menu_expanded("line"));
    EXPECT_TRUE(p->tab_frame("line_uid")->isVisibleTo(p));

    // Away and back: the brand tab, display group open.
    p->switch_tab("hotkey");
    app->show_frame("Dashboard");
    advance(100);
    open_page();
    EXPECT_EQ(p->current_view(), "display_brand");
    EXPECT_TRUE(p->menu_expanded("display"));
    EXPECT_FALSE(p->tab_frame("hotkey")->isVisibleTo(p));
}

TEST_F(SettingsPageTest, BrokenFileShowsDefaultsAndNoSaveReplacesIt) {
    const std::string broken = "{\"show_brand_name\": true, \"shop_name\": \"店";
    settings_text = broken;
    start();
    auto* p = open_page();
    EXPECT_FALSE(p->show_brand);
    EXPECT_TRUE(p->read_json_safe().empty());

    app->print_settings = Json{{"kept", 1}};
    EXPECT_FALSE(p->save_tab([](Json& s) { s["shop_name"] = "新店"; }, q("✅ 已儲存"), true));
    EXPECT_EQ(settings_file(), broken);
    EXPECT_EQ(app->print_settings, (Json{{"kept", 1}}));
    ASSERT_FALSE(toasts().empty());
    EXPECT_TRUE(toasts().back().contains(q("設定存檔失敗(設定沒有被儲存)")));
    for (const auto& t : toasts()) EXPECT_FALSE(t.contains(q("已儲存"))) << t.toStdString();
    EXPECT_NE(error_log().find("設定存檔失敗(設定沒有被儲存)"), std::string::npos);
}

TEST_F(SettingsPageTest, SaveKeepsWhatAnotherWriterWroteSinceTheLoad) {
    settings_text = R"({"shop_name": "舊店", "theme": "溫柔櫻花粉"})";
    start();
    auto* p = open_page();
    const Json loaded = p->read_json_safe();
    ASSERT_EQ(loaded.value("shop_name", ""), "舊店");

    // The notice engine saves its block on a worker meanwhile.
    std::thread worker([] { ASSERT_TRUE(net::auto_notify::save_settings(Json{{"send_time", "18:30"}})); });
    worker.join();

    ASSERT_TRUE(p->save_tab([](Json& s) { s["shop_name"] = "新店"; }, q("✅ 已儲存"), true));
    const Json on_disk = settings_json();
    EXPECT_EQ(on_disk.value("shop_name", ""), "新店");
    EXPECT_EQ(on_disk.value("theme", ""), "溫柔櫻花粉");
    ASSERT_TRUE(on_disk.contains("auto_notify"));
    EXPECT_EQ(on_disk["auto_notify"].value("send_time", ""), "18:30");
    EXPECT_EQ(app->print_settings, on_disk);
    ASSERT_FALSE(toasts().empty());
    EXPECT_TRUE(toasts().back().contains(q("已儲存")));
}

// Sends a wheel notch down over `w` as the window system delivers it.
void wheel_down(QWidget* w) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Straight to notify, as QTest does: sendEvent would drop the flag.
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(w, &e);
}

TEST_F(SettingsPageTest, WheelOverATableNeverScrollsTheTab) {
    start();
    app->show();
    auto* p = open_page();
    QWidget* tab = p->tab_frame("display_brand");
    auto* table = new QTableWidget(60, 2, tab);
    table->setFixedHeight(200);
    for (int r = 0; r < 60; ++r) table->setItem(r, 0, new QTableWidgetItem(QString::number(r)));
    tab->layout()->addWidget(table);
    auto* filler = new QLabel(QStringLiteral("filler"), tab);
    filler->setFixedHeight(3000);
    tab->layout()->addWidget(filler);
    QScrollBar* frame_bar = p->scroll_area()->verticalScrollBar();
    ASSERT_TRUE(
        eventually([&] { return frame_bar->maximum() > 0 && table->verticalScrollBar()->maximum() > 0; }));
    ASSERT_EQ(frame_bar->value(), 0);

    wheel_down(table->viewport());
    EXPECT_GT(table->verticalScrollBar()->value(), 0);
    EXPECT_EQ(frame_bar->value(), 0);

    // At its end the table keeps the wheel too, over its rows and its header.
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    for (QWidget* w : {static_cast<QWidget*>(table->viewport()),
                       static_cast<QWidget*>(table->horizontalHeader()), static_cast<QWidget*>(table)}) {
        wheel_down(w);
        EXPECT_EQ(frame_bar->value(), 0) << w->metaObject()->className();
    }

    // Elsewhere the tab scrolls as usual.
    wheel_down(filler);
    EXPECT_GT(frame_bar->value(), 0);
}

// A message wrapped at its width cap keeps the height of every line it
// needs, however wide the window.
TEST_F(SettingsPageTest, InfoMessageWrappedAtItsCapIsNotClipped) {
    start();
    app->resize(1800, 900);
    app->show();
    open_tab("print_receipt");
    QLabel* m = nullptr;
    for (auto* l : page()->tab_frame("print_receipt")->findChildren<QLabel*>(QStringLiteral("info_message")))
        if (l->isVisible()) m = l;
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(eventually([&] { return m->width() > 0; }));
    const QFontMetrics fm(m->font());
    ASSERT_GT(fm.horizontalAdvance(m->text()), m->width()) << "the message should need two lines here";
    EXPECT_TRUE(eventually([&] { return m->height() >= m->heightForWidth(m->width()); }))
        << m->height() << " < " << m->heightForWidth(m->width());
    EXPECT_GE(m->height(), 2 * fm.lineSpacing());
}

// A short message on a wide window takes the height of its one line, not the
// height it would need in a narrow one.
TEST_F(SettingsPageTest, InfoMessageOnAWideWindowIsNotTallerThanItsLines) {
    start();
    app->resize(1600, 1000);
    app->show();
    open_tab("display_ui");
    QLabel* m = nullptr;
    for (auto* l : page()->tab_frame("display_ui")->findChildren<QLabel*>(QStringLiteral("info_message")))
        if (l->isVisible()) m = l;
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(eventually([&] { return m->width() > 0; }));
    const QFontMetrics fm(m->font());
    ASSERT_LT(fm.horizontalAdvance(m->text()), m->width()) << "the message should fit one line here";
    EXPECT_TRUE(eventually([&] { return m->height() < 3 * fm.lineSpacing(); }))
        << m->height() << " min " << m->minimumHeight() << " hfw " << m->heightForWidth(m->width()) << " w "
        << m->width();
}

TEST_F(SettingsPageTest, ColourDialogAnswersByScript) {
    start();
    auto* p = open_page();
    DialogScript::push_color(QColor(QStringLiteral("#EC407A")));
    EXPECT_EQ(shell::get_color(p, QColor(Qt::white), q("選擇顏色")).name(), QStringLiteral("#ec407a"));
    EXPECT_FALSE(shell::get_color(p, QColor(Qt::white), q("選擇顏色")).isValid());
    ASSERT_GE(DialogScript::shown().size(), 2u);
    EXPECT_EQ(DialogScript::shown().back().kind, QStringLiteral("color"));
}

}  // namespace
}  // namespace tw::test
