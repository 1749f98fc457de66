// The print-backend contract over the system backend on a real CUPS queue
// (cups-pdf), which scripts/cups-test-env sets up for the test run.
#include <chrono>
#include <cstdlib>
#include <set>

#include "print_backend_contract.h"
#include "shell/labels.h"
#include "support/wait.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class CupsTarget : public PrintTarget {
public:
    CupsTarget()
        : backend_(make_system_print_backend()), queue_(env("TW_CUPS_QUEUE")), dir_(env("TW_CUPS_PDF_DIR")) {}

    std::string unavailable_reason() const override {
        if (!env("TW_CUPS_ERROR").empty())
            return "the test CUPS spooler could not be set up: " + env("TW_CUPS_ERROR");
        if (queue_.empty() || dir_.empty())
            return "no CUPS queue configured (TW_CUPS_QUEUE/TW_CUPS_PDF_DIR unset): run the tests through "
                   "scripts/test, whose scripts/cups-test-env starts cupsd with a cups-pdf queue";
        return {};
    }
    PrintBackend& backend() override { return *backend_; }
    std::string printer() const override { return queue_; }
    void before_document() override { seen_ = pdfs(); }

    // cups-pdf writes the file through Ghostscript after the spooler took the
    // job; wait until a new, complete PDF is there (at most a minute).
    std::string collect_output() override {
        std::string found;
        wait_until(
            [&] {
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

private:
    std::set<std::string> pdfs() const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec))
            if (e.path().extension() == ".pdf") out.insert(e.path().string());
        return out;
    }
    std::unique_ptr<PrintBackend> backend_;
    std::string queue_;
    std::string dir_;
    std::set<std::string> seen_;
};

INSTANTIATE_TEST_SUITE_P(Cups, PrintBackendContract,
                         ::testing::Values(NamedTarget{
                             "Cups",
                             [](const std::filesystem::path&) { return std::make_unique<CupsTarget>(); }}),
                         PrintTestName);

// A sticker job through the spooler: the driver asks for the sticker's own
// paper, and the code on the printed page reads back as the order number.
class CupsPrint : public TempHomeTest {};

TEST_F(CupsPrint, StickerJobCarriesItsPaperSizeAndCode) {
    CupsTarget target;
    ASSERT_EQ(target.unavailable_reason(), "");
    LabelPrinter printer(target.printer(), &target.backend());
    const LabelItemData piece{{"oid", "202603150042"}, {"cust_name", "王小明"}, {"item_name", "大衣"},
                              {"method", "乾洗"},      {"qty_index", "1"},      {"qty_total", "1"}};
    target.before_document();
    ASSERT_TRUE(printer.print_label(item_sticker_print_settings(Json::object()), piece, 1,
                                    &create_item_sticker_image));
    const std::string pdf = target.collect_output();
    ASSERT_FALSE(pdf.empty()) << "no PDF from the CUPS queue";
    const PdfInfo info = pdf_info(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.width_pt, mm_to_pt(40), 1.5);
    EXPECT_NEAR(info.height_pt, mm_to_pt(80), 1.5);
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages")),
              std::vector<std::string>{"202603150042"});
}

}  // namespace
}  // namespace tw::test
