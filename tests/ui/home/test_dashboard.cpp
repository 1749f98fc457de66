// The home page: figures of the day, the refresh chain and its timers, the
// remembered view, the schedule with its badges and pager, the threshold
// dialog, the column grips and the drawer shortcut.
#include "support/failing_reads.h"
#include "ui/home/dashboard_fixture.h"
#include "ui/orders/quick_order_dialog.h"

namespace tw::test {
namespace {

TEST_F(DashboardTest, FiguresReadAndColourAsTheShopSeesThem) {
    start();
    EXPECT_EQ(page->date_label->text(), q("2026-03-15 (週日)"));
    EXPECT_EQ(page->update_label->text(), q("最後更新: 10:00:00"));
    EXPECT_EQ(value(Dashboard::CARD_CASH), q("$0"));
    EXPECT_EQ(value(Dashboard::CARD_CHECKINS), q("0 位"));
    EXPECT_TRUE(value_style(Dashboard::CARD_CHECKINS).contains(q("#9CA3AF")));

    // None of these has a due date, so they count as pending but never as due. With Y1 and without
    // P29, which is collected below, 29 are pending, one short of the 30 that turns the card red.
    for (int i = 1; i <= 29; ++i) order("P" + std::to_string(i), "2026-03-01 09:00:00");
    order("Y1", "2026-03-10 09:00:00", "2026-03-14");  // due yesterday, nothing due today
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET status = '已取件' WHERE oid = 'P29'"));
    // A counter refund of wallet money, more than the day took in.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO transaction_logs (cust_id, date, trans_type, amount, note) "
                        "VALUES ('C1', '2026-03-15 09:30:00', '退款', -1234, '')"));
    refresh();
    EXPECT_EQ(value(Dashboard::CARD_PENDING), q("29 筆"));
    EXPECT_TRUE(value_style(Dashboard::CARD_PENDING).contains(q("#E65100")));
    EXPECT_EQ(value(Dashboard::CARD_DUE), q("0 件｜逾 1"));
    EXPECT_TRUE(value_style(Dashboard::CARD_DUE).contains(q("#C62828")));
    // The day took in nothing, so the refund alone makes the figure negative. The sign stands
    // behind the dollar symbol and the thousands are grouped.
    EXPECT_EQ(value(Dashboard::CARD_CASH), q("$-1,234"));

    // Moves three cards at once: it is the 30th pending order, it is due today and it was received
    // today.
    order("P30", "2026-03-15 09:00:00", "2026-03-15");
    refresh();
    EXPECT_EQ(value(Dashboard::CARD_PENDING), q("30 筆"));
    EXPECT_TRUE(value_style(Dashboard::CARD_PENDING).contains(q("#D32F2F")));
    EXPECT_EQ(value(Dashboard::CARD_DUE), q("1 件｜逾 1"));
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("1 筆"));
    // With the overdue order collected, the second half of the text goes and the colour changes
    // from the overdue red to purple.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET status = '已取件' WHERE oid = 'Y1'"));
    refresh();
    EXPECT_EQ(value(Dashboard::CARD_DUE), q("1 件"));
    EXPECT_TRUE(value_style(Dashboard::CARD_DUE).contains(q("#7B1FA2")));
}

// Reads that fail (a locked file): the day's takings say so instead of $0;
// the counts keep their 0.
TEST_F(DashboardTest, TakingsThatCannotBeReadShowReadFailed) {
    start();
    order("A1", "2026-03-15 09:00:00");
    {
        // Reads fail for as long as this object lives, so the refresh after the block shows that
        // the page recovers by itself.
        FailingReads locked(*db);
        refresh();
        EXPECT_EQ(value(Dashboard::CARD_CASH), q("讀取失敗"));
        EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("0 筆"));
    }
    refresh();
    // The order of the day is unpaid, so the takings really are 0 here. This is the value the
    // failed read must not be mistaken for.
    EXPECT_EQ(value(Dashboard::CARD_CASH), q("$0"));
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("1 筆"));
}

