// The expense tab: list and pages, the add dialog, the delete, and the
// monthly rules with their dialog.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include "store/clock.h"
#include "support/qt/artefact.h"
#include "ui/backoffice/backoffice_fixture.h"
#include "ui/backoffice/category_manager_popup.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/backoffice/expense_tab.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/recurring_dialog.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Builds on the shared back-office fixture, which supplies the page, the database and the dialog
// helpers. Tests either write expenses straight to the table and reload, or go through the dialogs
// and check what reached the table.
class ExpenseTabTest : public BackofficeTest {
protected:
    // The base has to run first, since it provides the page from which the tab is taken.
    void SetUp() override {
        BackofficeTest::SetUp();
        tab = page->expense_tab;
        ASSERT_NE(tab, nullptr);
    }
    // Inserts past the dialog and its checks, which allows negative amounts and any date. The grid
    // does not follow until load_expenses() is called.
    void add_row(const std::string& date, int64_t amount, const std::string& cat = "雜支") {
        exec(
            "INSERT INTO expenses (date, category, amount, note, staff, timestamp) VALUES (?, ?, ?, '', 'x', "
            "'')",
            {date, cat, amount});
    }
    // Opens the add dialog and looks it up among the open popups. Fetch it anew after each
    // opening; the pointer from an earlier one must not be reused.
    ui::ExpenseDialog* open_dialog() {
        tab->add_expense_dialog();
        return open_popup<ui::ExpenseDialog>("ExpenseDialog");
    }
    ui::ExpenseTab* tab = nullptr;
};

// Fills the list just past one page and checks order, range and page size together.
TEST_F(ExpenseTabTest, ListPagesNewestRecordedFirstWithinTheRange) {
    auto* pager = page->pagers["expense"];
    EXPECT_EQ(pager->label->text(), q("第 1 / 1 頁  (每頁 50 筆 / 共 0 筆)"));
    EXPECT_FALSE(pager->prev->isEnabled());
    EXPECT_FALSE(pager->next->isEnabled());

    add_row("2026-03-01", 1);  // the oldest recorded
    // Odd values of i from 0 to 48 give 24 rows dated 15 March; the even ones give 25 rows dated 1
    // February.
    for (int i = 0; i < 49; ++i) add_row(i % 2 ? "2026-03-15" : "2026-02-01", 1234);
    add_row("2026-03-14", -50);
    // Before 2026-01-01, where the default range starts, so it is not counted: 1 + 49 + 1 = 51.
    add_row("2025-03-15", 7);  // dated last year
    page->load_expenses();
    EXPECT_EQ(pager->label->text(), q("第 1 / 2 頁  (每頁 50 筆 / 共 51 筆)"));
    // The row recorded last comes first although others carry a later date. The minus sign stands
    // before the currency sign.
    EXPECT_EQ(cell(tab->model, 0, 3), q("-$50"));
    EXPECT_EQ(cell(tab->model, 1, 3), q("$1,234"));
    page->resize(1280, 760);
    save_artefact(page, QStringLiteral("expense_tab"));
    page->change_page("expense", 1);
    // 51 rows less the 50 on page 1 leave one, the row recorded first.
    ASSERT_EQ(tab->model->rowCount(), 1);
    EXPECT_EQ(cell(tab->model, 0, 1), q("2026-03-01"));

    page->date_bar->quick_buttons[q("今日")]->click();
    EXPECT_EQ(pager->page, 1);
    // Exactly the 24 rows from the odd values of i; the shorter list also starts again at page 1.
    EXPECT_EQ(column(tab->model, 1), QStringList(24, q("2026-03-15")));
}

