// Adding, editing and deleting customers through the page's windows, with
// their refusals as the staff see them.
#include <sqlite3.h>

#include <QPointer>
#include <QTimer>
#include <QtTest/QtTest>

#include "customer_page_fixture.h"
#include "support/qt/dialog_waits.h"

namespace tw::test {
namespace {

using ui::CustomerEditDialog;

// Holds the field texts that a test enters into the add and edit windows of the customer page. The
// tests open a window through the page, fill it with type() or directly, and call save(), which
// waits until the store has answered. After that they check the last toast, whether the window is
// still open, and the rows in the database. A refused save leaves the window open with its input,
// while a successful one closes and destroys it. Answers to message boxes are queued in
// DialogScript before the action that raises the question.
struct Typed {
    const char* code = nullptr;  // null keeps the prefill
    const char* name = "";
    const char* phone = "";
    const char* line_uid = "";
    const char* birthday = "";
};

class CustomerEditTest : public CustomerPageTest {
protected:
    // Uses the page's own entry point and returns whatever edit window is then open, so a second
    // call while one is open does not yield a fresh dialog.
    CustomerEditDialog* open_add() {
        page->add_dialog();
        return page->open_edit_dialog();
    }
    // Overwrites all fields except a null code, which keeps what the code field holds at that
    // moment. That is the prefill only as long as no earlier call has replaced it.
    void type(CustomerEditDialog* d, const Typed& t) {
        if (t.code) d->code->setText(q(t.code));
        d->name->setText(q(t.name));
        d->phone->setText(q(t.phone));
        d->line_uid->setText(q(t.line_uid));
        d->birthday->setText(q(t.birthday));
    }
    // Saves and waits for the store's answer (the write runs on a worker).
    void save(CustomerEditDialog* d) {
        // A successful save destroys the dialog, so a plain pointer could dangle while the loop
        // polls. The wait ends when the dialog is gone or no longer saving.
        QPointer<CustomerEditDialog> p(d);
        d->save();
        ASSERT_TRUE(eventually([&] { return !p || !p->saving(); }));
    }
};

TEST_F(CustomerEditTest, AddRefusesInOrderAndStoresTheCleanRow) {
    add_customer("00007", "林美華", "0933", 0, "", "2026-01-01", "", "Uowned");
    QPointer<CustomerEditDialog> d = open_add();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), q("新增顧客"));
    // One above the highest existing code, 00007, padded to five digits.
    EXPECT_EQ(d->code->text(), q("00008"));

    // Each row has the fields before the tested one filled in correctly, so the toast shows which
    // check comes first. The first row also has no phone and an impossible birthday, yet only the
    // name is reported.
    struct Case {
        Typed typed;
        const char* toast;
    } cases[] = {
        {{nullptr, "", "", "", "2024-02-30"}, "姓名必填"},
        {{nullptr, "王小明", "", "", ""}, "電話必填"},
        {{nullptr, "王小明", "0912", "", "2024-02-30"}, "生日格式錯誤，請用 YYYY-MM-DD (可留空)"},
        {{nullptr, "王小明", "0912", "", "2024/13/1"}, "生日格式錯誤，請用 YYYY-MM-DD (可留空)"},
        // The LINE id is looked at before the (empty) code.
        {{"", "王小明", "0912", "Uowned", ""}, "此 LINE UID 已綁定於顧客「林美華」"},
        {{"", "王小明", "0912", "", ""}, "顧客代碼必填"},
        {{"00007", "王小明", "0912", "", ""}, "代碼「00007」已被使用,請換一個"},
    };
    // All cases run in the same window: a refusal must leave it usable for the next try. Clearing
    // the record first keeps an earlier toast from standing in for a missing one.
    for (const auto& c : cases) {
        shell::seam::DialogScript::shown().clear();
        type(d, c.typed);
        save(d);
        ASSERT_TRUE(d) << c.toast;
        EXPECT_TRUE(last_toast().endsWith(q(c.toast))) << last_toast().toStdString();
    }
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers"), "1");