TEST_F(DashboardTest, RefreshWithinTheDebounceChangesNothingAndMidnightMovesTheDay) {
    // The clock is set before the page starts, so the page first draws the 15th, with a minute to
    // go until midnight.
    Clock::set_fixed(local_time_point(2026, 3, 15, 23, 59, 0));
    start();
    order("A1", "2026-03-15 23:00:00");
    refresh();
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("1 筆"));
    order("A2", "2026-03-15 23:59:00");
    page->on_show();  // within 0.2 s of the last
    settle();
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("1 筆"));
    // Just past the 0.2 s, so the same call that was dropped above now reads A2.
    later(250ms);
    page->on_show();
    settle();
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("2 筆"));

    // Another page is on screen when the day turns.
    app->show_frame("SearchOrderPage");
    later(50ms);
    order("B1", "2026-03-16 00:00:05");
    // Received yesterday but due on the 16th, so after midnight it moves the due card and is the
    // only row of the schedule. B1 counts as the one order received that day and, having no due
    // date, is not listed.
    order("B0", "2026-03-15 22:00:00", "2026-03-16");
    // A full minute carries the clock past midnight and lets the page's minute tick run, although
    // the page is not the one on screen.
    app->timers().advance(60s);
    settle();
    EXPECT_EQ(page->rendered_day(), "2026-03-16");
    EXPECT_EQ(page->date_label->text(), q("2026-03-16 (週一)"));
    EXPECT_EQ(value(Dashboard::CARD_ORDERS), q("1 筆"));
    EXPECT_EQ(value(Dashboard::CARD_DUE), q("1 件"));
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"B0"});
}

// The wall clock set back a day while the program runs (a time sync after a
// start with the clock ahead): within the minute's tick the page shows the
// day it now is.
TEST_F(DashboardTest, ClockSetBackADayMovesThePageBackWithinAMinute) {
    Clock::set_fixed(local_time_point(2026, 3, 16, 10, 0, 0));
    start();
    ASSERT_EQ(page->rendered_day(), "2026-03-16");
    // Only the wall clock jumps, the timers do not. The tick has to look for a different day: a
    // check for a later one would leave the 16th standing.
    Clock::jump_wall(-24h);
    app->timers().advance(60s);
    settle();
    EXPECT_EQ(page->rendered_day(), "2026-03-15");
    EXPECT_EQ(page->date_label->text(), q("2026-03-15 (週日)"));
}

TEST_F(DashboardTest, RememberedViewAndCardClicks) {
    // An unknown view and a missing one are treated alike: the page falls back to the scheduled
    // view and writes that back to the file.
    for (const char* stored : {R"({"dashboard_view": "weekly"})", R"({})"}) {
        write_file(config::UI_CONFIG_FILE(), stored);
        start();
        EXPECT_EQ(page->view_mode(), ScheduleView::scheduled) << stored;
        EXPECT_EQ(read_ui_settings().value("dashboard_view", ""), "scheduled") << stored;
        EXPECT_FALSE(page->btn_add_goal->isVisible());
        // The app is closed before the next round replaces the settings file and starts a new one
        // on it.
        app.reset();
    }
    write_file(config::UI_CONFIG_FILE(), R"({"dashboard_view": "goals"})");
    start();
    EXPECT_EQ(page->view_mode(), ScheduleView::goals);
    page->switch_view(ScheduleView::all);
    settle();
    EXPECT_EQ(read_ui_settings().value("dashboard_view", ""), "all");

    // A click on an inner label counts as a click on its card; a second one
    // within 0.4 s is dropped.
    app->resize(1400, 900);
    app->show();
    later();
    QTest::mouseClick(page->cards[Dashboard::CARD_ORDERS]->value_label(), Qt::LeftButton);
    // Comes at once after the first click, so the check-in window must not open, while the first
    // click has already opened today's orders.
    QTest::mouseClick(page->cards[Dashboard::CARD_CHECKINS], Qt::LeftButton);
    EXPECT_NE(open_window<ui::TodayOrdersDialog>(), nullptr);
    EXPECT_EQ(open_window<ui::CheckinHistoryDialog>(), nullptr);
    // Once more later: the open one comes forward, no second one.
    later(600ms);
    page->click_card(Dashboard::CARD_ORDERS);
    int today_windows = 0;
    // Counts closed and hidden windows as well, which open_window() would pass over, so a second
    // window cannot go unnoticed.
    for (QWidget* w : QApplication::topLevelWidgets())
        today_windows += qobject_cast<ui::TodayOrdersDialog*>(w) ? 1 : 0;
    EXPECT_EQ(today_windows, 1);
    open_window<ui::TodayOrdersDialog>()->close();
    later(450ms);
    // The view was `all` until now, so the change to `scheduled` comes from this click.
    QTest::mouseClick(page->cards[Dashboard::CARD_DUE], Qt::LeftButton);
    EXPECT_EQ(page->view_mode(), ScheduleView::scheduled);
    later(450ms);
    QTest::mouseClick(page->cards[Dashboard::CARD_PENDING], Qt::LeftButton);
    EXPECT_EQ(app->current_page_name.value_or(""), "SearchOrderPage");

    // The side button opens the quick order.
    page->btn_quick_order->click();
    EXPECT_NE(open_window<ui::QuickOrderDialog>(), nullptr);
}