// Makes one field wrong at a time so that each toast has a single cause, then lets the store
// refuse, and at last saves.
TEST_F(ExpenseTabTest, AddDialogChecksItsFieldsAndStaysOpenOnRefusal) {
    // With no staff at all the dialog has to offer its fallback entry, the only one in the box.
    exec("DELETE FROM staff");
    auto* dlg = open_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), q("日常支出登錄"));
    EXPECT_EQ(dlg->date->text(), q("2026-03-15"));
    EXPECT_EQ(dlg->staff->count(), 1);
    EXPECT_EQ(dlg->staff->currentText(), q("系統/管理員"));
    // The popup's body can appear after the popup itself, so the picture waits for both.
    ASSERT_TRUE(eventually([&] { return dlg->isVisible() && dlg->body_frame()->isVisible(); }));
    save_artefact(dlg, QStringLiteral("expense_dialog"));

    // This dialog refuses a thousands separator, unlike the monthly rules dialog, which takes
    // "1,500".
    const std::pair<const char*, const char*> refused[] = {{"1,000", "金額必須為數字"},
                                                           {"12.5", "金額必須為數字"},
                                                           {"$50", "金額必須為數字"},
                                                           {"", "金額必須為數字"}};
    for (const auto& [amount, toast] : refused) {
        dlg->amount->setText(q(amount));
        dlg->save();
        EXPECT_EQ(last_toast(), q(toast)) << amount;
    }
    // A good amount, so that the date is the only thing left to refuse.
    dlg->amount->setText(q("300"));
    dlg->date->setText(q("abc"));
    dlg->save();
    EXPECT_EQ(last_toast(), q("日期格式錯誤,請輸入如 2024-05-03 的日期"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 0);

    db->enter_maintenance("系統更新中");
    // Both fields are valid now, so the refusal can only come from the store.
    dlg->date->setText(q("2026/3/5"));
    dlg->save();
    EXPECT_EQ(last_toast(), q("寫入失敗,資料未變動"));
    // After a failed write the dialog stays open with the amount kept, so the user can try again.
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->amount->text(), q("300"));
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 0);

    dlg->category->setCurrentText(q("水電瓦斯"));
    // Full-width digits are accepted and stored as 120.
    dlg->amount->setText(q("１２０"));
    dlg->save();
    EXPECT_EQ(last_toast(), q("支出紀錄已建立"));
    EXPECT_TRUE(eventually([&] { return open_popup<ui::ExpenseDialog>("ExpenseDialog") == nullptr; }));
    const Row r = db->fetch_or_empty("SELECT date, category, amount, staff FROM expenses")[0];
    // The "2026/3/5" typed before the failed save was still in the field; it is stored padded and
    // with dashes.
    EXPECT_EQ(r[0].as_text(), "2026-03-05");
    EXPECT_EQ(r[1].as_text(), "水電瓦斯");
    EXPECT_EQ(r[2].as_int(), 120);
    EXPECT_EQ(r[3].as_text(), "系統/管理員");
    EXPECT_EQ(tab->model->rowCount(), 1);  // the list reloaded
}

// The category on opening follows the last expense recorded, as long as that category still
// exists.
TEST_F(ExpenseTabTest, DialogOpensOnTheLastCategoryUntilItIsDeleted) {
    exec("INSERT INTO staff (id, name, status) VALUES ('s1', '阿美', '在職'), ('s2', '小王', '離職')");
    add_row("2026-03-15", 5, "包材");
    auto* dlg = open_dialog();
    EXPECT_EQ(dlg->category->currentText(), q("包材"));
    // Of the two people only the one still employed is offered, and the fallback entry is gone.
    EXPECT_EQ(dlg->staff->count(), 1);
    EXPECT_EQ(dlg->staff->currentText(), q("阿美"));
    // Closed so that the next lookup finds the newly opened dialog.
    dlg->close();

    ASSERT_TRUE(backoffice::delete_category(*db, "包材").ok);
    dlg = open_dialog();
    // The remembered category is no longer in the list, so the box falls back to its first entry.
    EXPECT_EQ(dlg->category->currentIndex(), 0);
    EXPECT_EQ(dlg->category->currentText(), to_q(backoffice::list_categories(*db).front()));
}

