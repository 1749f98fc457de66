// The settings page's test prints (receipt, wash label) through the real
// spooler that scripts/cups-test-env starts (one cups-pdf queue), read back as
// a scanner would read the paper.
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <set>

#include "platform/qt/print_backend.h"
#include "shell/print_test_util.h"
#include "support/wait.h"
#include "ui/settings/label_tab.h"
#include "ui/settings/receipt_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

// Unset and set-but-empty both come back as "", so callers need only one empty() check. The null
// test matters because a std::string cannot be built from a null pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A missing spooler is recorded in setup_error_ rather than raised in SetUp. Each test asserts
// that it is empty before anything else, so a run without CUPS fails with the reason instead of
// passing unnoticed.
class SettingsCupsTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        // The script's own error wins over the plain "no CUPS queue" message when both conditions
        // hold.
        if (!env("TW_CUPS_ERROR").empty()) {
            setup_error_ = "the test CUPS spooler could not be set up: " + env("TW_CUPS_ERROR");
        } else if (queue().empty() || env("TW_CUPS_PDF_DIR").empty()) {
            setup_error_ =
                "no CUPS queue (TW_CUPS_QUEUE/TW_CUPS_PDF_DIR unset): run through scripts/cups-test-env";
        }
        // The system backend, so the tab lists and prints to the spooler's queue.
        platform::set_print_backend(platform::make_system_print_backend());
        // Taken before the test prints, so PDFs left in the folder by earlier jobs are not
        // mistaken for this test's output.
        seen_ = pdfs();
    }
    std::string queue() const { return env("TW_CUPS_QUEUE"); }
    std::set<std::string> pdfs() const {
        std::set<std::string> out;
        // With the error code, a folder that cannot be opened gives an empty set instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(env("TW_CUPS_PDF_DIR"), ec))
            if (e.path().extension() == ".pdf") out.insert(e.path().string());
        return out;
    }
    // cups-pdf writes through Ghostscript after the spooler took the job.
    std::string next_pdf() {
        std::string found;
        wait_until(
            [&] {
                // A file that shows no pages yet stays out of seen_, so the next poll tries it
                // again. Once returned it is marked seen, and a second call waits for another
                // file. After 60 seconds without one the result is the empty string.
                for (const auto& p : pdfs())
                    if (!seen_.count(p) && pdf_info(p).pages > 0) {
                        seen_.insert(p);
                        found = p;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }
    std::string setup_error_;
    std::set<std::string> seen_;
};

TEST_F(SettingsCupsTest, ReceiptTestPrintReachesTheQueueAndDecodes) {
    ASSERT_EQ(setup_error_, "");
    start();
    open_tab("print_receipt");
    advance(600);
    auto* t = page()->receipt();
    // The test never clicks a save button: the printer picked below must reach the settings
    // through autosave alone.
    ASSERT_TRUE(t->autosave_armed);
    // findText gives -1 when the queue is not listed.
    const int idx = t->printer->findText(QString::fromStdString(queue()));
    ASSERT_GE(idx, 0) << "the tab does not list the spooler's queue";
    t->printer->setCurrentIndex(idx);
    ASSERT_EQ(settings_json()["hardware_settings"]["receipt_printer"], queue());
    click(t->test_button);
    EXPECT_TRUE(toast_shown("已發送明細清單測試"));
    const std::string pdf = next_pdf();
    ASSERT_FALSE(pdf.empty()) << "no PDF from the CUPS queue";
    ASSERT_GE(pdf_info(pdf).pages, 1);
    // The whole list is compared, so a second code on the page fails as much as a missing one.
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages")),
              std::vector<std::string>{"PREVIEW"});
}

TEST_F(SettingsCupsTest, WashLabelTestPrintIsOneLabelWhoseCodeReadsBack) {
    ASSERT_EQ(setup_error_, "");
    // These are the sizes the PDF page is measured against at the end.
    settings_text = R"({"label_print_settings": {"width_mm": 100, "height_mm": 30}})";
    start();
    open_tab("print_label");
    advance(500);
    auto* t = page()->findChild<ui::LabelTab*>(QStringLiteral("label_tab"));
    ASSERT_TRUE(t->autosave_armed);
    const int idx = t->printer->findText(QString::fromStdString(queue()));
    ASSERT_GE(idx, 0) << "the tab does not list the spooler's queue";
    t->printer->setCurrentIndex(idx);
    click(t->test_button);
    EXPECT_TRUE(toast_shown("已發送衣物標籤測試列印"));
    const std::string pdf = next_pdf();
    ASSERT_FALSE(pdf.empty()) << "no PDF from the CUPS queue";
    const PdfInfo info = pdf_info(pdf);
    // Exactly one page here, while the receipt may run to several.
    EXPECT_EQ(info.pages, 1);
    // 100 mm is about 283.5 pt and 30 mm about 85 pt. The 1.5 pt of slack is roughly half a
    // millimetre, so a page with its sides swapped still fails.
    EXPECT_NEAR(info.width_pt, mm_to_pt(100), 1.5);
    EXPECT_NEAR(info.height_pt, mm_to_pt(30), 1.5);
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages")),
              std::vector<std::string>{"202610250001"});
}

}  // namespace
}  // namespace tw::test
