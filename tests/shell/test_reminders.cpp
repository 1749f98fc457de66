// The start-up reminders in the main window: stock-count day, open refund
// jobs, seriously stale orders and the notices of phone photos.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <map>

#include "reminder_fixture.h"
#include "shell/dialogs.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_table.h"
#include "support/qt/eventually.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

year_month_day ymd(int y, unsigned m, unsigned d) {
    return year_month_day{year{y}, month{m}, day{d}};
}

// Each row pairs a cycle setting and a day with the expected answer. A day number past the end of
// a month falls back to that month's last day: "31" is due on 30 April but not on 29 April. The
// last-day cycle follows leap years, so 28 February counts in 2026 and not in 2028. An unknown
// weekday, a day that is no number and day 0 give false instead of an error.
TEST(StockCountDue, CyclesByDay) {
    struct Case {
        const char* cycle;
        year_month_day day;
        bool due;
    };
    const Case cases[] = {
        {"每天", ymd(2026, 3, 15), true},        {"每週三", ymd(2026, 3, 18), true},  // a Wednesday
        {"每週三", ymd(2026, 3, 19), false},     {"每週日", ymd(2026, 3, 15), true},
        {"每週X", ymd(2026, 3, 18), false},      {"每月 31 號", ymd(2026, 4, 30), true},  // April has no 31st
        {"每月 31 號", ymd(2026, 4, 29), false}, {"每月 15 號", ymd(2026, 3, 15), true},
        {"每月 末日", ymd(2026, 2, 28), true},   {"每月 末日", ymd(2028, 2, 28), false},
        {"每月 末日", ymd(2028, 2, 29), true},   {"每月 abc 號", ymd(2026, 3, 15), false},
        {"每月 0 號", ymd(2026, 3, 15), false},  {"不提醒", ymd(2026, 3, 15), false},
    };
    // The date is printed by its parts so that a failing row can be told from the others with the
    // same cycle.
    for (const auto& c : cases)
        EXPECT_EQ(stock_count_due(c.cycle, c.day), c.due)
            << c.cycle << " " << static_cast<int>(c.day.year()) << "-" << static_cast<unsigned>(c.day.month())
            << "-" << static_cast<unsigned>(c.day.day());
}

class RemindersTest : public test::ReminderAppTest {
protected:
    std::vector<UnifiedDialog*> dialogs() { return open_windows<UnifiedDialog>(); }
    // Gives null for two or more dialogs as well as for none, so a caller's null check also proves
    // that no second box was opened.
    UnifiedDialog* only_dialog() {
        auto d = dialogs();
        return d.size() == 1 ? d[0] : nullptr;
    }
    // Reads the settings again on each call, which lets it be polled inside `eventually` until a
    // write shows up.
    std::string settings_text(const settings::TextKey& k) { return settings::get(read_ui_settings(), k); }
};

// Drives one reminder through both ways of closing it. Escape leaves the day unrecorded and the
// box returns after an hour; OK stores the date, and that stored date is what silences the later
// checks of the same day.
TEST_F(RemindersTest, StockCountOkKeepsItAwayEscapeBringsItBackAnHourLater) {
    Clock::set_fixed(local_time_point(2026, 3, 18, 10));  // Wednesday
    set_settings({{"inv_reminder_cycle", "每週三"}});
    auto& a = start();
    a.main_window_ready(std::nullopt);
    a.timers().advance(2000ms);
    auto* d = only_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->clean_message().indexOf(to_q("今天是系統設定的盤點日 (每週三)！")), -1);

    // Asked for again (the back office changed the cycle) while it is open: still one box,
    // and no second hourly chain.
    const auto timers_before = a.timers().size();
    // The timer count is compared as well as the dialogs: a second hourly chain would open no
    // extra box now, but would show as one more pending timer.
    for (int i = 0; i < 3; ++i) a.check_global_reminders();
    EXPECT_EQ(a.timers().size(), timers_before);
    EXPECT_EQ(dialogs().size(), 1u);

    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_TRUE(test::eventually([&] { return dialogs().empty(); }));
    // Still empty, so the day does not count as dealt with and the hourly check may ask again.
    EXPECT_EQ(settings_text(settings::LAST_INV_REMINDER_DATE), "");
    // 59 minutes and then 1 more pin the return to the full hour, not merely to some time within
    // it.
    a.timers().advance(59min);
    EXPECT_TRUE(dialogs().empty());
    a.timers().advance(1min);
    d = only_dialog();
    ASSERT_NE(d, nullptr);

    d->on_ok();
    ASSERT_TRUE(
        test::eventually([&] { return settings_text(settings::LAST_INV_REMINDER_DATE) == "2026-03-18"; }));
    // Both routes are tried after OK, the hourly timer and a direct call, since either could bring
    // the box back if it did not look at the stored date.
    a.timers().advance(1h);
    a.check_global_reminders();
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(RemindersTest, StockCountNotDueOrOff) {
    Clock::set_fixed(local_time_point(2026, 3, 19, 10));  // Thursday
    // The app is started on the first pass only. The second cycle is set under the running app, so
    // that pass checks the new setting without a restart.
    for (const char* cycle : {"每週三", "不提醒"}) {
        set_settings({{"inv_reminder_cycle", cycle}});
        if (!app) start();
        app->check_global_reminders();
        EXPECT_TRUE(dialogs().empty()) << cycle;
    }
}

