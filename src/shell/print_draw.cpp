/*
 * Measures and draws text, makes code images, and builds the strings that go on printouts.
 * Wrapping, measuring and drawing work from the same QFont metrics, so a caller should pass one
 * font through all of them to keep the layout true. The functions in `setting` read loosely typed
 * JSON: a missing or null key gives the caller's fallback, while the numeric readers answer an
 * unreadable value with none, so the two cases can be told apart.
 */
#include "shell/print_draw.h"

#include <QFontDatabase>
#include <QPen>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "platform/core/text.h"
#include "shell/barcodes.h"
#include "shell/qt_text.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

const char* PRINT_FONT_FAMILY = "Noto Sans CJK TC";

// The installed families are listed once per process, so a font added while the program runs is
// not noticed.
bool print_font_installed() {
    static const bool installed = QFontDatabase::families().contains(QString::fromUtf8(PRINT_FONT_FAMILY));
    return installed;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // UTF-8 bytes can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

QFont print_font(int px, bool bold) {
    QFont f = print_font_installed() ? QFont(QString::fromUtf8(PRINT_FONT_FAMILY)) : QFont();
    // Qt rejects a pixel size of 0 or less, so a layout that rounds down to nothing still gets 1.
    f.setPixelSize(std::max(1, px));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

int text_width(const QFont& font, const QString& text) {
    return QFontMetrics(font).horizontalAdvance(text);
}

// Measures the box of the drawn glyphs rather than the line height, so the result depends on the
// letters: "a" is lower than "g".
int ink_height(const QFont& font, const QString& text) {
    if (text.isEmpty()) return 0;
    return QFontMetrics(font).tightBoundingRect(text).height();
}

void draw_text_top_left(QPainter& p, const QFont& font, int x, int y, const QString& text,
                        const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    // drawText places the baseline at the given y, so the ascent is added to turn the top edge
    // into a baseline.
    p.drawText(x, y + QFontMetrics(font).ascent(), text);
}

// Adds characters to a row until the next would pass `max_w`. With characters 10 px wide and a
// limit of 35, "ABCDE" becomes "ABC" and "DE". Empty text gives one empty row, and a limit of 0 or
// less returns the text unsplit. Rows beyond `max_lines` are dropped without a mark; 0 or less
// there means no limit.
std::vector<QString> wrap_text(const QFont& font, const QString& text, int max_w, int max_lines) {
    std::vector<QString> rows;
    if (text.isEmpty()) return {QString()};
    if (max_w <= 0) return {text};
    const QFontMetrics fm(font);
    // Works on code points, so a character stored as a surrogate pair is never cut in half.
    const QList<uint> cps = text.toUcs4();
    QString row;
    bool row_open = true;
    for (uint cp : cps) {
        if (cp == '\n') {
            rows.push_back(row);
            row.clear();
            row_open = true;
            continue;
        }
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        // The test for an empty row gives a character wider than the limit a row to itself instead
        // of pushing out an empty one first.
        if (!row.isEmpty() && fm.horizontalAdvance(row + ch) > max_w) {
            rows.push_back(row);
            row = ch;
        } else {
            row += ch;
        }
        row_open = true;
    }
    if (row_open) rows.push_back(row);
    if (max_lines > 0 && static_cast<int>(rows.size()) > max_lines)
        rows.resize(static_cast<size_t>(max_lines));
    return rows;
}

// Steps along the unit vector, so slanted lines work too, and cuts the last dash at the end. A 32
// px line with dashes of 10 and gaps of 5 is drawn at 0-10, 15-25 and 30-32.
void draw_dashed_line(QPainter& p, QPointF start, QPointF end, const QColor& fill, int width, int dash_len,
                      int gap_len) {
    const double dx = end.x() - start.x();
    const double dy = end.y() - start.y();
    const double len = std::hypot(dx, dy);
    // A zero length would divide by zero below, and a dash length of 0 with no gap would never
    // advance the loop.
    if (len <= 0 || dash_len <= 0) return;
    const double ux = dx / len;
    const double uy = dy / len;
    QPen pen(fill);
    pen.setWidth(width);
    // Other caps extend past the end points and would eat into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.save();
    p.setPen(pen);
    const double step = dash_len + std::max(0, gap_len);
    for (double d = 0; d < len; d += step) {
        const double e = std::min(len, d + dash_len);
        p.drawLine(QPointF(start.x() + ux * d, start.y() + uy * d),
                   QPointF(start.x() + ux * e, start.y() + uy * e));
    }
    p.restore();
}

std::optional<QImage> generate_barcode_img(const std::string& code_type, const std::string& data,
                                           int qr_border) {
    const std::string t = lower(code_type);
    if (t.find("qr code") != std::string::npos || t.find("qrcode") != std::string::npos ||
        t.find("data_matrix") != std::string::npos) {
        // 10 px per module; the maker adds the standard 4-module quiet zone,
        // cut here to the border asked for.
        constexpr int MODULE = 10, STANDARD_BORDER = 4;
        const QImage img = make_qr_image(data, MODULE);
        if (img.isNull()) return std::nullopt;
        // A border of 1 cuts (4 - 1) * 10 = 30 px from each side. Values outside 0 to 4 are
        // clamped, so the border can't grow beyond what the maker drew.
        const int cut = (STANDARD_BORDER - std::clamp(qr_border, 0, STANDARD_BORDER)) * MODULE;
        if (img.width() <= 2 * cut || img.height() <= 2 * cut) return std::nullopt;
        return img.copy(cut, cut, img.width() - 2 * cut, img.height() - 2 * cut)
            .convertToFormat(QImage::Format_RGB32);
    }
    if (t.find("code 128") != std::string::npos) {
        // 0.2 mm modules at 10 px/mm: bars 10 mm tall, text under them.
        const QImage img = make_code128_image(data, 2, 100, true);
        if (img.isNull()) return std::nullopt;
        return img.convertToFormat(QImage::Format_RGB32);
    }
    return std::nullopt;
}

std::string build_item_detail_line(const std::string& color, const std::string& pattern,
                                   const std::string& summary, bool show_color, bool show_pattern,
                                   bool show_summary) {
    std::vector<std::string> parts;
    // These texts stand for no colour and are left out like an empty one. With pattern "無", color
    // "紅" and summary "急件" give "紅 / 急件".
    if (show_color && !color.empty() && color != "自訂" && color != "NONE" && color != "無選取")
        parts.push_back(color);
    if (show_pattern && !pattern.empty() && pattern != "無") parts.push_back(pattern);
    if (show_summary && !summary.empty()) parts.push_back(summary);
    return text::join(parts, " / ");
}

// Only the first tag counts, and it is split at its first comma. If just one half names a colour,
// that half is returned alone; without a comma the whole tag is the first half.
std::string format_color_str(const std::vector<std::string>& tags) {
    if (tags.empty()) return "";
    const std::string& tag = tags.front();
    const auto comma = tag.find(',');
    const std::string c1 = tag.substr(0, comma);
    const std::string c2 = comma == std::string::npos ? "" : tag.substr(comma + 1);
    auto is_colour = [](const std::string& c) { return !c.empty() && c != "NONE" && c != "None"; };
    if (is_colour(c1) && is_colour(c2)) return c1 + "拼" + c2;
    if (is_colour(c1)) return c1;
    if (is_colour(c2)) return c2;
    return "";
}

// With a threshold of 128, grey 127 turns black and 128 white.
QImage to_black_white(const QImage& image, int threshold) {
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QImage out(gray.size(), QImage::Format_RGB32);
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* src = gray.constScanLine(y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < gray.width(); ++x)
            dst[x] = src[x] < threshold ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    return out;
}

namespace setting {

namespace {
// The pointer refers into `obj` and is valid only while that object lives unchanged.
const Json* find(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<double> parse_number(const std::string& raw) {
    const std::string s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        // The whole text must be consumed, so "12px" is refused (2 of 4 characters used).
        // std::stod also accepts "inf" and "nan", which the finite test keeps out.
        if (used != s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::logic_error&) {  // not a number, or out of range
        return std::nullopt;
    }
}
}  // namespace

std::string text(const Json& obj, const char* key, const std::string& fallback) {
    const Json* v = find(obj, key);
    if (!v) return fallback;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<long long>());
    if (v->is_number()) {
        const double d = v->get<double>();
        // An integral float loses its decimal part, so 5.0 reads "5" while 2.5 stays "2.5". The
        // bound keeps the cast well within long long.
        if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return v->dump();
    }
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    return fallback;
}

std::optional<long long> whole(const Json& obj, const char* key, long long fallback) {
    const Json* v = find(obj, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Beyond long long the conversion would be undefined.
        if (std::isfinite(d) && std::floor(d) == d && d >= -0x1p63 && d < 0x1p63)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (v->is_string()) {
        const std::string s = ::tw::text::trim(v->get<std::string>());
        if (s.empty()) return std::nullopt;
        size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        // A lone sign is no number, and the limit of 15 characters keeps std::stoll from
        // overflowing. " +12 " gives 12, whereas "7.0" gives none although the JSON number 7.0 is
        // accepted.
        if (i == s.size() || s.size() > 15) return std::nullopt;
        for (size_t k = i; k < s.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

// Blank or malformed text gives none, not `fallback`, and so does a boolean, list or map.
std::optional<double> number(const Json& obj, const char* key, double fallback) {
    const Json* v = find(obj, key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_number(v->get<std::string>());
    return std::nullopt;
}

bool flag(const Json& obj, const char* key, bool fallback) {
    return setting_flag(obj, key, fallback);
}

Json block(const Json& obj, const char* key) {
    return setting_object(obj, key);
}

}  // namespace setting

}  // namespace tw::shell
