#include <gtest/gtest.h>

#include "line_fixture.h"
#include "net/auto_notify.h"
#include "net/relay_client.h"
#include "store/order_recipient.h"
#include "store/settings_file.h"

namespace tw::net {
namespace {

using test::FakeReply;
using J = nlohmann::ordered_json;
namespace an = auto_notify;

class AutoNotifyTest : public test::LineStoreTest {
protected:
    void SetUp() override {
        LineStoreTest::SetUp();
        add_cust("C1", "王小明", "0911", 0, "U1");
        add_cust("C2", "", "0922", 0, "U2");
        add_cust("C3", "陳", "0933", 0, "");
        add_full_order("O1", "C1", "0911", 1, "", 1250);
        add_full_order("O2", "C2", "0922");
        add_full_order("O3", "C3", "0933");
        add_full_order("O4", "C1", "0911", 0);
    }
    void enable(const std::string& kind,
                const std::string& tmpl = "【顧客姓名】您好,單號【訂單號】【金額】") {
        J block = an::get_settings()[kind];
        block["enabled"] = true;
        block["template"] = tmpl;
        ASSERT_TRUE(an::save_settings({{kind, block}}));
    }
    std::vector<std::string> pushed_uids() const {
        std::vector<std::string> out;
        for (const auto& p : line->pushes()) out.push_back(p.json()["to"]);
        return out;
    }
    std::string last_run_date() {
        Json all = read_ui_settings();
        return all.contains("auto_notify") ? all["auto_notify"].value("last_run_date", "") : "";
    }
    int64_t sent_rows() { return scalar("SELECT COUNT(*) FROM auto_notify_sent"); }
};

TEST_F(AutoNotifyTest, DailyRunSendsEachNoticeOnceAndLogsIt) {
    enable("pickup");
    auto res = an::run(*db);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[1].kind, "pickup");
    EXPECT_EQ(res[1].sent, 2);
    EXPECT_EQ(res[0].sent, 0);
    EXPECT_EQ(pushed_uids(), (std::vector<std::string>{"U1", "U2"}));

    const J msg = line->pushes()[0].json()["messages"][0];
    EXPECT_EQ(msg["type"], "flex");
    EXPECT_EQ(msg["altText"], "王小明您好,單號O1$1,250");
    EXPECT_EQ(msg["contents"]["body"]["contents"][1]["text"], "取件通知");
    const std::string link = msg["contents"]["footer"]["contents"][0]["action"]["uri"];
    EXPECT_EQ(link.rfind(relay->base_url() + "/t/shop1/", 0), 0u) << link;
    EXPECT_EQ(line->pushes()[1].json()["messages"][0]["altText"], "貴賓您好,單號O2$100");

    auto logs = db->fetch_or_empty("SELECT phone, sent_at, message FROM message_logs ORDER BY id");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0][0].as_text(), "自動-取件通知");
    EXPECT_EQ(logs[0][1].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(logs[0][2].as_text(), "王小明您好,單號O1$1,250");
    EXPECT_EQ(sent_rows(), 2);
    EXPECT_EQ(last_run_date(), "2026-03-15");

    // Once a day unless forced; a forced run still skips what was sent.
    EXPECT_EQ(an::run(*db)[1].sent, 0);
    auto forced = an::run(*db, true);
    EXPECT_EQ(forced[1].sent, 0);
    EXPECT_EQ(forced[1].skipped, 2);
    EXPECT_EQ(line->pushes().size(), 2u);
}

TEST_F(AutoNotifyTest, NothingEnabledWritesNothing) {
    auto res = an::run(*db, true);
    for (const auto& k : res) EXPECT_EQ(k.sent + k.failed + k.skipped, 0);
    EXPECT_EQ(last_run_date(), "");
    EXPECT_TRUE(line->pushes().empty());
}

