// The home page's LINE side: the chip and its quota cache, the alerts of the
// notice run, the booking review and its decisions, the arrival history,
// today's orders and the goal picker.
#include <QTableWidget>
#include <QUrl>

#include "net/https_client.h"
#include "support/fake_relay.h"
#include "ui/home/dashboard_fixture.h"
#include "ui/home/goal_picker.h"

namespace tw::test {
namespace {

// Drives the dashboard page against two fakes that record what reaches them, one for the relay and
// one for the LINE API. A test usually writes rows straight into the database, calls refresh() or
// opens a dialog, and then reads labels and buttons back by object name. Results that depend on a
// request or a background run are polled with eventually(), while changes made within a click are
// checked at once. The expected texts rest on the fixture's day being 2026-03-15. Without linked()
// the page has no LINE token, so tests that need LINE traffic call it before the start() or
// refresh() that should use it.
class HomeLineTest : public DashboardTest {
protected:
    void SetUp() override {
        DashboardTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        line = std::make_unique<FakeLineApi>(root() / "line");
    }
    // The base fixture goes down first, so the fakes outlive its teardown and can still answer a
    // request made during it. The CA variable is process-wide and is cleared so that it does not
    // carry over into the next test.
    void TearDown() override {
        DashboardTest::TearDown();
        line.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
    }
    void linked() { relay->configure("shop1", "pk-secret", "chan-token"); }
    // Counts only the limit request. A full quota read also asks for /quota/consumption, which is
    // not included, so one refresh of the figures adds exactly one here.
    size_t quota_reads() const { return line->received("GET", "/v2/bot/message/quota").size(); }
    void customer(const std::string& id, const std::string& uid) {
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO customers (id, name, phone, line_uid) VALUES (?, ?, '09', ?)",
                            {id, "客" + id, uid}));
    }
    // Customer, phone, order list and time are the same for every booking; tests vary only what
    // they assert on. An empty `by` means nobody has handled the booking, and handled_ts then gets
    // an empty Value instead of the current time.
    void booking(const std::string& id, const std::string& date, const std::string& status,
                 const std::string& uid = "", const std::string& note = "", const std::string& by = "") {
        ASSERT_TRUE(db->execute_sql(
            "INSERT INTO bookings (id, cust_id, name, phone, order_ids, appt_date, appt_time, note, status, "
            "uid, "
            "handled_by, handled_ts) VALUES (?, 'C1', '王小明', '0912', 'A1,A2', ?, '15:00', ?, ?, ?, ?, ?)",
            {id, date, note, status, uid, by, by.empty() ? Value() : Value(epoch_seconds())}));
    }
    // A missing row gives an empty string, so a wrong id shows up as a failed comparison and not
    // as a read past the result.
    std::string status_of(const std::string& id) {
        const auto r = db->fetch_or_empty("SELECT status FROM bookings WHERE id = ?", {id});
        return r.empty() ? "" : r[0][0].as_text();
    }
    // Returns null when the booking has no card, which some tests expect. The pointer is good only
    // until the list is drawn again, so look the card up anew after each decision.
    QFrame* card_of(QWidget* host, const std::string& id) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // cards of earlier draws
        for (auto* f : host->findChildren<QFrame*>(QStringLiteral("booking_card")))
            if (f->property("booking_id").toString() == to_q(id)) return f;
        return nullptr;
    }
    // Accepts a null widget, so it can be wrapped directly around card_of(). A missing card, a
    // missing label and an empty label all give an empty string.
    QString child_text(QWidget* w, const char* name) {
        auto* l = w ? w->findChild<QLabel*>(QString::fromUtf8(name)) : nullptr;
        return l ? l->text() : QString();
    }
    // Counts requests that carry both the booking id and the counter's name as handler. The quotes
    // around the id keep B1 from also matching B10.
    size_t relay_reports(const std::string& id) {
        size_t n = 0;
        for (const auto& r : relay->received())
            if (r.body.find("\"" + id + "\"") != std::string::npos &&
                r.body.find("櫃檯") != std::string::npos)
                ++n;
        return n;
    }
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<FakeLineApi> line;
};

