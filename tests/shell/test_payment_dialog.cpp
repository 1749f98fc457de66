// The checkout counter: cash and change, the wallet checks, the gated price
// change, preselection and scan-to-pay against a fake LINE Pay.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <map>

#include "refund_fixture.h"
#include "shell/barcode_scanner.h"
#include "shell/live_scale.h"
#include "shell/payment_dialog.h"
#include "shell/sensitive_gate.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/scoped_env.h"

namespace tw::shell {
namespace {

using Fake = test::FakeLinePay;
using seam::DialogScript;

// What the dialog hands to its completion callback, kept so a test can compare it later. The -1
// total is a value none of these sales can have, so a total that was never filled in would stand
// out.
struct Result {
    QString method;
    int64_t total = -1;
    QString note;
    // Set for a wallet payment, where the caller still has to take the money off the balance; the
    // cash and LINE Pay tests expect it empty.
    std::optional<SvDeduction> sv;
};

// Shared ground for the checkout tests: open() shows a dialog, the test drives it through its
// cards, fields and keys, and results tells whether a sale was completed. Warnings and message
// boxes are read back from DialogScript rather than clicked away.
class PaymentDialogTest : public test::PayStoreTest {
protected:
    // Shows the dialog and returns at once, without waiting for an answer. Opening a second one
    // replaces the pointer, so later checks see the new dialog. The default name comes without a
    // customer id; the wallet tests pass theirs explicitly or leave it out on purpose.
    PaymentDialog* open(int64_t total, std::vector<std::string> oids = {"20260315-0001"},
                        const QString& name = QStringLiteral("王小明"),
                        std::optional<std::string> cust_id = {}) {
        auto* d = new PaymentDialog(
            parent, shell, name, QStringLiteral("0912"), total, std::move(oids),
            [this](const QString& m, int64_t t, const QString& n, const std::optional<SvDeduction>& sv) {
                // The callback only notes its arguments and stores no sale. Rows found in the
                // database afterwards were therefore written on the dialog's side, not by its
                // caller.
                results.push_back({m, t, n, sv});
            },
            std::move(cust_id));
        d->show();
        dialog = d;
        return d;
    }
    // Cards are found by their trimmed text, so padding around a name does not matter and tests
    // need not know the order of the cards. A name without a card gives -1, which the callers here
    // pass to select_method unchecked.
    int card_of(const std::string& name) {
        for (size_t i = 0; i < dialog->method_cards().size(); ++i)
            if (dialog->method_cards()[i]->text().trimmed() == QString::fromStdString(name))
                return static_cast<int>(i);
        return -1;
    }
    // Acts as a keyboard scanner does: the code appears in the field and Enter follows. A failed
    // ASSERT leaves only this helper, not the calling test, which then goes on to its own checks.
    void scan(const QString& code) {
        ASSERT_TRUE(dialog->scan_entry());
        dialog->scan_entry()->setText(code);
        QTest::keyClick(dialog->scan_entry(), Qt::Key_Return);
    }
    int64_t count(const std::string& sql) { return scalar(sql); }
    // Keeps the order in which the warnings appeared and leaves out other kinds, so a test can
    // compare the whole list and also notice a warning too many.
    std::vector<std::string> warning_titles() {
        std::vector<std::string> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == QStringLiteral("warning")) out.push_back(s.title.toStdString());
        return out;
    }
    // A QPointer turns null when the dialog is destroyed. That is how tests see that a dialog has
    // gone, and after a manual delete no dangling pointer is left behind.
    QPointer<PaymentDialog> dialog;
    // One entry per completed payment. An empty list proves that a refusal or a closed dialog did
    // not reach the caller.
    std::vector<Result> results;
};

TEST(PaymentHelpers, ColoursIconsAndSandbox) {
    // The expected values fit each channel scaled by 0.82 with the fraction dropped: 0x50 is 80,
    // 80 times 0.82 is 65.6, which becomes 65 or 0x41. White gives 209, or 0xD1. Text that is not
    // a hex colour comes back unchanged.
    EXPECT_EQ(darken_color(QStringLiteral("#4CAF50")), QStringLiteral("#3E8F41"));
    EXPECT_EQ(darken_color(QStringLiteral("#ffffff")), QStringLiteral("#D1D1D1"));
    EXPECT_EQ(darken_color(QStringLiteral("red")), QStringLiteral("red"));
    const std::vector<std::pair<const char*, const char*>> emoji = {
        {"現金", "💵"},     {"Cash", "💵"},     {"LINE Pay", "💬"}, {"信用卡", "💳"},
        {"街口支付", "📱"}, {"銀行轉帳", "🏦"}, {"ATM", "🏦"},      {"其他", "💳"}};
    for (const auto& [name, e] : emoji)
        EXPECT_EQ(method_emoji(QString::fromUtf8(name)), QString::fromUtf8(e)) << name;
    EXPECT_EQ(method_slug(QStringLiteral("LINE Pay")), QStringLiteral("linepay"));
    // The warning disappears only for an explicit false among these cases. A missing key and text
    // that does not parse count as the sandbox, so a broken configuration is not mistaken for the
    // live one.
    EXPECT_FALSE(api_env_warning(R"({"is_sandbox": true})").isEmpty());
    EXPECT_FALSE(api_env_warning("{}").isEmpty());
    EXPECT_FALSE(api_env_warning("not json").isEmpty());
    EXPECT_TRUE(api_env_warning(R"({"is_sandbox": false})").isEmpty());
}

TEST_F(PaymentDialogTest, CashChangeAndTenderedAmount) {
    open(860);
    dialog->select_method(card_of("現金"));
    ASSERT_EQ(dialog->panel(), PaymentDialog::Panel::Cash);
    struct Case {
        const char* typed;
        const char* change;
        bool green;
    };
    // With 860 due, 1000 leaves 140 and 800 leaves -60. Exactly 860 is enough, so zero change is
    // green, while unreadable text also shows zero but stays plain. The last case is the smallest
    // int64: subtracting 860 from it would overflow, so it has to be turned down before the sum is
    // done.
    for (const Case& c :
         {Case{"1000", "找零: $140", true}, Case{"800", "找零: $-60", false}, Case{"860", "找零: $0", true},
          Case{"abc", "找零: $0", false}, Case{"2000", "找零: $1,140", true},
          Case{"-9223372036854775808", "找零: $0", false}}) {
        // Cleared first because keyClicks adds to what is already in the field. Typing key by key
        // also runs the label through the half-typed amounts on the way.
        dialog->cash_entry()->clear();
        QTest::keyClicks(dialog->cash_entry(), QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog->change_label()->text(), QString::fromUtf8(c.change)) << c.typed;
        EXPECT_EQ(dialog->change_label()->styleSheet().contains(QStringLiteral("#2E7D32")), c.green)
            << c.typed;
    }
    // Three refusals follow on the same open dialog: too little, nothing at all, and one dollar
    // above the upper limit. Each must leave the dialog usable, since the valid 1000 is entered
    // into it afterwards.
    dialog->cash_entry()->setText(QStringLiteral("800"));
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(toast_contains("實收金額不足！"));
    dialog->cash_entry()->clear();
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(toast_contains("請輸入實收金額"));
    dialog->cash_entry()->setText(QStringLiteral("100000001"));
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(toast_contains("金額超出範圍(上限 $100,000,000)"));
    EXPECT_TRUE(results.empty());

    dialog->cash_entry()->setText(QStringLiteral("1000"));
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].method, QStringLiteral("現金"));
    // The caller gets the amount due, 860, and not the 1000 handed over.
    EXPECT_EQ(results[0].total, 860);
    EXPECT_TRUE(results[0].note.isEmpty());
    EXPECT_FALSE(results[0].sv);
    // Polled, because the dialog need not be destroyed yet when the key press returns.
    EXPECT_TRUE(test::eventually([&] { return dialog.isNull(); }));
    // Cash involves no payment provider, so nothing may be written to either payment table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), 0);
}