TEST_F(AutoNotifyTest, QuotaErrorStopsEveryFurtherPush) {
    add_cust("C9", "林", "0999", 0, "U9");
    add_full_order("O9", "C9", "0999");
    enable("pickup");
    line->script_push(FakeReply::raw("monthly limit", 429, "text/plain"));
    auto res = an::run(*db);
    EXPECT_EQ(res[1].sent, 0);
    EXPECT_EQ(res[1].failed, 3);
    EXPECT_EQ(res[1].missed, (std::vector<std::string>{"王小明", "O2", "林"}));
    EXPECT_EQ(line->pushes().size(), 1u);  // no text fallback, nothing after
    EXPECT_EQ(sent_rows(), 0);
    // The missed customers get their notice at the next run.
    EXPECT_EQ(an::run(*db, true)[1].sent, 3);
}

TEST_F(AutoNotifyTest, CardRefusedFallsBackToText) {
    enable("pickup");
    line->script_push(FakeReply::raw("bad flex", 400, "text/plain"));
    auto res = an::run(*db);
    EXPECT_EQ(res[1].sent, 2);
    auto pushes = line->pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[1].json()["messages"][0], (J{{"type", "text"}, {"text", "王小明您好,單號O1$1,250"}}));
}

// A run against a damaged record of sent notices: what went out, what was
// counted, whether the day was marked as done.
struct BrokenCase {
    std::vector<std::string> setup;
    size_t pushes;
    int64_t sent, skipped;
    bool run_date_written;
};

class BrokenRecordTest : public AutoNotifyTest {
protected:
    void check(const BrokenCase& c) {
        enable("pickup");
        for (const auto& sql : c.setup) exec(sql);
        auto res = an::run(*db);
        EXPECT_EQ(line->pushes().size(), c.pushes);
        EXPECT_EQ(res[1].sent, c.sent);
        EXPECT_EQ(res[1].skipped, c.skipped);
        EXPECT_EQ(last_run_date() == "2026-03-15", c.run_date_written);
    }
};

TEST_F(BrokenRecordTest, CannotBeCreatedSendsNothing) {
    check({{"PRAGMA query_only = 1"}, 0, 0, 0, false});
}

TEST_F(BrokenRecordTest, CannotBeReadSendsNothing) {
    check({{"CREATE TABLE gone (x)", "CREATE VIEW auto_notify_sent AS SELECT * FROM gone", "DROP TABLE gone"},
           0,
           0,
           2,
           true});
}

TEST_F(BrokenRecordTest, FailedMarkStopsAfterThatSend) {
    check(
        {{"CREATE TABLE auto_notify_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, ntype TEXT, ref TEXT, "
          "sent_at "
          "TEXT)",
          "CREATE TRIGGER no_mark BEFORE INSERT ON auto_notify_sent BEGIN SELECT RAISE(ABORT, 'disk'); END"},
         1,
         1,
         0,
         true});
}

TEST_F(BrokenRecordTest, FailedHistoryRowGoesOn) {
    check({{"CREATE TRIGGER no_log BEFORE INSERT ON message_logs BEGIN SELECT RAISE(ABORT, 'disk'); END"},
           2,
           2,
           0,
           true});
    EXPECT_EQ(sent_rows(), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM message_logs"), 0);
}

TEST_F(AutoNotifyTest, PickupNowStopsOnBrokenRecord) {
    exec("PRAGMA query_only = 1");
    auto r = an::send_pickup_now(*db, {"O1", "O2"}, true, true);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(r.sent, 0);
    exec("PRAGMA query_only = 0");
    ASSERT_TRUE(an::ensure_table(*db));
    exec("CREATE TRIGGER no_mark BEFORE INSERT ON auto_notify_sent BEGIN SELECT RAISE(ABORT, 'disk'); END");
    r = an::send_pickup_now(*db, {"O1", "O2", "O3"}, true, true);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(line->pushes().size(), 1u);
}

TEST_F(AutoNotifyTest, OverdueCutOffAndCooldown) {
    exec("UPDATE orders SET expected_date = '2026-07-07' WHERE oid = 'O1'");
    exec("UPDATE orders SET expected_date = '2026-07-08' WHERE oid = 'O2'");
    enable("overdue", "【顧客姓名】逾期");
    const J cfg = an::get_settings();
    auto targets = an::select_targets(*db, "overdue", "2026-07-10", cfg);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].oid, "O1");
    exec("UPDATE orders SET expected_date = '2026-07-09' WHERE oid = 'O2'");

    ASSERT_TRUE(an::ensure_table(*db));
    exec(
        "INSERT INTO auto_notify_sent (ntype, ref, sent_at) VALUES ('overdue', 'O1', '2026-07-04 18:00:00')");
    auto res = an::run(*db, true, std::string("2026-07-10"));
    EXPECT_EQ(res[0].skipped, 1);
    EXPECT_TRUE(line->pushes().empty());
    res = an::run(*db, true, std::string("2026-07-11"));
    EXPECT_EQ(res[0].sent, 1);
    EXPECT_EQ(line->pushes()[0].json()["messages"][0]["contents"]["body"]["contents"][1]["text"], "取件提醒");
    auto logs = db->fetch_or_empty("SELECT phone FROM message_logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][0].as_text(), "自動-逾期未取提醒");
}

