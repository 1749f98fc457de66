/*
 * Turns one garment's record and the shop's settings into a label image, and sends that image to a
 * printer. Two renderers share one signature: the wash label fills a text template, while the
 * sticker stacks rows chosen by switches. Both read the same settings block, so sticker settings
 * must first pass through item_sticker_print_settings, which moves the sticker's block and printer
 * into the wash label's place. Previews call the renderers with a frame; LabelPrinter calls them
 * without one and scales the result to the printer's dots. Jobs that finish are added to a
 * process-wide log.
 */
#include "shell/labels.h"

#include <spdlog/spdlog.h>

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "platform/core/text.h"
#include "shell/facilities.h"
#include "shell/label_samples.h"
#include "shell/print_draw.h"
#include "store/settings_table.h"

namespace tw::shell {

using namespace tw::platform;

namespace {

constexpr double LABEL_SCALE = 8.0;  // px per mm
// In pixels, so 16 is 2 mm at LABEL_SCALE. It is the space kept at the label's edges and also the
// space between the QR code and the text.
constexpr int MARGIN = 16;

// Falls back to `def` for a missing value and also for infinity or NaN, which would otherwise
// reach the integer pixel sizes computed from it.
double num(const Json& block, const char* key, double def) {
    const auto v = setting::number(block, key, def);
    return v && std::isfinite(*v) ? *v : def;
}

// A missing key reads as empty text, so callers treat absent and empty fields alike. The lookup
// does not add the key to the record.
std::string value(const LabelItemData& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::string() : it->second;
}

// The order number as a QR whose modules are whole pixel blocks.
std::optional<QImage> crisp_qr(const std::string& oid, int side) {
    // An empty order number is encoded as "000000", so a label without an order still shows a
    // code.
    auto img = generate_barcode_img("QR Code", oid.empty() ? "000000" : oid, 1);
    if (!img) return std::nullopt;
    // The source image is taken as 10 px per module. With 29 modules and a side of 72, each module
    // gets 72 / 29 = 2 px and the code is 58 px wide. The result is therefore often smaller than
    // `side`, and larger when `side` has fewer pixels than there are modules, so callers must
    // place it by its real width.
    const int modules = std::max(1, static_cast<int>(std::lround(img->width() / 10.0)));
    const int ppm = std::max(1, side / modules);
    return img->scaled(modules * ppm, modules * ppm, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void preview_frame(QImage& img) {
    QPainter p(&img);
    QPen pen(Qt::black);
    pen.setWidth(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(2, 2), QPoint(img.width() - 2, img.height() - 2)));
}

// Draws `text` with its ink box's vertical middle at `mid_y`, starting at
// ink x `ink_x`.
void draw_ink(QPainter& p, const QFont& f, int ink_x, int mid_y, const QString& text) {
    // The ink box is relative to the baseline origin and its top is normally negative. For a top
    // of -20, a height of 24 and a middle at 40, the baseline lands at 40 - 12 + 20 = 48 and the
    // ink covers 28 to 52. Centring by ink rather than by font height keeps Chinese and Latin text
    // visually level.
    const QRect r = QFontMetrics(f).tightBoundingRect(text);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(ink_x - r.left(), mid_y - r.height() / 2 - r.top(), text);
}

}  // namespace

// Holds a value for each variable the wash label template can name, so none of them disappears
// from a preview. A new template variable needs an entry here too.
LabelItemData wash_label_sample() {
    return {{"cust_name", "陳美玲"}, {"phone", "0987654321"},      {"date", "2026-10-25"},
            {"oid", "202610250001"}, {"qty_counter", "#1/3"},      {"qty_index", "1"},
            {"qty_total", "3"},      {"total_amount", "$650"},     {"price", "$100"},
            {"item_name", "T恤"},    {"method", "水洗"},           {"color", "白色"},
            {"pattern", "素色"},     {"item_summary", "袖口微污"}, {"item_tags", "掉色, 破損"}};
}

// The count fields are filled, so the count row reads "第 3 件 ／ 共 30 件" without parsing
// qty_counter.
LabelItemData item_sticker_sample() {
    return {{"cust_name", "林志明"}, {"phone", "0911222333"},   {"date", "2026-08-18"},
            {"oid", "202608180001"}, {"qty_counter", "#3/30"},  {"qty_index", "3"},
            {"qty_total", "30"},     {"item_name", "西裝外套"}, {"method", "乾洗"},
            {"color", "黑色"},       {"pattern", "格紋"},       {"item_summary", ""}};
}

namespace {

// Recognises the sticker by its function address; another renderer gets the wash label's size.
// print_label uses this only for a side the settings leave blank.
PaperMm default_paper(LabelRenderFn renderer) {
    if (renderer == &create_item_sticker_image) return {40, 80};
    return {110, 10};
}

}  // namespace

// Makes one pass over the template and copies values in without scanning them again, so braces
// inside a customer's name print as they are. "{{" and "}}" give single braces, and an unknown
// variable gives nothing: "{{a}} {oid} {foo}" with oid 7 becomes "{a} 7 ".
std::string fill_label_template(const std::string& tmpl_in, const LabelItemData& data) {
    std::string tmpl = tmpl_in;
    // These go first because the QR code is drawn separately from the text. "{qrcode}" would
    // otherwise be looked up as a variable. A template returned for a stray brace has already lost
    // them.
    for (const std::string_view ph : {std::string_view("{qrcode}"), std::string_view("[條碼]")}) {
        for (size_t at; (at = tmpl.find(ph)) != std::string::npos;) tmpl.erase(at, ph.size());
    }
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                out.push_back('{');
                ++i;
                continue;
            }
            // Stops at the next brace of either kind, so an opening brace inside a variable name
            // counts as stray, just like a missing closing one.
            const size_t close = tmpl.find_first_of("{}", i + 1);
            if (close == std::string::npos || tmpl[close] != '}') return tmpl;  // stray brace
            const std::string key = tmpl.substr(i + 1, close - i - 1);
            auto it = data.find(key);
            if (it != data.end()) out += it->second;
            i = close;
        } else if (c == '}') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
                out.push_back('}');
                ++i;
                continue;
            }
            return tmpl;  // stray brace
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Lays out the QR code first, then fits the text into the width that remains. At the default 110 x
// 10 mm the image is 880 x 80 px. Lines that are too tall together are shrunk; a line that is too
// wide is only reported through `overflow`.
LabelImage create_wash_label_image(const Json& settings, const LabelItemData& data, bool is_preview) {
    const Json st = setting::block(settings, "label_print_settings");
    const int W = std::max(1, floor_i(num(st, "width_mm", 110) * LABEL_SCALE));
    const int H = std::max(1, floor_i(num(st, "height_mm", 10) * LABEL_SCALE));
    const double fsize = num(st, "font_size", 14);
    const std::string align = setting::text(st, "align", "center");
    const std::string qr_pos = setting::text(st, "qr_position", "right");
    const bool bold = setting::flag(st, "bold", true);
    const std::string tmpl =
        setting::text(st, "template", "{cust_name} {date} {qty_counter}\n{item_name} {color} {pattern}");

    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);

    std::vector<QString> lines;
    // Lines are trimmed after filling and blank ones dropped, so a template line whose variables
    // are all empty takes no height.
    for (const auto& raw : text::split(text::trim(fill_label_template(tmpl, data)), '\n')) {
        const std::string t = text::trim(raw);
        if (!t.empty()) lines.push_back(to_q(t));
    }

    int box_x = MARGIN;
    int box_w = W - 2 * MARGIN;
    if (qr_pos != "none") {
        // Leaves 4 px above and below the code, and gives it at most half the label's width. The
        // default label yields min(72, 440) = 72.
        const int side = std::max(1, std::min(H - 8, W / 2));
        if (auto qr = crisp_qr(value(data, "oid"), side)) {
            const int qx = qr_pos == "left" ? MARGIN : W - MARGIN - qr->width();
            p.drawImage(QPoint(qx, (H - qr->height()) / 2), *qr);
        }
        // The text gives up the full `side`, even if the code came out smaller or could not be
        // made, so its position does not depend on the code's module count. On the default label
        // the text width is 848 - 88 = 760 px.
        if (qr_pos == "left") box_x = MARGIN + side + MARGIN;
        box_w -= side + MARGIN;
    }

    int font_px = std::max(1, floor_i(fsize * 2));
    int gap = 12;
    int block = 0;
    bool overflow = false;
    std::vector<QRect> boxes;
    QFont f;
    // Must run again after each change of `font_px` or `gap`: it refreshes the font, the ink boxes
    // and the total height together, and the drawing below relies on all three matching.
    auto measure = [&] {
        f = print_font(font_px, bold);
        const QFontMetrics fm(f);
        block = 0;
        boxes.clear();
        for (const auto& l : lines) {
            const QRect r = fm.tightBoundingRect(l);
            boxes.push_back(r);
            block += r.height();
        }
        if (!lines.empty()) block += gap * static_cast<int>(lines.size() - 1);
    };
    measure();
    // Overflow is judged at the configured font size, before any shrinking, and is not cleared
    // later. A preview can thus warn about text that still fits once it has been made smaller.
    for (const QRect& r : boxes)
        if (r.width() > box_w) overflow = true;
    if (block > H - 2 * MARGIN) overflow = true;
    // Lines taller than the label would lose their last line at the edge:
    // use the margins first, then a tighter gap and a smaller font.
    const int room = std::max(1, H - 4);
    if (block > room) {
        gap = std::min(gap, 4);
        measure();
        while (block > room && font_px > 6) {
            // Scales by the excess and takes one more pixel off, so the size falls on each pass
            // and the loop ends, at 6 px at the latest. With 28 px text 100 px tall in a room of
            // 76, the next size is 28 * 76 / 100 - 1 = 20.
            font_px = std::max(6, font_px * room / std::max(1, block) - 1);
            measure();
        }
    }

    // Centres the block vertically but never starts above the margin, or above 2 px when the block
    // needs the margins. On an 80 px label, a 40 px block starts at 20 and a 70 px block at 5.
    int y = std::max(block <= H - 2 * MARGIN ? MARGIN : 2, (H - block) / 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        const QRect& r = boxes[i];
        int ink_x = box_x;
        if (align == "center")
            ink_x = box_x + (box_w - r.width()) / 2;
        else if (align == "right")
            ink_x = box_x + box_w - r.width();
        draw_ink(p, f, ink_x, y + r.height() / 2, lines[i]);
        y += r.height() + gap;
    }
    // The painter must release the image before preview_frame opens its own on it, since an image
    // takes one painter at a time.
    p.end();
    if (is_preview) preview_frame(img);
    return {img, overflow};
}

