// The QR and Code 128 images must read back to the text they were made from.
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "shell/barcodes.h"
#include "shell/facilities.h"

namespace {

// Turns text into a barcode image, reads the image back with ZXing and compares both the text and
// the symbology. decode() is the one reader behind both round-trip tests; it hands its findings
// back in a Decoded, whose default values stand for a failed read. The last test covers calls that
// must give a null image, and it switches the Barcode facility off and on again within its own
// body.
struct Decoded {
    bool ok = false;
    std::string text;
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
};

Decoded decode(const QImage& img) {
    // The view does not copy the pixels, so gray must outlive the read. The line stride is passed
    // as well because QImage pads each line to four bytes: a width of 101 takes 104 bytes.
    const QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (!r.isValid()) return {};
    return {true, r.text(), r.format()};
}

TEST(Barcodes, QrReadsBackToItsText) {
    for (const std::string text :
         {"202603150001", "https://shop.example/o/202603150001?t=abc", "單號 202603150001 王小明"}) {
        const QImage img = tw::shell::make_qr_image(text);
        ASSERT_FALSE(img.isNull()) << text;
        const Decoded d = decode(img);
        EXPECT_TRUE(d.ok) << text;
        EXPECT_EQ(d.format, ZXing::BarcodeFormat::QRCode);
        EXPECT_EQ(d.text, text);
    }
}

TEST(Barcodes, Code128ReadsBackToItsText) {
    for (const std::string text : {"202603150001", "A-12/x"}) {
        for (bool with_text : {false, true}) {
            const QImage img = tw::shell::make_code128_image(text, 2, 60, with_text);
            ASSERT_FALSE(img.isNull()) << text;
            EXPECT_GE(img.height(), 60);
            const Decoded d = decode(img);
            EXPECT_TRUE(d.ok) << text;
            EXPECT_EQ(d.format, ZXing::BarcodeFormat::Code128);
            EXPECT_EQ(d.text, text);
        }
    }
}

TEST(Barcodes, NothingToEncodeOrFacilityOffGivesNoImage) {
    EXPECT_TRUE(tw::shell::make_qr_image("").isNull());
    EXPECT_TRUE(tw::shell::make_code128_image("").isNull());
    // Code 128 carries Latin-1 at most.
    EXPECT_TRUE(tw::shell::make_code128_image("洗衣").isNull());
    tw::shell::seam::set_facility_off(tw::shell::Facility::Barcode, true);
    EXPECT_FALSE(tw::shell::BARCODE_AVAILABLE());
    EXPECT_TRUE(tw::shell::make_qr_image("202603150001").isNull());
    // The switch outlasts the call, so it is put back for later tests; the checks above are
    // EXPECTs, so a failure there still reaches this line.
    tw::shell::seam::set_facility_off(tw::shell::Facility::Barcode, false);
    EXPECT_TRUE(tw::shell::BARCODE_AVAILABLE());
}

}  // namespace
