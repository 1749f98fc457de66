// The print-backend contract over the system backend on a real CUPS queue
// (cups-pdf), which scripts/cups-test-env sets up for the test run.
#include <QFontMetrics>
#include <chrono>
#include <cstdlib>
#include <set>

#include "print_backend_contract.h"
#include "shell/labels.h"
#include "shell/print_draw.h"
#include "shell/receipt.h"
#include "support/wait.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;
namespace {

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined. Callers therefore see unset and empty as the same thing.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Tells a job's output by comparison: before_document() records the PDFs already in the folder,
// and collect_output() takes the first one that is not in that record. So before_document() has to
// run before the print call and collect_output() after it.
class CupsTarget : public PrintTarget {
public:
    CupsTarget()
        : backend_(make_system_print_backend()), queue_(env("TW_CUPS_QUEUE")), dir_(env("TW_CUPS_PDF_DIR")) {}

    std::string unavailable_reason() const override {
        // A failed spooler setup is reported before the missing queue, so that its own reason is
        // shown and not the advice to use the script.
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
                        // Marking the file as seen uses it up: a second call without a new
                        // before_document() waits for another PDF and does not return this one
                        // again.
                        seen_.insert(p);
                        found = p;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        // Still empty when the minute runs out, so callers must check for an empty path before
        // they open it.
        return found;
    }

private:
    std::set<std::string> pdfs() const {
        std::set<std::string> out;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty range and no
        // exception, so it reads as having no PDFs.
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec))
            if (e.path().extension() == ".pdf") out.insert(e.path().string());
        return out;
    }
    std::unique_ptr<PrintBackend> backend_;
    std::string queue_;
    std::string dir_;
    std::set<std::string> seen_;
};

// The factory ignores the folder it is handed, because this target's PDFs land in the folder named
// by TW_CUPS_PDF_DIR.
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
    // Without a queue the test fails here with the reason as the message; it is not skipped.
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
    // 40 mm is about 113.4 pt and 80 mm about 226.8 pt. The slack of 1.5 pt, roughly half a
    // millimetre, absorbs rounding but not another paper size.
    EXPECT_NEAR(info.width_pt, mm_to_pt(40), 1.5);
    EXPECT_NEAR(info.height_pt, mm_to_pt(80), 1.5);
    // The whole list is compared, so a second code on the page fails the test just as a missing or
    // misread one does.
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages")),
              std::vector<std::string>{"202603150042"});
}

// The total follows from the lines at 50 each: 13 lines give "$650". The numbered names keep the
// items distinct.
ReceiptData receipt_order(int lines) {
    ReceiptData d;
    d.oid = "202603150042";
    d.date = "2026-03-15";
    d.cust = "王小明 / 0912345678";
    for (int i = 0; i < lines; ++i)
        d.items.push_back(Json{{"name", "襯衫" + std::to_string(i + 1)},
                               {"method", "水洗"},
                               {"color", "白色"},
                               {"price", "50"},
                               {"qty", "1"},
                               {"subtotal", "50"}});
    d.total = "$" + std::to_string(50 * lines);
    return d;
}

// Grey edge pixels from smoothing count as ink only below the middle of the 0 to 255 range. The
// pixel must lie inside the image.
bool dark(const QImage& img, int x, int y) {
    return qGray(img.pixel(x, y)) < 128;
}