TEST_F(RemindersTest, OpenRefundJobsListFiveThenTheCountAndOpenReports) {
    auto& a = start();
    // Of these nine, "done" and "failed" count as closed; "pending", "calling" and "unknown" are
    // open. The closed ones stand between open ones, so a list that took the first five rows
    // without filtering would be caught.
    const char* states[] = {"pending", "calling", "unknown", "done",   "pending",
                            "failed",  "unknown", "pending", "calling"};
    int i = 0;
    for (const char* st : states) {
        // The index runs through both number and amount: job 4 is order 202603150014 with
        // $1,234,504. A line that mixed two jobs would therefore not match.
        exec(
            "INSERT INTO refund_jobs (created_ts, updated_ts, oid, method, api_order_id, amount, state) "
            "VALUES ('', '', ?, 'LINE Pay', 'T', ?, ?)",
            {"2026031500" + std::to_string(10 + i), int64_t{1234500} + i, std::string(st)});
        ++i;
    }
    a.hooks().refund_job_reminder(a);
    auto* d = only_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), to_q("有退款要確認"));
    const QString text = d->clean_message();
    // Open jobs: indices 0,1,2,4,6,7,8 (seven); the first five are listed.
    for (int open : {0, 1, 2, 4, 6})
        EXPECT_NE(text.indexOf(to_q("訂單 2026031500" + std::to_string(10 + open) +
                                    "\u3000LINE Pay\u3000$1,234,50" + std::to_string(open))),
                  -1)
            << open;
    // Left out for two reasons: 3 and 5 are closed, while 7 and 8 are open but come after the
    // first five. Only the order number is searched for, so a mention in any other form fails too.
    for (int hidden : {3, 5, 7, 8})
        EXPECT_EQ(text.indexOf(to_q("2026031500" + std::to_string(10 + hidden))), -1);
    // The count is of all open jobs, seven, not of the two that the list leaves out.
    EXPECT_NE(text.indexOf(to_q("…等共 7 筆")), -1);
    d->on_ok();
    ASSERT_TRUE(test::eventually([&] { return a.current_page_name.value_or("") == "ReportsPage"; }));
}

