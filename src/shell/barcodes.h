#pragma once
// QR and Code 128 images for receipts, labels and stickers (zint).
#include <QImage>
#include <string>

namespace tw::shell {

// A black-on-white QR code of UTF-8 `text` with its standard quiet zone, or
// `quiet_modules` of white around it when that is 0 or more; `module_px`
// pixels per module. Null when the text cannot be encoded.
QImage make_qr_image(const std::string& text, int module_px = 4, int quiet_modules = -1);
// A Code 128 bar code, `bar_height_px` tall, with the standard quiet zones;
// `show_text` prints the text under the bars. Null when not encodable.
QImage make_code128_image(const std::string& text, int module_px = 2, int bar_height_px = 60,
                          bool show_text = false);

}  // namespace tw::shell
