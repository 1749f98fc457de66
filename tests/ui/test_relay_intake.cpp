// Relay events at the counter: registrations by the identity rule, repeats
// and the reconnect catch-up, one popup at a time, staff registrations and
// bookings. Events go straight into the queue; acknowledgements reach a fake
// relay over real HTTPS.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desk_fixture.h"
#include "net/https_client.h"
#include "net/relay_client.h"
#include "shell/popup.h"
#include "shell/relay_intake.h"
#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/security.h"
#include "support/fake_relay.h"
#include "ui/arrivals/checkin_desk.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;
using tw::ui::CheckinDeskPopup;

namespace {

// Checks how relay events become popups, database rows and acknowledgements, after a table test of
// the booking-note parser. The fixture runs the app against a fake relay; a test puts an event in
// the intake's queue, drains it by hand or by advancing the app's timers, then reads the screen,
// the database and the POSTs the relay received. An open popup holds back later events, so tests
// close it before the next one. Acknowledgements go out in the background and are counted after
// the intake is idle.
TEST(BookingNote, TakerTags) {
    struct Case {
        const char* note;
        const char* taker;
        const char* rest;
    };
    // A leading tag is cut from the note and becomes the taker line. Pickup in person gives no
    // line, a tag without a name gets a fallback text, and a bracket that is never closed stays in
    // the note as typed. Outer spaces are trimmed.
    const Case cases[] = {
        {"【代取人:王小明】請放門口", "委託他人代取　代取人:王小明", "請放門口"},
        {"【本人取件】", "", ""},
        {"【他人代取】", "委託他人代取(未填姓名)", ""},
        {"  請輕放 ", "", "請輕放"},
        {"【未關", "", "【未關"},
    };
    for (const auto& c : cases) {
        const auto bn = parse_booking_note(c.note);
        EXPECT_EQ(bn.taker_line, c.taker) << c.note;
        EXPECT_EQ(bn.note, c.rest) << c.note;
    }
    // Six numbers are listed at most: eight ids give 1 to 6 and an ellipsis, two ids are shown in
    // full with none.
    EXPECT_EQ(booking_order_list({"1", "2", "3", "4", "5", "6", "7", "8"}), "1、2、3、4、5、6…");
    EXPECT_EQ(booking_order_list({"1", "2"}), "1、2");
}

class RelayIntakeTest : public test::DeskAppTest {
protected:
    // The relay is configured before start() so the app comes up with those settings in place. The
    // intake needs the running app, so it comes last.
    void SetUp() override {
        DeskAppTest::SetUp();
        relay = std::make_unique<test::FakeRelay>(root() / "relay");
        relay->configure();
        start();
        intake = &RelayIntake::of(*app, ui::make_relay_intake_ops());
        intake->start_drain();
    }
    // The order matters: the intake is reached through a plain pointer obtained from the app, so
    // it is stopped while the app exists, and the relay outlives the app that talks to it.
    void TearDown() override {
        if (app) intake->stop();
        app.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        DeskAppTest::TearDown();
    }
    // ts is in epoch milliseconds. The fixed default suits tests where age plays no part; the
    // repeat and catch-up test passes its own.
    static net::RelayEvent reg(const std::string& uid, const std::string& name, const std::string& phone,
                               int64_t ts = 1773540000000) {
        return {{"type", "pending"}, {"uid", uid}, {"name", name},
                {"phone", phone},    {"ts", ts},   {"source", "reg"}};
    }
    // What is on screen from the intake: the desk's note, or a popup's heading.
    std::string shown() {
        // The desk is looked for first and wins over any other popup. Its result is the customer's
        // name followed directly by the note, whose leading wide space is part of the expected
        // texts.
        if (auto* d = open_window<CheckinDeskPopup>()) {
            auto* note = d->findChild<QLabel*>(QStringLiteral("desk_note"));
            return "desk:" + d->cname() + (note ? from_q(note->text()) : "");
        }
        // A visible popup without a relay_heading label is passed over, so an empty result means
        // nothing from the intake is showing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<BasePopup*>(w); p && p->isVisible())
                if (auto* h = p->findChild<QLabel*>(QStringLiteral("relay_heading")))
                    return from_q(h->text());
        return "";
    }
    // Waits for the intake to stop being busy as well as for the window to go, or the next event
    // could be held back. A failed ASSERT here leaves this helper, not the calling test.
    void close_shown() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<BasePopup*>(w); p && p->isVisible()) p->close();
        ASSERT_TRUE(test::eventually([&] { return shown().empty() && !intake->busy(); }));
    }
    // Waiting for idle first lets pending sends arrive. The count runs from the start of the test,
    // so a second acknowledgement reads as 2, not 1.
    size_t acks(const char* path) {
        intake->wait_idle();
        return relay->received("POST", path).size();
    }
    // Gives kind|cust_id|name, with a NULL customer as an empty middle part, as in "ambiguous||林".
    std::string checkin(const std::string& uid) {
        auto rows = app->db->fetch_or_empty(
            "SELECT kind, IFNULL(cust_id, ''), name FROM checkins WHERE uid = ?", {uid});
        if (rows.empty()) return "<none>";
        return rows[0][0].as_text() + "|" + rows[0][1].as_text() + "|" + rows[0][2].as_text();
    }

    std::unique_ptr<test::FakeRelay> relay;
    RelayIntake* intake = nullptr;
};

