/*
 * Lays its items out as cells of one width that wrap into rows. arrange does both the measuring
 * for heightForWidth and the placing for setGeometry, so the height asked of the parent and the
 * height used come from the same sums. It takes the number of cards to a row from columns_for and
 * makes each row as tall as its tallest card.
 */
#include "ui/reports/card_row.h"

#include <QWidget>
#include <algorithm>

namespace tw::ui::reports {

CardRow::CardRow(int spacing) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// The layout owns the items, not the widgets inside them, which stay with their parent.
CardRow::~CardRow() {
    while (QLayoutItem* it = takeAt(0)) delete it;
}

QLayoutItem* CardRow::takeAt(int i) {
    if (i < 0 || i >= items_.size()) return nullptr;
    return items_.takeAt(i);
}

// Five cards at least 200 wide, spacing 10, inner width 900: five need 1040, four need 830, so
// cols is 4. That makes two rows, and (5 + 2 - 1) / 2 gives 3 to a row.
int CardRow::columns_for(int width) const {
    const int n = count();
    if (n == 0) return 1;
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    int widest = 0;
    for (const QLayoutItem* it : items_) widest = std::max(widest, it->minimumSize().width());
    int cols = n;
    while (cols > 1 && cols * widest + (cols - 1) * spacing() > inner) --cols;
    // Even rows: five to a width that holds four stand three and two.
    const int rows = (n + cols - 1) / cols;
    return (n + rows - 1) / rows;
}

int CardRow::arrange(const QRect& rect, bool apply) const {
    const int n = count();
    if (n == 0) return 0;
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int cols = columns_for(rect.width());
    const int gap = spacing();
    const int cell = std::max(0, (area.width() - (cols - 1) * gap) / cols);
    int y = area.y();
    for (int first = 0; first < n; first += cols) {
        const int last = std::min(n, first + cols);
        int h = 0;
        for (int i = first; i < last; ++i) {
            const QLayoutItem* it = items_[i];
            const int want = it->hasHeightForWidth() ? it->heightForWidth(cell) : it->sizeHint().height();
            h = std::max({h, want, it->minimumSize().height()});
        }
        if (apply)
            for (int i = first; i < last; ++i)
                items_[i]->setGeometry(QRect(area.x() + (i - first) * (cell + gap), y, cell, h));
        y += h + gap;
    }
    // The loop adds a gap after the last row too, so one comes off.
    return y - gap - area.y() + m.top() + m.bottom();
}

int CardRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The height of one row: the rows a width needs come from heightForWidth, and
// a minimum as tall as one card per row would make the window that tall.
QSize CardRow::minimumSize() const {
    QSize s;
    for (const QLayoutItem* it : items_) s = s.expandedTo(it->minimumSize());
    const QMargins m = contentsMargins();
    return s.grownBy(m);
}

QSize CardRow::sizeHint() const {
    int w = 0;
    for (const QLayoutItem* it : items_) w += it->sizeHint().width();
    const QMargins m = contentsMargins();
    w += std::max(0, count() - 1) * spacing() + m.left() + m.right();
    return {w, heightForWidth(w)};
}

void CardRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

}  // namespace tw::ui::reports
