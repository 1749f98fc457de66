#pragma once
// Drawing helpers shared by the receipt, wash-label and item-sticker
// renderers: fonts, text measuring and wrapping, the dashed rule, the
// order-number code image, the detail line and reading the settings object.
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "shell/qt_text.h"
#include "store/settings_file.h"

namespace tw::shell {

// The printout font (Noto Sans CJK TC standing in for the shop PC's font),
// `px` pixels tall; the default font when it is not installed.
QFont print_font(int px, bool bold);

// A layout measure in whole pixels, rounded down as the renderers place them.
inline int floor_i(double v) {
    return static_cast<int>(std::floor(v));
}

// Text width and ink box, as the renderers measure them.
int text_width(const QFont& font, const QString& text);
int ink_height(const QFont& font, const QString& text);
// Draws with the text's top-left corner at (x, y).
void draw_text_top_left(QPainter& p, const QFont& font, int x, int y, const QString& text,
                        const QColor& color = Qt::black);

// Rows of a text wrapped to `max_w` pixels, character by character.
std::vector<QString> wrap_text(const QFont& font, const QString& text, int max_w, int max_lines = 10);

void draw_dashed_line(QPainter& p, QPointF start, QPointF end, const QColor& fill = Qt::black, int width = 2,
                      int dash_len = 10, int gap_len = 5);

// The code image of `data`: QR ("qr code", "qrcode" or "data_matrix" in the
// type) at 10 px per module with `qr_border` modules of quiet zone, or Code
// 128 with the text under the bars. None for other types, on failure or
// without bar code support.
std::optional<QImage> generate_barcode_img(const std::string& code_type, const std::string& data,
                                           int qr_border = 4);

// Colour, pattern and note joined by " / ", each only when switched on and
// meaningful.
std::string build_item_detail_line(const std::string& color, const std::string& pattern,
                                   const std::string& summary, bool show_color = true,
                                   bool show_pattern = true, bool show_summary = true);

// The colour text of a piece from its colour tag list ("紅,白" -> "紅拼白").
std::string format_color_str(const std::vector<std::string>& tags);

// Pure black and white: grey levels below `threshold` black, the rest white.
QImage to_black_white(const QImage& image, int threshold);

// Reading the settings object as the settings page stores it (numbers often
// as typed text).
namespace setting {
// The value as text: strings as they are, numbers in their shortest form,
// null or missing as `fallback`.
std::string text(const Json& obj, const char* key, const std::string& fallback = "");
// A whole number: a JSON integer, an integral JSON number or the text of one
// (blanks around allowed). Missing or null gives `fallback`; anything else
// gives none.
std::optional<long long> whole(const Json& obj, const char* key, long long fallback);
// A number (integral or decimal, also as text); none when unreadable.
std::optional<double> number(const Json& obj, const char* key, double fallback);
// A switch: JSON booleans, numbers (non-zero) and the texts "true"/"1"/"yes"/"on".
bool flag(const Json& obj, const char* key, bool fallback);
// The block under `key` when it is a map; an empty map otherwise.
Json block(const Json& obj, const char* key);
}  // namespace setting

}  // namespace tw::shell