// Decides what a sticker says without drawing it. Header and body are collected apart, so the
// divider can depend on whether both have something to show.
std::vector<StickerRow> item_sticker_rows(const Json& settings, const LabelItemData& data) {
    const Json st = setting::block(settings, "label_print_settings");
    // Piece count: from its own fields, else from "#i/n".
    std::string qi = value(data, "qty_index");
    std::string qn = value(data, "qty_total");
    // If either number is missing, both come from the counter, so they are never mixed: "#3/30"
    // gives 3 and 30. Without a match both are cleared and the count row is left out.
    if (qi.empty() || qn.empty()) {
        std::smatch m;
        const std::string counter = value(data, "qty_counter");
        if (std::regex_search(counter, m, std::regex(R"((\d+)\s*/\s*(\d+))"))) {
            qi = m[1];
            qn = m[2];
        } else {
            qi.clear();
            qn.clear();
        }
    }

    std::vector<StickerRow> header, body;
    std::string shop = setting::text(settings, "shop_name", "");
    if (shop.empty()) shop = "本店";
    if (setting::flag(st, "show_shop", true)) header.push_back({shop, num(st, "fs_shop", 14)});
    const std::string cust = value(data, "cust_name");
    if (setting::flag(st, "show_cust", true) && !cust.empty())
        header.push_back({cust, num(st, "fs_cust", 18)});
    if (setting::flag(st, "show_count", true) && !qi.empty() && !qn.empty())
        body.push_back({"第 " + qi + " 件 ／ 共 " + qn + " 件", num(st, "fs_count", 24)});
    if (setting::flag(st, "show_item", true)) {
        std::vector<std::string> parts;
        for (const char* k : {"item_name", "method"})
            if (!value(data, k).empty()) parts.push_back(value(data, k));
        body.push_back({text::join(parts, " "), num(st, "fs_item", 16)});
    }
    if (setting::flag(st, "show_detail", true))
        body.push_back({build_item_detail_line(value(data, "color"), value(data, "pattern"),
                                               value(data, "item_summary")),
                        num(st, "fs_detail", 14)});
    if (setting::flag(st, "show_date", false)) body.push_back({value(data, "date"), num(st, "fs_date", 12)});
    if (setting::flag(st, "show_oid", true))
        body.push_back({"單號 " + value(data, "oid"), num(st, "fs_oid", 12)});
    auto drop_empty = [](std::vector<StickerRow>& rows) {
        rows.erase(
            std::remove_if(rows.begin(), rows.end(), [](const StickerRow& r) { return r.text.empty(); }),
            rows.end());
    };
    // Empty rows must go before the divider is added, because the divider has empty text itself
    // and would be removed with them.
    drop_empty(header);
    drop_empty(body);
    std::vector<StickerRow> rows = header;
    if (!header.empty() && !body.empty()) rows.push_back({"", 0, true});
    rows.insert(rows.end(), body.begin(), body.end());

    return rows;
}

