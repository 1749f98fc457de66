#pragma once
// What every print backend must do, run over each backend: the PDF backend in
// test_shell, the system backend on a real CUPS queue in test_shell_cups.
// Include in exactly one source of a test program and instantiate
// PrintBackendContract with factories of PrintTarget.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <functional>
#include <memory>

#include "platform/qt/print_backend.h"
#include "print_test_util.h"
#include "shell/print_draw.h"
#include "support/temp_home.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;

// A backend under test and the way to get at what it printed.
class PrintTarget {
public:
    virtual ~PrintTarget() = default;
    // Why this target cannot be used here; empty when it can.
    virtual std::string unavailable_reason() const { return {}; }
    virtual PrintBackend& backend() = 0;
    virtual std::string printer() const = 0;
    // Called before a document is finished.
    virtual void before_document() {}
    // The PDF of the document finished last, waiting boundedly; empty when
    // none came.
    virtual std::string collect_output() = 0;
};

using PrintTargetFactory = std::function<std::unique_ptr<PrintTarget>(const std::filesystem::path& work)>;

struct NamedTarget {
    std::string name;
    PrintTargetFactory make;
};
inline void PrintTo(const NamedTarget& t, std::ostream* os) {
    *os << t.name;
}
inline std::string PrintTestName(const ::testing::TestParamInfo<NamedTarget>& info) {
    return info.param.name;
}

class PrintBackendContract : public TempHomeTest, public ::testing::WithParamInterface<NamedTarget> {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ensure_qt_app();
        target_ = GetParam().make(root() / "print");
        const std::string why = target_->unavailable_reason();
        if (!why.empty()) FAIL() << why;
    }

    // Draws the code of `text` across most of the printable width.
    static void draw_code(PrintJob& job, const std::string& type, const std::string& text) {
        const auto img = generate_barcode_img(type, text);
        ASSERT_TRUE(img.has_value());
        const PrintDeviceCaps c = job.caps();
        const int w = c.printable_w * 9 / 10;
        const int h = static_cast<int>(std::lround(static_cast<double>(img->height()) * w / img->width()));
        ASSERT_TRUE(job.draw_image(*img, QRect(c.printable_w / 20, c.printable_h / 20, w, h))) << job.error();
    }

    std::unique_ptr<PrintTarget> target_;
};

TEST_P(PrintBackendContract, CustomPaperPagesKeepTheirSizeAndCodes) {
    PrintJobRequest req;
    req.printer = target_->printer();
    req.document_name = "Laundry_Label_202603150007";
    req.custom_paper = PaperMm{40, 80};
    std::string err;
    auto job = target_->backend().open(req, &err);
    ASSERT_TRUE(job) << err;

    const PrintDeviceCaps c = job->caps();
    ASSERT_GT(c.dpi_x, 0);
    ASSERT_GT(c.dpi_y, 0);
    // The printable area is the custom paper less what the device cannot reach.
    EXPECT_NEAR(c.physical_w * 25.4 / c.dpi_x, 40.0, 0.5);
    EXPECT_NEAR(c.physical_h * 25.4 / c.dpi_y, 80.0, 0.5);
    EXPECT_LE(c.printable_w, c.physical_w);
    EXPECT_GT(c.printable_w, c.physical_w * 3 / 4);

    ASSERT_TRUE(job->start_page()) << job->error();
    draw_code(*job, "QR Code", "202603150007");
    ASSERT_TRUE(job->end_page());
    ASSERT_TRUE(job->start_page()) << job->error();
    draw_code(*job, "Code 128 (一維條碼)", "202603150008");
    ASSERT_TRUE(job->end_page());
    target_->before_document();
    ASSERT_TRUE(job->finish()) << job->error();

    const std::string pdf = target_->collect_output();
    ASSERT_FALSE(pdf.empty()) << "no PDF came out of the backend";
    const PdfInfo info = pdf_info(pdf);
    EXPECT_EQ(info.pages, 2);
    for (const auto& [w, h] : pdf_page_sizes(pdf, 2)) {
        EXPECT_NEAR(w, mm_to_pt(40), 1.5);
        EXPECT_NEAR(h, mm_to_pt(80), 1.5);
    }
    const auto codes1 = decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages"));
    EXPECT_EQ(codes1, std::vector<std::string>{"202603150007"});
    const auto codes2 = decode_codes(pdf_page_image(pdf, 2, 300, root() / "pages"));
    EXPECT_EQ(codes2, std::vector<std::string>{"202603150008"});
}

TEST_P(PrintBackendContract, UnknownPrinterIsRefusedWithAReason) {
    PrintJobRequest req;
    req.printer = "No_Such_Printer_Here";
    req.document_name = "Laundry_Order_x";
    std::string err;
    EXPECT_FALSE(target_->backend().open(req, &err));
    EXPECT_NE(err.find("No_Such_Printer_Here"), std::string::npos) << err;
}

TEST_P(PrintBackendContract, AbortedDocumentNeverPrintsAndTheNextOneDoes) {
    PrintJobRequest req;
    req.printer = target_->printer();
    req.document_name = "Laundry_Order_aborted";
    std::string err;
    auto dropped = target_->backend().open(req, &err);
    ASSERT_TRUE(dropped) << err;
    ASSERT_TRUE(dropped->start_page());
    draw_code(*dropped, "QR Code", "ABORTED1");
    dropped->abort();

    // The default-printer name reaches the same printer.
    req.printer = DEFAULT_PRINTER_NAME;
    req.document_name = "Laundry_Order_kept";
    auto kept = target_->backend().open(req, &err);
    ASSERT_TRUE(kept) << err;
    ASSERT_TRUE(kept->start_page());
    draw_code(*kept, "QR Code", "KEPT0001");
    ASSERT_TRUE(kept->end_page());
    target_->before_document();
    ASSERT_TRUE(kept->finish()) << kept->error();

    const std::string pdf = target_->collect_output();
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(pdf_info(pdf).pages, 1);
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 200, root() / "pages")),
              std::vector<std::string>{"KEPT0001"});
}

}  // namespace tw::test
