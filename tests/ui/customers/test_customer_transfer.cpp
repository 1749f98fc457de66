// The customer page's export and transfer import, as staff use them.
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <filesystem>

#include "support/qt/column_fit.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/eventually.h"
#include "ui/customer_page_fixture.h"
#include "ui/customers/import_wizard.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// Files are chosen through scripted dialogs: a test queues a path, presses the page's button and
// reads back what was shown. The import goes on after the press, so tests wait for its outcome.
class CustomerTransferPageTest : public CustomerPageTest {
protected:
    void SetUp() override {
        CustomerPageTest::SetUp();
        DialogScript::set_scripted(true);
    }
    void TearDown() override {
        // Open dialogs are closed while the page still exists, because the base TearDown destroys
        // the application.
        close_dialogs();
        DialogScript::set_scripted(false);
        CustomerPageTest::TearDown();
    }
    // Writes the bytes as given into the test's own directory, which lets a test supply broken
    // files too.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = root() / name;
        write_file(p, bytes);
        return p;
    }
    void click(const char* name) {
        auto* b = page->findChild<QPushButton*>(QString::fromUtf8(name));
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // Found as a child of the page, and null when no wizard is open.
    ui::CustomerImportWizard* wizard() { return page->findChild<ui::CustomerImportWizard*>(); }
    // The path is queued before the press, and the wizard appears some turns later. ASSERT cannot
    // be used in a function that returns a value, so callers check for null themselves.
    ui::CustomerImportWizard* open_wizard(const fs::path& p) {
        DialogScript::push_file(QString::fromStdString(p.string()));
        click("btn_import");
        EXPECT_TRUE(eventually([&] { return wizard() != nullptr; }));
        return wizard();
    }
    std::vector<std::pair<QString, QString>> errors() {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == q("error")) out.emplace_back(s.title, s.text);
        return out;
    }
    // Empty until the result has been shown, which lets tests poll it. With several imports in one
    // test it would still give the first result.
    QString result_dialog() {
        for (const auto& s : DialogScript::shown())
            if (s.title == q("匯入結果")) return s.text;
        return {};
    }
};

TEST_F(CustomerTransferPageTest, WizardGuessesRefusesBadMappingsAndImports) {
    add_customer("00001", "王小明", "0912-345-678");
    // A title and a blank line stand above the headings, so the wizard has to find the heading row
    // itself. The first phone number lacks its leading zero.
    const fs::path csv = file("list.csv",
                              "舊系統匯出\n\n客戶名稱,行動電話,LINE_UID,Memo,住址\n"
                              "王小明,912345678,Unew,老客人,\n陳大文,0922-333-444,,,\n林,0933,,,\n"
                              "周,0944,,,\n吳,0955,,,\n鄭,0966,,,\n");
    auto* w = open_wizard(csv);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->choice_box("name")->currentText(), q("客戶名稱"));
    EXPECT_EQ(w->choice_box("phone")->currentText(), q("行動電話"));
    EXPECT_EQ(w->choice_box("line_uid")->currentText(), q("LINE_UID"));
    EXPECT_EQ(w->choice_box("note")->currentText(), q("Memo"));
    EXPECT_EQ(w->choice_box("address")->currentText(), q("住址"));
    // A field with no fitting heading is left at (不匯入).
    EXPECT_EQ(w->choice_box("tags")->currentText(), q("(不匯入)"));
    EXPECT_EQ(w->count_label()->text(), q("檔案共 6 列資料"));
    // 912345678 is shown with its zero restored, which makes it the number stored for 王小明 once the
    // dashes are ignored.
    EXPECT_EQ(w->preview()->item(0, 1)->text(), q("0912345678"));
    EXPECT_EQ(w->preview()->item(4, 0)->text(), q("吳"));  // five rows shown
    EXPECT_EQ(w->preview()->item(0, 3)->text(), q("老客人"));

    // A change of a drop-down refills the preview.
    w->choice_box("note")->setCurrentText(q("(不匯入)"));
    EXPECT_EQ(w->preview()->item(0, 3)->text(), QString());

    // Both refusals leave the wizard open with its choices, so the mapping can be put right and
    // the import started again.
    w->choice_box("phone")->setCurrentText(q("(不匯入)"));
    w->start_import();
    EXPECT_EQ(last_toast(), q("「姓名」與「電話」為必填,請先選擇對應欄位"));
    w->choice_box("phone")->setCurrentText(q("客戶名稱"));
    w->start_import();
    EXPECT_EQ(last_toast(), q("「姓名」與「電話」不能對應到同一欄"));
    ASSERT_EQ(wizard(), w);  // still open

    w->choice_box("phone")->setCurrentText(q("行動電話"));
    w->start_import();
    ASSERT_TRUE(eventually([&] { return !result_dialog().isEmpty(); }));
    // Shown without the emoji images.
    EXPECT_EQ(result_dialog(), q("成功新增: 5\n自動綁定 UID: 1\n略過 (重複或衝突): 0"));
    EXPECT_EQ(cell("SELECT line_uid FROM customers WHERE id = '00001'"), "Unew");
    // One customer from before and five imported.
    EXPECT_EQ(listed_ids().size(), 6u);  // the list was reloaded
    EXPECT_FALSE(page->import_busy());
}

