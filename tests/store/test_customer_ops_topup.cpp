// Counter top-ups and cash refunds of a wallet, against the store alone.
#include <gtest/gtest.h>

#include "store/settings_file.h"
#include "store/topup.h"
#include "store_fixture.h"

namespace tw {
namespace {

// Starts each test with one customer holding 200 and reads results straight from the tables.
class TopUpOpsTest : public test::StoreTest {
protected:
    // The base set-up runs first, because adding the customer needs its database.
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C001", "王小明", "0912", 200);
    }
    int64_t balance() { return scalar("SELECT balance FROM customers WHERE id = 'C001'"); }
    // Turns each journal row into one line of type, amount, balance after, note and staff, in the
    // order written, so a test can compare the whole journal at once.
    std::vector<std::string> journal() {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty("SELECT trans_type, amount, balance_after, note, staff "
                                                "FROM transaction_logs ORDER BY id"))
            out.push_back(r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text() + " " +
                          r[3].as_text() + " " + r[4].as_text());
        return out;
    }
    // The last field is the balance staff saw on screen, fixed at 200 even when the stored balance
    // has changed since.
    topup::TopUpRequest req(int64_t amount, int64_t bonus = 0) {
        return {"C001", amount, bonus, "店長", 200};
    }
};

TEST_F(TopUpOpsTest, TopUpWithBonusIsTwoJournalRows) {
    const auto r = topup::top_up(*db, req(1000, 100));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "儲值成功！\n餘額更新為 $1,300");
    EXPECT_EQ(r.value.new_balance, 1300);
    EXPECT_EQ(balance(), 1300);
    // Each row carries its own running balance: 200 + 1000 = 1200, then 1200 + 100 = 1300.
    EXPECT_EQ(journal(), (std::vector<std::string>{"儲值 1000 1200 櫃台入金 店長",
                                                   "儲值 100 1300 儲值優惠贈送金 店長"}));
}

TEST_F(TopUpOpsTest, RefundWithinAndBeyondTheBalance) {
    // Beyond the balance staff saw: refused before anything is written.
    auto r = topup::top_up(*db, req(-300));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "退款金額超過目前餘額 $200");
    EXPECT_TRUE(journal().empty());

    // Spent elsewhere meanwhile: the guard stops it, bonus-free and whole.
    exec("UPDATE customers SET balance = 50 WHERE id = 'C001'");
    // The request still says 200, so a refund of 100 passes the first check. The stored 50 then
    // stops it, with a different message and no journal row.
    r = topup::top_up(*db, req(-100));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "❌ 退款失敗,餘額不足,已取消(帳務未變動)");
    EXPECT_EQ(balance(), 50);
    EXPECT_TRUE(journal().empty());

    exec("UPDATE customers SET balance = 200 WHERE id = 'C001'");
    // Refunding exactly the whole balance is allowed and leaves 0.
    r = topup::top_up(*db, req(-200));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.value.refund);
    EXPECT_EQ(r.message, "退款完成！\n已退 $200,餘額 $0");
    EXPECT_EQ(journal(), std::vector<std::string>{"退款 -200 0 櫃台退款 店長"});
}

TEST_F(TopUpOpsTest, RefusalsAndAGoneCustomer) {
    // Amount, bonus and the expected refusal. The last case is one over the upper limit.
    const std::tuple<int64_t, int64_t, const char*> cases[] = {
        {100, -5, "贈送金額不可為負數"},
        {-100, 50, "退款時不可同時贈送金額"},
        {0, 0, "請輸入金額(正數=儲值,負數=退現金給顧客)"},
        {100000001, 0, "金額超出範圍(上限 $100,000,000)"},
    };
    for (const auto& [amount, bonus, why] : cases) {
        const auto r = topup::top_up(*db, req(amount, bonus));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, why) << amount << " / " << bonus;
    }
    exec("DELETE FROM customers WHERE id = 'C001'");
    const auto r = topup::top_up(*db, req(500, 50));
    EXPECT_FALSE(r.ok);
    // Matches only the start of the message; the rest is left open.
    EXPECT_EQ(r.message.rfind("❌ 儲值失敗,", 0), 0u) << r.message;
    EXPECT_TRUE(journal().empty());
}

// The bonus is paid per full step: 2999 holds two steps of 1000, and 2 × 10 = 20.
TEST_F(TopUpOpsTest, BonusRuleBlankOrZeroStepMeansAThousand) {
    const Json cases[] = {
        {{"topup_bonus_enabled", true}, {"topup_bonus_threshold", ""}, {"topup_bonus_amount", 10}},
        {{"topup_bonus_enabled", true}, {"topup_bonus_threshold", 0}, {"topup_bonus_amount", 10}},
    };
    for (const Json& c : cases) {
        ASSERT_TRUE(update_ui_settings([&](Json& s) { s = c; }));
        EXPECT_EQ(topup::read_topup_bonus_rule().suggest(2999), 20) << c.dump();
    }
    // Changes the threshold alone; the enabled flag and the amount of 10 remain from the last case
    // above.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["topup_bonus_threshold"] = "abc"; }));
    EXPECT_EQ(topup::read_topup_bonus_rule().suggest(2999), 0);  // unreadable: the rule is off
}

}  // namespace
}  // namespace tw