    // A code need not be numeric. The blanks around the name are dropped and 2024/1/5 is stored as
    // 2024-01-05.
    type(d, {"A-12", "  王小明 ", "0912", "", "2024/1/5"});
    save(d);
    EXPECT_TRUE(eventually([&] { return d.isNull(); }));
    EXPECT_EQ(last_toast(), q("新增成功"));
    auto rows = db->fetch_or_empty(
        "SELECT name, phone, birthday, created_at, balance, tags, updated_at, line_uid FROM customers WHERE "
        "id = "
        "'A-12'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "王小明");
    EXPECT_EQ(rows[0][2].as_text(), "2024-01-05");
    EXPECT_EQ(rows[0][3].as_text(), "2026-03-15");
    EXPECT_EQ(rows[0][4].as_int(), 0);
    EXPECT_EQ(rows[0][5].as_text(), "");
    EXPECT_EQ(rows[0][6].as_text(), "2026-03-15 10:00");
    // Listed, but not selected.
    EXPECT_EQ(listed_ids().front(), "A-12");
    // Adding a customer does not change which customer the detail panel is working on.
    EXPECT_TRUE(page->current_cid.empty());
}

TEST_F(CustomerEditTest, FirstCodeAndOneWindowAtATime) {
    CustomerEditDialog* d = open_add();
    // With no customers stored, numbering starts at 1.
    EXPECT_EQ(d->code->text(), q("00001"));
    // While an add window is open, the other way in must bring back that same window instead of a
    // second one.
    ui::open_add_customer_dialog(*app);  // the hotkey and the customer picker
    EXPECT_EQ(page->open_edit_dialog(), d);
    d->close();
    EXPECT_TRUE(eventually([&] { return page->open_edit_dialog() == nullptr; }));
}

TEST_F(CustomerEditTest, DeletedCustomersCodeIsNotHandedOut) {
    add_customer("00005", "舊客", "0900");
    add_order("202603010001", "00005", 300, "已取件", "", "舊客");
    // Code 00009 never had a customer row here; its only trace is in the transaction log. Code
    // 00005 is known only from an order once its customer is deleted.
    exec(
        "INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date) "
        "VALUES ('00009', '儲值', 100, 0, '2026-01-01')");
    exec("DELETE FROM customers WHERE id = '00005'");
    // Reusing such a code would attach the old orders or money movements to a new person, so both
    // traces must block it.
    for (const char* code : {"00005", "00009"}) {
        CustomerEditDialog* d = open_add();
        type(d, {code, "新客", "0911", "", ""});
        save(d);
        EXPECT_TRUE(last_toast().endsWith(q("代碼「") + q(code) + q("」已被使用,請換一個"))) << code;
        // The window is destroyed after close() returns; waiting for that lets the next round open
        // a fresh one.
        QPointer<CustomerEditDialog> gone(d);
        d->close();
        ASSERT_TRUE(eventually([&] { return gone.isNull(); })) << code;
    }
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers"), "0");
    EXPECT_EQ(cell("SELECT cust_name FROM orders WHERE cust_id = '00005'"), "舊客");
}

TEST_F(CustomerEditTest, DuplicateNameAndPhoneAsksFirst) {
    add_customer("00001", "王小明", "0912");
    CustomerEditDialog* d = open_add();
    type(d, {nullptr, "王小明", "0912", "", ""});
    // The answer has to be queued before saving, because the question comes up during the save.
    shell::seam::DialogScript::push_button(QMessageBox::No);
    save(d);
    // Answering No stores nothing and keeps the typed values, so the same window can be saved
    // again below.
    ASSERT_EQ(page->open_edit_dialog(), d);
    EXPECT_EQ(d->name->text(), q("王小明"));
    EXPECT_EQ(shown("question").back(), q("資料庫中已存在此客戶，確定要重複新增嗎？"));
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers"), "1");

    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    save(d);
    // The match on name and phone is a warning, not a ban: after Yes a second row with the same
    // pair exists.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers WHERE name = '王小明' AND phone = '0912'"), "2");
}

TEST_F(CustomerEditTest, EditKeepsOrdersAndRefusesAGoneCustomer) {
    add_customer("00001", "王小明", "0912", 0, "VIP", "2026-01-01", "", "Uself");
    add_order("202603010001", "00001", 300, "已取件");
    reload();
    select("00001");
    page->edit_dialog(customer_ops::read_customer(*db, "00001"));
    QPointer<CustomerEditDialog> d = page->open_edit_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), q("編輯顧客詳細資料"));
    // Orders refer to the customer by this code, so it cannot be changed in an edit.
    EXPECT_FALSE(d->code->isEnabled());
    EXPECT_EQ(d->line_uid->text(), q("Uself"));
    d->name->setText(q("王大明"));
    d->birthday->setText(q("1990/3/2"));
    // The LINE id check has to leave out the customer being edited, or no bound customer could be
    // saved.
    save(d);  // its own LINE id is no conflict
    EXPECT_TRUE(eventually([&] { return d.isNull(); }));
    EXPECT_EQ(last_toast(), q("更新成功"));
    // The tag was not touched in the window and must survive the update. The birthday 1990/3/2 is
    // stored with padded month and day.
    EXPECT_EQ(cell("SELECT name || '|' || birthday || '|' || tags || '|' || updated_at FROM customers"),
              "王大明|1990-03-02|VIP|2026-03-15 10:00");
    // An order keeps the name it was taken under, even after the customer is renamed.
    EXPECT_EQ(cell("SELECT cust_name FROM orders"), "王小明");
    settle();
    EXPECT_EQ(page->list->topLevelItem(0)->text(1), q("王大明"));
    EXPECT_TRUE(page->detail->findChild<QLabel*>(QStringLiteral("detail_name"))->text() == q("王大明"));

    // Deleted by another window while the edit was open: not reported as done.
    page->edit_dialog(customer_ops::read_customer(*db, "00001"));
    d = page->open_edit_dialog();
    // The row vanishes between opening and saving, so the update has nothing to change. It must be
    // reported as a failure and leave the window open.
    exec("DELETE FROM customers WHERE id = '00001'");
    save(d);
    ASSERT_TRUE(d);
    EXPECT_TRUE(last_toast().endsWith(q("更新失敗，資料未變動")));
}