// The table is not empty here; its one job is finished, so it is the state and not the row count
// that keeps the dialog away.
TEST_F(RemindersTest, NoOpenRefundJobsNoDialog) {
    auto& a = start();
    exec("INSERT INTO refund_jobs (oid, method, amount, state) VALUES ('A1', 'LINE Pay', 10, 'done')");
    a.hooks().refund_job_reminder(a);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(RemindersTest, StaleOrdersLongestFirstRecordedOnlyWhenShown) {
    auto& a = start();  // today 2026-03-15
    auto add = [&](const char* oid, const char* date, const char* name, const char* status = "待出") {
        exec("INSERT INTO orders (oid, date, cust_name, status, total) VALUES (?, ?, ?, ?, 100)",
             {oid, date, name, status});
    };
    // 2 March to 15 March is 13 days, one short of the limit.
    add("A13", "2026-03-02 10:00:00", "十三天");
    // Nothing stale: no popup and the day stays unrecorded.
    a.hooks().stale_order_reminder(a);
    EXPECT_EQ(named<BasePopup>("stale_popup"), nullptr);
    EXPECT_EQ(settings_text(settings::LAST_STALE_REMINDER_DATE), "");

    // A14 sits exactly on the limit: 1 March to 15 March is 14 days, and it is listed. A20 has a
    // date without a time and is 20 days old (5 days to 28 February, then 15). It is added second
    // yet must be listed first.
    add("A14", "2026-03-01 18:00:00", "十四天");
    add("A20", "2026-02-23", "二十天");
    // Neither of these two may be counted: the first has a date that can't be read, the second is
    // 30 days old but already picked up.
    add("BAD", "unknown", "壞日期");
    add("P30", "2026-02-13", "已取件", "已取件");
    a.hooks().stale_order_reminder(a);
    auto* pop = named<BasePopup>("stale_popup");
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->findChild<QLabel*>(QStringLiteral("stale_heading_text"))->text(),
              to_q(" 有 2 張訂單嚴重滯留(超過 14 天未取件)"));
    auto* list = pop->findChild<QListWidget*>(QStringLiteral("stale_list"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), to_q("單號 A20 · 二十天 · 滯留 20 天"));
    EXPECT_EQ(list->item(1)->text(), to_q("單號 A14 · 十四天 · 滯留 14 天"));
    EXPECT_EQ(settings_text(settings::LAST_STALE_REMINDER_DATE), "2026-03-15");
    pop->close();
    ASSERT_TRUE(test::eventually([&] { return named<BasePopup>("stale_popup") == nullptr; }));

    // The same two orders are still stale; the date recorded by the first popup is what keeps this
    // call quiet.
    a.hooks().stale_order_reminder(a);
    EXPECT_EQ(named<BasePopup>("stale_popup"), nullptr);
}

// Started at 2.0, the stale orders' box and the stock-count day's box show
// their texts twice as large as at 100%, as the rest of the window does.
TEST_F(RemindersTest, AtAStartAt200PercentTheRemindersTextsAreTwiceTheirSize) {
    // Filled in the pass at 1.0 and read in the pass at 2.0, so the scales must run in this order.
    std::map<std::string, double> at_100;
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // The old app goes before the scale changes, so that the windows of each pass are made at
        // its scale and not rescaled on screen.
        app.reset();
        shell::apply_live_scale(scale);
        auto& a = start();  // today 2026-03-15
        // Clears the recorded days. The first pass records the stale day when its popup shows, and
        // without this the second pass would get no popup to measure.
        set_settings({{"last_stale_reminder_date", ""},
                      {"inv_reminder_cycle", "每天"},
                      {"last_inv_reminder_date", ""}});
        // The row outlives the app, so the second pass finds the order from the first.
        if (scale == 1.0)
            exec(
                "INSERT INTO orders (oid, date, cust_name, status, total) VALUES ('A20', '2026-02-23', "
                "'二十天', '待出', 100)");
        a.hooks().stale_order_reminder(a);
        auto* stale = named<BasePopup>("stale_popup");
        ASSERT_NE(stale, nullptr);
        a.hooks().check_global_reminders(a);
        auto* stock = named<UnifiedDialog>("unified_dialog");
        ASSERT_NE(stock, nullptr);
        const std::map<std::string, QWidget*> texts = {
            {"stale heading", stale->findChild<QLabel*>(QStringLiteral("stale_heading_text"))},
            {"stale list", stale->findChild<QListWidget*>(QStringLiteral("stale_list"))},
            {"stock-count message", stock->findChild<QLabel*>(QStringLiteral("dialog_message"))}};
        for (const auto& [name, w] : texts) {
            ASSERT_NE(w, nullptr) << name;
            // Read once shown: a widget added to a window on screen shows a
            // turn later, and takes the scale then.
            ASSERT_TRUE(test::eventually([w = w] { return w->isVisible(); })) << name;
            const QFont f = w->font();
            // Qt gives -1 as the point size of a font set in pixels. Such a size is turned into
            // points at 96 dpi, where 16 pixels make 12 points, so that both kinds compare alike.
            const double pt = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 0.75;
            if (scale == 1.0)
                at_100[name] = pt;
            else
                EXPECT_NEAR(pt, at_100[name] * 2, 0.1) << name;
        }
        stale->close();
        stock->close();
        // Both must be gone before the next pass, or its lookups by name could find the old
        // windows with the old sizes.
        ASSERT_TRUE(test::eventually(
            [&] { return !named<QWidget>("stale_popup") && !named<QWidget>("unified_dialog"); }));
    }
}