TEST_F(RelayIntakeTest, IdentityDecisions) {
    // The seeds set up the conflicts: 00001 is already bound to U1, 00004 and 00005 share a phone,
    // and 00010 has the same phone as the staff member.
    add_customer("00001", "王小明", "0912", "U1");
    add_customer("00002", "李小華", "0933");
    add_customer("00003", "陳大同", "0955");
    add_customer("00004", "林一", "0977");
    add_customer("00005", "林二", "0977");
    add_customer("00010", "周美美", "0911");
    exec("INSERT INTO staff (id, name, phone, hire_date) VALUES ('S1', '阿德', '0911', '2020-01-01')");
    struct Case {
        const char* uid;
        const char* name;
        const char* phone;
        const char* shown;
        const char* checkin;  // kind|cust_id|name
    };
    // A bound uid is known at once, and name plus phone also identifies and binds. U3 matches by
    // phone but not by name, so the popup asks, while the check-in row already carries the
    // customer's id and stored name. U4's phone fits two customers, so no id is chosen. U6 matches
    // nobody and becomes a new customer; U7 has no name and stays a visitor. U8 matches staff and
    // leaves no check-in row.
    const Case cases[] = {
        {"U1", "王小明", "0912", "desk:王小明", "known|00001|王小明"},
        {"U2", "李小華", "0933", "desk:李小華　(已順手綁定 LINE)", "known|00002|李小華"},
        {"U3", "張三", "0955", "需要確認身分", "visitor|00003|陳大同"},
        {"U4", "林", "0977", "有顧客來店", "ambiguous||林"},
        {"U6", "新朋友", "0966", "desk:新朋友　(新顧客,已自動建檔+綁定 LINE)", "new|"},
        {"U7", "", "0999", "來店登記", "visitor||"},
        {"U8", "周美美", "0911", "偵測到員工來店登記", "<none>"},
    };
    for (const auto& c : cases) {
        intake->put(reg(c.uid, c.name, c.phone));
        intake->drain_reg_queue();
        EXPECT_EQ(shown(), c.shown) << c.uid;
        if (std::string(c.uid) == "U3") {
            // "不是同一人" binds nothing.
            QPushButton* no = nullptr;
            // The lambda stores the button it finds in the outer variable, so the click after the
            // wait uses the same one.
            ASSERT_TRUE(test::eventually([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && (no = button(w, "不是同一人"))) return true;
                return false;
            }));
            no->click();
            ASSERT_TRUE(test::eventually([&] { return shown().empty(); })) << shown();
            EXPECT_EQ(text("SELECT line_uid FROM customers WHERE id = '00003'"), "");
        }
        const std::string ck = checkin(c.uid);
        // The new customer's id is generated, so the check stops at the kind.
        if (std::string(c.uid) == "U6")
            EXPECT_EQ(ck.rfind("new|", 0), 0u) << ck;
        else
            EXPECT_EQ(ck, c.checkin) << c.uid;
        close_shown();
    }
    EXPECT_EQ(text("SELECT line_uid FROM customers WHERE id = '00002'"), "U2");
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM customers WHERE name = '新朋友' AND line_uid = 'U6' AND phone = '0966'"),
        1);
    // U8 gave this customer's exact name and phone, yet the staff match comes first and the
    // customer stays unbound.
    EXPECT_EQ(text("SELECT line_uid FROM customers WHERE id = '00010'"), "");
    // Seven events, seven acknowledgements: staff, visitors and the refused match count too.
    EXPECT_EQ(acks("/ack/shop1"), std::size(cases));
}