TEST_F(DashboardTest, SchedulePagesBadgesAndTheReadyMark) {
    start();
    // 23 orders that have waited 3 days and three older ones make 26, one more than a page holds.
    // The oldest comes first, so the order is D14, D07, D06, A01 and so on, with A23 alone on page
    // 2.
    for (int i = 1; i <= 23; ++i) {
        char oid[16];
        std::snprintf(oid, sizeof oid, "A%02d", i);
        order(oid, "2026-03-12 09:00:00");
    }
    order("D06", "2026-03-09 09:00:00");
    order("D07", "2026-03-08 09:00:00");
    order("D14", "2026-03-01 09:00:00", "2026-03-20");
    // Two lines with quantities 2 and 1, which the row shows as 3 pieces: it adds up quantities
    // and does not count lines.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES "
                        "('D14', '襯衫', '水洗', 100, 2, 200), ('D14', '外套', '乾洗', 300, 1, 300)"));
    later();
    page->switch_view(ScheduleView::all);
    settle();
    EXPECT_EQ(page->lbl_sch_page->text(), q("第 1 / 2 頁 (共 26 筆)"));
    ASSERT_EQ(page->shown_oids().size(), 25u);
    EXPECT_EQ(page->shown_oids()[0], "D14");
    // From 2026-03-01 to the fixed 2026-03-15 is 14 days, which gets the dark badge. The next two
    // rows sit on either side of the warning limit: 7 days has the tinted badge, 6 days the
    // neutral one.
    EXPECT_EQ(badges(0), std::make_tuple(q(" 待整理"), q(" 滯留 14 天"),
                                         q("QFrame#badge { background: #37474F; border-radius: 8px; }")));
    EXPECT_TRUE(std::get<2>(badges(1)).contains(q("#FFEBEE")));  // 7 days
    EXPECT_EQ(std::get<1>(badges(2)), q(" 滯留 6 天"));
    EXPECT_TRUE(std::get<2>(badges(2)).contains(q("#F5F5F5")));
    const auto cells = page->row_frames()[0]->findChildren<QLabel*>();
    QStringList texts;
    for (auto* l : cells) texts << l->text();
    EXPECT_TRUE(texts.contains(q("3 件")));
    EXPECT_TRUE(texts.contains(q("0912345678")));  // apostrophes removed
    EXPECT_TRUE(texts.contains(q("2026-03-20")));

    page->change_sch_page(1);
    settle();
    EXPECT_EQ(page->lbl_sch_page->text(), q("第 2 / 2 頁 (共 26 筆)"));
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"A23"});
    EXPECT_FALSE(page->btn_sch_next->isEnabled());
    EXPECT_TRUE(page->btn_sch_prev->isEnabled());
    page->change_sch_page(1);  // past the end: nothing
    settle();
    EXPECT_EQ(page->sch_page(), 2);

    // Orders leave the list: the new last page shows.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET status = '已取件' WHERE oid IN ('A22', 'A23')"));
    page->load_schedule();
    settle();
    EXPECT_EQ(page->lbl_sch_page->text(), q("第 1 / 1 頁 (共 24 筆)"));
    EXPECT_FALSE(page->btn_sch_prev->isEnabled());

    // Marked ready in the order view: the row says so after the callback.
    later();
    // The time step before it puts this call outside the popup's own 0.5 s limit, so the first of
    // the two calls opens a window and the second does not.
    page->open_row("D14");
    auto* view = open_window<ui::ViewOrderPopup>();
    ASSERT_NE(view, nullptr);
    page->open_row("D07");  // within 0.5 s of the last popup
    int views = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) views += qobject_cast<ui::ViewOrderPopup*>(w) ? 1 : 0;
    EXPECT_EQ(views, 1);
    view->mark_ready();
    // The mark is made in the popup. Row 0 of the page changes only through the popup's callback,
    // as the test asks for no reload.
    ASSERT_TRUE(eventually([&] { return std::get<0>(badges(0)) == q(" 可取件"); }));
    page->switch_view(ScheduleView::scheduled);
    settle();
    // D14 is the only order here with a due date, so it is alone in the scheduled view and keeps
    // its ready mark there.
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"D14"});
    EXPECT_EQ(std::get<0>(badges(0)), q(" 可取件"));
}