TEST_F(HomeLineTest, ChipWithoutTokenAndTheBoundShare) {
    start();
    EXPECT_EQ(page->line_chip->text(), q(" LINE 未串接"));
    EXPECT_EQ(quota_reads(), 0u);
    std::vector<QString> opened;
    // Replaces the opener so the click records the address and no browser starts. The lambda
    // refers to a local vector, so the seam is reset before the test goes on.
    ui::seam::open_url() = [&opened](const QUrl& u) {
        opened.push_back(u.toString());
        return true;
    };
    page->btn_line_oa->click();
    EXPECT_EQ(opened, std::vector<QString>{q("https://chat.line.biz/")});
    ui::seam::open_url() = nullptr;
    // With the report centre a placeholder (as here), the card only says so.
    page->click_card(Dashboard::CARD_CASH);
    EXPECT_EQ(toast_count("此功能尚未開放,敬請期待"), 1);

    struct Case {
        int64_t bound, total;
        const char* share;
    };
    // Exact halves go to the even number: 1 of 8 is 12.5 and shows 12, 3 of 8 is 37.5 and shows
    // 38. A total of zero gives no share at all, which avoids the division.
    for (const Case& c : {Case{0, 0, ""}, Case{1, 8, " (12%)"}, Case{3, 8, " (38%)"}, Case{1, 2, " (50%)"}})
        EXPECT_EQ(ui::home_ui::bound_share_text(c.bound, c.total), q(c.share)) << c.bound << "/" << c.total;

    linked();
    customer("C1", "U1");
    // Seven customers with an empty LINE id join the bound one, so the chip has 1 of 8, the 12% of
    // the table above.
    for (int i = 2; i <= 8; ++i) customer("C" + std::to_string(i), "");
    refresh();
    EXPECT_TRUE(page->line_chip->text().startsWith(q(" LINE 已串接　｜　已綁定顧客 1 位 (12%)")));
    // The bound count is there right after the refresh, but the plan text has to wait for the
    // quota answer and so is polled.
    ASSERT_TRUE(eventually([&] { return page->line_chip->text().contains(q("方案無上限")); }));
}

TEST_F(HomeLineTest, QuotaIsLowAtTheTenthOrTen) {
    struct Case {
        bool limited;
        int64_t limit, remaining;
        bool low;
    };
    // The threshold is a tenth of the limit but at least ten messages. For 500 it is 50, so 50 is
    // low and 51 is not; for 50 a tenth would be 5, yet 10 is already low. A limit of zero and an
    // unlimited plan are not low even with nothing remaining.
    for (const Case& c : {Case{true, 500, 50, true}, Case{true, 500, 51, false}, Case{true, 50, 10, true},
                          Case{true, 50, 11, false}, Case{true, 0, 0, false}, Case{false, 0, 0, false}}) {
        LineQuota qq{c.limited, c.limit, 0, c.remaining};
        EXPECT_EQ(ui::home_ui::quota_is_low(qq), c.low) << c.limit << "/" << c.remaining;
    }
}

