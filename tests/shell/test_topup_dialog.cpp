// The top-up dialog: the bonus suggestion, the refusals before anything is
// written, and the store's answer shown once its worker is done.
#include <QLabel>
#include <QLineEdit>

#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/topup_dialog.h"
#include "shell_store_fixture.h"
#include "store/security.h"
#include "support/qt/eventually.h"

using namespace tw;
using namespace tw::shell;

namespace {

// Gives each test a store with one customer, C001, holding 200, so expected balances are sums
// starting there: 1300 is 200 + 1000 + 100. Tests act on the dialog's own fields and button, then
// read the results back by SQL, from the toasts and from the success counter.
class TopUpTest : public test::ShellStoreTest {
protected:
    void SetUp() override {
        ShellStoreTest::SetUp();
        add_cust("C001", "王小明", "0912345678", 200);
    }
    // The callback raises successes, which tests wait on as the sign that the store's answer has
    // come back.
    TopUpDialog* open_dialog() {
        return new TopUpDialog(parent, shell, "C001", "王小明", [this] { ++successes; });
    }
    // Key clicks make QLineEdit emit textEdited, which clear() and setText() do not, so the field
    // sees the text as typed by a person.
    static void type(QLineEdit* e, const QString& text) {
        e->clear();
        QTest::keyClicks(e, text);
    }
    int64_t balance() { return scalar("SELECT balance FROM customers WHERE id = 'C001'"); }
    // Rows come back in the order written. Tests index the columns by position: 0 type, 1 amount,
    // 2 balance after, 3 note, 4 staff. Changing the SELECT list means changing those indexes.
    Rows journal() {
        return db->fetch_or_empty(
            "SELECT trans_type, amount, balance_after, note, staff FROM transaction_logs ORDER BY id");
    }
    int successes = 0;
};

TEST_F(TopUpTest, BonusSuggestionFollowsTheRuleUntilTypedByHand) {
    set_settings(
        {{"topup_bonus_enabled", true}, {"topup_bonus_threshold", 1000}, {"topup_bonus_amount", 100}});
    auto* d = open_dialog();
    EXPECT_EQ(d->windowTitle(), to_q("會員儲值/錢包管理 - 王小明"));
    EXPECT_EQ(d->hint_label()->text(), to_q("🎉 儲值優惠已啟用:每滿 $1,000 送 $100(自動帶入,可改)"));
    EXPECT_EQ(d->total_label()->text(), to_q("總入帳: $0"));

    // 2,500 holds two full thousands, so the bonus is 2 x 100 = 200 and the remaining 500 earns
    // nothing. The comma in the typed amount is accepted.
    type(d->amount_entry(), to_q("2,500"));
    EXPECT_EQ(d->bonus_entry()->text(), to_q("200"));
    EXPECT_EQ(d->total_label()->text(), to_q("總入帳: $2,700(實收 $2,500 + 贈送 $200)"));
    // Below the threshold the suggestion becomes 0 rather than keeping the earlier 200, and the
    // total drops its breakdown.
    type(d->amount_entry(), to_q("900"));
    EXPECT_EQ(d->bonus_entry()->text(), to_q("0"));
    EXPECT_EQ(d->total_label()->text(), to_q("總入帳: $900"));

    type(d->bonus_entry(), to_q("50"));
    // The rule would suggest 500 for 5,000, so the 50 still standing shows that the typed value
    // wins.
    type(d->amount_entry(), to_q("5000"));
    EXPECT_EQ(d->bonus_entry()->text(), to_q("50"));  // typed by hand: kept
    EXPECT_EQ(d->total_label()->text(), to_q("總入帳: $5,050(實收 $5,000 + 贈送 $50)"));

    d->bonus_entry()->selectAll();
    QTest::keyClick(d->bonus_entry(), Qt::Key_Backspace);  // emptied: the suggestion is back
    // Three full thousands give 300, which shows that emptying the field ended the hold of the
    // typed 50.
    type(d->amount_entry(), to_q("3000"));
    EXPECT_EQ(d->bonus_entry()->text(), to_q("300"));
}

TEST_F(TopUpTest, RuleOffOrUnreadableSuggestsNothing) {
    // Each case disables the rule in one way: a bonus of zero, the switch off, a threshold that is
    // not a number. The outcome is the same hint and a bonus field left empty, not filled with 0.
    const Json cases[] = {
        {{"topup_bonus_enabled", true}, {"topup_bonus_threshold", 1000}, {"topup_bonus_amount", 0}},
        {{"topup_bonus_enabled", false}, {"topup_bonus_threshold", 1000}, {"topup_bonus_amount", 100}},
        {{"topup_bonus_enabled", true}, {"topup_bonus_threshold", "abc"}, {"topup_bonus_amount", 100}},
    };
    for (const Json& c : cases) {
        set_settings(c);
        auto* d = open_dialog();
        EXPECT_EQ(d->hint_label()->text(), to_q("儲值優惠未啟用(可於 設定 → 結帳與支付 開啟)")) << c.dump();
        type(d->amount_entry(), to_q("2500"));
        EXPECT_EQ(d->bonus_entry()->text(), QString()) << c.dump();
        d->close();
    }
}

TEST_F(TopUpTest, InvalidCombinationsAreRefusedAndNothingStored) {
    // Amount, bonus and expected toast. The refund of 300 exceeds the balance of 200, and the last
    // two rows go one dollar over the limit, first in the amount and then in the bonus.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"100", "-5", "贈送金額不可為負數"},
        {"-300", "50", "退款時不可同時贈送金額"},
        {"", "", "請輸入金額(正數=儲值,負數=退現金給顧客)"},
        {"abc", "0", "請輸入金額(正數=儲值,負數=退現金給顧客)"},
        {"-300", "", "退款金額超過目前餘額 $200"},
        {"100000001", "", "金額超出範圍(上限 $100,000,000)"},
        {"100", "100000001", "金額超出範圍(上限 $100,000,000)"},
    };
    auto* d = open_dialog();
    for (const auto& [amount, bonus, toast] : cases) {
        // Neighbouring rows can expect the same toast, so one left from the pass before could hide
        // a missing refusal.
        seam::DialogScript::clear();
        // The bonus is set second, so it replaces anything the change of amount may have filled
        // in.
        d->amount_entry()->setText(to_q(amount));
        d->bonus_entry()->setText(to_q(bonus));
        QTest::keyClick(d->amount_entry(), Qt::Key_Return);
        EXPECT_TRUE(toast_contains(toast)) << amount << " / " << bonus;
        EXPECT_TRUE(d->isVisible());
    }
    // One dialog took every refusal, so these checks after the loop cover all the cases together.
    EXPECT_EQ(balance(), 200);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(successes, 0);
}