TEST_F(AutoNotifyTest, PickupNowCounts) {
    // Off and not forced.
    EXPECT_TRUE(an::send_pickup_now(*db, {"O1"}).disabled);
    auto r = an::send_pickup_now(*db, {" O1 ", "", "O3", "O4", "nope"}, true);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.no_uid, 3);  // unbound customer, not ready, unknown
    r = an::send_pickup_now(*db, {"O1"}, true);
    EXPECT_EQ(r.dup, 1);
    Clock::advance(std::chrono::hours(24));
    r = an::send_pickup_now(*db, {"O1"}, true, true);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.resent, 1);
    EXPECT_EQ(pushed_uids(), (std::vector<std::string>{"U1", "U1"}));
    // The daily pickup run skips what was sent on demand.
    enable("pickup");
    EXPECT_EQ(an::run(*db)[1].skipped, 1);
}

TEST_F(AutoNotifyTest, RecipientRule) {
    add_cust("C5", "甲", "0955", 0, "U5");
    add_cust("C6", "乙", "0955", 0, "U6");
    add_full_order("P1", "C6", "0955");    // own customer, shared phone
    add_full_order("P2", "", "0955");      // no customer id, shared phone
    add_full_order("P3", "", "0922");      // no customer id, one customer
    add_full_order("P4", "C1", "0900");    // the customer's phone changed since
    add_full_order("P5", "", "");          // no phone at all
    add_full_order("P6", "C404", "0911");  // customer gone
    add_cust("C7", "丙", "", 0, "U7");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"P1", "C6"}, {"P2", ""}, {"P3", "C2"}, {"P4", ""}, {"P5", ""}, {"P6", ""}, {"O1", "C1"},
    };
    for (const auto& [oid, cust] : cases) {
        SCOPED_TRACE(oid);
        auto who = match_order_recipient(*db, oid);
        ASSERT_TRUE(who.ok);
        EXPECT_EQ(who.value ? who.value->cust_id : "", cust);
    }
    auto r = an::send_pickup_now(*db, {"P1", "P2", "P4"}, true);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.no_uid, 2);
    EXPECT_EQ(pushed_uids(), (std::vector<std::string>{"U6"}));
    enable("pickup");
    an::run(*db);
    EXPECT_EQ(pushed_uids(), (std::vector<std::string>{"U6", "U1", "U2", "U2"}));  // O1, O2, P3
}

TEST_F(AutoNotifyTest, TemplatesTextsAndCards) {
    EXPECT_EQ(
        an::render_template("【顧客姓名】/【顧客姓名】/【商店名稱】【訂單明細】【金額】", {{"shop", "潮汐"}}),
        "貴賓/貴賓/潮汐");
    EXPECT_EQ(an::render_template("【訂單號】【預計取件日】", {{"oid", "A1"}, {"expected", "2026-03-18"}}),
              "A12026-03-18");

    add_line("O1", "襯衫", "水洗", "藍", "格紋", 100, "白", "襯衫 水洗", 2);
    add_line("O1", "外套", "乾洗", "NONE", "None", 1500);
    add_line("O1", "", "熨燙", "", "", 50);
    EXPECT_EQ(an::order_detail_text(*db, "O1"),
              "▪ 襯衫 水洗(藍/白·格紋) x2 $200\n▪ 外套 乾洗 x1 $1,500\n▪ 熨燙 x1 $50");
    EXPECT_EQ(an::color_pattern_suffix(" ", "紅", ""), "(紅)");

    const std::string long_body(120, 'x');
    auto [alt, card] = an::build_notify_flex(" ", long_body, "overdue", "https://t/1", std::string(30, 'L'));
    EXPECT_EQ(alt, std::string(100, 'x'));
    EXPECT_EQ(card["body"]["contents"][0]["text"], "洗衣店");
    EXPECT_EQ(card["body"]["contents"][0]["color"], "#e8850c");
    EXPECT_EQ(card["footer"]["contents"][0]["action"]["label"], std::string(20, 'L'));
    auto [alt2, card2] = an::build_notify_flex("店", "  ", "manual");
    EXPECT_EQ(alt2, "(訊息內容)");
    EXPECT_FALSE(card2.contains("footer"));
}