// Reserves space for the QR code, shrinks rows that are too wide, then centres the stack in what
// is left. Landscape is drawn on a canvas with swapped sides and turned at the end, so the
// finished image keeps the paper's width and height.
LabelImage create_item_sticker_image(const Json& settings, const LabelItemData& data, bool is_preview) {
    const Json st = setting::block(settings, "label_print_settings");
    const double w_mm = num(st, "width_mm", 40);
    const double h_mm = num(st, "height_mm", 80);
    const bool landscape = setting::text(st, "orientation", "portrait") == "landscape";
    const std::string qr_pos = setting::text(st, "qr_position", "right");
    const double spacing = num(st, "line_spacing", 1.5);
    const bool bold = setting::flag(st, "bold", true);

    // For 40 x 80 mm, portrait gives a 320 x 640 canvas and landscape 640 x 320. A portrait label
    // wider than it is tall also counts as `wide`.
    const int cw = std::max(1, floor_i((landscape ? h_mm : w_mm) * LABEL_SCALE));
    const int ch = std::max(1, floor_i((landscape ? w_mm : h_mm) * LABEL_SCALE));
    const bool wide = cw > ch;

    const std::vector<StickerRow> rows = item_sticker_rows(settings, data);

    QImage img(cw, ch, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);

    QRect area(QPoint(MARGIN, MARGIN), QPoint(cw - MARGIN - 1, ch - MARGIN - 1));
    if (qr_pos != "none") {
        // The code takes a share of the longer side, limited by the shorter one: on a 320 x 640
        // canvas, min(288, 153) = 153 px.
        int side = wide ? std::min(ch - 2 * MARGIN, floor_i(cw * 0.34))
                        : std::min(cw - 2 * MARGIN, floor_i(ch * 0.24));
        side = std::max(24, side);
        if (auto qr = crisp_qr(value(data, "oid"), side)) {
            const int q = qr->width();
            QPoint at;
            if (landscape) {
                // Positions here are on the canvas before it is turned. The quarter turn is
                // counterclockwise, so the canvas's right edge becomes the label's top and its
                // left edge becomes the bottom.
                if (qr_pos == "top") {
                    at = QPoint(cw - MARGIN - q, (ch - q) / 2);
                    area.setRight(at.x() - MARGIN - 1);
                } else {
                    at = QPoint(MARGIN, (ch - q) / 2);
                    area.setLeft(MARGIN + q + MARGIN);
                }
            } else if (wide) {
                at = QPoint(cw - MARGIN - q, (ch - q) / 2);
                area.setRight(at.x() - MARGIN - 1);
            } else {
                at = QPoint((cw - q) / 2, ch - MARGIN - q);
                area.setBottom(at.y() - MARGIN - 1);
            }
            p.drawImage(at, *qr);
        }
    }

    // Measure, shrinking rows that are wider than the text area.
    struct Placed {
        QFont font;
        QRect ink;
        int height = 0;
    };
    std::vector<Placed> placed;
    const int gap = std::max(0, floor_i(spacing * 8));
    int block = 0;
    for (const auto& r : rows) {
        Placed pl;
        if (r.divider) {
            pl.height = 4;
        } else {
            int px = std::max(6, floor_i(r.size * 2));
            pl.font = print_font(px, bold);
            QString t = to_q(r.text);
            pl.ink = QFontMetrics(pl.font).tightBoundingRect(t);
            if (pl.ink.width() > area.width() && pl.ink.width() > 0) {
                // One proportional step, not a loop: text 400 px wide at 36 px in a 288 px area
                // becomes 36 * 288 / 400 = 25 px. The ink is measured again because the height and
                // the drawing position use it. This does not set `overflow`, which is about height
                // alone.
                px = std::max(6, px * area.width() / pl.ink.width());
                pl.font = print_font(px, bold);
                pl.ink = QFontMetrics(pl.font).tightBoundingRect(t);
            }
            pl.height = pl.ink.height();
        }
        block += pl.height;
        placed.push_back(pl);
    }
    if (!rows.empty()) block += gap * static_cast<int>(rows.size() - 1);
    const bool overflow = block > area.height();

    // A block that is too tall starts at the top of the area, where centring would give a negative
    // offset and push the first rows out.
    int y = area.top() + (overflow ? 0 : (area.height() - block) / 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Placed& pl = placed[i];
        const int mid = y + pl.height / 2;
        if (rows[i].divider) {
            draw_dashed_line(p, QPointF(area.left() + 8, mid), QPointF(area.right() + 1 - 8, mid), Qt::black,
                             2, 10, 5);
        } else {
            draw_ink(p, pl.font, area.left() + (area.width() - pl.ink.width()) / 2, mid, to_q(rows[i].text));
        }
        y += pl.height + gap;
    }
    p.end();
    // Turning comes before framing, so the frame is drawn around the label in its final shape.
    if (landscape) img = img.transformed(QTransform().rotate(-90));
    if (is_preview) preview_frame(img);
    return {img, overflow};
}