TEST_F(RelayIntakeTest, SameRegistrationLiveAndByCatchUpShowsOnce) {
    add_customer("00001", "王小明", "0912", "U1");
    // The catch-up judges a registration by its age, so the times are set relative to the present.
    const int64_t now = epoch_millis();
    intake->put(reg("U1", "王小明", "0912", now - 60000));
    intake->drain_reg_queue();
    EXPECT_EQ(shown(), "desk:王小明");
    close_shown();
    // Same uid and same ts as before: no second popup, but the relay still gets its
    // acknowledgement, making two.
    intake->put(reg("U1", "王小明", "0912", now - 60000));
    intake->drain_reg_queue();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(acks("/ack/shop1"), 2u);

    // The catch-up: 2 minutes ago yes; 4 minutes, the future, no ts, and a uid already shown no.
    relay->script(
        "GET", "/pull/shop1",
        test::FakeReply::json({{"ok", true},
                               {"pending",
                                {{{"uid", "U20"}, {"name", "甲"}, {"ts", now - 120000}, {"source", "reg"}},
                                 {{"uid", "U21"}, {"name", "乙"}, {"ts", now - 240000}, {"source", "reg"}},
                                 {{"uid", "U22"}, {"name", "丙"}, {"ts", now + 60000}, {"source", "reg"}},
                                 {{"uid", "U23"}, {"name", "丁"}, {"source", "reg"}},
                                 {{"uid", "U1"}, {"name", "王"}, {"ts", now - 10000}, {"source", "reg"}},
                                 {{"uid", "U24"}, {"ts", now - 10000}, {"source", "liff"}}}}}));
    // An empty booking list, so whatever is queued afterwards comes from the registrations.
    relay->script("GET", "/book/shop1/pull",
                  test::FakeReply::json({{"ok", true}, {"bookings", net::RelayEvent::array()}}));
    // The queue is checked straight after this call, so the catch-up has to fill it before
    // returning. Of six pending entries U20 alone gets in; U24 is recent, but has source liff and
    // no name.
    intake->on_reg_reconnect();
    ASSERT_EQ(intake->queued(), 1u);
    intake->drain_reg_queue();
    EXPECT_EQ(checkin("U20").rfind("new|", 0), 0u);
}

TEST_F(RelayIntakeTest, ACheckInThatCannotBeWrittenIsLoggedAndTheWelcomeGoesOn) {
    add_customer("00001", "王小明", "0912", "U1");
    // Without the table the insert fails with a real database error, while the customer lookup
    // still works.
    exec("DROP TABLE checkins");
    intake->put(reg("U1", "王小明", "0912"));
    intake->drain_reg_queue();
    EXPECT_EQ(shown(), "desk:王小明");
    // A lost check-in row does not hold back the acknowledgement, unlike a booking that could not
    // be stored.
    EXPECT_EQ(acks("/ack/shop1"), 1u);
    // The log has to be flushed before the file is read, or the entry might not be there yet.
    platform::flush_error_log();
    const std::string log = read_file(config::BASE_DIR() / "app_error.log");
    EXPECT_NE(log.find("來店紀錄寫入失敗 (uid U1)"), std::string::npos) << log;
    EXPECT_NE(log.find("no such table: checkins"), std::string::npos) << log;
}

TEST_F(RelayIntakeTest, EventsWaitWhileTheDeskIsOpenAndFollowItsEscape) {
    add_customer("00001", "王小明", "0912", "U1");
    intake->put(reg("U1", "王小明", "0912"));
    // Moves the app's timers forward without real waiting, enough for the drain timer to take one
    // event.
    app->timers().advance(1500ms);
    auto* d = open_window<CheckinDeskPopup>();
    ASSERT_NE(d, nullptr);
    intake->put(reg("U31", "", "0931"));
    intake->put(reg("U32", "", "0932"));
    // Twice the span that was enough above, yet both events stay queued because the desk is open.
    app->timers().advance(3000ms);
    EXPECT_EQ(intake->queued(), 2u);
    EXPECT_EQ(shown(), "desk:王小明");
    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_TRUE(test::eventually([&] { return open_window<CheckinDeskPopup>() == nullptr; }));
    // The next tick takes one event: U31 is shown and U32 stays in the queue.
    app->timers().advance(1500ms);
    EXPECT_EQ(shown(), "來店登記");
    EXPECT_EQ(intake->queued(), 1u);
}