TEST_F(PaymentDialogTest, WalletIsCheckedWhenChosenAndAgainOnConfirmation) {
    // The balance of 500 stays below the first total of 600 and covers the changed total of 480.
    // The same customer thus takes the card from greyed out to usable without a new dialog.
    add_cust("C1", "王小明", "0912", 500);
    open(600, {"A", "B"}, QStringLiteral("王小明"), std::string("C1"));
    EXPECT_TRUE(dialog->wallet_card()->styleSheet().contains(QStringLiteral("#9CA3AF")));
    dialog->select_wallet();
    EXPECT_EQ(warning_titles(), std::vector<std::string>{"餘額不足"});
    EXPECT_EQ(dialog->panel(), PaymentDialog::Panel::Empty);

    // Lowering the total must judge the wallet card afresh; otherwise it would keep the grey of
    // the 600 that could not be paid.
    dialog->apply_manual_total(480);
    EXPECT_TRUE(dialog->wallet_card()->styleSheet().contains(QStringLiteral("#F3F4F6")));
    dialog->select_wallet();
    ASSERT_EQ(dialog->panel(), PaymentDialog::Panel::Confirm);
    // The name shown while choosing differs from the method reported to the caller, which is
    // checked further down as 儲值金.
    EXPECT_EQ(dialog->selected_pm(), QStringLiteral("儲值金扣款"));
    {
        // Chosen, its white text stands on a dark fill (not a pale, disabled-looking one).
        ASSERT_TRUE(test::eventually([&] { return dialog->wallet_card()->width() > 200; }));
        const QImage shot = dialog->wallet_card()->grab().toImage();
        // One pixel, 24 in from the right edge at half height, stands for the card's fill. Its
        // lightness must stay below one half for white text to be readable.
        const QColor fill = shot.pixelColor(shot.width() - 24, shot.height() / 2);
        EXPECT_LT(fill.lightnessF(), 0.5) << fill.name().toStdString();
        test::save_artefact(dialog, QStringLiteral("payment_wallet_chosen"));
    }

    // Spent elsewhere meanwhile.
    exec("UPDATE customers SET balance = 400 WHERE id = 'C1'");
    // The card was chosen while 500 was there, but 400 no longer covers 480. Enter must read the
    // balance again; relying on the earlier check would complete a sale the wallet cannot pay.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(results.empty());
    ASSERT_FALSE(DialogScript::shown().empty());
    EXPECT_TRUE(
        DialogScript::shown().back().text.startsWith(QStringLiteral("儲值金不足,已取消結帳(未扣款)！")));
    EXPECT_EQ(dialog->panel(), PaymentDialog::Panel::Empty);  // no longer affordable

    exec("UPDATE customers SET balance = 500 WHERE id = 'C1'");
    delete dialog.data();
    open(600, {"A", "B"}, QStringLiteral("王小明"), std::string("C1"));
    // The price change belonged to the deleted dialog, so the new one starts at 600 again and
    // needs it once more before the wallet can be chosen.
    dialog->apply_manual_total(480);
    dialog->select_wallet();
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].method, QStringLiteral("儲值金"));
    EXPECT_EQ(results[0].total, 480);
    // The note marks a total that was changed by hand; the plain cash sale above has an empty one.
    EXPECT_EQ(results[0].note, QStringLiteral("手動改價"));
    ASSERT_TRUE(results[0].sv);
    EXPECT_EQ(results[0].sv->cust_id, "C1");
    EXPECT_EQ(results[0].sv->amount, 480);
    // 500 less 480. The dialog works out the new balance and passes it on, but the customer row
    // still holds 500 when the callback has run.
    EXPECT_EQ(results[0].sv->new_bal, 20);
    EXPECT_EQ(results[0].sv->note, "訂單:A,B");
    EXPECT_EQ(balance("C1"), 500);  // the caller deducts, in its own transaction
}

