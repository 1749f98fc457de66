#pragma once
// Reading back the codes we draw: ZXing over a grey copy of the image, the
// decoded texts as UTF-8.
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <string>
#include <vector>

namespace tw::test {

// Every QR code and Code 128 found, turned or not.
inline std::vector<std::string> decode_codes(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::Code128);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    std::vector<std::string> out;
    for (const auto& r : ZXing::ReadBarcodes(view, hints))
        if (r.isValid()) out.push_back(r.text());
    return out;
}

// The text of the QR code in the image; `unreadable` when none reads.
inline std::string decode_qr(const QImage& image, const std::string& unreadable = {}) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    return r.isValid() ? r.text() : unreadable;
}

}  // namespace tw::test
