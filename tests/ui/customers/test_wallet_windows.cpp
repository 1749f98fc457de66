// The wallet journal with its gated reversal and correction, and the order
// history with its order view.
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "shell/sensitive_gate.h"
#include "store/security.h"
#include "store/wallet.h"
#include "support/qt/artefact.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "ui/customer_page_fixture.h"
#include "ui/customers/wallet_history.h"
#include "ui/orders/view_order_popup.h"

namespace tw::test {
namespace {

class WalletWindowsTest : public CustomerPageTest {
protected:
    // The customer is added before the page is shown and selected, because the journal and order
    // buttons used below sit in the detail area of the selected customer.
    void SetUp() override {
        CustomerPageTest::SetUp();
        add_customer("00001", "王小明", "0911");
        page->on_show();
        select("00001");
    }
    ui::BalanceHistoryDialog* open_journal() {
        page->detail->findChild<QPushButton*>(QStringLiteral("btn_balance_history"))->click();
        return open_window<ui::BalanceHistoryDialog>();
    }
    // One button, two paths behind the gate: with a row selected it asks to reverse that row, with
    // none it opens the correction window.
    void press(ui::BalanceHistoryDialog* h) {
        h->findChild<QPushButton*>(QStringLiteral("btn_reverse"))->click();
    }
    // Types an amount into the open correction window and confirms it.
    ui::CorrectionDialog* correct(const char* amount) {
        auto* c = open_window<ui::CorrectionDialog>();
        if (!c) return nullptr;
        c->amount_entry()->setText(q(amount));
        c->confirm();
        // The window may already be closing after a successful confirm, so callers keep the result
        // in a QPointer.
        return c;
    }
    int64_t balance() { return std::stoll(cell("SELECT balance FROM customers WHERE id = '00001'")); }
    Rows journal() {
        // Columns 0 to 3 are type, amount, staff and note. Rows run oldest first, the reverse of
        // the journal window, where row 0 is the newest.
        return db->fetch_or_empty("SELECT trans_type, amount, staff, note FROM transaction_logs ORDER BY id");
    }
    // The gate needs both parts: a password to ask for and the flag that puts this action behind
    // it. Before this call the button works without a prompt.
    void lock_balance_adjust() {
        settings([](Json& s) {
            s["master_key"] = *encrypt_secret("8888");
            s["secure_actions"] = {{"balance_adjust", true}};
        });
    }
};

TEST_F(WalletWindowsTest, OperatorIsWhoPassedThePromptForThisAction) {
    app->last_auth_user = "店長";  // left by an earlier, unrelated gate
    auto* h = open_journal();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->windowTitle(), q("儲值明細 - 王小明"));
    press(h);  // open gate, nothing selected: the correction window
    QPointer<ui::CorrectionDialog> c = correct("100");
    ASSERT_TRUE(c);
    ASSERT_TRUE(eventually([&] { return c.isNull() || !c->isVisible(); }));
    EXPECT_EQ(last_toast(), q("校正完成"));
    ASSERT_EQ(journal().size(), 1u);
    // Nobody was asked for a password, so the staff column stays empty and must not pick up the
    // name set above. The window shows an empty name as a dash.
    EXPECT_EQ(journal()[0][2].as_text(), "");
    EXPECT_EQ(h->table()->topLevelItem(0)->text(5), q("-"));
    EXPECT_EQ(h->table()->topLevelItem(0)->text(3), q("+$100"));

    lock_balance_adjust();
    press(h);
    auto* prompt = open_window<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // The prompt may be destroyed or just hidden once closed, so the wait below accepts either.
    QPointer<QWidget> closed(prompt);
    prompt->close();  // cancelled: nothing runs
    ASSERT_TRUE(eventually([&] { return closed.isNull() || !closed->isVisible(); }));
    EXPECT_EQ(open_window<ui::CorrectionDialog>(), nullptr);