TEST_F(PaymentDialogTest, UnknownCustomerCannotUseTheWallet) {
    // No customer id is given and no such customer was added, so there is no balance to look up.
    // The reason shown is the missing customer file, not a balance that is too low.
    open(300, {"A"}, QStringLiteral("路人"));
    EXPECT_TRUE(dialog->wallet_card()->styleSheet().contains(QStringLiteral("#9CA3AF")));
    dialog->select_wallet();
    ASSERT_FALSE(DialogScript::shown().empty());
    EXPECT_EQ(DialogScript::shown().back().text, QStringLiteral("此顧客尚未建檔，無法使用儲值金。"));
    // The refused choice must leave no method selected, or the Enter that follows could complete
    // the sale with it.
    EXPECT_TRUE(dialog->selected_pm().isEmpty());
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(results.empty());
}

TEST_F(PaymentDialogTest, PriceChangeOnlyThroughTheGate) {
    // The stored key is encrypted, so the setting is written through encrypt_secret while the
    // prompt takes the plain digits. With manual_discount listed as secure, the button has to open
    // the staff prompt first.
    set_settings({{"master_key", *encrypt_secret("2468")}, {"secure_actions", {{"manual_discount", true}}}});
    open(1234);
    dialog->discount_button()->click();
    EXPECT_EQ(open_popup<ManualDiscountPopup>(), nullptr);
    auto* prompt = open_popup<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // A wrong code leaves the same prompt usable: the right one is typed into it straight
    // afterwards.
    prompt->entry()->setText(QStringLiteral("0000"));
    prompt->verify();
    EXPECT_EQ(open_popup<ManualDiscountPopup>(), nullptr);
    prompt->entry()->setText(QStringLiteral("2468"));
    prompt->verify();
    ASSERT_TRUE(test::eventually([&] { return open_popup<ManualDiscountPopup>() != nullptr; }));
    auto* pop = open_popup<ManualDiscountPopup>();
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->hint_label()->text(), QStringLiteral("無折扣"));
    // Each button works from the original 1234, not from the value the previous button left, and
    // drops the fraction: 90% is 1110.6 and gives 1110, 85% is 1048.9 and gives 1048. 去尾數 turns
    // the last digit into zero, giving 1230.
    const std::vector<std::pair<const char*, const char*>> quick = {{"9折", "1110"},   {"85折", "1048"},
                                                                    {"8折", "987"},    {"-$50", "1184"},
                                                                    {"-$100", "1134"}, {"去尾數", "1230"}};
    for (const auto& [b, v] : quick) {
        ASSERT_NE(pop->quick_button(QString::fromUtf8(b)), nullptr) << b;
        pop->quick_button(QString::fromUtf8(b))->click();
        EXPECT_EQ(pop->entry()->text(), QString::fromUtf8(v)) << b;
    }
    // Neither the quick buttons nor a refused entry touch the sale. They change the popup's field
    // alone, so the total is still 1234 here.
    pop->entry()->setText(QStringLiteral("-5"));
    QTest::keyClick(pop, Qt::Key_Return);
    EXPECT_TRUE(toast_contains("請輸入有效正整數"));
    EXPECT_EQ(dialog->current_total(), 1234);
    // A price above the original is allowed; the hint calls it a surcharge, and confirming it
    // updates both the total and the amount on display.
    pop->entry()->setText(QStringLiteral("1500"));
    EXPECT_EQ(pop->hint_label()->text(), QStringLiteral("相當於: 溢價"));
    QTest::keyClick(pop, Qt::Key_Return);
    EXPECT_EQ(dialog->current_total(), 1500);
    EXPECT_EQ(dialog->amount_label()->text(), QStringLiteral("$1,500"));
    // Passing with the master key leaves the administrator as the last authorised user.
    EXPECT_EQ(shell.last_auth_user, "管理員");
}

