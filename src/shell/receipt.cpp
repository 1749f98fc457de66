/*
 * Draws a customer's receipt as an image and sends it to a printer. Stored settings become a
 * layout, and one drawing pass walks down the page with a running y, either measuring without a
 * painter or drawing with one, so both runs place things alike. On fixed paper the measured
 * heights decide how the lines split into page records; on roll paper one long image is cut to its
 * content. Printing opens a job, fits the layout to the device's printable width, then starts,
 * draws and ends page after page. Measuring and drawing must use the same settings, scale and line
 * filter, or pages break in the wrong places.
 */
#include "shell/receipt.h"

#include <spdlog/spdlog.h>

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/core/text.h"
#include "platform/qt/print_backend.h"
#include "shell/facilities.h"
#include "shell/print_draw.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/settings_table.h"

namespace tw::shell {

using namespace tw::platform;

namespace {

// Every layout value of the receipt, read once from the settings.
struct Layout {
    // geometry: falls back to the defaults as a whole when any part is unreadable
    long long print_w = 100, print_h = 150;
    // Text sizes are not pixels: ReceiptPass multiplies them by scale/4, while paper size and
    // margins are multiplied by the full scale. These initial values are what a receipt gets when
    // the geometry is rejected, so they have to agree with the defaults in read_layout.
    long long header = 24, font = 12, footer = 18;
    long long fs_shop = 24, fs_info = 12, fs_item = 12, fs_detail = 12, fs_total = 18, fs_footer = 12;
    // The spacing is added to a text size before scaling, so it counts in the text unit and not in
    // the margins' unit.
    long long margin_x = 5, margin_y = 5, spacing = 6;
    // the rest keeps its stored values
    bool fixed = false;
    // From the paper mode down, read_layout assigns each field, so a changed default for these
    // belongs there; a change made only here has no effect on a receipt.
    std::string shop_name = "禾澄洗衣店";
    std::string code_type = "無";
    bool show_qty = true, show_cust_tags = true, show_color = true, show_pattern = true,
         show_item_tags = true;
    bool show_footer = false;
    std::string footer_text;
    std::vector<std::string> store_lines;
};

// Geometry is collected in a second Layout and copied over only when the whole set is usable. A
// stored print_w of 80 beside a print_h of 0 therefore gives 100 x 150, not 80 x 150. Texts and
// switches are read separately and survive a rejected geometry.
Layout read_layout(const Json& st) {
    Layout L;
    bool ok = true;
    // Notes an unreadable value in ok but still returns the default, so reading goes on and the
    // decision falls once, after the last value.
    auto get = [&](const char* key, long long def) {
        const auto v = setting::whole(st, key, def);
        if (!v) ok = false;
        return v.value_or(def);
    };
    Layout g;
    g.print_w = get("print_w", 100);
    g.print_h = get("print_h", 150);
    g.header = get("print_header_size", 24);
    g.font = get("print_font_size", 12);
    g.footer = get("print_footer_size", 18);
    // The detailed sizes inherit from the three base sizes, so header, font and footer must be
    // read first. With print_font_size 14 and no fs_item stored, item lines use 14.
    g.fs_shop = get("fs_shop", g.header);
    g.fs_info = get("fs_info", g.font);
    g.fs_item = get("fs_item", g.font);
    g.fs_detail = get("fs_detail", g.font);
    g.fs_total = get("fs_total", g.footer);
    g.fs_footer = get("fs_footer", g.font);
    g.margin_x = get("print_margin_x", 5);
    g.margin_y = get("print_margin_y", 5);
    g.spacing = get("print_line_spacing", 6);
    // A paper without width or height cannot be drawn on.
    if (g.print_w <= 0 || g.print_h <= 0 || g.print_w > 2000 || g.print_h > 5000) ok = false;
    if (ok) {
        L.print_w = g.print_w;
        L.print_h = g.print_h;
        L.header = g.header;
        L.font = g.font;
        L.footer = g.footer;
        L.fs_shop = g.fs_shop;
        L.fs_info = g.fs_info;
        L.fs_item = g.fs_item;
        L.fs_detail = g.fs_detail;
        L.fs_total = g.fs_total;
        L.fs_footer = g.fs_footer;
        L.margin_x = g.margin_x;
        L.margin_y = g.margin_y;
        L.spacing = g.spacing;
    } else {
        spdlog::warn("receipt layout settings unreadable, using the default layout");
    }
    L.fixed = setting::text(st, "paper_mode", "roll") == "fixed";
    L.shop_name = setting::text(st, "shop_name", "禾澄洗衣店");
    L.code_type = setting::text(st, "code_type", "無");
    L.show_qty = setting::flag(st, "print_show_qty", true);
    L.show_cust_tags = setting::flag(st, "print_show_cust_tags", true);
    L.show_color = setting::flag(st, "print_show_color", true);
    L.show_pattern = setting::flag(st, "print_show_pattern", true);
    L.show_item_tags = setting::flag(st, "print_show_item_tags", true);
    L.show_footer = setting::flag(st, "print_show_footer", false);
    L.footer_text = setting::text(st, "print_custom_footer", "");
    L.store_lines = build_store_info_lines(st);
    return L;
}

// Kept free at the foot of a fixed page for "i/n".
constexpr int PAGE_TEXT_ROOM = 30;

// Draws (or, without a painter, only measures) one receipt page.
class ReceiptPass {
public:
    // Keeps references to the layout and the data, so both must outlive the pass. With the default
    // layout at scale 6 the page is 600 px wide, the left edge x_ is 30, the right edge R_ is 570
    // and the usable width W_ is 540.
    ReceiptPass(const Layout& L, const ReceiptData& d, double s, bool preview)
        : L_(L), d_(d), s_(s), preview_(preview) {
        pw_ = std::max(1, floor_i(static_cast<double>(L.print_w) * s));
        x_ = floor_i(static_cast<double>(L.margin_x) * s);
        R_ = pw_ - x_;
        W_ = pw_ - 2 * x_;
    }

