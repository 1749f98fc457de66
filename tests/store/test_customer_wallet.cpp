// Reversing a wallet journal row and correcting a balance by hand: relative
// changes with their journal row, no lower limit, and the refusals.
#include "store/customer_wallet.h"
#include "store/wallet.h"
#include "store_fixture.h"

using namespace tw;
namespace cw = tw::customer_wallet;

namespace {

class CustomerWalletTest : public test::StoreTest {
protected:
    // The base set-up has to run first because exec needs the database it opens. The customer
    // starts at balance 0, so the sums in the tests are the sums of their own changes.
    void SetUp() override {
        StoreTest::SetUp();
        exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00042', '王小明', '0912', 0)");
    }
    // Returns the id of the journal row just written. MAX(id) is that row because one call adds
    // one row and nothing else writes to the journal in between.
    int64_t adjust(const std::string& type, int64_t amount) {
        EXPECT_TRUE(db->execute_transaction(wallet::build_balance_adjust_ops(*db, "00042", type, amount)));
        return scalar("SELECT MAX(id) FROM transaction_logs");
    }
    int64_t balance() { return scalar("SELECT balance FROM customers WHERE id = '00042'"); }
    int64_t rows() { return scalar("SELECT COUNT(*) FROM transaction_logs"); }
};

TEST_F(CustomerWalletTest, ReversalNegatesTheRowOnceAndMayGoBelowZero) {
    const int64_t topup = adjust("儲值", 1000);
    const int64_t paid = adjust("消費", -300);
    ASSERT_EQ(balance(), 700);

    const Outcome done = cw::reverse_entry(*db, "00042", topup, "管理員");
    ASSERT_TRUE(done) << done.message;
    EXPECT_EQ(done.message, "已沖銷該筆交易");
    // 1000 - 300 left 700; taking the whole top-up back gives 700 - 1000 = -300. The reversal is
    // not held at zero.
    EXPECT_EQ(balance(), -300);
    const auto j = cw::read_journal(*db, "00042");
    ASSERT_EQ(j.size(), 3u);  // newest first
    EXPECT_EQ(j[0].trans_type, "沖銷-儲值");
    EXPECT_EQ(j[0].amount, -1000);
    EXPECT_EQ(j[0].balance_after, -300);
    EXPECT_EQ(j[0].note, "撤銷ID:" + std::to_string(topup));
    EXPECT_EQ(j[0].staff, "管理員");

    const Outcome twice = cw::reverse_entry(*db, "00042", topup, "");
    EXPECT_FALSE(twice);
    EXPECT_EQ(twice.message, "這筆交易已經沖銷過了,不能重複沖銷");
    EXPECT_EQ(rows(), 3);

    // Reversing a payment adds the amount back: -300 + 300 = 0. The empty staff name is accepted.
    ASSERT_TRUE(cw::reverse_entry(*db, "00042", paid, ""));
    EXPECT_EQ(balance(), 0);

    const int64_t correction = adjust("校正/退款", 50);
    // Two kinds of row are refused with the same message: j[0] is itself a reversal, and the other
    // is a manual correction.
    for (int64_t id : {j[0].id, correction}) {
        const Outcome refused = cw::reverse_entry(*db, "00042", id, "");
        EXPECT_EQ(refused.message, "此類型紀錄無法自動沖銷，請使用手動校正");
    }
    EXPECT_FALSE(cw::reverse_entry(*db, "99999", topup, ""));  // another customer's row
    // Only the correction of 50 has changed the balance since it stood at 0; the refused reversals
    // added nothing.
    EXPECT_EQ(balance(), 50);
}

TEST_F(CustomerWalletTest, CorrectionAmountsAreWholeSignedNumbers) {
    struct Case {
        const char* typed;
        const char* refusal;  // nullptr: written
        int64_t change;
    } cases[] = {
        {"1,000", "金額格式錯誤", 0}, {"12.5", "金額格式錯誤", 0},
        {"", "金額格式錯誤", 0},      {"  ", "金額格式錯誤", 0},
        {"-", "金額格式錯誤", 0},     {"99999999999999999999", "金額格式錯誤", 0},
        {"0", "金額不可為 0", 0},     {" -100 ", nullptr, -100},
        {"+5", nullptr, 5},
    };
    int64_t expected = 0;
    for (const auto& c : cases) {
        const auto done = cw::correct_balance(*db, "00042", c.typed, " 登錄錯誤更正 ", "");
        ASSERT_EQ(done.ok, c.refusal == nullptr) << c.typed << ": " << done.message;
        if (c.refusal) {
            EXPECT_EQ(done.message, c.refusal) << c.typed;
            continue;
        }
        expected += c.change;
        EXPECT_EQ(done.value, expected);
        const auto j = cw::read_journal(*db, "00042");
        EXPECT_EQ(j[0].trans_type, "校正/退款");
        EXPECT_EQ(j[0].amount, c.change);
        EXPECT_EQ(j[0].note, "登錄錯誤更正");
    }
    // The two accepted inputs give -100 + 5 = -95 and one journal row apiece; the seven refused
    // ones wrote no row.
    EXPECT_EQ(balance(), -95);
    EXPECT_EQ(rows(), 2);
}

}  // namespace