TEST(ManualDiscountHint, ExplainsTheTypedAmount) {
    // The rate is the typed amount over the original in tenths, with up to two decimals in these
    // cases: 333 of 1000 shows 3.33 and saves 667. Zero is a valid price. The row of seventeen
    // nines fits an int64 and is still refused, so the limit lies below the type's own range.
    const std::vector<std::tuple<const char*, int64_t, const char*>> cases = {
        {"900", 1000, "相當於: 9折 (省了 $100)"},
        {"850", 1000, "相當於: 8.5折 (省了 $150)"},
        {"1000", 1000, "無折扣"},
        {"1001", 1000, "相當於: 溢價"},
        {"x", 1000, "請輸入有效數字"},
        {"333", 1000, "相當於: 3.33折 (省了 $667)"},
        {"0", 1234, "相當於: 0折 (省了 $1,234)"},
        {"-5", 1000, "請輸入有效數字"},
        {"-300", 1000, "請輸入有效數字"},
        {"99999999999999999", 1000, "請輸入有效數字"},
        {"-9223372036854775808", 1000, "請輸入有效數字"}};
    for (const auto& [typed, orig, want] : cases)
        EXPECT_EQ(ManualDiscountPopup::hint_for(QString::fromUtf8(typed), orig), QString::fromUtf8(want))
            << typed;
}