// A page of rows the table never held comes a few rows per turn; a newer
// read meanwhile shows its own rows, and what is left of the older one never
// lands on top of them.
TEST_F(DashboardTest, ANewerReadWinsOverRowsStillComing) {
    start();
    // The minute equals the number in the id, so the rows sort as S00, S01 and on, with E1 of the
    // following day at the end.
    for (int i = 0; i < 30; ++i) {
        const std::string two = (i < 10 ? "0" : "") + std::to_string(i);
        order("S" + two, "2026-03-01 09:" + two + ":00");
    }
    order("E1", "2026-03-02 09:00:00", "2026-03-20");
    later();
    page->switch_view(ScheduleView::all);
    // Waits for the first rows only, not for settle(), so that the change of view falls while the
    // rest of the page may still be on its way.
    ASSERT_TRUE(eventually([&] { return !page->shown_oids().empty(); }));
    page->switch_view(ScheduleView::scheduled);
    settle();
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"E1"});
    // Gives leftover rows of the older read time to arrive. If they were not dropped, they would
    // join E1 here.
    later();
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"E1"});
    EXPECT_FALSE(page->reading());

    // Back in the full view the page has to be complete again: 25 of the 31 orders, beginning with
    // the oldest.
    page->switch_view(ScheduleView::all);
    settle();
    ASSERT_EQ(page->shown_oids().size(), 25u);
    EXPECT_EQ(page->shown_oids().front(), "S00");
    EXPECT_EQ(page->lbl_sch_page->text(), q("第 1 / 2 頁 (共 31 筆)"));
}