TEST_F(CustomerTransferPageTest, WizardPreviewShowsPhonesAndBirthdaysWholeMeasuredOnce) {
    // Long phones (an extension) and birthdays as outside lists write them.
    const fs::path csv = file("wide.csv",
                              "姓名,電話,生日\n"
                              "王小明,0912-345-678 #12345,民國七十四年十二月三十一日\n"
                              "陳大文,(02)2345-6789 轉 888,1985-12-31 00:00:00\n"
                              "林,0933,1990/1/2\n周,0944,\n吳,0955,\n鄭,0966,\n");
    auto* w = open_wizard(csv);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(eventually([&] { return w->preview()->isVisible(); }));
    // Installed after the first filling, so only the refill below is counted. The table is its
    // parent and deletes it.
    auto* counter = new CountingDelegate(w->preview());
    w->preview()->setItemDelegate(counter);
    w->choice_box("note")->setCurrentText(q("生日"));  // refills the preview
    // Each of the five records' phone and birthday measured once at most.
    EXPECT_LE(counter->calls, 10);
    // Brackets, blanks, dashes and 轉 are dropped and the extension's digits stay at the end: 02,
    // 2345, 6789 and 888.
    EXPECT_EQ(w->preview()->item(1, 1)->text(), q("0223456789888"));
    for (int c : {1, 4}) expect_cells_whole(w->preview(), c);
    w->close();
    // Closing frees the page a little later, so the test waits for that before it ends.
    ASSERT_TRUE(eventually([&] { return !page->import_busy(); }));
}

TEST_F(CustomerTransferPageTest, AWizardStillOpenWhenTheWindowClosesGoesWithThePage) {
    const fs::path csv = file("list.csv", "姓名,電話\n王小明,0912\n");
    // Guarded, so that the check after the window has gone does not touch a deleted wizard.
    QPointer<ui::CustomerImportWizard> w = open_wizard(csv);
    ASSERT_FALSE(w.isNull());
    // The page goes with the window; its wizard goes with it and calls
    // nothing back on the way (the sanitiser stops a call into a page half
    // gone).
    app.reset();
    EXPECT_TRUE(w.isNull());
}

