// The back-office page frame, its date-range bar and pagers, the styled
// export's outcomes and the category manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <filesystem>

#include "platform/core/error_log.h"
#include "sheet/writer.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/backoffice.h"
#include "store/config.h"
#include "store/database.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/backoffice/accounting_page.h"
#include "ui/backoffice/category_manager_popup.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/backoffice/list_pager.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// Fixture for a started app whose only page is the accounting page, in a temporary home. Dialogs
// and toasts are scripted: a test queues its answers first, acts, then reads what DialogScript
// recorded. That record is static, so it is cleared before and after each test.
class AccountingPageTest : public TempHomeTest {
protected:
    // The home comes first because the error log is opened in its base directory, and scripting is
    // switched on before the app starts so that start-up runs under it too. A failed ASSERT here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        DialogScript::clear();
        DialogScript::set_scripted(true);
        app = start_test_app(one_page_setup<ui::AccountingPage>("AccountingPage"));
        ASSERT_TRUE(app->started());
        // The cast gives null both when the page was not built and when it is of another class;
        // the ASSERT below stops the test in either case.
        page = dynamic_cast<ui::AccountingPage*>(app->pages.built("AccountingPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    // Dialogs are closed while the app still exists, then the app goes, and the temporary home is
    // torn down last. After a failed SetUp the app pointer may be null, which reset() accepts.
    void TearDown() override {
        close_dialogs();
        app.reset();
        DialogScript::clear();
        DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    // Copies the recorded entries of one kind, oldest first. Entries stay recorded until a test
    // clears them, so a size of 1 means once since the last clear, not once in the latest step.
    std::vector<shell::seam::Shown> shown(const char* kind) {
        std::vector<shell::seam::Shown> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == to_q(kind)) out.push_back(s);
        return out;
    }
    // Gives the newest toast, or an empty string when there was none. Reading does not consume it,
    // so the same text is returned until another toast is recorded.
    QString last_toast() {
        auto t = shown("toast");
        return t.empty() ? QString() : t.back().text;
    }
    // Builds an export with the given number of identical rows. Headings, widths and styles hold
    // one entry for each of the three columns, so a change to the columns has to touch all of them
    // and the row cells. The description is a text beginning with "=".
    ui::AccountingPage::ExportJob job(int rows) {
        ui::AccountingPage::ExportJob j;
        j.title = "《 日常支出流水帳 》";
        j.sheet_name = "日常支出流水帳";
        j.file_prefix = "日常支出流水帳";
        j.empty_toast = "目前尚無任何支出資料可供匯出";
        j.headings = {"日期", "說明", "金額"};
        j.widths = {14, 30, 12};
        j.styles = {sheet::ColumnStyle::centred, sheet::ColumnStyle::left, sheet::ColumnStyle::money};
        for (int i = 0; i < rows; ++i)
            j.rows.push_back({std::string("2026-03-15"), std::string("=1+1"), int64_t{100}});
        return j;
    }
    // Waits for the export button to be enabled again, which the tests take as the end of a
    // background export. Call it after start_background_export and before looking at the file or
    // the closing message.
    bool export_settled() {
        return eventually([&] { return page->btn_export->isEnabled(); });
    }

    std::unique_ptr<shell::LaundryApp> app;
    // Borrowed from the app, like db below; both are dead once app is reset.
    ui::AccountingPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

// Walks one page through its tabs, typed and quick date ranges and the pager limits. The steps
// share the same bar and pagers, so each starts from the state the one before left.
TEST_F(AccountingPageTest, TabsDateBarAndPagers) {
    EXPECT_EQ(page->current_view, "expense");
    EXPECT_EQ(page->header_title->text(), to_q("日常支出流水帳"));
    // isHidden() reads the widget's own flag. isVisible() would also depend on whether the parents
    // are on screen.
    EXPECT_FALSE(page->date_bar->isHidden());
    auto* bar = page->date_bar;
    EXPECT_EQ(bar->start_entry->text(), to_q("2026-01-01"));  // the test clock: 2026-03-15
    EXPECT_EQ(bar->end_entry->text(), to_q("2026-03-15"));
    EXPECT_EQ(bar->active_date_btn, to_q("今年"));

    page->switch_tab("inventory");
    EXPECT_EQ(page->header_title->text(), to_q("備品庫存管理"));
    EXPECT_TRUE(page->date_bar->isHidden());
    EXPECT_FALSE(page->tab_frames["inventory"]->isHidden());
    EXPECT_TRUE(page->tab_frames["expense"]->isHidden());
    // The store's seeded supplies.
    EXPECT_EQ(page->pagers["inventory"]->label->text(),
              QStringLiteral("第 1 / 1 頁  (每頁 30 筆 / 共 %1 筆)")
                  .arg(db->fetch_or_empty("SELECT COUNT(*) FROM inventory_items")[0][0].as_int()));
    page->switch_tab("suppliers");
    // An empty list still counts as one page, so the label reads 1 / 1 and not 1 / 0. This list
    // has 10 rows a page where the inventory has 30.
    EXPECT_EQ(page->pagers["suppliers"]->label->text(), to_q("第 1 / 1 頁  (每頁 10 筆 / 共 0 筆)"));
    page->switch_tab("expense");

    // Typed dates out of order and the query button: both entries put right,
    // no quick button lit.
    bar->start_entry->setText(to_q("2024/1/5"));
    bar->end_entry->setText(to_q("2023-12-31"));
    // "2024/1/5" is read and rewritten as 2024-01-05. That is later than 2023-12-31, so the two
    // change places.
    bar->query_btn->click();
    EXPECT_EQ(bar->start_entry->text(), to_q("2023-12-31"));
    EXPECT_EQ(bar->end_entry->text(), to_q("2024-01-05"));
    EXPECT_TRUE(bar->active_date_btn.isEmpty());
    EXPECT_EQ(page->get_date_range(), std::make_pair(std::string("2023-12-31"), std::string("2024-01-05")));

    bar->end_entry->setText(to_q("abc"));
    page->on_show();
    // An end date that cannot be read is replaced with the clock's today when the page is shown.
    EXPECT_EQ(bar->end_entry->text(), to_q("2026-03-15"));

    // A quick range also sends the other lists back to page 1.
    auto* inv = page->pagers["inventory"];
    // 95 rows at 30 a page make 30 + 30 + 30 + 5, so page 3, set below, really exists.
    inv->apply(95);  // four pages
    page->change_page("inventory", -1);
    EXPECT_EQ(inv->page, 1);  // page 1: nothing before it
    // Set directly, without a load, so that only the quick button can bring it back to 1.
    inv->page = 3;
    bar->quick_buttons[to_q("本週")]->click();
    EXPECT_EQ(inv->page, 1);
    EXPECT_EQ(bar->active_date_btn, to_q("本週"));
    EXPECT_EQ(bar->start_entry->text(), to_q("2026-03-09"));  // the Monday before the test's Sunday

    // A list that shrank shows its last page.
    inv->page = 4;
    // 31 rows at 30 a page need two pages, so page 4 is pulled back to 2 and the offset is (2 - 1)
    // * 30 = 30.
    EXPECT_EQ(inv->apply(31).offset, 30);
    EXPECT_EQ(inv->page, 2);
    EXPECT_EQ(inv->label->text(), to_q("第 2 / 2 頁  (每頁 30 筆 / 共 31 筆)"));
    EXPECT_FALSE(inv->next->isEnabled());
    EXPECT_TRUE(inv->prev->isEnabled());
}

// Asks for the help twice and expects the same window object both times.
TEST_F(AccountingPageTest, HelpWindowIsBroughtForwardNotOpenedTwice) {
    page->show_help_dialog();
    QWidget* first = page->help_window();
    ASSERT_NE(first, nullptr);
    page->show_help_dialog();
    EXPECT_EQ(page->help_window(), first);
    EXPECT_EQ(first->windowTitle(), to_q("會計與進銷存系統說明"));
    // The equal pointers alone would not rule out a second window left in the object tree; the
    // count by object name does.
    EXPECT_EQ(app->findChildren<QWidget*>(QStringLiteral("accounting_help")).size(), 1);
}

// Takes the export through no rows, cancel, success, a locked file and a failed write. Each run
// has to leave the button enabled with its usual label, since the next one depends on it.
TEST_F(AccountingPageTest, ExportOutcomesAndTheButtonsRestore) {
    // The button exports the tab shown: an empty expense range says so.
    page->btn_export->click();
    EXPECT_EQ(last_toast(), to_q("目前尚無任何支出資料可供匯出"));
    // The lack of rows is noticed before a path is asked for.
    EXPECT_TRUE(shown("file").empty());
    page->switch_tab("suppliers");
    page->btn_export->click();
    EXPECT_EQ(last_toast(), to_q("目前尚無任何廠商資料可供匯出"));
    page->switch_tab("expense");

    // No rows: the caller's toast, no dialog.
    page->start_background_export(job(0));
    EXPECT_EQ(last_toast(), to_q("目前尚無任何支出資料可供匯出"));
    EXPECT_TRUE(shown("file").empty());

    // Cancelled save dialog: nothing shown, the button stays usable.
    DialogScript::shown().clear();
    // No file name was queued, which the scripted save dialog treats as a cancel.
    page->start_background_export(job(2));
    EXPECT_EQ(DialogScript::shown().size(), 1u);  // the file dialog only
    // Checked without waiting: a cancel ends within the call, before any background work.
    EXPECT_TRUE(page->btn_export->isEnabled());

    // Written: ".xlsx" added, the toast names the file.
    DialogScript::push_file(QString::fromStdString((root() / "支出").string()));
    // The queued path has no extension, so "支出" has to come out as "支出.xlsx" both on disk and in
    // the toast.
    page->start_background_export(job(2));
    ASSERT_TRUE(export_settled());
    // Toasts are recorded without their leading icon.
    EXPECT_EQ(last_toast(), to_q("報表匯出成功\n已儲存至：支出.xlsx"));
    EXPECT_TRUE(fs::exists(root() / "支出.xlsx"));
    EXPECT_EQ(page->btn_export->text(), to_q(" 匯出報表 (Excel)"));

    // Open in another program: refused, the old file kept.
    const fs::path target = root() / "支出.xlsx";
    const auto size_before = fs::file_size(target);
    // The lock file beside the target stands for another program holding it open.
    write_file(sheet::lock_file_for(target), "someone");
    DialogScript::push_file(QString::fromStdString(target.string()));
    // Three rows instead of two, so that overwriting the file would be likely to change its size.
    page->start_background_export(job(3));
    ASSERT_TRUE(export_settled());
    auto warn = shown("dialog:warning");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].title, to_q("寫入被拒絕"));
    EXPECT_EQ(fs::file_size(target), size_before);
    EXPECT_EQ(page->btn_export->text(), to_q(" 匯出報表 (Excel)"));
    // The warning is still open and has to go before the next export.
    ASSERT_TRUE(close_dialogs());

    // Any other failure.
    DialogScript::push_file(QString::fromStdString((root() / "gone" / "x.xlsx").string()));
    // The folder "gone" was never created, so the write fails without any lock file and takes the
    // general error path.
    page->start_background_export(job(1));
    ASSERT_TRUE(export_settled());
    auto err = shown("dialog:error");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].title, to_q("錯誤"));
    // Only the prefix is compared, as the rest carries the reason for the failure.
    EXPECT_TRUE(err[0].text.startsWith(to_q("匯出失敗: "))) << err[0].text.toStdString();
}

