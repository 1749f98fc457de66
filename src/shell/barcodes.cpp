/*
 * Turns text into QR and Code 128 images with zint. Both makers create their own symbol, set its
 * options and move it into encode(), which has zint draw the bitmap and returns a copy of it. A
 * failure reported by zint at either step comes back as a null image.
 */
#include "shell/barcodes.h"

#include <zint.h>

#include <algorithm>
#include <memory>

#include "shell/facilities.h"

namespace tw::shell {

namespace {

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

QImage encode(Symbol s, const std::string& text) {
    if (!s || text.empty() || !BARCODE_AVAILABLE()) return {};
    const int rc = ZBarcode_Encode_and_Buffer(s.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), 0);
    // Codes below ZINT_ERROR are warnings and still leave a usable bitmap.
    if (rc >= ZINT_ERROR || !s->bitmap || s->bitmap_width <= 0 || s->bitmap_height <= 0) return {};
    // Zint's rows are packed without padding, so the stride is given: 29 pixels take 87 bytes,
    // where QImage would otherwise assume rows aligned to 4 bytes, 88.
    const QImage view(s->bitmap, s->bitmap_width, s->bitmap_height, s->bitmap_width * 3,
                      QImage::Format_RGB888);
    return view.copy();  // the bitmap goes with the symbol
}

bool is_ascii(const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

QImage make_qr_image(const std::string& text, int module_px, int quiet_modules) {
    Symbol s(ZBarcode_Create());
    if (!s) return {};
    s->symbology = BARCODE_QRCODE;
    s->input_mode = UNICODE_MODE;
    // Readers take non-ASCII text as UTF-8 only when the code says so.
    if (!is_ascii(text)) s->eci = 26;
    if (quiet_modules >= 0) {
        s->whitespace_width = quiet_modules;
        s->whitespace_height = quiet_modules;
    } else {
        s->output_options |= BARCODE_QUIET_ZONES;
    }
    // Zint draws a module 2 pixels wide at scale 1, so 4 pixels need scale 2.0.
    s->scale = static_cast<float>(std::max(1, module_px)) / 2.0f;
    return encode(std::move(s), text);
}

QImage make_code128_image(const std::string& text, int module_px, int bar_height_px, bool show_text) {
    Symbol s(ZBarcode_Create());
    if (!s) return {};
    s->symbology = BARCODE_CODE128;
    s->input_mode = UNICODE_MODE;
    s->output_options |= BARCODE_QUIET_ZONES;
    const int px = std::max(1, module_px);
    s->scale = static_cast<float>(px) / 2.0f;
    // Height counts in modules: 60 pixels at 2 per module give 30.
    s->height = static_cast<float>(std::max(1, bar_height_px)) / static_cast<float>(px);
    s->show_hrt = show_text ? 1 : 0;
    return encode(std::move(s), text);
}

}  // namespace tw::shell