    int pw() const { return pw_; }
    // Pixel size of a text size, at least 1: 12 at scale 6 gives 12 * 6 / 4 = 18.
    int px(long long f) const { return std::max(1, floor_i(static_cast<double>(f) * s_ / 4)); }
    // Row height of a text size including the line spacing: 12 with spacing 6 at scale 6 gives 18
    // * 6 / 4 = 27. Wrapped rows advance y by this.
    int Lh(long long f) const { return std::max(1, floor_i(static_cast<double>(f + L_.spacing) * s_ / 4)); }
    QFont font(long long f) const { return print_font(px(f), true); }

    // Runs every step; returns the y after the last drawn element.
    int run(QPainter* p, int h, ReceiptMeasure* m) {
        p_ = p;
        h_ = h;
        if (p_ && preview_) {
            QPen pen(Qt::black);
            pen.setWidth(3);
            p_->save();
            p_->setPen(pen);
            p_->setBrush(Qt::NoBrush);
            p_->drawRect(QRect(QPoint(5, 5), QPoint(pw_ - 5, h - 5)));
            p_->restore();
        }
        int y = floor_i(static_cast<double>(L_.margin_y) * s_);
        const QFont f_shop = font(L_.fs_shop);
        const QString shop = to_q(L_.shop_name);
        text(f_shop, (pw_ - text_width(f_shop, shop)) / 2, y, shop);
        // The step below the shop name comes from its size, not from its drawn height: 24 at scale
        // 6 moves y by 72 + 20 = 92. roll_estimate repeats this sum.
        y += floor_i(static_cast<double>(L_.fs_shop) * s_ / 2) + 20;

        const QFont f_info = font(L_.fs_info);
        std::vector<std::string> info{"單號: " + d_.oid.value_or("PREVIEW"),
                                      "日期: " + d_.date.value_or(today_text())};
        const std::string expected = d_.expected_date.value_or("");
        if (!expected.empty()) info.push_back("預計取件: " + expected);
        std::string cust = "顧客: " + d_.cust.value_or("預覽顧客");
        const std::string tags = d_.cust_tags.value_or("");
        if (L_.show_cust_tags && !tags.empty()) cust += " [" + tags + "]";
        info.push_back(cust);
        for (const auto& line : info)
            for (const QString& row : wrap_text(f_info, to_q(line), W_)) {
                text(f_info, x_, y, row);
                y += Lh(L_.fs_info);
            }

        y += 10;
        dashed(y);
        y += 15;
        const QFont f_item = font(L_.fs_item);
        text(f_item, x_, y, QStringLiteral("項目 (處理)"));
        right(f_item, y, QStringLiteral("金額"));
        y += Lh(L_.fs_item) + 10;
        // Everything above this y is repeated on each page, so pagination starts filling a page
        // from here.
        if (m) m->lines_top = y;

        const QFont f_detail = font(L_.fs_detail);
        const auto lines = receipt_lines(d_.items);
        for (const auto& ln : lines) {
            const int y0 = y;
            const QString amount = to_q("$" + ln.subtotal);
            const int aw = text_width(f_item, amount);
            right(f_item, y, amount);
            const QString label = to_q(ln.name + " (" + ln.method + ") x" + ln.qty);
            // The label wraps short of the amount, with a gap of two scale units (12 px at scale
            // 6), so the two cannot collide on the first row. Continuation rows keep the same
            // narrower width.
            for (const QString& row : wrap_text(f_item, label, R_ - x_ - aw - floor_i(2 * s_))) {
                text(f_item, x_, y, row);
                y += Lh(L_.fs_item);
            }
            const std::string detail = build_item_detail_line(ln.color, ln.pattern, ln.summary, L_.show_color,
                                                              L_.show_pattern, L_.show_item_tags);
            if (!detail.empty())
                for (const QString& row : wrap_text(f_detail, to_q("  " + detail), W_)) {
                    text(f_detail, x_, y, row, QColor(128, 128, 128));
                    y += Lh(L_.fs_detail);
                }
            y += 5;
            // One height per readable line, in order and with the 5 px gap included.
            // paginate_receipt_lines uses the position in this list as the line's index, so a line
            // must not be skipped without its entry.
            if (m) m->lines.push_back(y - y0);
        }

        const int block_top = y;
        y += 15;
        dashed(y);
        y += 10;
        const QFont f_total = font(L_.fs_total);
        // Totals come from the whole order when the page holds a slice; otherwise each page of a
        // split order would show a discount or surcharge computed from its own lines only.
        const auto all = receipt_lines(d_.all_items ? *d_.all_items : d_.items);
        std::vector<std::string> subtotals;
        long long count = 0;
        for (const auto& ln : all) {
            subtotals.push_back(ln.subtotal);
            count += safe_int(ln.qty);
        }
        const auto [extra, total_line] =
            build_receipt_total_block(subtotals, d_.total.value_or("0"), count, L_.show_qty);
        // The total block is drawn whole or not at all.
        int block_h = 25;
        // Adds up beforehand what the drawing below will use: 15 + 10 px around the rule, a row
        // plus 2 px for each extra line, then the total's ink height plus 10. A change to the
        // drawing steps has to be made here too, because pagination reserves this height.
        for (size_t i = 0; i < extra.size(); ++i) block_h += Lh(L_.fs_total) + 2;
        block_h += ink_height(f_total, to_q(total_line)) + 10;
        if (m) m->total_block = block_h;
        const bool block_fits = !L_.fixed || block_top + block_h <= h_;
        if (block_fits) {
            for (const auto& e : extra) {
                right(f_total, y, to_q(e));
                y += Lh(L_.fs_total) + 2;
            }
            right(f_total, y, to_q(total_line));
            y += ink_height(f_total, to_q(total_line)) + 10;
        }

        const QFont f_foot = font(L_.fs_footer);
        const std::string pay = d_.pay_info.value_or("");
        if (!pay.empty()) {
            const int ph = ink_height(f_foot, to_q(pay));
            // On fixed paper a payment line that would reach into the page label's room is left
            // out and y stays put, so a smaller element after it may still fit.
            if (!(L_.fixed && y + ph > h_ - PAGE_TEXT_ROOM)) {
                right(f_foot, y, to_q(pay));
                y += ph + 10;
            }
        }

        if (L_.code_type != "無") {
            // No image means no code on the receipt; y does not move and the rest follows
            // directly.
            if (auto code = code_image()) {
                // On fixed paper the code stays clear of the page label's room.
                if (!(L_.fixed && y + code->height() > h_ - PAGE_TEXT_ROOM)) {
                    if (p_) p_->drawImage(QPoint((pw_ - code->width()) / 2, y), *code);
                    y += code->height() + 10;
                }
            }
        }

        // The return leaves the whole lambda, so the first row that does not fit on fixed paper
        // also ends the rows after it, and no later row appears without its predecessor.
        auto centred_rows = [&](const std::vector<std::string>& lines_in) {
            for (const auto& line : lines_in)
                for (const QString& row : wrap_text(f_foot, to_q(line), W_)) {
                    if (L_.fixed && y + Lh(L_.fs_footer) > h_ - PAGE_TEXT_ROOM) return;
                    text(f_foot, (pw_ - text_width(f_foot, row)) / 2, y, row);
                    y += Lh(L_.fs_footer) + 5;
                }
        };
        if (L_.show_footer && !L_.footer_text.empty()) {
            y += 15;
            centred_rows(text::split(L_.footer_text, '\n'));
        }
        if (!L_.store_lines.empty()) {
            y += 10;
            centred_rows(L_.store_lines);
        }
        // Every fixed page carries its "i/n", even under a line too long for one page.
        if (L_.fixed) text(f_foot, x_, h_ - PAGE_TEXT_ROOM, to_q(d_.page_info.value_or("1/1")));
        // The page label is placed from the page foot and does not count in y. The bottom margin
        // is not included either; callers on roll paper add it.
        return y;
    }

