// The price list import from the service page: the file read on the page's
// worker, the mapping wizard and its refusals, the confirmation and the grid
// that gains the new method's column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>

#include "app/app_setup.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/catalogue.h"
#include "support/qt/dialog_waits.h"
#include "support/temp_home.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_page.h"
#include "ui/services/service_price_import.h"

using namespace tw;
using namespace tw::ui;
using namespace std::chrono_literals;
using tw::shell::seam::DialogScript;
using tw::test::eventually;

namespace {

// Runs the real shell on a throwaway home and database, with one category and one service as the
// known starting state. Dialogs are answered and recorded by DialogScript, so a test queues its
// answers, drives the page, and reads back what was shown through last().
class PriceImportPageTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        DialogScript::clear();
        DialogScript::set_scripted(true);
        shell::LaundryApp::Options opts{
            false, [this] { return std::make_unique<DatabaseManager>(home() / "laundry.db", false); }};
        app_ = std::make_unique<shell::LaundryApp>(make_shell_setup(), opts);
        ASSERT_TRUE(app_->started());
        // Emptying both tables first keeps the tests' counts exact, such as the single service
        // expected after a stopped import.
        db().execute_sql("DELETE FROM services");
        db().execute_sql("DELETE FROM categories");
        db().execute_sql("INSERT INTO categories (name, rank) VALUES ('上衣', 0)");
        db().execute_sql(
            "INSERT INTO services (name, item_id, category, rank, price_wash, price_none) VALUES "
            "('襯衫', 'S0001', '上衣', 0, 80, 5)");
        app_->show();
        app_->show_frame("ServicePage");
        // A first open builds the page over a few turns, then raises it.
        app_->timers().advance(std::chrono::milliseconds(100));
        page().on_show();
    }
    // Dialogs close while the app still exists, and the app goes before the base class ends the
    // temporary home that holds its database file.
    void TearDown() override {
        test::close_dialogs();
        app_.reset();
        DialogScript::clear();
        DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    DatabaseManager& db() { return *app_->db; }
    ServicePage& page() { return *dynamic_cast<ServicePage*>(app_->pages.at("ServicePage")); }
    // Later entries overwrite earlier ones, so this gives the newest dialog or toast of the kind
    // as "title|text", or an empty string if none was shown. An older toast keeps matching until a
    // new one comes, so each step has to expect a different text.
    QString last(const char* kind) {
        QString out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == to_q(kind)) out = s.title + to_q("|") + s.text;
        return out;
    }
    ServicePriceImportWizard* open(const std::string& csv) {
        write_file(root() / "list.csv", csv);
        // The file choice has to be queued before the import starts, because the scripted dialog
        // takes its answer from there.
        DialogScript::push_file(QString::fromStdString((root() / "list.csv").string()));
        page().import_price_list();
        // The file is read on a worker, so the wizard appears some time after the call returns.
        // Null comes back if it never does, and callers assert on that.
        if (!eventually([&] { return page().import_window() != nullptr; })) return nullptr;
        return dynamic_cast<ServicePriceImportWizard*>(page().import_window());
    }
    std::unique_ptr<shell::LaundryApp> app_;
};