// Drives the category window directly. The callback counter shows which operations count as a
// change: it has to move on success and stand still on a refusal.
TEST_F(AccountingPageTest, CategoryManagerAddsDeletesAndSaysWhenAWriteFails) {
    int called = 0;
    auto* pop = ui::manage_categories_dialog(page, *db, [&] { ++called; });
    // Reads the names from the list on each call, so it shows the window's present state and not
    // the database's.
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < pop->list->rowCount(); ++r) out << pop->list->item(r, 0)->text();
        return out;
    };
    const QStringList before = names();
    EXPECT_TRUE(before.contains(to_q("包材")));
    EXPECT_TRUE(std::is_sorted(before.begin(), before.end(),
                               [](const QString& a, const QString& b) { return from_q(a) < from_q(b); }));

    // The padding is trimmed and the name exists already. That still counts as success: the toast
    // and the callback come, but the list gains no second entry.
    pop->entry->setText(to_q("  包材 "));
    pop->add_category();
    EXPECT_EQ(last_toast(), to_q("已新增類別: 包材"));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(pop->entry->text().isEmpty());

    // A reserved name: its toast, no confirmation.
    pop->list->selectRow(static_cast<int>(before.indexOf(to_q("庫存盤盈"))));
    // The row number comes from the earlier snapshot, which still fits because the list has not
    // changed.
    pop->delete_selected();
    EXPECT_EQ(last_toast(), to_q("此為系統財務拋轉專用類別，無法刪除。"));
    EXPECT_TRUE(shown("dialog:confirm").empty());

    // Maintenance: the failure toast, no success toast, the list unchanged.
    db->enter_maintenance("系統更新中");
    pop->entry->setText(to_q("新類別"));
    pop->add_category();
    EXPECT_EQ(last_toast(), to_q("寫入失敗,資料未變動"));  // recorded without its icon
    EXPECT_EQ(names(), before);
    EXPECT_EQ(called, 1);
    // Without this the delete below would be refused as well.
    db->leave_maintenance();

    // A plain delete after its confirmation.
    pop->list->selectRow(static_cast<int>(before.indexOf(to_q("文具"))));
    // Queued before the delete, because the confirmation takes its answer from the script.
    DialogScript::push_button(QMessageBox::Ok);
    pop->delete_selected();
    // The row goes only after the confirmation has been answered, hence the wait.
    ASSERT_TRUE(eventually([&] { return !names().contains(to_q("文具")); }));
    EXPECT_EQ(last_toast(), to_q("已刪除類別: 文具"));
    // One add and one delete; the refused delete and the failed write added nothing.
    EXPECT_EQ(called, 2);
    auto confirm = shown("dialog:confirm");
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0].title, to_q("確認刪除"));
    pop->close();
}

}  // namespace
}  // namespace tw::test
