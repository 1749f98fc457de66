/*
 * Two layouts that break to a new line or stack their parts when the width runs out, instead of
 * forcing the window wider. In the wrapping row, arrange both measures and places, so the height
 * reported for a width comes from the same line breaks as the placement. In the two-part layout,
 * fits_beside makes the choice for both heightForWidth and setGeometry, each passing the width
 * without margins. Both layouts own their items, and takeAt hands an item over to its caller.
 */
#include "shell/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace tw::shell {
namespace {

// Takes the rest of its line: a group whose row has a stretch, or a control
// that grows sideways. A group of fixed controls does not, even when one of
// them would grow elsewhere.
bool grows(QLayoutItem* item) {
    QWidget* w = item->widget();
    // Looks one level deep: a stretch nested in a further layout inside the group is not found.
    if (QLayout* lay = w ? w->layout() : item->layout()) {
        for (int i = 0; i < lay->count(); ++i)
            if (QSpacerItem* s = lay->itemAt(i)->spacerItem();
                s && (s->expandingDirections() & Qt::Horizontal))
                return true;
        return false;
    }
    return item->expandingDirections() & Qt::Horizontal;
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
}

// QLayout leaves its items to the subclass to delete. takeAt(0) answers null once the list is
// empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QHBoxLayout* FlowLayout::add_group(int spacing) {
    auto* group = new QWidget(parentWidget());
    auto* row = new QHBoxLayout(group);
    // Without this the style's margins would make a group stand taller and wider than the same
    // controls added singly.
    row->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) row->setSpacing(spacing);
    addWidget(group);
    return row;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

// Qt walks a layout by raising the index until it gets null, so an index out of range must answer
// null.
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    for (QLayoutItem* item : items_)
        if (!item->isEmpty() && grows(item)) return Qt::Horizontal;
    return {};
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// Each item may get a line of its own, so the minimum width is the widest single minimum, not the
// sum: 80 and 120 give 120 plus margins.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // All on one line.
    int w = 0;
    int h = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        w += s.width();
        h = std::max(h, s.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // The max keeps the number of gaps from being -1 when no item is shown. Items of 50, 60 and 70
    // with spacing 8 give 180 + 16 = 196 plus margins.
    return {w + std::max(0, shown - 1) * spacing() + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Goes line by line: first finds which items fit by their size hints, then, if placing, shares out
// the spare width and sets geometries. The height of `rect` is not used, so heightForWidth can
// pass 0.
int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
    // Hidden items are left out first, so they take neither a gap nor a line.
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.append(item);
    int y = area.y();
    qsizetype i = 0;
    while (i < shown.size()) {
        // The items of this line: as many as fit, at least one.
        qsizetype end = i;
        int used = 0;
        int line_h = 0;
        while (end < shown.size()) {
            const int w = shown.at(end)->sizeHint().width();
            const int need = used + (end > i ? gap : 0) + w;
            // With width 200, gap 8 and items of 90, 90 and 50, the needs are 90, 188 and 246, so
            // the third starts a new line. The `end > i` test lets an item wider than the area
            // have its line; without it `end` would never move and the outer loop would not
            // finish.
            if (end > i && need > area.width()) break;
            used = need;
            line_h = std::max(line_h, shown.at(end)->sizeHint().height());
            ++end;
        }
        if (place) {
            int growers = 0;
            for (qsizetype k = i; k < end; ++k)
                if (grows(shown.at(k))) ++growers;
            int spare = std::max(0, area.width() - used);
            // Kept apart because `growers` counts down while the line is placed.
            const bool fill = growers > 0;
            int x = area.x();
            for (qsizetype k = i; k < end; ++k) {
                QLayoutItem* item = shown.at(k);
                // Nothing grows on this line: an item aligned right takes
                // the spare room before it, and so do the items after it.
                if (!fill && spare > 0 && (item->alignment() & Qt::AlignRight)) {
                    x += spare;
                    // The spare room is used once; a later right-aligned item follows on without
                    // another shift.
                    spare = 0;
                }
                // The hint is cut to the area, then raised to the minimum, itself cut to the area:
                // hint 260 and minimum 120 in an area of 200 give 200.
                int w = std::min(item->sizeHint().width(), area.width());
                w = std::max(w, std::min(item->minimumSize().width(), area.width()));
                if (growers > 0 && grows(item)) {
                    // Dividing by the growers still to come leaves no pixel over: a spare of 10
                    // among three goes out as 3, 3 and 4.
                    const int extra = spare / growers;
                    w += extra;
                    spare -= extra;
                    --growers;
                }
                const int h =
                    std::min(line_h, std::max(item->sizeHint().height(), item->minimumSize().height()));
                // Centred in the line's height: an item 24 high on a line of 32 starts 4 lower.
                item->setGeometry(QRect(x, y + (line_h - h) / 2, w, h));
                x += w + gap;
            }
        }
        // The gap goes between lines only, so the returned height has none after the last.
        y += line_h + (end < shown.size() ? gap : 0);
        i = end;
    }
    const QMargins m = contentsMargins();
    return y - area.y() + m.top() + m.bottom();
}

SideWrapLayout::SideWrapLayout(int spacing) {
    setSpacing(spacing);
}

SideWrapLayout::~SideWrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void SideWrapLayout::set_main(QLayout* main) {
    addChildLayout(main);
    main_ = main;
    invalidate();
}

// The alignment is stored here as well as used on the item, because setGeometry overwrites the
// item's own when the side part goes below.
void SideWrapLayout::set_side(QWidget* side, Qt::Alignment align) {
    addChildWidget(side);
    side_ = new QWidgetItem(side);
    side_align_ = align;
    invalidate();
}

// addItem takes ownership, so an item that is not kept has to be deleted. Parts come in through
// set_main and set_side.
void SideWrapLayout::addItem(QLayoutItem* item) {
    // Only the two parts belong here.
    delete item;
}

int SideWrapLayout::count() const {
    return (main_ ? 1 : 0) + (side_ ? 1 : 0);
}

// Indexes stay without holes: with no main part the side part is item 0, in step with count().
QLayoutItem* SideWrapLayout::itemAt(int index) const {
    if (index == 0) return main_ ? main_ : side_;
    if (index == 1 && main_) return side_;
    return nullptr;
}

// For a bad index `item` is null and matches only a part that is already null, so nothing is
// dropped.
QLayoutItem* SideWrapLayout::takeAt(int index) {
    QLayoutItem* item = itemAt(index);
    if (item == main_) main_ = nullptr;
    if (item == side_) side_ = nullptr;
    return item;
}

// With a main minimum of 300, spacing 10 and a side of 180, the parts stand together from 490 up.
// With either part missing or the side hidden there is nothing to wrap, so it answers true.
bool SideWrapLayout::fits_beside(int width) const {
    if (!side_ || side_->isEmpty() || !main_) return true;
    return width >= main_->minimumSize().width() + spacing() + side_width();
}

int SideWrapLayout::main_height(int width) const {
    if (!main_ || main_->isEmpty()) return 0;
    const int h = main_->hasHeightForWidth() ? main_->heightForWidth(width) : main_->sizeHint().height();
    return std::max(h, main_->minimumSize().height());
}

int SideWrapLayout::side_width() const {
    return side_ ? std::max(side_->sizeHint().width(), side_->minimumSize().width()) : 0;
}

int SideWrapLayout::side_height() const {
    if (!side_ || side_->isEmpty()) return 0;
    // A side part whose height follows its width (a wrapped warning under a
    // preview) takes the height its text needs at the width it is given.
    const int h =
        side_->hasHeightForWidth() ? side_->heightForWidth(side_width()) : side_->sizeHint().height();
    return std::max(h, side_->minimumSize().height());
}

// The branches must match those of setGeometry, or the parent reserves the wrong height. Side by
// side the taller part counts; stacked, the heights add up: 120 + 10 + 90 = 220.
int SideWrapLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int w = width - m.left() - m.right();
    int h = 0;
    if (!side_ || side_->isEmpty())
        h = main_height(w);
    else if (fits_beside(w))
        h = std::max(main_height(w - spacing() - side_width()), side_height());
    else
        h = main_height(w) + (main_ ? spacing() : 0) + side_height();
    return h + m.top() + m.bottom();
}