LabelImage generate_label_preview_image(const Json& settings, const std::optional<LabelItemData>& data) {
    return create_wash_label_image(settings, data.value_or(wash_label_sample()), true);
}

// The settings are converted first because the renderer reads its options from the wash label's
// block.
LabelImage generate_item_sticker_preview(const Json& settings, const std::optional<LabelItemData>& data) {
    return create_item_sticker_image(item_sticker_print_settings(settings),
                                     data.value_or(item_sticker_sample()), true);
}

Json item_sticker_print_settings(const Json& base) {
    Json out = base.is_object() ? base : Json::object();
    settings::set(out, settings::LABEL_PRINT_SETTINGS, setting::block(out, "item_sticker_settings"));
    Json hw = setting::block(out, "hardware_settings");
    std::string sticker_printer = setting::text(hw, "item_sticker_printer", "");
    // With no sticker printer set, the default name is written over the wash label's printer.
    // print_label ignores that name and uses the printer given to its LabelPrinter, so stickers do
    // not land on the wash label printer.
    settings::set(hw, settings::LABEL_PRINTER,
                  sticker_printer.empty() ? std::string(DEFAULT_PRINTER_NAME) : sticker_printer);
    settings::set(out, settings::HARDWARE_SETTINGS, hw);
    return out;
}