TEST_F(PaymentDialogTest, DefaultMethodPreselectsButNeverAScanMethod) {
    // A scan method sends money requests, so it waits for a deliberate choice even when it is the
    // default. A default whose method has since been deleted opens the dialog with nothing chosen
    // instead of failing.
    const std::vector<std::pair<const char*, PaymentDialog::Panel>> cases = {
        {"現金", PaymentDialog::Panel::Cash},
        {"LINE Pay", PaymentDialog::Panel::Empty},
        {"已刪除的方式", PaymentDialog::Panel::Empty}};
    for (const auto& [name, panel] : cases) {
        set_settings({{"default_payment_method", name}});
        open(100);
        EXPECT_EQ(dialog->panel(), panel) << name;
        // Deleted before the next round, since the setting is changed and read anew by a fresh
        // dialog.
        delete dialog.data();
    }
    EXPECT_TRUE(fake->received(Fake::Endpoint::Pay).empty());
}

TEST_F(PaymentDialogTest, ScanFailedThenSuccessRecordsEveryAnswer) {
    // The fake hands out queued answers in order, so the first scan is refused and the second
    // paid.
    fake->script(Fake::Endpoint::Pay, Fake::Reply::code("0003", "bad key"));
    fake->script(Fake::Endpoint::Pay,
                 Fake::Reply::code("0000", "Success", R"({"transactionId":2026031500000012345})"));
    open(450);
    dialog->select_method(card_of("LINE Pay"));
    ASSERT_EQ(dialog->panel(), PaymentDialog::Panel::Scan);
    // The blanks around the code must be stripped: the log then shows the last four real digits,
    // 9012.
    scan(QStringLiteral("  123456789012  "));
    ASSERT_TRUE(results.empty());
    // A definite refusal means nothing was charged, so the field is emptied and opened for another
    // attempt. The uncertain case below must do the opposite.
    EXPECT_TRUE(dialog->scan_entry()->isEnabled());
    EXPECT_TRUE(dialog->scan_entry()->text().isEmpty());
    EXPECT_TRUE(dialog->status_label()->text().startsWith(QStringLiteral("❌ ")));
    // The log may show the masked code but not the whole one, because it stays readable on the
    // screen.
    const QString log = dialog->console()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("偵測到付款條碼 ****9012")));
    EXPECT_FALSE(log.contains(QStringLiteral("123456789012")));
    EXPECT_TRUE(log.contains(QStringLiteral("未扣款,可重新掃描")));

    scan(QStringLiteral("999988887777"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].method, QStringLiteral("LINE Pay"));
    EXPECT_EQ(results[0].total, 450);
    EXPECT_FALSE(results[0].sv);
    auto rows = db->fetch_or_empty(
        "SELECT status, api_order_id, oids, amount, pm_type FROM payment_records ORDER BY id");
    // Failed attempts are kept as rows too, so the table holds the refusal followed by the
    // success.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].as_text(), "failed");
    EXPECT_EQ(rows[1][0].as_text(), "success");
    EXPECT_NE(rows[0][1].as_text(), rows[1][1].as_text());  // a new trade number per attempt
    // rfind with position 0 returns 0 only if the text begins with the prefix, here the order
    // number followed by an underscore.
    EXPECT_EQ(rows[1][1].as_text().rfind("20260315-0001_", 0), 0u);
    EXPECT_EQ(rows[1][2].as_text(), "20260315-0001");
    EXPECT_EQ(rows[1][3].as_int(), 450);
    EXPECT_EQ(rows[1][4].as_text(), "LINE Pay");
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), 0);
    bool info_shown = false;
    for (const auto& s : DialogScript::shown())
        info_shown |= s.kind == QStringLiteral("info") && s.title == QStringLiteral("LINE Pay 付款成功");
    EXPECT_TRUE(info_shown);
    EXPECT_EQ(fake->received(Fake::Endpoint::Pay).size(), 2u);
}