// The wider of the two minimums, not their sum; asking for the sum would keep the window from
// getting narrow enough to stack them.
QSize SideWrapLayout::minimumSize() const {
    QSize size;
    if (main_) size = size.expandedTo(main_->minimumSize());
    if (side_ && !side_->isEmpty()) size = size.expandedTo(side_->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize SideWrapLayout::sizeHint() const {
    QSize size = main_ ? main_->sizeHint() : QSize();
    if (side_ && !side_->isEmpty())
        size = QSize(size.width() + spacing() + side_width(), std::max(size.height(), side_height()));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void SideWrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    beside_ = fits_beside(area.width());
    const bool has_side = side_ && !side_->isEmpty();
    if (!has_side) {
        if (main_) main_->setGeometry(area);
        return;
    }
    // Stacked in an area narrower than the side part, the cap keeps it from running past the right
    // edge.
    const int sw = std::min(side_width(), area.width());
    if (beside_) {
        const int mw = main_ ? area.width() - spacing() - sw : 0;
        if (main_) main_->setGeometry(QRect(area.x(), area.y(), mw, area.height()));
        // Set before the geometry, since the item applies its alignment when it is given its
        // rectangle.
        side_->setAlignment(side_align_);
        // QRect::right() is x + width - 1, hence the + 1: an area of 500 from x 0 and a side of
        // 180 put it at 320.
        side_->setGeometry(QRect(area.right() + 1 - sw, area.y(), sw, area.height()));
        return;
    }
    const int mh = main_height(area.width());
    if (main_) main_->setGeometry(QRect(area.x(), area.y(), area.width(), mh));
    const int top = area.y() + (main_ ? mh + spacing() : 0);
    side_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side_->setGeometry(QRect(area.x(), top, sw, side_height()));
}

}  // namespace tw::shell