TEST_F(RelayIntakeTest, BookingsStoredOnceAndAcknowledgedOnlyWhenStored) {
    add_customer("00001", "王小明", "0912", "U1");
    net::RelayEvent b{{"type", "booking"},
                      {"id", "B1"},
                      {"uid", "U1"},
                      {"orderIds", {"1", "2", "3", "4", "5", "6", "7", "8"}},
                      {"date", "2026-03-16"},
                      {"time", "18:00"},
                      {"note", "【代取人:王小華】請放門口"},
                      {"ts", 1773540000000}};
    // The event carries a uid but no name. The stored cust_id and name come from the customer
    // bound to U1.
    intake->put(b);
    intake->drain_reg_queue();
    auto* pop = open_window<BasePopup>("booking_popup");
    ASSERT_NE(pop, nullptr);
    // The count covers all eight orders though the list stops after six.
    EXPECT_EQ(pop->findChild<QLabel*>(QStringLiteral("booking_orders"))->text(),
              to_q("預約單數:8 筆(單號 1、2、3、4、5、6…)"));
    EXPECT_EQ(pop->findChild<QLabel*>(QStringLiteral("booking_taker"))->text(),
              to_q("委託他人代取　代取人:王小華"));
    EXPECT_EQ(pop->findChild<QLabel*>(QStringLiteral("booking_note"))->text(), to_q("備註:請放門口"));
    EXPECT_EQ(text("SELECT cust_id FROM bookings WHERE id = 'B1'"), "00001");
    EXPECT_EQ(text("SELECT name FROM bookings WHERE id = 'B1'"), "王小明");
    close_shown();
    EXPECT_EQ(acks("/book/shop1/ack"), 1u);

    // Already stored: no popup, acknowledged.
    intake->put(b);
    // The booking's id, B1, is what marks it as stored already.
    intake->drain_reg_queue();
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(acks("/book/shop1/ack"), 2u);

    // The store refuses writes: the popup still shows, nothing stored, no acknowledgement.
    app->db->enter_maintenance();
    // A new id, since B1 would be taken for a repeat and show no popup.
    b["id"] = "B2";
    intake->put(b);
    intake->drain_reg_queue();
    EXPECT_NE(open_window<BasePopup>("booking_popup"), nullptr);
    // Maintenance ends before the count is read, so the zero comes from a working query.
    app->db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM bookings WHERE id = 'B2'"), 0);
    // Still the two from B1. The helper waits for idle first, so a late send would have been
    // counted.
    EXPECT_EQ(acks("/book/shop1/ack"), 2u);
}

TEST_F(RelayIntakeTest, StaffNoticeBindingAsksThePasswordWhileTheStaffPageIsLocked) {
    exec("INSERT INTO staff (id, name, phone, hire_date) VALUES ('S1', '阿德', '0911', '2020-01-01')");
    // Strict mode plus a locked StaffPage is what makes the binding ask for a password. The
    // settings hold that password encrypted; the test types it in plain below.
    ASSERT_TRUE(update_ui_settings([](Json& s) {
        s["operation_mode"] = "嚴格模式";
        s["locked_pages"] = Json::array({"StaffPage"});
        s["master_key"] = *encrypt_secret("2468");
    }));
    intake->put(reg("U8", "阿德", "0911"));
    intake->drain_reg_queue();
    auto* pop = open_window<BasePopup>("staff_reg_popup");
    ASSERT_NE(pop, nullptr);
    ASSERT_TRUE(test::eventually([&] { return button(pop, "接收預約通知") != nullptr; }));
    button(pop, "接收預約通知")->click();
    auto* prompt = open_window<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // Any background work is finished by here, so the empty line_uid shows that the click alone
    // binds nothing.
    intake->wait_idle();
    EXPECT_EQ(text("SELECT IFNULL(line_uid, '') FROM staff WHERE id = 'S1'"), "");
    prompt->entry()->setText(QStringLiteral("2468"));
    QTest::keyClick(prompt->entry(), Qt::Key_Return);
    // The toast marks the end of the binding, so the row and the setup request are checked after
    // it.
    ASSERT_TRUE(test::eventually([&] { return toast_seen("已設「阿德」接收預約通知"); }));
    EXPECT_EQ(text("SELECT line_uid FROM staff WHERE id = 'S1'"), "U8");
    // The helper counts POSTs on any path; here it is the one setup request rather than an
    // acknowledgement.
    EXPECT_EQ(acks("/setup/shop1"), 1u);
    ASSERT_TRUE(test::eventually([&] { return !intake->busy(); }));
}

}  // namespace