TEST_F(HomeLineTest, QuotaIsCachedAndAFailureKeepsTheLastFigures) {
    linked();
    // The first read fails: the unavailable text.
    line->script("GET", "/v2/bot/message/quota", FakeReply::raw("down", 500));
    start();
    ASSERT_TRUE(eventually([&] { return page->line_chip->text().contains(q("暫時無法取得")); }));
    // Later counts are relative to this one, so the test does not depend on how many reads the
    // start itself made.
    const size_t first = quota_reads();

    // A failed read is not cached: the very next refresh asks again. 500 less 450 used leaves 50,
    // exactly a tenth, which brings the warning and the red text.
    line->script("GET", "/v2/bot/message/quota", FakeReply::json({{"type", "limited"}, {"value", 500}}));
    line->script("GET", "/v2/bot/message/quota/consumption", FakeReply::json({{"totalUsage", 450}}));
    refresh();
    ASSERT_TRUE(eventually(
        [&] { return page->line_chip->text().contains(q("本月剩餘訊息 50 / 500 則 ⚠ 額度吃緊")); }));
    EXPECT_TRUE(page->line_chip->styleSheet().contains(q("#C62828")));
    EXPECT_EQ(quota_reads(), first + 1);

    // Another show within 300 s: no request.
    refresh();
    EXPECT_TRUE(page->line_chip->text().contains(q("50 / 500")));
    EXPECT_EQ(quota_reads(), first + 1);

    // The notice run marked the quota dirty: read again, and a failure keeps
    // the figures already shown.
    BackgroundHooks hooks;
    // The run reports no notices at all; it is here only for the dirty flag it leaves behind.
    hooks.run_auto_notify = [](bool) { return std::vector<NoticeKindSummary>{}; };
    db->set_background_hooks(hooks);
    line->script("GET", "/v2/bot/message/quota", FakeReply::raw("down", 500));
    // Taking the flag also clears it. Polling until it reads false starts the next step from a
    // clean state, so the read that follows comes from the run triggered below.
    ASSERT_TRUE(eventually([&] { return !db->take_line_quota_dirty(); }));
    db->trigger_auto_notify_async(true);  // leaves the dirty flag after the run
    // The page looks at the flag on its timer, so each poll moves the timers a minute on until the
    // extra request has arrived.
    ASSERT_TRUE(eventually([&] {
        app->timers().advance(60s);
        return quota_reads() == first + 2;
    }));
    ASSERT_TRUE(eventually([&] { return page->line_chip->text().contains(q("50 / 500")); }));
}

TEST_F(HomeLineTest, ExhaustedAlertListsThirtyNamesOnce) {
    LineQuotaAlert a;
    a.kind = "exhausted";
    // One more than the list shows: the heading must still count 31, while the names stop at 客30
    // and end in an ellipsis.
    for (int i = 1; i <= 31; ++i) a.missed.push_back("客" + std::to_string(i));
    const auto [title, text] = ui::home_ui::line_alert_text(a);
    EXPECT_EQ(title, q("LINE 本月訊息額度已用完"));
    EXPECT_TRUE(text.startsWith(q("本月 LINE 訊息額度已用完,今天有 31 位顧客沒有收到自動通知。")));
    EXPECT_TRUE(text.endsWith(q("、客30…")));
    EXPECT_FALSE(text.contains(q("客31")));
    LineQuotaAlert low{"low", {}, 12, 1000};
    EXPECT_EQ(ui::home_ui::line_alert_text(low).second.split(QLatin1Char('\n')).front(),
              q("本月 LINE 訊息剩下 12 / 1,000 則,快用完了。"));

    // Left by a notice run, shown by the page's tick, once.
    start();
    BackgroundHooks hooks;
    // Nothing sent and 31 missed, together with a quota hook that reports 500 of 500 used, is what
    // makes the run leave an exhausted alert.
    hooks.run_auto_notify = [a](bool) { return std::vector<NoticeKindSummary>{{"pickup", 0, a.missed}}; };
    hooks.get_message_quota = [] { return std::optional<LineQuota>(LineQuota{true, 500, 500, 0}); };
    db->set_background_hooks(hooks);
    db->trigger_auto_notify_async(true);
    auto popups = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == QStringLiteral("line_alert") && w->isVisible() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(eventually([&] {
        app->timers().advance(60s);
        return popups() == 1;
    }));
    // Two more minutes of ticks would open a second popup if the alert were not consumed by the
    // first showing.
    app->timers().advance(120s);
    settle();
    EXPECT_EQ(popups(), 1);
}

