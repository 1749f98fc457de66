// The print-backend contract over the PDF backend, plus what only the PDF
// backend promises (file names, nothing half-written).
#include "print_backend_contract.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;
namespace {

// Adapts the PDF backend to the contract suite: output counts as new when the list of written
// files has grown since the last look.
class PdfTarget : public PrintTarget {
public:
    explicit PdfTarget(const std::filesystem::path& dir) : backend_(PdfBackendOptions{dir.string()}) {}
    PrintBackend& backend() override { return backend_; }
    std::string printer() const override { return "PDF"; }
    std::string collect_output() override {
        const auto files = backend_.written_files();
        // No growth since the previous call gives an empty string. If several files were added in
        // between, only the newest path is returned.
        if (files.size() <= seen_) return {};
        seen_ = files.size();
        return files.back();
    }

private:
    PdfPrintBackend backend_;
    size_t seen_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Pdf, PrintBackendContract,
                         ::testing::Values(NamedTarget{"Pdf",
                                                       [](const std::filesystem::path& work) {
                                                           return std::make_unique<PdfTarget>(work);
                                                       }}),
                         PrintTestName);

class PdfBackendTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ensure_qt_app();
    }
    // Prints a single page and returns false at the first step that fails, since && skips the
    // rest. A job left unfinished that way is dropped on return.
    static bool print_one(PrintBackend& b, const std::string& name) {
        PrintJobRequest req;
        req.document_name = name;
        std::string err;
        auto job = b.open(req, &err);
        if (!job || !job->start_page()) return false;
        QImage img(10, 10, QImage::Format_RGB32);
        img.fill(Qt::black);
        return job->draw_image(img, QRect(0, 0, 10, 10)) && job->end_page() && job->finish();
    }
};

TEST_F(PdfBackendTest, DocumentNamesNeverLeaveTheFolderAndNeverOverwrite) {
    const auto dir = root() / "out";
    PdfPrintBackend b(PdfBackendOptions{dir.string()});
    // The same name goes in twice, with parent folders in it, so one pair of jobs covers both the
    // folder rule and the overwrite rule.
    ASSERT_TRUE(print_one(b, "../../escape/Laundry_Order_1"));
    ASSERT_TRUE(print_one(b, "../../escape/Laundry_Order_1"));
    const auto files = b.written_files();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(std::filesystem::path(f).parent_path(), dir) << f;
    EXPECT_NE(files[0], files[1]);
    EXPECT_FALSE(std::filesystem::exists(root() / "escape"));
    // Looks at what is really on disk rather than at the backend's own list, so a leftover working
    // file with another extension fails here.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().extension(), ".pdf") << "left behind: " << e.path();
}

TEST_F(PdfBackendTest, PrinterWithoutCustomPaperRefusesItAndClampsToItsWidth) {
    PdfBackendOptions opt{(root() / "out").string()};
    opt.supports_custom_paper = false;
    PdfPrintBackend refusing(opt);
    PrintJobRequest req;
    req.custom_paper = PaperMm{40, 80};
    std::string err;
    // A refusal is an empty job together with a filled error text; callers need both.
    EXPECT_FALSE(refusing.open(req, &err));
    EXPECT_FALSE(err.empty());

    opt.supports_custom_paper = true;
    opt.max_width_mm = 104;
    PdfPrintBackend narrow(opt);
    req.custom_paper = PaperMm{250, 10};
    auto job = narrow.open(req, &err);
    ASSERT_TRUE(job) << err;
    // Converts printable dots back to millimetres: 250 was asked for, 104 is the limit. The 0.3
    // leaves room for rounding to whole dots, about 0.125 mm each at 203 dpi.
    EXPECT_NEAR(job->caps().printable_w * 25.4 / job->caps().dpi_x, 104.0, 0.3);
}

}  // namespace
}  // namespace tw::test