TEST_F(AutoNotifyTest, SchedulerHooks) {
    BackgroundHooks hooks;
    an::install_hooks(hooks, *db);
    ASSERT_TRUE(hooks.notice_schedule && hooks.run_auto_notify && hooks.get_message_quota);
    EXPECT_FALSE(hooks.notice_schedule().any_enabled);
    enable("pickup");
    ASSERT_TRUE(an::save_settings({{"send_time", "09:30"}}));
    auto s = hooks.notice_schedule();
    EXPECT_TRUE(s.any_enabled);
    EXPECT_EQ(s.send_time, "09:30");
    auto summary = hooks.run_auto_notify(false);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[1].sent, 2);
    EXPECT_EQ(hooks.notice_schedule().last_run_date, "2026-03-15");
    auto q = hooks.get_message_quota();
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->limited);
}

TEST_F(AutoNotifyTest, SchedulerRunsTheNoticesAndLeavesTheQuotaAlert) {
    BackgroundHooks hooks;
    an::install_hooks(hooks, *db);
    db->set_background_hooks(hooks);
    enable("pickup");
    ASSERT_TRUE(an::save_settings({{"send_time", "10:30"}}));
    line->always("GET", "/v2/bot/message/quota", FakeReply::json({{"type", "limited"}, {"value", 500}}));
    line->always("GET", "/v2/bot/message/quota/consumption", FakeReply::json({{"totalUsage", 460}}));

    ASSERT_TRUE(db->run_scheduler_pass());  // 10:00: before the send time
    db->join_background_jobs();
    EXPECT_TRUE(line->pushes().empty());

    Clock::advance(std::chrono::minutes(31));
    ASSERT_TRUE(db->run_scheduler_pass());
    db->join_background_jobs();
    EXPECT_EQ(line->pushes().size(), 2u);
    EXPECT_TRUE(db->take_line_quota_dirty());
    auto alert = db->take_pending_line_alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->kind, "low");
    EXPECT_EQ(alert->remaining, 40);

    ASSERT_TRUE(db->run_scheduler_pass());  // once a day
    db->join_background_jobs();
    EXPECT_EQ(line->pushes().size(), 2u);
}

TEST_F(AutoNotifyTest, UnreadableSettingsGiveDefaults) {
    write_file(config::BASE_DIR() / "ui_settings.json", "{ broken");
    EXPECT_FALSE(an::any_enabled());
    EXPECT_EQ(an::get_settings()["overdue"]["days"], 3);
    EXPECT_NE(log_text().find("auto_notify 設定讀取失敗,改用預設值(三種通知全關): "), std::string::npos);
}

TEST_F(AutoNotifyTest, AnUnpaddedSendTimeInTheFileRunsAtThatHour) {
    BackgroundHooks hooks;
    an::install_hooks(hooks, *db);
    db->set_background_hooks(hooks);
    enable("pickup");
    ASSERT_TRUE(an::save_settings({{"send_time", "9:00"}}));
    Clock::set_fixed(local_time_point(2026, 3, 15, 8, 59));
    ASSERT_TRUE(db->run_scheduler_pass());
    db->join_background_jobs();
    EXPECT_TRUE(line->pushes().empty());
    Clock::set_fixed(local_time_point(2026, 3, 15, 9, 0));
    ASSERT_TRUE(db->run_scheduler_pass());
    db->join_background_jobs();
    EXPECT_EQ(line->pushes().size(), 2u);
}

}  // namespace
}  // namespace tw::net