    press(h);
    prompt = open_window<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(q("8888"));
    prompt->verify();
    // The correction window opens only after the password is accepted. The entry is then booked
    // under the administrator, who passed this prompt, and not under the name left in
    // last_auth_user.
    c = correct("-250");
    ASSERT_TRUE(c);
    ASSERT_TRUE(eventually([&] { return journal().size() == 2; }));
    EXPECT_EQ(journal()[1][0].as_text(), "校正/退款");
    EXPECT_EQ(journal()[1][1].as_int(), -250);
    EXPECT_EQ(journal()[1][2].as_text(), "管理員");
    // 100 from the first correction less 250 makes -150: a correction may take the balance below
    // zero.
    EXPECT_EQ(balance(), -150);
    // The journal window reloads after the row is stored, so its row count is waited for
    // separately. Row 0 then shows the new amount in column 3 and the balance after it in column
    // 4.
    ASSERT_TRUE(eventually([&] { return h->table()->topLevelItemCount() == 2; }));
    EXPECT_EQ(h->table()->topLevelItem(0)->text(3), q("$-250"));
    EXPECT_EQ(h->table()->topLevelItem(0)->text(4), q("$-150"));
}

TEST_F(WalletWindowsTest, ReversalOfTheSelectedRowAndItsRefusals) {
    // The top-up is stored before the journal opens, so it is already listed as row 0 when the
    // window comes up.
    ASSERT_TRUE(
        db->execute_transaction(wallet::build_balance_adjust_ops(*db, "00001", "儲值", 1000, "櫃台入金")));
    auto* h = open_journal();
    ASSERT_NE(h, nullptr);
    auto select_row = [&](int i) { h->table()->setCurrentItem(h->table()->topLevelItem(i)); };

    select_row(0);
    // The answer is queued before the press, as the confirmation has to find it when it opens. The
    // same order is needed for the second attempt below.
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    press(h);
    ASSERT_TRUE(dialogs_answered());
    EXPECT_EQ(shown("dialog:confirm").back(), q("確定要撤銷此筆交易？\n(產生反向金額 $-1,000)"));
    ASSERT_TRUE(eventually([&] { return last_toast() == q("已沖銷該筆交易"); }));
    // 1000 less the reversed 1000. The original row stays and a second one offsets it, hence two
    // rows in the table.
    EXPECT_EQ(balance(), 0);
    ASSERT_EQ(h->table()->topLevelItemCount(), 2);
    EXPECT_EQ(h->table()->topLevelItem(0)->text(2), q("沖銷-儲值"));
    save_artefact(h, QStringLiteral("balance_history"));

    select_row(0);  // the reversal itself
    // No button is queued this time: a reversal row is turned down by its type, before any
    // confirmation.
    press(h);
    EXPECT_EQ(last_toast(), q("此類型紀錄無法自動沖銷，請使用手動校正"));

    select_row(1);  // the top-up again
    // The top-up is of a type that can be reversed, so the confirmation still appears and the
    // refusal comes after it. The two journal rows and the balance stay as they were.
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    press(h);
    ASSERT_TRUE(dialogs_answered());
    ASSERT_TRUE(eventually([&] { return last_toast() == q("這筆交易已經沖銷過了,不能重複沖銷"); }));
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_EQ(balance(), 0);
}

TEST_F(WalletWindowsTest, FailedCorrectionKeepsItsWindowOpen) {
    auto* h = open_journal();
    ASSERT_NE(h, nullptr);
    press(h);
    // Maintenance starts after the window has been asked for, so what fails is the storing of the
    // correction and not the way to the window.
    db->enter_maintenance();
    QPointer<ui::CorrectionDialog> c = correct("500");
    ASSERT_TRUE(c);
    ASSERT_TRUE(eventually([&] { return last_toast() == q("校正失敗，帳務未變動"); }));
    // The window stays open with the failure reported, so the amount typed is not lost.
    EXPECT_TRUE(c && c->isVisible());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(balance(), 0);
}

TEST_F(WalletWindowsTest, OrderHistoryOpensTheOrderOnDoubleClick) {
    add_order("20260301001", "00001", 300, "已取件");
    exec("UPDATE orders SET date = '2026-03-01 10:00:00', payment_method = '現金' WHERE oid = '20260301001'");
    add_order("20260310001", "00001", 450);
    // The orders were added after SetUp had selected the customer, so the details are loaded again
    // before the history is opened.
    page->load_customer_details("00001");
    page->detail->findChild<QPushButton*>(QStringLiteral("btn_all_orders"))->click();
    auto* w = open_window<ui::OrderHistoryDialog>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), q("歷史訂單 - 王小明"));
    ASSERT_EQ(w->table()->topLevelItemCount(), 2);
    // The history lists the newest order first, so the one dated 2026-03-01 is row 1.
    EXPECT_EQ(w->table()->topLevelItem(0)->text(0), q("20260310001"));
    EXPECT_EQ(w->table()->topLevelItem(1)->text(2), q("$300"));
    EXPECT_EQ(w->table()->topLevelItem(1)->text(3), q("現金"));

    w->open_selected();  // nothing selected: nothing opens
    EXPECT_EQ(open_window<ui::ViewOrderPopup>(), nullptr);
    auto* item = w->table()->topLevelItem(1);
    // An emitted signal does not select anything, unlike a real double click, so the row is made
    // current by hand first.
    w->table()->setCurrentItem(item);
    emit w->table()->itemDoubleClicked(item, 0);
    auto* view = open_window<ui::ViewOrderPopup>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->found());
    EXPECT_TRUE(view->windowTitle().contains(q("20260301001")));
}

}  // namespace
}  // namespace tw::test