TEST_F(TopUpTest, TopUpWithBonusWritesBothRowsAndCloses) {
    // This name is expected in the staff column below. BonusAloneIsOneRow leaves it unset and
    // expects an empty staff text.
    shell.last_auth_user = "管理員";
    auto* d = open_dialog();
    // The dialog may be deleted once it closes. The QPointer then turns null, so the last check
    // can accept either a deleted or a hidden dialog.
    QPointer<TopUpDialog> alive(d);
    type(d->amount_entry(), to_q("1,000"));
    type(d->bonus_entry(), to_q("100"));
    QTest::keyClick(d->bonus_entry(), Qt::Key_Return);
    EXPECT_FALSE(d->confirm_button()->isEnabled());  // until the answer comes
    ASSERT_TRUE(test::eventually([&] { return successes == 1; }));

    EXPECT_EQ(balance(), 1300);
    const Rows rows = journal();
    // The journal carries a running balance: 200 + 1000 = 1200 after the top-up, then 1200 + 100 =
    // 1300 after the bonus. The size is asserted first because the checks below index into both
    // rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].as_text(), "儲值");
    EXPECT_EQ(rows[0][1].as_int(), 1000);
    EXPECT_EQ(rows[0][2].as_int(), 1200);
    EXPECT_EQ(rows[0][3].as_text(), "櫃台入金");
    EXPECT_EQ(rows[0][4].as_text(), "管理員");
    EXPECT_EQ(rows[1][0].as_text(), "儲值");
    EXPECT_EQ(rows[1][1].as_int(), 100);
    EXPECT_EQ(rows[1][2].as_int(), 1300);
    EXPECT_EQ(rows[1][3].as_text(), "儲值優惠贈送金");
    EXPECT_TRUE(toast_contains("儲值成功！"));
    EXPECT_TRUE(toast_contains("餘額更新為 $1,300"));
    EXPECT_EQ(successes, 1);
    EXPECT_TRUE(test::eventually([&] { return !alive || !alive->isVisible(); }));
}