std::vector<LabelItemData>& seam::printed_labels() {
    static std::vector<LabelItemData> log;
    return log;
}

// The default name is resolved to a real printer once, here, and a later change of the system
// default is not noticed. If it cannot be resolved the placeholder name stays. The backend is not
// owned and must outlive this object.
LabelPrinter::LabelPrinter(std::string printer_name, PrintBackend* backend)
    : printer_name_(std::move(printer_name)), backend_(backend ? backend : &print_backend()) {
    if (printer_name_ == DEFAULT_PRINTER_NAME && PRINT_AVAILABLE() && backend_->available()) {
        const std::string def = backend_->default_printer();
        if (!def.empty()) printer_name_ = def;
    }
}

// Tries a job on paper of the label's own size first, and opens a second one on the printer's own
// paper only if the first cannot be opened. A printer named in the settings overrides the one from
// the constructor.
bool LabelPrinter::print_label(const Json& settings, const LabelItemData& data, int copies,
                               LabelRenderFn renderer) {
    if (!PRINT_AVAILABLE() || !backend_->available()) return false;
    if (!renderer) renderer = &create_wash_label_image;
    std::string printer = printer_name_;
    const std::string hw = setting::text(setting::block(settings, "hardware_settings"), "label_printer");
    if (!hw.empty() && hw != DEFAULT_PRINTER_NAME) printer = hw;

    const Json st = setting::block(settings, "label_print_settings");
    PaperMm paper = default_paper(renderer);
    if (!setting::text(st, "width_mm").empty()) paper.width_mm = num(st, "width_mm", paper.width_mm);
    if (!setting::text(st, "height_mm").empty()) paper.height_mm = num(st, "height_mm", paper.height_mm);
    const std::string oid = value(data, "oid");
    PrintJobRequest req;
    req.printer = printer;
    req.document_name = "Laundry_Label_" + (oid.empty() ? std::string("new") : oid);
    // The driver takes the paper in tenths of a millimetre.
    req.custom_paper = PaperMm{std::max(1.0, std::round(paper.width_mm * 10)) / 10,
                               std::max(1.0, std::round(paper.height_mm * 10)) / 10};
    copies = std::max(0, copies);

    std::string err;
    auto job = backend_->open(req, &err);
    if (job) {
        try {
            const PrintDeviceCaps c = job->caps();
            const int dpi_x = c.dpi_x > 0 ? c.dpi_x : 203;
            const int dpi_y = c.dpi_y > 0 ? c.dpi_y : 203;
            const double lw = paper.width_mm / 25.4 * dpi_x;
            const double lh = paper.height_mm / 25.4 * dpi_y;
            double fit = 1.0;
            if (c.printable_w > 0) fit = std::min(fit, c.printable_w / lw);
            // One factor serves both directions, so the label keeps its proportions, and it never
            // enlarges. For 110 x 10 mm at 203 dpi with 832 printable dots, 832 / 879.1 * 0.98 =
            // 0.927 gives a target of 815 dots across. A printable size of 0 is ignored.
            if (c.printable_h > 0) fit = std::min(fit, c.printable_h / lh);
            fit *= 0.98;
            const int tw = std::max(1, floor_i(lw * fit));
            const int th = std::max(1, floor_i(lh * fit));
            for (int i = 0; i < copies; ++i) {
                if (!job->start_page()) throw std::runtime_error(job->error());
                const QImage img = renderer(settings, data, false).image;
                if (!job->draw_image(img, QRect(0, 0, tw, th))) throw std::runtime_error(job->error());
                // This error-level entry records the page geometry, not a failure. It is written
                // once per job, on the first page.
                if (i == 0)
                    spdlog::error(
                        "[LABEL-CALIB] printer={} HORZRES={} VERTRES={} PHYSW={} PHYSH={} OFFX={} OFFY={} "
                        "dpi={}x{} "
                        "img={}x{} target={}x{}",
                        printer, c.printable_w, c.printable_h, c.physical_w, c.physical_h, c.offset_x,
                        c.offset_y, dpi_x, dpi_y, img.width(), img.height(), tw, th);
                if (!job->end_page()) throw std::runtime_error(job->error());
            }
            if (!job->finish()) throw std::runtime_error(job->error());
            // Recorded only after the whole job has finished, and once per job whatever the number
            // of copies.
            seam::printed_labels().push_back(data);
            return true;
        } catch (const std::exception& e) {
            spdlog::error("print_label failed: {}", e.what());
            // A failure after the job was opened ends in false without trying the plain paper
            // below, which is meant for jobs that could not be opened.
            job->abort();
            return false;
        }
    }
    spdlog::error("make_label_dc failed, will fallback: {}", err);

    // The plain way: the printer's own paper.
    req.custom_paper.reset();
    job = backend_->open(req, &err);
    if (!job) {
        spdlog::error("print_label fallback failed: {}", err);
        return false;
    }
    try {
        const PrintDeviceCaps c = job->caps();
        for (int i = 0; i < copies; ++i) {
            if (!job->start_page()) throw std::runtime_error(job->error());
            const QImage img = renderer(settings, data, false).image;
            int tw, th;
            // A plausible resolution gives the label's true size, with no fitting to the printable
            // area. Otherwise the image fills the printable width and keeps its proportions: 880 x
            // 80 px on 576 dots becomes 576 x 52.
            if (c.dpi_x >= 50 && c.dpi_x <= 2400 && c.dpi_y >= 50 && c.dpi_y <= 2400) {
                tw = std::max(1, static_cast<int>(std::lround(paper.width_mm / 25.4 * c.dpi_x)));
                th = std::max(1, static_cast<int>(std::lround(paper.height_mm / 25.4 * c.dpi_y)));
            } else {
                tw = std::max(1, c.printable_w);
                th = std::max(
                    1, static_cast<int>(std::lround(static_cast<double>(img.height()) * tw / img.width())));
            }
            if (!job->draw_image(img, QRect(0, 0, tw, th))) throw std::runtime_error(job->error());
            if (!job->end_page()) throw std::runtime_error(job->error());
        }
        if (!job->finish()) throw std::runtime_error(job->error());
        seam::printed_labels().push_back(data);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("print_label fallback failed: {}", e.what());
        job->abort();
        return false;
    }
}