// An empty text stands for "no notice on screen", and the tests poll for it to learn that one has
// closed. Hidden windows are passed over, as a closed one may remain among the top-level widgets
// for a while.
QString notice_text() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == u"photo_notice")
            return w->findChild<QLabel*>(QStringLiteral("photo_notice_text"))->text();
    return {};
}

// Matches a part of the label, so other text around it on the button does no harm. Null when no
// visible notice has such a button.
QPushButton* notice_button(const char* text) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == u"photo_notice")
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text().contains(to_q(text))) return b;
    return nullptr;
}

TEST_F(RemindersTest, PhotoUploadsSumPerOrderAndShowOneAtATime) {
    std::vector<std::pair<std::string, std::vector<std::string>>> opened;
    ReminderOps ops;
    // Stands in for the real workspace and records what it would be opened with. The list is
    // declared before the app is started because the callback holds a reference to it.
    ops.open_photo_workspace = [&](LaundryApp&, const std::string& oid,
                                   const std::vector<std::string>& items) {
        opened.emplace_back(oid, items);
    };
    auto& a = start(ops);
    exec("INSERT INTO orders (oid, date, status) VALUES ('202603150001', '2026-03-15', '待出')");
    exec(
        "INSERT INTO order_items (oid, item, method, color, color2, price, qty) "
        "VALUES ('202603150001', '襯衫', '水洗', '白', '', 100, 1)");
    // The uploads of 202603150001 are 3 and 2, parted by others, and must come out as one notice
    // of 5. "../x" and the empty number give no notice. B2 has no row in the orders table and
    // still gets one.
    portal->upload("202603150001", 3);
    portal->upload("../x", 4);
    portal->upload("", 9);
    portal->upload("B2", 1);
    portal->upload("202603150001", 2);
    a.hooks().phone_photo_poll(a);
    // The poll takes everything off the portal, the two unusable numbers included, so they don't
    // come round again.
    EXPECT_TRUE(portal->events.empty());
    EXPECT_EQ(open_windows<BasePopup>().size(), 1u);
    EXPECT_EQ(notice_text(), to_q(" 已收到手機上傳的照片\n\n單號 202603150001 · 共 5 張"));

    // The next poll adds nothing and opens no second window.
    a.hooks().phone_photo_poll(a);
    EXPECT_EQ(open_windows<BasePopup>().size(), 1u);

    notice_button("查看 / 編輯照片")->click();
    ASSERT_TRUE(test::eventually([&] { return notice_text().isEmpty(); }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "202603150001");
    // The item label is put together from item, method and colour; the empty second colour adds
    // nothing to it.
    EXPECT_EQ(opened[0].second, std::vector<std::string>{"襯衫 (水洗) - 白"});
    // The next notice waits 300 ms after the last one closes: still absent at 299, there at 300.
    a.timers().advance(299ms);
    EXPECT_TRUE(notice_text().isEmpty());
    a.timers().advance(1ms);
    EXPECT_EQ(notice_text(), to_q(" 已收到手機上傳的照片\n\n單號 B2 · 共 1 張"));

    // Escape closes it too, and nothing else is waiting.
    QTest::keyClick(named<BasePopup>("photo_notice"), Qt::Key_Escape);
    ASSERT_TRUE(test::eventually([&] { return notice_text().isEmpty(); }));
    a.timers().advance(1s);
    EXPECT_TRUE(notice_text().isEmpty());
    // Still one: closing B2's notice with Escape opened no workspace.
    EXPECT_EQ(opened.size(), 1u);
}

// Three uploads cover the cases: 0009 is only in the voided table, 0011 is in both tables, and
// 0012 is in neither. Only the first is refused, so a row in the voided table is not enough by
// itself; an existing order outweighs it.
TEST_F(RemindersTest, AVoidedOrdersNoticeSaysSoAndOpensNoWorkspace) {
    std::vector<std::string> opened;
    ReminderOps ops;
    ops.open_photo_workspace = [&](LaundryApp&, const std::string& oid, const std::vector<std::string>&) {
        // As the workspace does when it opens.
        std::filesystem::create_directories(config::PHOTO_DIR() / oid);
        opened.push_back(oid);
    };
    auto& a = start(ops);
    exec(
        "INSERT INTO voided_orders (oid, voided_at, reason) VALUES ('202603150009', '2026-03-15 10:00', "
        "'x')");
    // Voided and put back: an order again.
    exec(
        "INSERT INTO voided_orders (oid, voided_at, reason) VALUES ('202603150011', '2026-03-15 10:00', "
        "'x')");
    exec("INSERT INTO orders (oid, date, status) VALUES ('202603150011', '2026-03-15', '待出')");
    portal->upload("202603150009", 2);
    portal->upload("202603150011", 1);
    portal->upload("202603150012", 1);  // not saved yet: neither an order nor voided
    a.hooks().phone_photo_poll(a);

    notice_button("查看 / 編輯照片")->click();
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& s : seam::DialogScript::shown())
            if (s.kind == u"dialog:warning" && s.text.contains(to_q("單號 202603150009 已作廢"))) return true;
        return false;
    }));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / "202603150009"));

    for (const char* oid : {"202603150011", "202603150012"}) {
        // Each pass needs the notice before it closed by its button; the 300 ms then bring up the
        // next, in the order of upload.
        a.timers().advance(300ms);
        ASSERT_TRUE(notice_text().contains(to_q(oid))) << oid;
        notice_button("查看 / 編輯照片")->click();
        ASSERT_TRUE(test::eventually([&] { return !opened.empty() && opened.back() == oid; })) << oid;
    }
}