TEST_F(PaymentDialogTest, UncertainAnswerWaitsForTheCheck) {
    // Lost answer, then two unclear checks inside the gateway: uncertain.
    fake->script(Fake::Endpoint::Pay, Fake::Reply::raw("<html>bad gateway</html>", 502));
    // The two unclear checks use up the gateway's own attempts; the third answer stays queued
    // until the recheck button is clicked.
    fake->script(Fake::Endpoint::Check, Fake::Reply::raw("<html>bad gateway</html>", 502));
    fake->script(Fake::Endpoint::Check, Fake::Reply::raw("<html>bad gateway</html>", 502));
    fake->script(Fake::Endpoint::Check, Fake::Reply::code("1150", "no such order"));
    open(300);
    dialog->select_method(card_of("LINE Pay"));
    scan(QStringLiteral("111122223333"));
    EXPECT_TRUE(results.empty());
    // The first payment may have gone through, so another scan could charge the customer twice.
    // The field stays locked and the recheck button is the way on.
    EXPECT_FALSE(dialog->scan_entry()->isEnabled());
    ASSERT_TRUE(dialog->recheck_button());
    EXPECT_FALSE(dialog->recheck_button()->isHidden());
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records WHERE status = 'uncertain'"), 1);

    // A serial scan now is ignored; so is a rebuilt panel.
    global_scanner_engine().callback()("444455556666");
    QCoreApplication::sendPostedEvents();  // the code is handed over now
    // Choosing cash and coming back makes the scan panel anew. The lock must survive that, so it
    // cannot live in the old field alone.
    dialog->select_method(card_of("現金"));
    dialog->select_method(card_of("LINE Pay"));
    EXPECT_FALSE(dialog->scan_entry()->isEnabled());
    EXPECT_EQ(fake->received(Fake::Endpoint::Pay).size(), 1u);

    // The check finds it failed: scanning opens again.
    dialog->recheck_button()->click();
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(dialog->scan_entry()->isEnabled());
    // A check adds its own row and leaves the earlier uncertain one in place: one uncertain, one
    // failed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records"), 2);

    // Next attempt uncertain again, and a check finds it complete.
    fake->script(Fake::Endpoint::Pay, Fake::Reply::raw("<html>bad gateway</html>", 502));
    fake->script(Fake::Endpoint::Check, Fake::Reply::raw("<html>bad gateway</html>", 502));
    fake->script(Fake::Endpoint::Check, Fake::Reply::raw("<html>bad gateway</html>", 502));
    scan(QStringLiteral("777788889999"));
    ASSERT_FALSE(dialog->recheck_button()->isHidden());
    dialog->recheck_button()->click();  // default check answer: complete
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].method, QStringLiteral("LINE Pay"));
    auto rows = db->fetch_or_empty("SELECT status, api_order_id FROM payment_records ORDER BY id");
    // Two attempts, each with an uncertain row and the outcome of its check, make four. The last
    // pair shares a trade number, as the check asks about the same payment.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2][0].as_text(), "uncertain");
    EXPECT_EQ(rows[3][0].as_text(), "success");
    EXPECT_EQ(rows[2][1].as_text(), rows[3][1].as_text());  // the check keeps the trade number
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), 0);
}