// Measures by opening a job, reading its capabilities and aborting it before a page starts. The
// first try asks for 250 mm wide paper, so that the current paper size need not limit the answer;
// if that yields nothing, the printer's own paper is measured.
std::optional<int> get_printer_max_width_mm(const std::string& printer_name, PrintBackend* backend) {
    PrintBackend& b = backend ? *backend : print_backend();
    if (!PRINT_AVAILABLE() || !b.available()) return std::nullopt;
    std::string name = printer_name;
    if (name.empty() || name == DEFAULT_PRINTER_NAME) {
        name = b.default_printer();
        if (name.empty()) return std::nullopt;
    }
    auto measure = [&](bool custom) -> std::optional<int> {
        PrintJobRequest req;
        req.printer = name;
        req.document_name = "probe";
        if (custom) req.custom_paper = PaperMm{250, 10};
        std::string err;
        auto job = b.open(req, &err);
        if (!job) {
            if (custom)
                spdlog::error("get_printer_max_width_mm devmode failed: {}", err);
            else
                spdlog::error("get_printer_max_width_mm failed: {}", err);
            return std::nullopt;
        }
        const PrintDeviceCaps c = job->caps();
        job->abort();
        const int dpi = c.dpi_x > 0 ? c.dpi_x : 203;
        // 832 printable dots at 203 dpi give 104.1 mm, returned as 104. Widths outside 10 to 400
        // mm are treated as unmeasurable.
        const double mm = c.printable_w * 25.4 / dpi;
        if (mm < 10 || mm > 400) return std::nullopt;
        return floor_i(mm);
    };
    if (auto w = measure(true)) return w;
    return measure(false);
}

}  // namespace tw::shell