TEST_F(PriceImportPageTest, WizardGuessesRefusesClashingMethodsAndImports) {
    // The header is the second line here, below a title. S0001 matches the seeded shirt, while 窗簾
    // has no code and names a category that does not exist yet.
    auto* w = open(
        "價目表\n代碼,服務項目名稱,分類,水洗,乾洗,熨燙,無,蒸洗,Wash\n"
        "S0001,襯衫,,90,,,5,50,1\n,窗簾,家飾,500,,,,400,2\n");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->field_boxes[0]->currentText(), to_q("服務項目名稱"));
    EXPECT_EQ(w->field_boxes[1]->currentText(), to_q("代碼"));
    EXPECT_EQ(w->field_boxes[2]->currentText(), to_q("分類"));
    // Of the nine columns three fill the fields and four match existing methods, which leaves 蒸洗
    // and Wash. The assertion also guards the indexing below.
    ASSERT_EQ(w->leftovers.size(), 2u);
    EXPECT_EQ(w->leftovers[0].tick->text(), to_q("「蒸洗」→ 命名"));
    EXPECT_EQ(w->leftovers[1].name->text(), to_q("Wash"));
    EXPECT_EQ(w->preview->rowCount(), 2);
    EXPECT_EQ(w->preview->item(0, 3)->text(), to_q("水洗:90  乾洗:  熨燙:  無:5"));

    // "Wash" would write into the 水洗 prices: refused before anything is written.
    w->leftovers[1].tick->setChecked(true);
    EXPECT_TRUE(w->preview->item(0, 3)->text().endsWith(to_q("Wash:1")));
    w->next();
    EXPECT_TRUE(last("toast").endsWith(to_q("「Wash」這個名稱會和現有價格欄位衝突,請換一個名稱")));
    // A refusal must leave the wizard open, as the following steps go on using the same pointer.
    ASSERT_TRUE(page().import_window());
    // One new name on two columns.
    w->leftovers[0].tick->setChecked(true);
    w->leftovers[1].name->setText(to_q("蒸洗"));
    w->next();
    EXPECT_TRUE(last("toast").endsWith(to_q("處理方式「蒸洗」重複,請只勾選一欄")));
    // An existing method's name, and one column serving two targets.
    w->leftovers[1].name->setText(to_q("乾洗"));
    w->next();
    EXPECT_TRUE(last("toast").endsWith(to_q("處理方式「乾洗」已存在,請直接用上方對應")));
    // Unticking the leftover removes the name clash, so the next refusal can come from the doubled
    // source column alone.
    w->leftovers[1].tick->setChecked(false);
    w->price_boxes[1].second->setCurrentIndex(4);  // 乾洗 onto 水洗's column
    w->next();
    EXPECT_TRUE(last("toast").endsWith(to_q("同一個來源欄不能對應到兩個處理方式")));
    // Entry 4 was the file's fourth column, so entry 0 stands ahead of the columns. 乾洗 is blank in
    // both rows, so no price is lost by this.
    w->price_boxes[1].second->setCurrentIndex(0);
    // After four refusals the seeded 80 still stands, not the file's 90.
    EXPECT_EQ(db().fetch_or_empty("SELECT price_wash FROM services WHERE name = '襯衫'")[0][0].as_int(), 80);

    DialogScript::push_button(QMessageBox::Ok);
    w->next();
    ASSERT_TRUE(eventually([&] { return last("toast").contains(to_q("匯入完成")); }));
    // The shirt is the one update, 窗簾 the one addition, 家飾 the one new category and 蒸洗 the one new
    // method. Wash is unticked and not counted.
    EXPECT_EQ(last("dialog:confirm"),
              to_q("確認匯入|即將新增 1 筆、更新 1 筆、自動建立分類 1 個、新增處理方式 1 個(蒸洗)\n\n"
                   "匯入會直接覆蓋這些項目的價格，確定執行?"));
    EXPECT_TRUE(last("toast").endsWith(
        to_q("匯入完成:新增 1 筆、更新 1 筆、自動建立分類 1 個、新增處理方式 1 個(蒸洗)")));
    app_->timers().advance(100ms);
    ASSERT_TRUE(eventually([&] { return page().grid()->col_headers().contains(to_q("蒸洗")); }));
    const QStringList h = page().grid()->col_headers();
    EXPECT_EQ(h.indexOf(to_q("蒸洗")) + 1, h.indexOf(to_q("無")));
    EXPECT_EQ(db().fetch_or_empty("SELECT \"price_蒸洗\" FROM services WHERE name = '窗簾'")[0][0].as_int(),
              400);
}

TEST_F(PriceImportPageTest, FaultyRowsStopTheImportListingEight) {
    std::string csv = "服務項目名稱,水洗\n";
    // The first 外套 is accepted and records 2 to 10 repeat it, which makes nine faults. Eight are
    // listed, records 2 to 9, and the tenth record is reduced to the closing "…".
    for (int i = 0; i < 10; ++i) csv += "外套,1\n";
    auto* w = open(csv);
    ASSERT_NE(w, nullptr);
    w->next();
    ASSERT_TRUE(eventually([&] { return !last("dialog:warning").isEmpty(); }));
    const QString text = last("dialog:warning");
    EXPECT_TRUE(text.startsWith(to_q("匯入中止|發現以下問題，未做任何變更:\n\n第 2 筆:名稱重複「外套」\n")));
    EXPECT_TRUE(text.endsWith(to_q("第 9 筆:名稱重複「外套」\n…")));
    EXPECT_EQ(db().fetch_or_empty("SELECT COUNT(*) FROM services")[0][0].as_int(), 1);
}

TEST_F(PriceImportPageTest, UnreadableAndEmptyFilesStopBeforeTheWizard) {
    // The second line has a separator but no values, so it does not count as a data row.
    write_file(root() / "blank.csv", "服務項目名稱,水洗\n,\n");
    DialogScript::push_file(QString::fromStdString((root() / "blank.csv").string()));
    page().import_price_list();
    ASSERT_TRUE(eventually([&] { return last("toast").endsWith(to_q("表頭底下沒有資料列")); }));
    EXPECT_FALSE(page().import_window());
    DialogScript::push_file(QString::fromStdString((root() / "missing.xlsx").string()));
    page().import_price_list();
    ASSERT_TRUE(eventually([&] { return last("toast").contains(to_q("無法讀取檔案: ")); }));
}

}  // namespace