TEST_F(PaymentDialogTest, SerialScannerIsBorrowedAndGivenBack) {
    std::vector<std::string> order_page_codes;
    // Stands in for the page that owned the scanner before checkout. The list is a local captured
    // by reference, so this callback must not outlive the test.
    global_scanner_engine().set_callback([&](const std::string& c) { order_page_codes.push_back(c); });
    fake->script(Fake::Endpoint::Pay, Fake::Reply::code("0003", "bad key"));
    open(200);
    dialog->select_method(card_of("LINE Pay"));
    // Called directly, without a device. The code now has to reach the gateway and not the order
    // page.
    global_scanner_engine().callback()("123412341234");
    EXPECT_TRUE(test::eventually([&] { return fake->received(Fake::Endpoint::Pay).size() == 1; }));
    EXPECT_TRUE(order_page_codes.empty());
    // Destroying the dialog must put the earlier callback back; NEXT then arrives at the order
    // page again.
    delete dialog.data();
    global_scanner_engine().callback()("NEXT");
    EXPECT_EQ(order_page_codes, std::vector<std::string>{"NEXT"});
    // Takes the callback off the global engine before the list goes out of scope. The checks above
    // are EXPECTs, which do not leave the test early, so this line is reached.
    global_scanner_engine().set_callback({});
}

TEST_F(PaymentDialogTest, UnwritableRecordStillCompletesWithCopyByHandWarning) {
    fake->script(Fake::Endpoint::Pay,
                 Fake::Reply::code("0000", "Success", R"({"transactionId":2026031500000012345})"));
    open(450);
    dialog->select_method(card_of("LINE Pay"));
    // From here the database takes no record, while the provider still reports success. The
    // customer has been charged, so the sale has to go on regardless.
    db->enter_maintenance();
    scan(QStringLiteral("123456789012"));
    // Left before the first ASSERT, so a failure below cannot leave the database in maintenance.
    // The count at the end needs it open as well.
    db->leave_maintenance();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].method, QStringLiteral("LINE Pay"));
    bool warned = false;
    for (const auto& s : DialogScript::shown())
        if (s.title == QStringLiteral("付款紀錄寫入失敗")) {
            warned = true;
            EXPECT_TRUE(s.text.startsWith(QStringLiteral("款項狀態為「success」,但本機對帳紀錄寫入失敗。")));
            // Order, amount and status have to be in the warning, because no row holds them: the
            // table is still empty at the end.
            EXPECT_TRUE(s.text.contains(QStringLiteral("訂單:20260315-0001")));
            EXPECT_TRUE(s.text.contains(QStringLiteral("金額:$450")));
        }
    EXPECT_TRUE(warned);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records"), 0);
}

TEST_F(PaymentDialogTest, CashConfirmationOpensTheDrawerBeforeTheCallerStores) {
    // Points the CUPS client at a socket path inside the test's own directory, keeping the drawer
    // job away from a real print server.
    const test::ScopedEnv no_cups("CUPS_SERVER", (root() / "no-cups.sock").string());
    shell.print_settings = {{"cash_drawer_enabled", true}, {"cash_drawer_mode", "printer"}};
    open(300, {"A", "B"});
    dialog->select_method(card_of("現金"));
    dialog->cash_entry()->setText(QStringLiteral("500"));
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(results.size(), 1u);
    // The log row arrives some time after the callback has returned, so it is waited for. Its note
    // starts with both order numbers.
    ASSERT_TRUE(test::eventually(
        [&] { return count("SELECT COUNT(*) FROM clock_logs WHERE note LIKE '現金結帳:A,B%'") == 1; }));
    // Card and transfer methods never open it.
    exec(
        "INSERT INTO payment_methods (name, color, is_cash, is_api, api_type, api_config) VALUES ('信用卡', "
        "'#1976D2', 0, 0, '', '{}')");
    // Opened after the INSERT, so the new card is there to be chosen. With is_cash and is_api both
    // 0 it leads to the plain confirmation panel.
    open(300, {"C"});
    dialog->select_method(card_of("信用卡"));
    ASSERT_EQ(dialog->panel(), PaymentDialog::Panel::Confirm);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].method, QStringLiteral("信用卡"));
    // Decided at the confirmation: no drawer job was started for the card.
    EXPECT_EQ(count("SELECT COUNT(*) FROM clock_logs"), 1);
}