TEST_F(HomeLineTest, TakerTagsOfTheBookingNote) {
    struct Case {
        const char* note;
        std::optional<std::string> tag;
        const char* rest;
    };
    // A tag counts only at the start of the note, after optional blanks, and whatever stands in
    // the brackets is taken as it is, even an unfinished 代取人: with no name. Tag and rest come back
    // trimmed. Brackets further on are ordinary text, so the last note comes back whole with no
    // tag.
    for (const Case& c : {Case{"【代取人:王小明】請放門口", "代取人:王小明", "請放門口"},
                          Case{" 【本人取件】 ", "本人取件", ""}, Case{"【他人代取】", "他人代取", ""},
                          Case{"【代取人:】", "代取人:", ""}, Case{"【急件】下午來", "急件", "下午來"},
                          Case{"明天下午來【本人取件】", std::nullopt, "明天下午來【本人取件】"}}) {
        const auto [tag, rest] = ui::split_taker(c.note);
        EXPECT_EQ(tag, c.tag) << c.note;
        EXPECT_EQ(rest, c.rest) << c.note;
    }
}

TEST_F(HomeLineTest, DecisionsWriteFirstThenTellTheCustomerAndTheRelay) {
    linked();
    start();
    booking("B1", "2026-03-15", "待處理", "", "【他人代取】");
    booking("B2", "2026-03-16", "待處理", "U2");
    booking("B3", "2026-03-17", "待處理", "U3");
    booking("B4", "2026-03-18", "已確認", "U4", "", "小美");
    refresh();
    // Confirmed bookings count as open too: three waiting plus the confirmed B4 make 4.
    EXPECT_EQ(page->btn_booking->text(), q(" 預約取件 (4)"));
    page->open_bookings();
    auto* dlg = open_window<ui::BookingReviewDialog>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->summary->text(), q("待辦 4 筆　·　近 60 天共 4 筆"));
    EXPECT_TRUE(child_text(card_of(dlg->list_host, "B4"), "handled_line")
                    .startsWith(q("— 由 小美(LINE) 確認可取　03/15")));

    // No LINE id: set and said so.
    card_of(dlg->list_host, "B1")->findChild<QPushButton*>(q("act_確認可取"))->click();
    EXPECT_EQ(status_of("B1"), "已確認");
    EXPECT_EQ(toast_count("已標記「已確認」,此預約未綁定 LINE、無法通知顧客"), 1);
    auto* b1 = card_of(dlg->list_host, "B1");
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(child_text(b1, "status_pill"), q(" 已確認 · 已通知 "));
    EXPECT_EQ(child_text(b1, "handled_line"), q("— 由 櫃檯 確認可取　03/15 10:00"));
    ASSERT_TRUE(eventually([&] { return relay_reports("B1") == 1; }));

    // LINE refuses: the status stands, the toast carries LINE's answer.
    line->script_push(FakeReply::json({{"message", "monthly limit"}}, 429));
    card_of(dlg->list_host, "B2")->findChild<QPushButton*>(q("act_需改期"))->click();
    EXPECT_EQ(status_of("B2"), "已婉拒");
    ASSERT_TRUE(eventually([&] { return toast_count(",但通知失敗(HTTP 429") == 1; }));
    EXPECT_TRUE(dlg->isEnabled());
    // The refused push is the only one: B1 has no LINE id, so nothing was sent for it.
    EXPECT_EQ(line->pushes().size(), 1u);

    // Cancelled through LINE after the card was drawn: nothing overwritten,
    // nobody texted, nothing reported.
    ASSERT_TRUE(db->execute_sql("UPDATE bookings SET status = '已取消' WHERE id = 'B3'"));
    card_of(dlg->list_host, "B3")->findChild<QPushButton*>(q("act_確認可取"))->click();
    EXPECT_EQ(toast_count("狀態更新失敗"), 1);
    EXPECT_EQ(status_of("B3"), "已取消");
    EXPECT_EQ(line->pushes().size(), 1u);
    EXPECT_EQ(relay_reports("B3"), 0u);

    // A plain decision: done, reported, counted.
    card_of(dlg->list_host, "B4")->findChild<QPushButton*>(q("act_標記完成"))->click();
    EXPECT_EQ(status_of("B4"), "已完成");
    ASSERT_TRUE(eventually([&] { return relay_reports("B4") == 1; }));
    // The count falls from 4 to 1 without a refresh() from the test: B2 is declined, B3 cancelled
    // and B4 done.
    EXPECT_EQ(page->btn_booking->text(), q(" 預約取件 (1)"));  // B1 still active
}