    // The roll canvas estimate.
    int roll_estimate() const {
        const double s = s_;
        // Order number, date and customer make three rows; a pickup date adds the fourth.
        const int k = d_.expected_date.value_or("").empty() ? 3 : 4;
        const size_t n = receipt_lines(d_.items).size();
        double h = static_cast<double>(L_.margin_y) * s + floor_i(static_cast<double>(L_.fs_shop) * s / 2) +
                   20 + Lh(L_.fs_info) * (k + 1) + 30 + Lh(L_.fs_item) + 25;
        h += static_cast<double>(n) * (2 * Lh(L_.fs_item) + 2 * Lh(L_.fs_detail) + 15) + 20;
        h += 25 + 3 * Lh(L_.fs_total) + floor_i(static_cast<double>(L_.fs_total) * s / 2) +
             (L_.code_type != "無" ? 140 : 0) + 50;
        if (L_.show_footer && !L_.footer_text.empty())
            h += static_cast<double>(text::split(L_.footer_text, '\n').size() + 2) * (Lh(L_.fs_footer) + 5) *
                 2;
        if (!L_.store_lines.empty())
            h += static_cast<double>(L_.store_lines.size() + 2) * (Lh(L_.fs_footer) + 5) * 2;
        if (!d_.pay_info.value_or("").empty()) h += Lh(L_.fs_footer) + 10;
        h += static_cast<double>(L_.margin_y) * s;
        return floor_i(h);
    }

private:
    // The painter check sits in these helpers, so run needs no separate measuring branch for text
    // and rules.
    void text(const QFont& f, int x, int y, const QString& s, const QColor& c = Qt::black) {
        if (p_) draw_text_top_left(*p_, f, x, y, s, c);
    }
    // Sets the text so that it ends at the right edge R_, which is why its width is measured
    // first.
    void right(const QFont& f, int y, const QString& s) { text(f, R_ - text_width(f, s), y, s); }
    void dashed(int y) {
        if (p_) draw_dashed_line(*p_, QPointF(x_, y), QPointF(R_, y), Qt::black, 2, 10, 5);
    }
    // The finished code is kept, so the measuring and the drawing run on roll paper use the same
    // image and the same height. A failed generation is not remembered and is tried again on the
    // next run.
    std::optional<QImage> code_image() {
        if (code_) return code_;
        auto img = generate_barcode_img(L_.code_type, d_.oid.value_or("PREVIEW"));
        if (!img) return std::nullopt;
        const bool c128 = L_.code_type.find("Code 128") != std::string::npos;
        // Code 128 gets 70% of the page width, other codes 40%: on a 600 px page 420 or 240. The
        // height follows the image's proportions.
        const int tw = std::max(1, floor_i(pw_ * (c128 ? 0.70 : 0.40)));
        int th = std::max(
            1, static_cast<int>(std::lround(static_cast<double>(img->height()) * tw / img->width())));
        int w = tw;
        // Height is capped at 100 px and the width recomputed from the original proportions, so a
        // square code of 240 x 240 becomes 100 x 100 instead of being squashed.
        if (th > 100) {
            th = 100;
            w = std::max(
                1, static_cast<int>(std::lround(static_cast<double>(img->width()) * 100 / img->height())));
        }
        QImage scaled = img->scaled(w, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Smooth scaling leaves grey edges between the bars, so the result is brought back to two
        // tones before it is kept.
        code_ = to_black_white(scaled, 129);
        return code_;
    }

    const Layout& L_;
    const ReceiptData& d_;
    double s_;
    bool preview_;
    int pw_, x_, R_, W_;
    QPainter* p_ = nullptr;
    int h_ = 0;
    std::optional<QImage> code_;
};

// Zero, negative, infinite and NaN scales become 6.0; unchecked, they would reach the pixel sizes
// through every multiplication.
double read_scale(double scale) {
    return (std::isfinite(scale) && scale > 0) ? scale : 6.0;
}

}  // namespace

// Reads both record shapes into one struct. Anything that is neither an object nor a list of at
// least seven values is dropped, and input that is not an array gives no lines. receipt_pages
// filters by the same condition, so the two must change together.
std::vector<ReceiptLine> receipt_lines(const Json& items) {
    std::vector<ReceiptLine> out;
    if (!items.is_array()) return out;
    for (const auto& it : items) {
        ReceiptLine ln;
        if (it.is_object()) {
            ln.name = setting::text(it, "name");
            ln.method = setting::text(it, "method");
            ln.color = setting::text(it, "color");
            ln.pattern = setting::text(it, "pattern");
            ln.price = setting::text(it, "price", "0");
            ln.qty = setting::text(it, "qty", "1");
            ln.subtotal = setting::text(it, "subtotal", "0");
            ln.summary = setting::text(it, "summary");
            // An empty summary counts as missing, so item_tags also steps in when the key exists
            // without text.
            if (ln.summary.empty()) ln.summary = setting::text(it, "item_tags");
        } else if (it.is_array()) {
            if (it.size() < 7) continue;
            // Wraps the list value in a small object so that setting::text converts it by the same
            // rules as a value from an object record.
            auto val = [&](size_t i) {
                Json holder = Json::object();
                holder["v"] = it[i];
                return setting::text(holder, "v");
            };
            // The positions are fixed, and values after the seventh are ignored. Lists carry no
            // summary, so that field stays empty.
            ln.name = val(0);
            ln.method = val(1);
            ln.color = val(2);
            ln.pattern = val(3);
            ln.price = val(4);
            ln.qty = val(5);
            ln.subtotal = val(6);
        } else {
            continue;
        }
        out.push_back(std::move(ln));
    }
    return out;
}

// Keeps the order of the pieces and stores each value as text, giving the object shape that
// receipt_lines reads.
Json receipt_items_json(const std::vector<std::map<std::string, std::string>>& items) {
    Json out = Json::array();
    for (const auto& m : items) {
        Json line = Json::object();
        for (const auto& [k, v] : m) line[k] = v;
        out.push_back(std::move(line));
    }
    return out;
}

// Runs the pass without a painter, so no image is created. Roll paper has no page end: page_h
// stays 0, which switches off the height check in paginate_receipt_lines, and the pass gets a
// height too large to reach.
ReceiptMeasure measure_receipt(const Json& settings, const ReceiptData& data, double scale) {
    const Layout L = read_layout(settings);
    const double s = read_scale(scale);
    ReceiptPass pass(L, data, s, false);
    ReceiptMeasure m;
    m.page_h = L.fixed ? std::max(1, floor_i(static_cast<double>(L.print_h) * s)) : 0;
    pass.run(nullptr, L.fixed ? m.page_h : 1 << 30, &m);
    return m;
}

// Fixed paper gives an image of exactly the page height. Roll paper is measured, drawn on a canvas
// that is tall enough, and then cut below the last element.
QImage create_receipt_image(const Json& settings, const ReceiptData& data, bool is_preview, double scale) {
    const Layout L = read_layout(settings);
    const double s = read_scale(scale);
    ReceiptPass pass(L, data, s, is_preview);
    int h;
    if (L.fixed) {
        h = std::max(1, floor_i(static_cast<double>(L.print_h) * s));
    } else {
        // The estimate, grown to what the content measures, so nothing is cut.
        const int measured = pass.run(nullptr, 1 << 30, nullptr);
        // Takes the larger of estimate and measurement, with the bottom margin added because run
        // leaves it out. Surplus height does no harm, as it is cut off after drawing.
        h = std::max(pass.roll_estimate(), measured + floor_i(static_cast<double>(L.margin_y) * s));
        h = std::max(1, h);
    }
    QImage img(pass.pw(), h, QImage::Format_RGB32);
    img.fill(Qt::white);
    int y = 0;
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is cut or returned.
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        y = pass.run(&p, h, nullptr);
    }
    if (!L.fixed) {
        // Keeps the bottom margin under the last element and holds the cut between 1 and the
        // canvas height.
        const int cut = std::max(1, std::min(h, floor_i(y + static_cast<double>(L.margin_y) * s)));
        if (cut < h) img = img.copy(0, 0, img.width(), cut);
    }
    return img;
}

QImage generate_preview_image(const Json& settings, const std::optional<ReceiptData>& data) {
    return create_receipt_image(settings, data.value_or(ReceiptData{}), true, 6.0);
}

// Compares the sum of the subtotals with the final total. Subtotals 300 and 200 with a total of
// 450 give the original price 500, a discount of 50 and the total 450; with a total of 550 the
// only extra line is a surcharge of 50. Equal sums give no extra line.
std::pair<std::vector<std::string>, std::string> build_receipt_total_block(
    const std::vector<std::string>& item_subtotals, const std::string& final_total, long long count,
    bool show_qty) {
    long long raw = 0;
    for (const auto& s : item_subtotals) raw += safe_int(s);
    const long long fin = safe_int(final_total);
    const long long d = raw - fin;
    std::vector<std::string> extra;
    if (d > 0) {
        extra.push_back("原價: $" + std::to_string(raw));
        extra.push_back("折扣: -$" + std::to_string(d));
    } else if (d < 0) {
        extra.push_back("加收: +$" + std::to_string(-d));
    }
    std::string total = "總計: $" + std::to_string(fin);
    if (show_qty) total += " (共 " + std::to_string(count) + " 件)";
    return {extra, total};
}

// 80 mm at 203 dpi is 639 dots; with a printable width of 576 the result is 576. A printable width
// of 0 or less sets no upper limit.
int receipt_target_width_px(double w_mm, double dpi_x, int printable_w) {
    if (!std::isfinite(w_mm) || !std::isfinite(dpi_x) || w_mm <= 0 || dpi_x <= 0)
        return std::max(1, printable_w);
    int w = static_cast<int>(std::lround(w_mm / 25.4 * dpi_x));
    if (printable_w > 0) w = std::min(w, printable_w);
    return std::max(1, w);
}

// Fills pages greedily and returns pairs of first index and number of lines. With a page height of
// 900, lines_top 370, a total block of 100, 30 px of label room and lines of 100 px, a page takes
// four: the fourth ends at 770, and 770 + 100 just meets the limit of 870.
std::vector<std::pair<size_t, size_t>> paginate_receipt_lines(const ReceiptMeasure& m, size_t per_page) {
    std::vector<std::pair<size_t, size_t>> pages;
    const size_t n = m.lines.size();
    per_page = std::max<size_t>(1, per_page);
    // An order without lines still gets one page, so its header and total are printed.
    if (n == 0) return {{0, 0}};
    size_t i = 0;
    while (i < n) {
        size_t take = 0;
        long long y = m.lines_top;
        while (i + take < n && take < per_page) {
            // The total block is reserved on each page because each page draws it. The take > 0
            // condition lets a line too tall for a page through on its own; without it the loop
            // would never advance.
            if (m.page_h > 0 && take > 0 &&
                y + m.lines[i + take] + m.total_block > static_cast<long long>(m.page_h) - m.page_text_room)
                break;
            y += m.lines[i + take];
            ++take;
        }
        pages.emplace_back(i, take);
        i += take;
    }
    return pages;
}

// The default name is exchanged for the system's default printer once, here, so a later change of
// that default is not noticed by this object. If printing is unavailable or no default is
// reported, the name stays as given. The backend is held as a plain pointer and must outlive this
// object.
ReceiptPrinter::ReceiptPrinter(std::string printer_name, PrintBackend* backend)
    : printer_name_(std::move(printer_name)), backend_(backend ? backend : &print_backend()) {
    if (printer_name_ == DEFAULT_PRINTER_NAME && PRINT_AVAILABLE() && backend_->available()) {
        const std::string def = backend_->default_printer();
        if (!def.empty()) printer_name_ = def;
    }
}

std::vector<ReceiptData> receipt_pages(const Json& settings, const ReceiptData& data, double scale) {
    const bool fixed = setting::text(settings, "paper_mode", "roll") == "fixed";
    // Short lists are skipped by the renderer; page over the readable lines.
    Json readable = Json::array();
    // Must accept the same entries as receipt_lines: the slices count measured lines, and those
    // numbers are used below as positions in this array.
    if (data.items.is_array())
        for (const auto& it : data.items)
            if (it.is_object() || (it.is_array() && it.size() >= 7)) readable.push_back(it);
    if (!fixed) return {data};
    const auto per_page =
        static_cast<size_t>(ReceiptPrinter::calculate_pagination(readable.size(), settings));
    // Two limits apply together: the count worked out from base sizes caps the page, and the
    // measured heights may lower it further. The scale must be the one the pages are later drawn
    // at.
    const auto slices = paginate_receipt_lines(measure_receipt(settings, data, scale), per_page);
    std::vector<ReceiptData> pages;
    for (size_t pg = 0; pg < slices.size(); ++pg) {
        // Each page is a full copy of the order record with only its items, total lines and page
        // label replaced, so header and payment texts repeat.
        ReceiptData page = data;
        page.items = Json::array();
        for (size_t k = 0; k < slices[pg].second; ++k) page.items.push_back(readable[slices[pg].first + k]);
        // The total block counts the whole order on every page.
        page.all_items = readable;
        page.page_info = std::to_string(pg + 1) + "/" + std::to_string(slices.size());
        pages.push_back(std::move(page));
    }
    return pages;
}

// Works at 6 px per mm regardless of the print scale. The defaults, without code or footer, give a
// line of 27, a head of 307 and a tail of 188; 900 - 307 - 188 = 405, divided by 59 per item,
// makes 6. The line count itself plays no part.
int ReceiptPrinter::calculate_pagination(size_t /*count*/, const Json& st) {
    if (setting::text(st, "paper_mode", "roll") != "fixed") return 9999;
    const auto h = setting::whole(st, "print_h", 150);
    const auto font = setting::whole(st, "print_font_size", 12);
    const auto spacing = setting::whole(st, "print_line_spacing", 6);
    const auto header = setting::whole(st, "print_header_size", 24);
    const auto footer = setting::whole(st, "print_footer_size", 18);
    const auto margin_y = setting::whole(st, "print_margin_y", 5);
    // One unreadable size is enough to fall back to 6, the figure the default sizes yield.
    if (!h || !font || !spacing || !header || !footer || !margin_y) return 6;
    const long long line = std::max(1LL, static_cast<long long>(std::floor((*font + *spacing) * 1.5)));
    const long long head = *margin_y * 6 + *header * 3 + 20 + 4 * line + 25 + line + 25;
    long long tail = 2 * line + *footer * 3 + 20;
    // Room for a code at its greatest height of 100 px plus the 10 px below it.
    if (setting::text(st, "code_type", "無") != "無") tail += 110;
    if (setting::flag(st, "print_show_footer", false) && !setting::text(st, "print_custom_footer").empty())
        tail += line + 5;
    tail += *margin_y * 6 + 30;
    const long long avail = *h * 6 - head - tail;
    const auto per =
        static_cast<long long>(std::floor(static_cast<double>(avail) / static_cast<double>(2 * line + 5)));
    // A page too small for its head and tail makes the quotient negative; it still gets one line.
    return static_cast<int>(std::max(1LL, per));
}

// Returns false before opening a job when printing is unavailable. Once the job is open, a failed
// step throws, and the handler below logs it and aborts the job.
bool ReceiptPrinter::print_order(const Json& settings, const ReceiptData& data) {
    if (!PRINT_AVAILABLE() || !backend_->available()) return false;
    std::string printer = printer_name_;
    const Json hw = setting::block(settings, "hardware_settings");
    const std::string hw_printer = setting::text(hw, "receipt_printer");
    // A printer chosen in the hardware settings wins over the one given at construction, unless it
    // is empty or the default name.
    if (!hw_printer.empty() && hw_printer != DEFAULT_PRINTER_NAME) printer = hw_printer;

    const std::string oid = data.oid.value_or("");
    PrintJobRequest req;
    req.printer = printer;
    req.document_name = "Laundry_Order_" + (oid.empty() ? std::string("new") : oid);
    // The layout's pixel sizes (code height, rules, the page label's room)
    // are made for a receipt printer's dots; a printer reporting 1200 dpi
    // would shrink the codes past reading and take seconds per page.
    req.resolution_dpi = RECEIPT_DPI;
    std::string err;
    auto job = backend_->open(req, &err);
    if (!job) {
        spdlog::error("print_order failed: {}", err);
        return false;
    }
    try {
        const auto copies_v = setting::whole(settings, "receipt_copies", 1);
        // An unreadable, zero or negative number of copies prints one.
        const long long copies = std::max(1LL, copies_v.value_or(1));
        const PrintDeviceCaps caps = job->caps();
        const int dpi = caps.dpi_x > 0 ? caps.dpi_x : 203;
        // The paper width is replaced in a copy, so the caller's settings keep their stored value.
        Json page_settings = settings.is_object() ? settings : Json::object();
        double scale = 6.0;
        if (caps.printable_w > 0) {
            // The device's width takes the place of print_w: 576 dots at 203 dpi are 72.1 mm,
            // stored as 72. At 203 / 25.4, about 7.99 px per mm, the layout is 575 px wide and is
            // stretched to 576 when drawn.
            const double mm = std::round(caps.printable_w * 25.4 / dpi * 10.0) / 10.0;
            settings::set(page_settings, settings::PRINT_W, static_cast<int64_t>(std::floor(mm)));
            scale = std::max(6.0, dpi / 25.4);
        }
        const std::vector<ReceiptData> pages = receipt_pages(page_settings, data, scale);
        const auto offset_mm = setting::number(settings, "print_offset_x", 0).value_or(0);
        // Rounds down, so the shift is not symmetric: at 203 dpi 1 mm moves the image 7 dots
        // right, -1 mm moves it 8 dots left.
        const int offset = static_cast<int>(std::floor(offset_mm * dpi / 25.4));
        bool logged = false;
        // Copies come out as complete sets, with all pages of one copy before the next begins.
        for (long long c = 0; c < copies; ++c) {
            for (size_t pg = 0; pg < pages.size(); ++pg) {
                if (!job->start_page()) throw std::runtime_error(job->error());
                const ReceiptData& page = pages[pg];
                const QImage img =
                    to_black_white(create_receipt_image(page_settings, page, false, scale), 176);
                const int target_w =
                    caps.printable_w > 0
                        ? caps.printable_w
                        : receipt_target_width_px(setting::number(settings, "print_w", 100).value_or(100),
                                                  dpi, 0);
                // Height follows the image's own proportions, so fitting the width does not
                // distort the text.
                const int target_h =
                    std::max(1, static_cast<int>(std::lround(static_cast<double>(img.height()) * target_w /
                                                             std::max(1, img.width()))));
                if (!job->draw_image(img, QRect(offset, 0, target_w, target_h)))
                    throw std::runtime_error(job->error());
                // Written once per job, after the first page is drawn, whatever the number of
                // copies and pages.
                if (!logged) {
                    spdlog::error(
                        "[PRINT-CALIB] printer={} HORZRES={} PHYSW={} OFFX={} dpiX={} target_w={} img={}x{}",
                        printer, caps.printable_w, caps.physical_w, caps.offset_x, dpi, target_w, img.width(),
                        img.height());
                    logged = true;
                }
                if (!job->end_page()) throw std::runtime_error(job->error());
            }
        }
        // Success is reported only after the job has closed without error; a failure here takes
        // the same path as a failed page.
        if (!job->finish()) throw std::runtime_error(job->error());
        return true;
    } catch (const std::exception& e) {
        spdlog::error("print_order failed: {}", e.what());
        job->abort();
        return false;
    }
}

}  // namespace tw::shell