// The lowest band of ink on a page: its rows and its ink's left and right.
struct Band {
    // The defaults describe a blank page: top stays -1, and right - left + 1 comes to 0.
    int top = -1, bottom = -1, left = 0, right = -1;
};
// Walks up from the bottom edge, past blank rows to the first inked one, then on to the next blank
// row. With ink on rows 90 to 99 of 120, bottom is 99, the walk stops at 89 and top is 90. A
// single blank row ends the band.
Band lowest_band(const QImage& img) {
    Band b;
    auto row_ink = [&](int y) {
        for (int x = 0; x < img.width(); ++x)
            if (dark(img, x, y)) return true;
        return false;
    };
    int y = img.height() - 1;
    while (y >= 0 && !row_ink(y)) --y;
    if (y < 0) return b;
    b.bottom = y;
    while (y >= 0 && row_ink(y)) --y;
    // The walk ends one row above the ink, or at -1 when the ink reaches the top edge, which makes
    // top 0.
    b.top = y + 1;
    // Starts beyond the last column so that the first dark pixel replaces it; from the default 0
    // the minimum could not move.
    b.left = img.width();
    for (int yy = b.top; yy <= b.bottom; ++yy)
        for (int x = 0; x < img.width(); ++x)
            if (dark(img, x, yy)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
            }
    return b;
}

// Receipts through the spooler, read back as a person's scanner and eyes
// would: every code decodes, and every fixed page ends with its "i/n".
TEST_F(CupsPrint, ReceiptsDecodeAndEveryFixedPageCarriesItsLabel) {
    CupsTarget target;
    ASSERT_EQ(target.unavailable_reason(), "");
    struct Case {
        const char* name;
        Json settings;
        int lines;
        int pages;
    };
    // The roll case leaves out paper_mode, so the lookup below falls back to "" and skips the page
    // label checks.
    const Case cases[] = {
        {"fixed pages, QR", Json{{"paper_mode", "fixed"}, {"code_type", "QR Code"}}, 13, 3},
        {"roll, Code 128", Json{{"code_type", "Code 128"}}, 8, 1},
    };
    constexpr int RASTER_DPI = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptPrinter printer(target.printer(), &target.backend());
        target.before_document();
        ASSERT_TRUE(printer.print_order(c.settings, receipt_order(c.lines)));
        const std::string pdf = target.collect_output();
        ASSERT_FALSE(pdf.empty()) << "no PDF from the CUPS queue";
        ASSERT_EQ(pdf_info(pdf).pages, c.pages);
        int coded = 0;
        for (int p = 1; p <= c.pages; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            const QImage img = pdf_page_image(pdf, p, RASTER_DPI, root() / "pages");
            ASSERT_FALSE(img.isNull());
            const auto codes = decode_codes(img);
            for (const auto& code : codes) EXPECT_EQ(code, "202603150042");
            // Counts pages with a code, not codes. A page without one is allowed here.
            coded += codes.empty() ? 0 : 1;
            if (c.settings.value("paper_mode", "") != "fixed") continue;
            // The label's ink, as the print font draws it at the receipt's dots.
            const QString label = QString::fromStdString(std::to_string(p) + "/" + std::to_string(c.pages));
            // Dots per millimetre times 12 / 4 is a height of 3 mm, cut to whole dots and at least
            // 1. At 203 dots per inch, for example, 23.98 becomes 23.
            const QFont f = print_font(std::max(1, static_cast<int>(12 * (RECEIPT_DPI / 25.4) / 4)), true);
            const QRect ink = QFontMetrics(f).tightBoundingRect(label);
            // Scales sizes measured in receipt dots to pixels of the 300 dpi page image.
            const double k = static_cast<double>(RASTER_DPI) / RECEIPT_DPI;
            const Band band = lowest_band(img);
            ASSERT_GE(band.top, 0) << "blank page";
            // Both edges are inclusive, hence the + 1. The tolerance is relative, so it grows with
            // the label's width.
            EXPECT_NEAR(band.right - band.left + 1, ink.width() * k, ink.width() * k * 0.25)
                << "the lowest ink is not the page label";
            EXPECT_NEAR(band.bottom - band.top + 1, ink.height() * k, ink.height() * k * 0.3);
            EXPECT_LT(band.left, img.width() / 4) << "the label stands at the left";
        }
        // The last page always has room for the code.
        EXPECT_GE(coded, 1);
    }
}

}  // namespace
}  // namespace tw::test