TEST_F(CustomerTransferPageTest, OneImportAtATime) {
    const fs::path csv = file("list.csv", "姓名,電話\n王小明,0912\n");
    auto* w = open_wizard(csv);
    ASSERT_NE(w, nullptr);
    // An open wizard already counts as an import, even before its run is started.
    page->import_excel();
    EXPECT_EQ(last_toast(), q("匯入進行中,請稍候"));

    // Held by the store while the run waits for it.
    {
        // The run cannot finish while this lock is held, so the page is certain to be busy at the
        // checks below. start_import has to return without waiting for the store. The block ends
        // before the wait that follows, which could otherwise never succeed.
        std::lock_guard hold(db->statement_lock());
        w->start_import();
        page->import_excel();
        EXPECT_EQ(last_toast(), q("匯入進行中,請稍候"));
        EXPECT_TRUE(page->import_busy());
    }
    ASSERT_TRUE(eventually([&] { return !page->import_busy(); }));
    EXPECT_EQ(result_dialog(), q("成功新增: 1\n自動綁定 UID: 0\n略過 (重複或衝突): 0"));

    // Cancelling the wizard frees the page for the next import.
    auto* again = open_wizard(csv);
    ASSERT_NE(again, nullptr);
    // Closing without an import must free the page just as a finished run does.
    again->close();
    ASSERT_TRUE(eventually([&] { return !page->import_busy(); }));
}

TEST_F(CustomerTransferPageTest, FilesThatStopBeforeTheWizard) {
    struct Case {
        std::string name, bytes;
        const char* title;
        // The start of the message is enough, since the rest may give details of the failure.
        const char* text_start;
    } cases[] = {
        {"empty.csv", "", "匯入失敗", "檔案是空的"},
        {"header.csv", "姓名,電話\n", "匯入失敗", "表頭底下沒有資料列"},
        {"broken.xlsx", "PK\x03\x04 broken", "讀取失敗", "無法讀取檔案: 檔案損毀"},
    };
    for (const auto& c : cases) {
        // The errors of the case before would otherwise satisfy the wait at once.
        DialogScript::shown().clear();
        DialogScript::push_file(QString::fromStdString(file(c.name, c.bytes).string()));
        click("btn_import");
        ASSERT_TRUE(eventually([&] { return !errors().empty(); })) << c.name;
        EXPECT_EQ(errors()[0].first, q(c.title)) << c.name;
        EXPECT_TRUE(errors()[0].second.startsWith(q(c.text_start)))
            << c.name << " " << errors()[0].second.toStdString();
        // A file that fails to load opens no wizard and must not leave the page marked as busy, or
        // no further import could start.
        EXPECT_EQ(wizard(), nullptr);
        EXPECT_FALSE(page->import_busy());
    }
}

TEST_F(CustomerTransferPageTest, ExportWritesTheFileOrSaysWhy) {
    // No customers: no file.
    DialogScript::push_file(QString::fromStdString((root() / "none.xlsx").string()));
    click("btn_export");
    EXPECT_EQ(last_toast(), q("沒有資料可匯出"));
    // The refusal must not leave an empty workbook behind, although a name was queued for it.
    EXPECT_FALSE(fs::exists(root() / "none.xlsx"));

    add_customer("00001", "王小明", "0912345678", 300);
    DialogScript::push_file(QString::fromStdString((root() / "out").string()));  // ".xlsx" added
    click("btn_export");
    EXPECT_EQ(last_toast(), q("匯出成功！"));
    EXPECT_TRUE(fs::exists(root() / "out.xlsx"));

    // The directory "gone" was never made. The export does not create it but reports the failure.
    DialogScript::push_file(QString::fromStdString((root() / "gone" / "x.xlsx").string()));
    click("btn_export");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].first, q("匯出失敗"));
    EXPECT_TRUE(errors()[0].second.startsWith(q("發生錯誤: 無法建立檔案")))
        << errors()[0].second.toStdString();

    // A cancelled dialog does nothing.
    const auto before = DialogScript::shown().size();
    click("btn_export");
    // No file is queued here, which counts as cancelling. The one new entry means that neither a
    // toast nor an error followed.
    EXPECT_EQ(DialogScript::shown().size(), before + 1);  // the file dialog itself
}

}  // namespace
}  // namespace tw::test