// Every load puts its rows into the widgets of the first load: the same order
// reads the same on a reused row, down to the last page and the empty view.
TEST_F(DashboardTest, ScheduleLoadsReuseTheirRowsDownToTheLastPageAndTheEmptyView) {
    start();
    for (int i = 0; i < 30; ++i) {
        const std::string two = (i < 10 ? "0" : "") + std::to_string(i);
        // Only S25 is stored as ready. It heads page 2, so the ready badge has to change on a
        // widget that showed S00 just before.
        order("S" + two, "2026-03-01 09:" + two + ":00", "", "待出", i == 25 ? 1 : 0);
    }
    later();
    page->switch_view(ScheduleView::all);
    settle();
    ASSERT_EQ(page->row_frames().size(), 25u);
    // Kept to compare widget identity after each later load: equal pointers mean that a row was
    // filled again and not rebuilt.
    const std::vector<ui::home_ui::ScheduleRowFrame*> first_rows = page->row_frames();
    struct Case {
        const char* name;
        std::function<void()> act;
        QString pager;
        std::vector<std::string> oids;  // first and last shown, or none
        QString ready;                  // first row's ready badge
    };
    // The cases run in this order and build on one another: each starts from the page and the
    // table that the one before it left behind.
    const Case cases[] = {
        {"last page",
         [&] {
             page->change_sch_page(1);
             settle();
         },
         q("第 2 / 2 頁 (共 30 筆)"),
         {"S25", "S29"},
         q(" 可取件")},
        {"back to the first",
         [&] {
             page->change_sch_page(-1);
             settle();
         },
         q("第 1 / 2 頁 (共 30 筆)"),
         {"S00", "S24"},
         q(" 待整理")},
        {"every order collected",
         [&] {
             ASSERT_TRUE(db->execute_sql("UPDATE orders SET status = '已取件'"));
             page->load_schedule();
             settle();
         },
         q("第 1 / 1 頁 (共 0 筆)"),
         {},
         {}},
        {"one waiting again",
         [&] {
             // Only the status is changed back. The ready flag stored at the start is still set,
             // which is why the badge reads ready.
             ASSERT_TRUE(db->execute_sql("UPDATE orders SET status = '待出' WHERE oid = 'S25'"));
             page->load_schedule();
             settle();
         },
         q("第 1 / 1 頁 (共 1 筆)"),
         {"S25", "S25"},
         q(" 可取件")},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(page->lbl_sch_page->text(), c.pager) << c.name;
        const auto& rows = page->row_frames();
        if (c.oids.empty()) {
            EXPECT_TRUE(page->shown_oids().empty()) << c.name;
            ASSERT_NE(page->empty_label, nullptr) << c.name;
            // Asks whether the label would show if the page did, so the check holds whether or not
            // the page's window is on screen.
            EXPECT_TRUE(page->empty_label->isVisibleTo(page)) << c.name;
            EXPECT_EQ(page->empty_label->text(), q("太棒了！目前店內已無任何未取件/待出訂單。")) << c.name;
        } else {
            EXPECT_EQ(page->empty_label, nullptr) << c.name;
            ASSERT_FALSE(page->shown_oids().empty()) << c.name;
            EXPECT_EQ(page->shown_oids().front(), c.oids.front()) << c.name;
            EXPECT_EQ(page->shown_oids().back(), c.oids.back()) << c.name;
            EXPECT_EQ(std::get<0>(badges(0)), c.ready) << c.name;
            // Each order here was received on 2026-03-01, so the days read 14 on whichever row is
            // first.
            EXPECT_EQ(std::get<1>(badges(0)), q(" 滯留 14 天")) << c.name;
            const auto cells = rows.front()->findChildren<QLabel*>();
            QStringList texts;
            for (auto* l : cells) texts << l->text();
            EXPECT_TRUE(texts.contains(to_q(c.oids.front()))) << c.name;
        }
        // The rows shown are the first widgets of the first load, in order; the rest hide.
        for (size_t i = 0; i < first_rows.size(); ++i) {
            // On the last page, for example, rows 0 to 4 are shown and rows 5 to 24 have to be
            // hidden. A row left visible would show an order of the page before.
            const bool shown = i < rows.size();
            if (shown) {
                EXPECT_EQ(rows[i], first_rows[i]) << c.name << " row " << i;
            }
            EXPECT_EQ(first_rows[i]->isVisibleTo(page), shown) << c.name << " row " << i;
        }
    }
}