TEST_F(TopUpTest, BonusAloneIsOneRow) {
    auto* d = open_dialog();
    // The amount stays empty. A bonus by itself is accepted, while both fields empty are refused
    // above.
    type(d->bonus_entry(), to_q("100"));
    d->confirm();
    ASSERT_TRUE(test::eventually([&] { return successes == 1; }));
    const Rows rows = journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3].as_text(), "儲值優惠贈送金");
    EXPECT_EQ(rows[0][4].as_text(), "");  // nobody passed a prompt
    EXPECT_EQ(balance(), 300);
}

TEST_F(TopUpTest, RefundWaitsForTheGateAndRecordsWhoPassed) {
    // Switching on balance_adjust puts the staff prompt before the refund.
    // StoreGuardKeepsBalanceAndJournalTogether leaves it unset, and its refund reaches the store
    // without a prompt.
    set_settings({{"master_key", *encrypt_secret("8888")}, {"secure_actions", {{"balance_adjust", true}}}});
    auto* d = open_dialog();
    type(d->amount_entry(), to_q("-100"));
    d->confirm();
    auto* prompt = open_popup<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    QPointer<StaffAuthPopup> closed(prompt);
    prompt->close();  // cancelled: nothing stored, still open
    // Waits until the first prompt is really deleted, so that the next open_popup() cannot find it
    // instead of the new one.
    ASSERT_TRUE(test::eventually([&] { return closed.isNull(); }));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(d->isVisible());

    d->confirm();
    prompt = open_popup<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(to_q("8888"));
    prompt->verify();
    ASSERT_TRUE(test::eventually([&] { return successes == 1; }));
    const Rows rows = journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "退款");
    // A refund is stored as a negative amount, while the toast below shows it as a positive $100.
    EXPECT_EQ(rows[0][1].as_int(), -100);
    EXPECT_EQ(rows[0][3].as_text(), "櫃台退款");
    EXPECT_EQ(rows[0][4].as_text(), "管理員");
    EXPECT_EQ(balance(), 100);
    EXPECT_TRUE(toast_contains("退款完成！"));
    EXPECT_TRUE(toast_contains("已退 $100,餘額 $100"));
    EXPECT_EQ(successes, 1);
}

TEST_F(TopUpTest, StoreGuardKeepsBalanceAndJournalTogether) {
    auto* d = open_dialog();                                      // shows 200
    exec("UPDATE customers SET balance = 50 WHERE id = 'C001'");  // spent elsewhere meanwhile
    // The dialog opened at 200, so a refund of 100 passes its own check, and the store then
    // refuses it against the 50 left. The toast differs from the one for a refund refused before
    // writing.
    type(d->amount_entry(), to_q("-100"));
    d->confirm();
    ASSERT_TRUE(test::eventually([&] { return toast_contains("退款失敗,餘額不足,已取消(帳務未變動)"); }));
    // The button must come back after a failure, as the same dialog is used again for the next
    // attempt.
    EXPECT_TRUE(d->confirm_button()->isEnabled());
    EXPECT_EQ(balance(), 50);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(successes, 0);

    // A customer gone before the write: the top-up and its bonus both fail.
    exec("DELETE FROM customers WHERE id = 'C001'");
    type(d->amount_entry(), to_q("500"));
    type(d->bonus_entry(), to_q("50"));
    d->confirm();
    ASSERT_TRUE(test::eventually([&] { return toast_contains("儲值失敗,"); }));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(d->isVisible());
}

}  // namespace