TEST_F(HomeLineTest, ReviewWindowAndOverdueBookings) {
    start();
    // The window reaches 60 days ahead, inclusive: from 03-15, 16 days lead to the end of March,
    // 30 more through April and 14 into May, so 05-14 is in and 05-15 is out. A finished booking
    // of today is listed but not counted. Of the past ones, the waiting booking three days old
    // stays, marked overdue, while yesterday's finished one and the confirmed one nine days old
    // are gone.
    booking("T0", "2026-03-15", "已完成");
    booking("T60", "2026-05-14", "待處理");
    booking("T61", "2026-05-15", "待處理");
    booking("O3", "2026-03-12", "待處理");
    booking("Y1", "2026-03-14", "已完成");
    booking("O9", "2026-03-06", "已確認");
    refresh();
    EXPECT_EQ(page->btn_booking->text(), q(" 預約取件 (2)"));  // T60 and O3
    page->open_bookings();
    auto* dlg = open_window<ui::BookingReviewDialog>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(card_of(dlg->list_host, "T0"), nullptr);
    EXPECT_NE(card_of(dlg->list_host, "T60"), nullptr);
    EXPECT_EQ(card_of(dlg->list_host, "T61"), nullptr);
    EXPECT_EQ(card_of(dlg->list_host, "Y1"), nullptr);
    EXPECT_EQ(card_of(dlg->list_host, "O9"), nullptr);
    EXPECT_EQ(child_text(card_of(dlg->list_host, "O3"), "overdue_pill"), q(" 已逾時 "));
    EXPECT_EQ(child_text(card_of(dlg->list_host, "T60"), "overdue_pill"), QString());
}

TEST_F(HomeLineTest, ArrivalHistoryAndBuildingAnOrder) {
    // Has to be set before start(), which builds the pages; the build button later needs a real
    // order page to switch to.
    with_order_page = true;
    start();
    ASSERT_TRUE(db->execute_sql("INSERT INTO customers (id, name, phone) VALUES ('C7', '林小美', '0922')"));
    // One row of each case: a known customer, a named walk-in without a customer id, and a visitor
    // with only a LINE id on another day. The card therefore counts 2 for today.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO checkins (date, ts, cust_id, name, phone, uid, kind) VALUES "
                        "('2026-03-15', '09:10:00', 'C7', '林小美', '0922', 'U7', 'known'), "
                        "('2026-03-15', '09:20:00', '', '路人', '0933', 'U8', 'walk-in'), "
                        "('2026-04-01', '11:00:00', '', '', '', 'U9', 'visitor')"));
    refresh();
    EXPECT_EQ(value(Dashboard::CARD_CHECKINS), q("2 位"));
    page->open_checkin_history("2026-03-31");
    auto* dlg = open_window<ui::CheckinHistoryDialog>();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->summary->text(), q("2026-03-31（週二）　共 0 位來店"));
    // Steps over the end of the month, so the day must be computed as a date and not by adding to
    // its last digits.
    dlg->shift_day(1);
    EXPECT_EQ(dlg->day(), "2026-04-01");
    EXPECT_EQ(dlg->summary->text(), q("2026-04-01（週三）　共 1 位來店"));
    dlg->set_day("2026-03-15");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto cards = dlg->list_host->findChildren<QFrame*>(q("checkin_card"));
    ASSERT_EQ(cards.size(), 2);
    // Newest first: the walk-in of an unknown kind has a grey dot, no label, no button.
    EXPECT_TRUE(cards[0]->findChild<QLabel*>(q("kind_dot"))->styleSheet().contains(q("#9CA3AF")));
    EXPECT_EQ(cards[0]->findChild<QLabel*>(q("kind_label")), nullptr);
    EXPECT_EQ(cards[0]->findChild<QPushButton*>(q("build_order")), nullptr);
    EXPECT_EQ(cards[1]->findChild<QLabel*>(q("kind_label"))->text(), q("已知顧客"));
    // Building an order switches the page, hands over the customer with an empty item list and
    // closes the history dialog.
    cards[1]->findChild<QPushButton*>(q("build_order"))->click();
    EXPECT_EQ(app->current_page_name.value_or(""), "OrderPage");
    auto* intake = dynamic_cast<ui::OrderPage*>(app->order_page());
    ASSERT_NE(intake, nullptr);
    ASSERT_TRUE(intake->customer_row().has_value());
    EXPECT_EQ(intake->customer_row()->at(0), "C7");
    EXPECT_EQ(intake->customer_row()->at(1), "林小美");
    EXPECT_TRUE(intake->current_items().empty());
    EXPECT_EQ(open_window<ui::CheckinHistoryDialog>(), nullptr);
}