TEST_F(DashboardTest, GoalsViewPurgesEarlierGoalsAndShowsItsMessage) {
    start();
    order("G1", "2026-03-10 09:00:00", "2026-03-16");
    order("G2", "2026-03-10 09:00:00");
    // One goal for today and one for yesterday. Loading the goals view deletes the earlier goal
    // itself, not just its row on screen, while the order G2 stays in the table.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO daily_goals (oid, goal_date) VALUES ('G1', '2026-03-15'), "
                        "('G2', '2026-03-14')"));
    later();
    page->switch_view(ScheduleView::goals);
    settle();
    EXPECT_TRUE(page->btn_add_goal->isVisibleTo(page));
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"G1"});
    EXPECT_TRUE(db->fetch_or_empty("SELECT oid FROM daily_goals WHERE oid = 'G2'").empty());

    // With no goals left, the view has its own message, different from that of the full list, and
    // the pager still reads page 1 of 1 and not 0.
    ASSERT_TRUE(db->execute_sql("DELETE FROM daily_goals"));
    page->load_schedule();
    settle();
    ASSERT_NE(page->empty_label, nullptr);
    EXPECT_EQ(page->empty_label->text(), q("尚無今日目標。按右上角「加入今日目標」挑幾張今天要完成的單。"));
    EXPECT_EQ(page->lbl_sch_page->text(), q("第 1 / 1 頁 (共 0 筆)"));
    EXPECT_FALSE(page->btn_sch_next->isEnabled());
}

TEST_F(DashboardTest, ThresholdInputIsCheckedBeforeAnythingIsStored) {
    struct Case {
        const char *warn, *alert, *error;
    };
    // The warning limit has to be at least 1 and the severe one greater than it, so 0/5 and 5/5
    // share a message. Text and an empty field count as no number, and spaces around a number are
    // ignored.
    for (const Case& c :
         {Case{"0", "5", "輸入錯誤！嚴重滯留天數必須大於警示天數。"},
          Case{"5", "5", "輸入錯誤！嚴重滯留天數必須大於警示天數。"}, Case{"abc", "9", "請輸入有效的數字"},
          Case{"5", "", "請輸入有效的數字"}, Case{" 5 ", "9", ""}}) {
        const auto in = ui::parse_stag_input(q(c.warn), q(c.alert));
        EXPECT_EQ(in.error, q(c.error)) << c.warn << "/" << c.alert;
        // An error and a pair of days exclude each other: days are returned exactly when the
        // message is empty.
        EXPECT_EQ(in.days.has_value(), *c.error == 0);
    }

    start();
    page->open_stagnation_settings();
    auto* dlg = open_window<ui::StagnationDialog>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->warn_entry->text(), q("7"));
    dlg->warn_entry->setText(q("5"));
    dlg->alert_entry->setText(q("5"));
    dlg->save();
    EXPECT_EQ(toast_count("嚴重滯留天數必須大於警示天數"), 1);
    EXPECT_TRUE(dlg->isVisible());

    // The file cannot be read: nothing is claimed, the dialog stays.
    write_file(config::UI_CONFIG_FILE(), "{broken");
    dlg->alert_entry->setText(q("9"));
    dlg->save();
    EXPECT_EQ(toast_count("設定存檔失敗,滯留標準未變更"), 1);
    EXPECT_TRUE(dlg->isVisible());

    // Readable again but empty, so the default of 7 days still applies to the order that has
    // waited 6.
    write_file(config::UI_CONFIG_FILE(), "{}");
    order("S1", "2026-03-09 09:00:00");
    page->switch_view(ScheduleView::all);
    settle();
    EXPECT_TRUE(std::get<2>(badges(0)).contains(q("#F5F5F5")));  // 6 days under the default 7
    later();
    // Return in the field saves just as save() does, using the 5 and 9 still standing in the two
    // entries.
    QTest::keyClick(dlg->alert_entry, Qt::Key_Return);
    EXPECT_EQ(toast_count("滯留標準已更新"), 1);
    EXPECT_TRUE(eventually([&] { return open_window<ui::StagnationDialog>() == nullptr; }));
    const Json s = read_ui_settings();
    EXPECT_EQ(s.value("stag_warn_days", 0), 5);
    EXPECT_EQ(s.value("stag_alert_days", 0), 9);
    // The page refreshed under 5 / 9.
    EXPECT_TRUE(eventually([&] { return std::get<2>(badges(0)).contains(q("#FFEBEE")); }));
}