TEST_F(RemindersTest, PhotoWorkspaceNotBuiltYetShowsTheToast) {
    // Started without a workspace callback, so the button has nothing to open and must answer with
    // the toast.
    auto& a = start();
    portal->upload("C3", 1);
    a.hooks().phone_photo_poll(a);
    ASSERT_NE(notice_button("查看 / 編輯照片"), nullptr);
    notice_button("查看 / 編輯照片")->click();
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& s : seam::DialogScript::shown())
            if (s.kind == u"toast" && s.text.contains(to_q("此功能尚未開放"))) return true;
        return false;
    }));
}

}  // namespace

namespace {

// Records the question it was asked and gives a fixed answer. The day count starts at -2 because
// -1 already means "asked without a day count"; the two can't be confused.
struct FakeCloudRule : net::neighbours::CloudBackupRule {
    bool should_remind_backup(std::optional<int64_t> days, bool has_orders,
                              const std::string& today) override {
        asked = {days.value_or(-1), has_orders, today};
        return remind;
    }
    void mark_reminded(const std::string& today) override { marked = today; }
    bool remind = true;
    std::tuple<int64_t, bool, std::string> asked{-2, false, ""};
    std::string marked;
};

TEST_F(RemindersTest, CloudBackupReminderOnlyWhenTheRuleIsSetUp) {
    auto& a = start();
    // The later date is inserted first and the earlier order is already picked up, so neither row
    // order nor status can explain the day count expected below.
    exec("INSERT INTO orders (oid, date, status) VALUES ('A1', '2026-03-05 09:00:00', '待出')");
    exec("INSERT INTO orders (oid, date, status) VALUES ('A2', '2026-03-01 09:00:00', '已取件')");
    // No rule is set yet, so the same orders lead to no dialog.
    a.hooks().cloud_backup_reminder(a);
    EXPECT_TRUE(dialogs().empty());

    auto rule = std::make_shared<FakeCloudRule>();
    net::neighbours::set_cloud_backup_rule(rule);
    a.hooks().cloud_backup_reminder(a);
    // 14 is the days from 1 March, the earliest order, to 15 March; A1 would have given 10.
    EXPECT_EQ(rule->asked, std::make_tuple(int64_t{14}, true, std::string("2026-03-15")));
    // Checked before the dialog is answered: the day is marked once the reminder is put up,
    // whatever the user then chooses.
    EXPECT_EQ(rule->marked, "2026-03-15");
    auto* d = only_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), to_q("備份提醒"));
    d->on_ok();
    ASSERT_TRUE(test::eventually([&] { return a.current_page_name.value_or("") == "SettingsPage"; }));
}

}  // namespace