TEST_F(HomeLineTest, TodaysOrdersAndTheGoalPicker) {
    start();
    order("202603150002", "2026-03-15 09:00:00");
    order("202603150001", "2026-03-15 08:00:00");
    later();
    page->open_today_overview();
    auto* today = open_window<ui::TodayOrdersDialog>();
    ASSERT_NE(today, nullptr);
    // Newest first by order time: 09:00 stands before 08:00.
    EXPECT_EQ(today->shown_oids(), (std::vector<std::string>{"202603150002", "202603150001"}));
    EXPECT_EQ(today->table()->item(0, 2)->text(), q("0 件"));
    order("202603150003", "2026-03-15 09:30:00");
    EXPECT_EQ(today->shown_oids().size(), 2u);  // the moment it opened
    today->close();
    later();
    page->open_today_overview();
    ASSERT_TRUE(eventually([&] {
        auto* d = open_window<ui::TodayOrdersDialog>();
        return d && d->shown_oids().size() == 3u;
    }));

    // 30 waiting orders listed, those without an expected day first.
    for (int i = 1; i <= 32; ++i) {
        char oid[16];
        std::snprintf(oid, sizeof oid, "G%02d", i);
        order(oid, "2026-03-10 09:00:00", i <= 2 ? "" : "2026-03-20");
    }
    // A goal counts only for its own day, so this one from 03-14 must not make G01 look chosen
    // today.
    ASSERT_TRUE(db->execute_sql("INSERT INTO daily_goals (oid, goal_date) VALUES ('G01', '2026-03-14')"));
    page->switch_view(ScheduleView::goals);
    settle();
    // The callback runs after a change in the picker and reloads the page behind it, which is why
    // the page's own list can be checked after adding and removing.
    ui::GoalPickerDialog picker(page, *app, [this] { page->load_schedule(); });
    auto cards = picker.list_host->findChildren<QFrame*>(q("goal_card"));
    ASSERT_EQ(cards.size(), 30);
    // The five undated ones (today's three, G01, G02) come first.
    EXPECT_EQ(cards[4]->property("oid").toString(), q("G02"));
    EXPECT_EQ(cards[5]->property("oid").toString(), q("G03"));
    // Yesterday's goal shows "加入"; adding it flips the card and the table.
    QFrame* g01 = nullptr;
    for (auto* c : cards)
        if (c->property("oid").toString() == q("G01")) g01 = c;
    ASSERT_NE(g01, nullptr);
    EXPECT_EQ(g01->findChild<QPushButton*>(q("goal_button"))->text(), q("加入"));
    picker.add_goal("G01");
    settle();
    EXPECT_EQ(page->shown_oids(), std::vector<std::string>{"G01"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Searched afresh, since adding the goal redrew the list and the pointers collected earlier no
    // longer belong to live cards.
    for (auto* c : picker.list_host->findChildren<QFrame*>(q("goal_card"))) {
        if (c->property("oid").toString() == q("G01")) {
            EXPECT_EQ(c->findChild<QPushButton*>(q("goal_button"))->text(), q("移除"));
        }
    }
    picker.remove_goal("G01");
    settle();
    EXPECT_TRUE(page->shown_oids().empty());
}

}  // namespace
}  // namespace tw::test
