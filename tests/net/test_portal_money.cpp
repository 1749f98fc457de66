/*
 * Sends portal requests through run() and checks both the HTML that comes back and the rows left
 * in the database. A top-up takes two requests: the GET form carries a token, and the POST must
 * bring that token back together with the amounts. The token is tied to one customer, survives a
 * refusal and is spent by a success. The report tests read amounts out of the page by their
 * labels, so they depend on the clock's date and on the orders and payments written beforehand.
 */
#include <gtest/gtest.h>

#include <regex>

#include "portal_fixture.h"
#include "support/store_reads.h"

namespace tw::net {
namespace {

using test::has;

// Today is Sunday 2026-03-15 on the test clock.
class PortalMoney : public test::PortalTest {
protected:
    // The fields go straight into params, so a test can leave one out or send text that is no
    // number without encoding a body.
    static httplib::Request post(const std::string& target, const httplib::Params& form) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        req.params = form;
        return req;
    }
    // The token of a fresh top-up form.
    std::string form_token(const std::string& cid) {
        // EXPECT does not end the helper: if the page has no token, the match is empty and the
        // caller goes on with an empty string, in a test already marked as failed.
        const auto page = run(request("GET", "/topup/" + cid, true));
        std::smatch m;
        static const std::regex re("name=\"token\" value=\"([0-9a-f]+)\"");
        EXPECT_TRUE(std::regex_search(page.body, m, re)) << page.body;
        return m[1].str();
    }
    std::string tile(const std::string& body, const std::string& label) {
        const auto at = body.find(label);
        if (at == std::string::npos) return "<none>";
        const auto v = body.find("$", at);
        return body.substr(v, body.find('<', v) - v);
    }
    int64_t num(const std::string& sql, const Params& p = {}) { return test::read_int(*db, sql, p); }
};

// The amounts add up as 200 held before, 2,500 cash and 200 bonus, hence the new balance of 2,900.
// The bonus of 200 matches two full thousands in 2,500 at 100 apiece, but the test posts it
// itself, as the form lets staff adjust it.
TEST_F(PortalMoney, TopUpWithBonusCountsOnlyTheCashInTakings) {
    ASSERT_TRUE(update_ui_settings([](Json& j) {
        j["topup_bonus_enabled"] = true;
        j["topup_bonus_threshold"] = 0;  // read as 1000
        j["topup_bonus_amount"] = 100;
    }));
    add_cust("00001", "王", "0911", 200);
    const auto form = run(request("GET", "/topup/00001", true));
    EXPECT_TRUE(has(form.body, "(每滿 $1,000 送 $100,可手動調整)")) << form.body;
    EXPECT_TRUE(has(form.body, "data-threshold=\"1000\" data-bonus=\"100\""));

    // Taken before the money comes in, so the $0 below shows that the later $2,500 stems from this
    // top-up.
    const auto before = run(request("GET", "/report", true));
    const auto res =
        run(post("/topup/00001", {{"token", form_token("00001")}, {"real", "2500"}, {"bonus", "200"}}));
    EXPECT_TRUE(has(res.body, "✅ 儲值成功")) << res.body;
    EXPECT_TRUE(has(res.body, "王 實收 $2,500 + 贈點 $200"));
    EXPECT_TRUE(has(res.body, "新餘額 $2,900"));
    EXPECT_TRUE(has(res.body, "操作人:管理員"));
    // Cash and bonus are separate rows, the cash first. That split is what lets the report count
    // 2,500 and leave the 200 out.
    const auto rows = db->fetch_or_empty("SELECT amount, note, staff FROM transaction_logs ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].as_int(), 2500);
    EXPECT_EQ(rows[0][1].as_text(), "櫃台入金(手機端)");
    EXPECT_EQ(rows[0][2].as_text(), "管理員");
    EXPECT_EQ(rows[1][0].as_int(), 200);
    EXPECT_EQ(rows[1][1].as_text(), "儲值優惠贈點");

    const auto after = run(request("GET", "/report", true));
    EXPECT_EQ(tile(before.body, "今日實收"), "$0");
    EXPECT_EQ(tile(after.body, "今日實收"), "$2,500");
    EXPECT_EQ(tile(after.body, "本月實收"), "$2,500");
    EXPECT_EQ(tile(after.body, "會員儲值入帳 (不含贈點)"), "$2,500");
}

TEST_F(PortalMoney, OneTopUpPerFormAndARefusedFormMayBeSentAgain) {
    add_cust("00001", "王", "0911", 0);
    add_cust("00002", "李", "0912", 0);
    const std::string token = form_token("00001");
    // The amounts are text so that a step can send "abc" or an empty bonus, which counts as 0. The
    // steps run in order on one token: four refusals must leave it usable for the fifth, and the
    // sixth finds it spent.
    struct Step {
        const char* cid;
        const char *real, *bonus;
        const char* says;
        int64_t balance;
    } steps[] = {
        {"00002", "100", "0", "⚠️ 此儲值單已送出過或已失效，本次未儲值",
         0},  // bound to the other customer
        {"00001", "abc", "0", "金額格式錯誤", 0},
        {"00001", "0", "0", "實收金額必須大於 0", 0},
        {"00001", "100", "-1", "實收金額必須大於 0", 0},
        {"00001", "100", "", "✅ 儲值成功", 100},
        {"00001", "100", "", "⚠️ 此儲值單已送出過或已失效，本次未儲值", 100},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.says);
        const auto res = run(
            post(std::string("/topup/") + s.cid, {{"token", token}, {"real", s.real}, {"bonus", s.bonus}}));
        EXPECT_TRUE(has(res.body, s.says)) << res.body;
        // Reads customer 00001 even when the step posts to 00002, so a token used for the wrong
        // customer must not credit its owner either.
        EXPECT_EQ(num("SELECT balance FROM customers WHERE id = '00001'"), s.balance);
    }
    const auto used = run(post("/topup/00001", {{"token", token}, {"real", "100"}}));
    EXPECT_TRUE(has(used.body, "目前餘額 $100"));
    EXPECT_TRUE(has(used.body, "href=\"/topup/00001\">重試 ▸"));
    EXPECT_TRUE(has(run(post("/topup/00001", {{"token", ""}, {"real", "100"}})).body, "本次未儲值"));
    // One row from the single success: a bonus of 0 writes no row of its own.
    EXPECT_EQ(num("SELECT COUNT(*) FROM transaction_logs"), 1);

    // A transaction the store refuses gives the form back too.
    const std::string t2 = form_token("00001");
    // The store refuses writes from here until leave_maintenance. The same token t2 must then
    // still work, taking the balance from 100 to 150.
    db->enter_maintenance();
    EXPECT_TRUE(has(run(post("/topup/00001", {{"token", t2}, {"real", "50"}})).body, "儲值失敗，帳務未變動"));
    db->leave_maintenance();
    EXPECT_TRUE(has(run(post("/topup/00001", {{"token", t2}, {"real", "50"}})).body, "新餘額 $150"));
}

TEST_F(PortalMoney, ReportOnAMondayAndAMonthWithoutOrders) {
    Clock::set_fixed(local_time_point(2026, 4, 6, 10));  // a Monday, no order in April
    auto res = run(request("GET", "/report", true));
    EXPECT_TRUE(has(res.body, "本月尚無訂單"));
    EXPECT_EQ(tile(res.body, "本月待收 (未付)"), "$0");

    // With the two orders below, the month holds 300 + 500 + 400 = 1,200 in three orders, of which
    // 800 is cash and 400 unpaid.
    add_order("202604060001", "C1", "待出", "2026-04-06", 300);
    exec("UPDATE orders SET payment_method = '現金' WHERE oid = '202604060001'");
    add_order("202604050001", "C1", "待出", "2026-04-05", 500);  // Sunday: last week
    exec(
        "UPDATE orders SET payment_method = '現金', paid_at = '2026-04-05 12:00:00' WHERE oid = "
        "'202604050001'");
    add_order("202604060002", "C1", "待出", "2026-04-06", 400);
    exec("UPDATE orders SET payment_method = '未付' WHERE oid = '202604060002'");
    res = run(request("GET", "/report", true));
    // On a Monday the week has just begun, so both tiles must agree. A week starting on Sunday
    // would add the 500 paid on the 5th to one of them.
    EXPECT_EQ(tile(res.body, "今日實收"), tile(res.body, "本週實收"));
    EXPECT_TRUE(has(res.body, "3 筆 / $1,200"));
    EXPECT_EQ(tile(res.body, "本月待收 (未付)"), "$400");
    // Methods by amount: cash $800 ahead of the unpaid $400.
    EXPECT_LT(res.body.find("現金 (2 筆)"), res.body.find("未付 (1 筆)")) << res.body;
}

TEST_F(PortalMoney, TopUpSearchTakesLikeCharactersLiterally) {
    add_cust("00001", "50%折", "0911");
    add_cust("00002", "500", "0912");
    // %25 decodes to a single "%". Taken as a LIKE wildcard it would match both customers; taken
    // literally it matches just the name that contains it.
    const auto res = run(request("GET", "/topup?q=%25", true));
    EXPECT_TRUE(has(res.body, "50%折"));
    EXPECT_TRUE(has(res.body, "href=\"/topup/00001\""));
    EXPECT_FALSE(has(res.body, "href=\"/topup/00002\""));
    EXPECT_TRUE(has(run(request("GET", "/topup?q=nobody", true)).body, "查無顧客"));
}

}  // namespace
}  // namespace tw::net