TEST_F(CustomerEditTest, ADatabaseHeldByAnotherProgramKeepsTheWindowAnsweringAndTheEditFails) {
    add_customer("00001", "王小明", "0912");
    reload();
    page->edit_dialog(customer_ops::read_customer(*db, "00001"));
    QPointer<CustomerEditDialog> d = page->open_edit_dialog();
    ASSERT_TRUE(d);
    // Another program holds the write lock until the store gives up.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(config::DB_FILE().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so reads still
    // work while the store's write has to wait.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
    // The timer ticks only while the event loop runs. Five ticks at 10 ms during a blocked save
    // show that the window's thread is not the one waiting.
    beat.start(10);

    d->name->setText(q("王大明"));
    d->save();
    ASSERT_TRUE(eventually([&] { return ticks >= 5; }));
    EXPECT_TRUE(d->saving());
    // The save ends only once the store gives up on the lock, which the other connection holds
    // until the check is done.
    ASSERT_TRUE(eventually([&] { return !d || !d->saving(); }));
    ASSERT_TRUE(d);
    EXPECT_TRUE(last_toast().endsWith(q("更新失敗，資料未變動")));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(cell("SELECT name FROM customers"), "王小明");
}

// A balance other than zero blocks deletion, negative ones included, and so does an order still
// waiting for pickup. The third customer's order is already picked up and does not count.
TEST_F(CustomerEditTest, DeleteGuardsBalanceAndOpenOrders) {
    add_customer("00001", "負餘額", "1", -50);
    add_customer("00002", "待出", "2");
    add_customer("00003", "已取件", "3");
    add_order("202603010001", "00002", 100, "待出");
    add_order("202603010002", "00003", 100, "已取件");
    reload();

    struct Case {
        const char* id;
        const char* warning;
    } cases[] = {
        {"00001", "代碼 00001 的顧客儲值金餘額為 $-50 (非零)！\n請先退款或沖銷歸零。"},
        {"00002", "代碼 00002 的顧客尚有 1 筆未結/未取訂單！\n請先完成出貨。"},
    };
    for (const auto& c : cases) {
        shell::seam::DialogScript::shown().clear();
        select(c.id);
        // Queues the answer to the confirmation; the refusal comes after it as a warning of its
        // own.
        shell::seam::DialogScript::push_button(QMessageBox::Ok);
        page->delete_item();
        ASSERT_TRUE(eventually([&] { return shown("dialog:warning").size() == 1; })) << c.id;
        auto warnings = shown("dialog:warning");
        EXPECT_EQ(warnings[0], q(c.warning));
        EXPECT_TRUE(shown("toast").empty());
        EXPECT_EQ(cell("SELECT COUNT(*) FROM customers WHERE id = ?", {c.id}), "1");
    }

    // The warnings are still open and must be closed before the next deletion is tried.
    ASSERT_TRUE(close_dialogs());  // the warnings read

    // Cancel does nothing.
    select("00003");
    shell::seam::DialogScript::push_button(QMessageBox::Cancel);
    page->delete_item();
    // Without this wait the count could be read before the Cancel had been handled, and would
    // prove nothing.
    ASSERT_TRUE(dialogs_answered());
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers WHERE id = '00003'"), "1");

    ASSERT_EQ(page->current_cid, "00003");
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    page->delete_item();
    ASSERT_TRUE(eventually([&] { return last_toast() == q("已安全刪除 1 位顧客"); }));
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers WHERE id = '00003'"), "0");
    // Deleting removes the customer but not the order history, which is also what keeps the code
    // from being given out again.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM orders WHERE cust_id = '00003'"), "1");
    EXPECT_TRUE(page->current_cid.empty());
    // The deleted customer was the selected one, so the panel must fall back to its prompt.
    EXPECT_NE(page->detail->findChild<QLabel*>(QStringLiteral("detail_prompt")), nullptr);
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"00002", "00001"}));
}

}  // namespace
}  // namespace tw::test