TEST_F(DashboardTest, GripDragKeepsTheSumAndBothColumnsAboveForty) {
    // A pixel of drag is worth the sum of the weights divided by the header width, so 1500 over
    // 750 pixels makes 2 and 10 pixels move 20. What one column gains, its right neighbour loses,
    // which keeps the sum.
    const std::vector<int> w{200, 200, 200, 200, 200, 100, 200, 200};  // sum 1500
    struct Case {
        int col, dx, header_px;
        std::optional<std::pair<int, int>> got;
    };
    for (const Case& c : {Case{0, 10, 750, std::pair{220, 180}},   // scale 2
                          Case{0, 10, 3000, std::pair{210, 190}},  // scale at least 1
                          Case{4, -3, 1000, std::pair{196, 104}},  // 1.5 x -3 = -4.5 truncates to -4
                          Case{4, 3, 1000, std::pair{204, 96}},    // 4.5 truncates to 4
                          Case{4, 45, 1000, std::nullopt},         // column 5 would drop to 33
                          Case{7, 10, 1000, std::nullopt}}) {      // the last column has no grip
        const auto got = ui::home_ui::drag_weights(w, c.col, c.dx, c.header_px);
        ASSERT_EQ(got.has_value(), c.got.has_value()) << c.col << " " << c.dx;
        // A refused drag returns nothing, so there are no weights to compare.
        if (!got) continue;
        EXPECT_EQ((*got)[size_t(c.col)], c.got->first);
        EXPECT_EQ((*got)[size_t(c.col) + 1], c.got->second);
        EXPECT_EQ(std::accumulate(got->begin(), got->end(), 0), 1500);
    }

    // A drag on the page's own header grip.
    start();
    app->resize(1400, 900);
    app->show();
    later();
    auto grips = page->sch_header->findChildren<ui::home_ui::ColumnGrip*>();
    // Eight columns have seven grips, as the last has no right neighbour to trade width with.
    ASSERT_EQ(grips.size(), 7);
    QTest::mousePress(grips[0], Qt::LeftButton, {}, QPoint(1, 5));
    // Built by hand so that the left button counts as held during the move, which makes it a drag.
    // It ends 30 pixels to the right of the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(31, 5), grips[0]->mapToGlobal(QPointF(31, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grips[0], &move);
    EXPECT_GT(page->column_weights()[0], 200);
    // The first two columns start at 200 each, so whatever the scale, the gain of one is the loss
    // of the other.
    EXPECT_EQ(page->column_weights()[0] + page->column_weights()[1], 400);
}

TEST_F(DashboardTest, DrawerShortcutOpensOnlyPastTheAdminPassword) {
    // The pair takes the place of the drawer's port: what the program writes to its path can be
    // read back with drain().
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    settings([&](Json& s) {
        s["master_key"] = *encrypt_secret("2468");
        s["secure_actions"] = {{"drawer_manual", true}};
    });
    start();
    // Set after start(), because the print settings belong to the running app.
    app->print_settings = {
        {"cash_drawer_enabled", true}, {"cash_drawer_mode", "usb"}, {"cash_drawer_com", pty.path()}};
    auto logs = [&] { return db->fetch_or_empty("SELECT staff, action, note FROM clock_logs ORDER BY id"); };

    page->btn_drawer->click();
    auto* prompt = open_window<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    prompt->close();  // cancelled
    EXPECT_TRUE(eventually([&] { return open_window<shell::StaffAuthPopup>() == nullptr; }));
    // A cancelled prompt must leave no trace: no log entry and not a single byte on the port.
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(pty.drain(), "");

    page->btn_drawer->click();
    prompt = open_window<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(q("2468"));
    prompt->verify();
    // The log row is written once the password has passed. Column 2 is the note, which tells that
    // the drawer was opened by hand from the home page.
    ASSERT_TRUE(eventually([&] { return logs().size() == 1; }));
    EXPECT_EQ(logs()[0][2].as_text(), "首頁手動");
    EXPECT_TRUE(eventually([&] { return toast_count("已送出開錢箱訊號") == 1; }));
    // Only checks that something was sent, after the toast has reported it, and leaves the exact
    // bytes open.
    EXPECT_FALSE(pty.drain().empty());
}

}  // namespace
}  // namespace tw::test
