// The piece list's column header with its grips, the row colours of the
// theme and the column weights.
#include "ui/orders/column_header.h"

#include <spdlog/spdlog.h>

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/color_tags.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "ui/orders/order_cells.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

// Accepts only "#" with six hex digits; names, short forms and empty text give nullopt, which
// callers turn into a fallback. The pairs start at positions 1, 3 and 5.
std::optional<std::array<int, 3>> rgb_of(const std::string& hex) {
    static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    const QString q = to_q(hex);
    if (!re.match(q).hasMatch()) return std::nullopt;
    std::array<int, 3> c{};
    for (int i = 0; i < 3; ++i) c[static_cast<size_t>(i)] = q.mid(1 + 2 * i, 2).toInt(nullptr, 16);
    return c;
}

// Scales each channel by factor, adds add and cuts off the fraction. The two values must keep
// results within 0 to 255, as buf has room for exactly "#rrggbb" and its end mark.
std::string mix(const std::string& theme, double factor, double add, const char* fallback) {
    auto c = rgb_of(theme);
    if (!c) return fallback;
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>((*c)[0] * factor + add),
                  static_cast<int>((*c)[1] * factor + add), static_cast<int>((*c)[2] * factor + add));
    return buf;
}

// The grip at the right edge of a header cell.
class Grip : public QFrame {
public:
    Grip(QWidget* parent, OrderPage& page, int col) : QFrame(parent), page_(page), col_(col) {
        setFixedWidth(3);
        setCursor(Qt::SizeHorCursor);
        setStyleSheet(QStringLiteral("background:#CFD8DC;"));
    }

protected:
    // Remembers the pointer and both weights at the press. Each move then sends the whole distance
    // from there, so rounding does not build up during a drag. Global positions are used because
    // the grip itself shifts as the columns change.
    void mousePressEvent(QMouseEvent* e) override {
        start_x_ = static_cast<int>(e->globalPosition().x());
        left_ = page_.current_weights()[static_cast<size_t>(col_)];
        // The right neighbour must exist, which is why the header gives its last column no grip.
        right_ = page_.current_weights()[static_cast<size_t>(col_) + 1];
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        page_.drag_column(col_, left_, right_, static_cast<int>(e->globalPosition().x()) - start_x_);
    }

private:
    OrderPage& page_;
    int col_;
    int start_x_ = 0, left_ = 0, right_ = 0;
};

}  // namespace

// Mixes a tenth of the theme colour with nine tenths of white, as 229.5 is 0.9 of 255: #1565C0
// becomes #e7eff8.
std::string light_theme_color(const std::string& theme) {
    return mix(theme, 0.1, 229.5, "#E3F2FD");
}
// Uses a fifth of the theme colour, 204 being 0.8 of 255, so it is stronger than the light shade:
// #1565C0 becomes #d0e0f2.
std::string edit_bg_color(const std::string& theme) {
    return mix(theme, 0.2, 204.0, "#FFF8E1");
}
std::string text_color_for_bg(const std::string& bg) {
    if (bg.empty() || bg == "#FFFFFF") return "black";
    auto c = rgb_of(bg);
    if (!c) return "black";
    // Weighted brightness from 0 to 255, with green counting most. #1565C0 gives 87 and so white
    // text; exactly 150 still gets white.
    const int brightness = (299 * (*c)[0] + 587 * (*c)[1] + 114 * (*c)[2]) / 1000;
    return brightness > 150 ? "black" : "white";
}

std::optional<std::vector<int>> resize_column_weights(const std::vector<int>& weights, int col,
                                                      int left_weight, int right_weight, int dx,
                                                      int header_width) {
    if (col < 0 || static_cast<size_t>(col) + 1 >= weights.size()) return std::nullopt;
    long total = 0;
    for (int w : weights) total += w;
    // Turns pixels into weight units. With a total of 10000 over 1000 pixels, a 12 pixel drag
    // moves 120 units: 1000 and 900 become 1120 and 780. The max avoids dividing by zero before
    // the header has a width.
    const double scale = static_cast<double>(total) / std::max(1, header_width);
    const int dw = static_cast<int>(std::trunc(dx * scale));
    const int nl = left_weight + dw, nr = right_weight - dw;
    // Both columns must stay above 300, or the whole change is refused instead of being clamped.
    // The pair's sum stays the same, so the other columns keep their share.
    if (nl <= 300 || nr <= 300) return std::nullopt;
    std::vector<int> out = weights;
    out[static_cast<size_t>(col)] = nl;
    out[static_cast<size_t>(col) + 1] = nr;
    return out;
}

void apply_row_weights(QFrame* row, const std::vector<int>& weights) {
    auto* lay = qobject_cast<QHBoxLayout*>(row->layout());
    if (!lay) return;
    // Matches weights to layout items by position, so a row must hold one item per column in
    // header order. Surplus items or weights are ignored.
    for (int i = 0; i < lay->count() && static_cast<size_t>(i) < weights.size(); ++i)
        lay->setStretch(i, weights[static_cast<size_t>(i)]);
}

ColumnHeader::ColumnHeader(QWidget* parent, OrderPage& page) : QFrame(parent), page_(page) {
    setObjectName(QStringLiteral("f_header"));
    setFixedHeight(40);
    setStyleSheet(QStringLiteral("#f_header{background:#B0BEC5;border-radius:8px;}"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    const auto& titles = OrderPage::header_titles();
    for (int i = 0; i < OrderPage::COLUMNS; ++i) {
        auto* cell = new Cell(this);
        auto* t = cell_label(titles[static_cast<size_t>(i)], cell,
                             QStringLiteral("color:#1F2937;font-weight:bold;"));
        cell->lay()->addWidget(t, 1);
        // A grip resizes its own column against the next one, so the last column has none.
        if (i + 1 < OrderPage::COLUMNS) cell->lay()->addWidget(new Grip(cell, page_, i));
        lay->addWidget(cell);
    }
    // Comes after the loop, because stretches can only be set on cells already in the layout.
    apply_weights(OrderPage::INITIAL_WEIGHTS());
}

void ColumnHeader::apply_weights(const std::vector<int>& weights) {
    apply_row_weights(this, weights);
}

}  // namespace tw::ui
