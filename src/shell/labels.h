#pragma once
// Wash labels and item stickers: one label per garment, drawn as an image at
// 8 px/mm and printed on paper of exactly the label's size.
#include <QImage>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/print_backend.h"
#include "store/settings_file.h"

namespace tw::shell {

using platform::DEFAULT_PRINTER_NAME;
using platform::PaperMm;
using platform::PrintBackend;

// The record of one label; its keys are also the wash-label template's
// variables (cust_name, phone, date, oid, qty_counter, qty_index, qty_total,
// total_amount, price, item_name, item_summary, color, pattern, item_tags,
// method).
using LabelItemData = std::map<std::string, std::string>;

struct LabelImage {
    QImage image;
    bool overflow = false;  // the text did not fit (previews warn)
};

// Draws one label from the `label_print_settings` block of `settings`.
using LabelRenderFn = LabelImage (*)(const Json& settings, const LabelItemData& data, bool is_preview);

LabelImage create_wash_label_image(const Json& settings, const LabelItemData& data, bool is_preview = false);
LabelImage create_item_sticker_image(const Json& settings, const LabelItemData& data,
                                     bool is_preview = false);

// The rows of an item sticker, top to bottom: header rows, a divider when
// there are header and body rows, body rows.
struct StickerRow {
    std::string text;
    double size = 0;
    bool divider = false;
};
std::vector<StickerRow> item_sticker_rows(const Json& settings, const LabelItemData& data);

// Previews with made-up sample data when no record is given.
LabelImage generate_label_preview_image(const Json& settings,
                                        const std::optional<LabelItemData>& data = std::nullopt);
LabelImage generate_item_sticker_preview(const Json& settings,
                                         const std::optional<LabelItemData>& data = std::nullopt);

// A copy of the settings in which the sticker block and printer stand where
// the label driver reads the wash label's, so one driver prints both.
Json item_sticker_print_settings(const Json& base);

// The template with its variables filled; "{qrcode}" and "[條碼]" removed;
// a template with a stray brace comes back as it stands.
std::string fill_label_template(const std::string& tmpl, const LabelItemData& data);

class LabelPrinter {
public:
    explicit LabelPrinter(std::string printer_name = DEFAULT_PRINTER_NAME, PrintBackend* backend = nullptr);
    const std::string& printer_name() const { return printer_name_; }

    // `copies` pages of one label as one job; null renderer: the wash label.
    bool print_label(const Json& settings, const LabelItemData& data, int copies = 1,
                     LabelRenderFn renderer = nullptr);

private:
    std::string printer_name_;
    PrintBackend* backend_;
};

// The widest label a printer can print, in whole millimetres; none when it
// cannot be measured.
std::optional<int> get_printer_max_width_mm(const std::string& printer_name, PrintBackend* backend = nullptr);

namespace seam {
// The records of the labels print_label sent, oldest first.
std::vector<LabelItemData>& printed_labels();
}  // namespace seam

}  // namespace tw::shell