// Covers no selection, several selected rows and a store that refuses after the user has agreed.
TEST_F(ExpenseTabTest, DeleteAsksFirstAndTakesTheFirstSelectedRow) {
    tab->delete_expense();
    auto info = shown("info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].text, q("請先從列表中選擇要刪除的支出紀錄"));

    add_row("2026-03-15", 1234, "包材");
    add_row("2026-03-15", 20, "雜支");
    page->load_expenses();
    // Selects both rows. The later one, $20, stands first in the grid, so it alone is named in the
    // question and deleted.
    tab->grid->selectAll();
    DialogScript::push_button(QMessageBox::Ok);
    tab->delete_expense();
    // The delete follows the answer to the confirmation and not the call itself, so its effects
    // are waited for.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM expenses") == 1; }));
    auto confirm = shown("dialog:confirm");
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0].text, q("確定要刪除這筆金額為 $20 的【雜支】支出紀錄嗎？\n此操作無法復原。"));
    EXPECT_TRUE(eventually([&] { return last_toast() == q("已刪除該筆支出"); }));
    EXPECT_EQ(tab->model->rowCount(), 1);

    db->enter_maintenance("系統更新中");
    tab->grid->selectRow(0);
    // The question comes even in maintenance; the write fails only after it is answered.
    DialogScript::push_button(QMessageBox::Ok);
    tab->delete_expense();
    EXPECT_TRUE(eventually([&] { return last_toast() == q("寫入失敗,資料未變動"); }));
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 1);
}

// Adds a monthly rule, lets the list book it, then deletes the rule and expects the booked expense
// to remain.
TEST_F(ExpenseTabTest, RulesDialogAddsStopsAndTheListBooksThem) {
    // On 10 March the 5th has already passed, so a rule for day 5 is due at the next load.
    Clock::set_fixed(local_time_point(2026, 3, 10, 9));
    tab->recurring_expense_dialog();
    auto* dlg = open_popup<ui::RecurringExpenseDialog>("RecurringExpenseDialog");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->day->text(), q("5"));

    dlg->amount->setText(q("0"));
    dlg->add_rule();
    EXPECT_EQ(last_toast(), q("金額需大於 0"));
    // The separator is fine here. With the amount valid, day 29 is what gets refused.
    dlg->amount->setText(q("1,500"));
    dlg->day->setText(q("29"));
    dlg->add_rule();
    // Every month has a 28th, so a rule within 1 to 28 falls due in each month.
    EXPECT_EQ(last_toast(), q("日期請填 1~28(避開月底)"));
    dlg->day->setText(q("5"));
    dlg->category->setCurrentText(q("店面租金"));
    dlg->note->setText(q("房租"));
    dlg->add_rule();
    EXPECT_EQ(last_toast(), q("已新增固定支出"));
    // After a success the amount is emptied while the day is kept.
    EXPECT_TRUE(dlg->amount->text().isEmpty());
    EXPECT_EQ(dlg->day->text(), q("5"));
    ASSERT_EQ(dlg->model->rowCount(), 1);
    EXPECT_EQ(column(dlg->model, 1), QStringList{q("$1,500")});
    EXPECT_EQ(column(dlg->model, 2), QStringList{q("5 號")});
    ASSERT_TRUE(eventually([&] { return dlg->isVisible() && dlg->body_frame()->isVisible(); }));
    save_artefact(dlg, QStringLiteral("recurring_dialog"));

    // The next load books the 5th; another books nothing.
    page->load_expenses();
    // The second load must see that March is already booked; without that check each reload would
    // add another rent.
    page->load_expenses();
    ASSERT_EQ(tab->model->rowCount(), 1);
    EXPECT_EQ(cell(tab->model, 0, 1), q("2026-03-05"));
    EXPECT_EQ(cell(tab->model, 0, 4), q("房租 [固定支出]"));
    EXPECT_EQ(cell(tab->model, 0, 5), q("系統自動"));

    dlg->delete_selected();
    EXPECT_EQ(last_toast(), q("請先選一筆"));
    dlg->grid->selectRow(0);
    // Goes through at once, with no confirmation to answer.
    dlg->delete_selected();
    EXPECT_EQ(last_toast(), q("已刪除"));
    EXPECT_EQ(dlg->model->rowCount(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 1);  // what it booked stays
}

}  // namespace
}  // namespace tw::test