TEST_F(PaymentDialogTest, ClosingWithoutPayingCallsNothingBack) {
    open(300);
    dialog->select_method(card_of("現金"));
    // Escape has to destroy the dialog without reporting a payment, even though a method was
    // already chosen.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(test::eventually([&] { return dialog.isNull(); }));
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace tw::shell

namespace tw::shell {
namespace {

// The text size of every widget shown in `window` that shows a text, keyed
// by its class, name and place among like siblings.
std::map<QString, double> text_sizes(QWidget* window) {
    std::map<QString, double> out;
    // Counts widgets of the same class and object name, so that several unnamed labels get the
    // keys [0], [1] and so on instead of overwriting each other.
    std::map<QString, int> seen;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        // The trailing bar keeps an empty field without a placeholder from being skipped as
        // textless; its font size matters too.
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text() + e->placeholderText() + u'|';
        if (auto* p = qobject_cast<QPlainTextEdit*>(w)) text = p->toPlainText();
        if (text.trimmed().isEmpty()) continue;
        const QString kind = QString::fromLatin1(w->metaObject()->className()) + u'#' + w->objectName();
        const QFont f = w->font();
        // pointSizeF is -1 for a font set in pixels. Such a size is converted at 96 pixels to 72
        // points, so 16 pixels count as 12 points and both kinds compare.
        out[kind + u'[' + QString::number(seen[kind]++) + u']' + text.left(12)] =
            f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 0.75;
    }
    return out;
}

// Started at 120%, the checkout's texts, its cash panel's and its LINE Pay
// panel's fields among them, are a fifth larger than at 100%.
TEST_F(PaymentDialogTest, AtAStartAt120PercentEveryTextIsAFifthLarger) {
    std::map<QString, double> at_100;
    // The order matters: the round at 1.0 fills at_100, and the round at 1.2 is measured against
    // it.
    for (const double scale : {1.0, 1.2}) {
        apply_live_scale(scale);
        for (const char* method : {"現金", "LINE Pay"}) {
            SCOPED_TRACE(std::string(method) + " at " + std::to_string(scale));
            open(1234);
            dialog->select_method(card_of(method));
            // Read once two readings agree: a panel's widgets show by posted events.
            std::map<QString, double> sizes;
            // sizes starts empty and an empty reading does not count, so at least two readings
            // that agree are needed.
            EXPECT_TRUE(test::eventually([&] {
                auto now = text_sizes(dialog);
                const bool same = now == sizes && !now.empty();
                sizes = std::move(now);
                return same;
            }));
            for (const auto& [key, pt] : sizes) {
                // The method goes in front because both panels share the rest of the dialog, and
                // their readings must not overwrite each other.
                const QString k = QString::fromUtf8(method) + key;
                if (scale == 1.0)
                    at_100[k] = pt;
                else if (at_100.contains(k))
                    EXPECT_NEAR(pt, at_100[k] * 1.2, 0.15) << k.toStdString();
                else
                    ADD_FAILURE() << "not shown at 100%: " << k.toStdString();
            }
            test::save_artefact(dialog, QStringLiteral("checkout_%1_at_%2")
                                            .arg(method_slug(QString::fromUtf8(method)))
                                            .arg(std::lround(scale * 100)));
            delete dialog.data();
        }
    }
}

}  // namespace
}  // namespace tw::shell
