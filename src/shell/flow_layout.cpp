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

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QHBoxLayout* FlowLayout::add_group(int spacing) {
    auto* group = new QWidget(parentWidget());
    auto* row = new QHBoxLayout(group);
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
    return {w + std::max(0, shown - 1) * spacing() + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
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
            int x = area.x();
            for (qsizetype k = i; k < end; ++k) {
                QLayoutItem* item = shown.at(k);
                int w = std::min(item->sizeHint().width(), area.width());
                w = std::max(w, std::min(item->minimumSize().width(), area.width()));
                if (growers > 0 && grows(item)) {
                    const int extra = spare / growers;
                    w += extra;
                    spare -= extra;
                    --growers;
                }
                const int h =
                    std::min(line_h, std::max(item->sizeHint().height(), item->minimumSize().height()));
                item->setGeometry(QRect(x, y + (line_h - h) / 2, w, h));
                x += w + gap;
            }
        }
        y += line_h + (end < shown.size() ? gap : 0);
        i = end;
    }
    const QMargins m = contentsMargins();
    return y - area.y() + m.top() + m.bottom();
}

}  // namespace tw::shell
