/*
 * Draws the category rows and turns a left press on any part of a row into category_pressed.
 * set_categories() throws the old rows away and tags the widgets of each new row with its category
 * name; eventFilter() and row_of_part() use that tag to get from a widget back to its row. The
 * selection is kept as a name in painted_, not as a row pointer, so hover painting can consult it.
 * A rebuild clears it, so update_selection() has to follow for a row to show as selected.
 */
#include "ui/services/service_category_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/services/service_grid.h"

namespace tw::ui {

namespace {
// Dynamic property holding the category name, written in set_categories() and read in row_of().
// Rows are matched by this text, so of two equal names only the first row would be found.
const char* ROW_PROP = "tw_cat_row";
}

// "ABC" is 3 units and gives 31 px; five Chinese characters are 10 units, which would be 94 px and
// is cut to 90. Beyond that the name has to scroll inside its box.
int category_name_box_width(const QString& name) {
    int units = 0;
    for (char32_t c : name.toUcs4()) units += c > 127 ? 2 : 1;
    return std::min(90, 9 * units + 4);
}

ServiceCategoryPanel::ServiceCategoryPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("svcCatPanel"));
    setStyleSheet(
        QStringLiteral("#svcCatPanel{background:white;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 8, 4, 4);
    auto* head = new QLabel(this);
    head->setStyleSheet(
        QStringLiteral("font-weight:bold;font-size:16px;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    shell::ui_emoji::set_text(head, QStringLiteral("📁 服務分類"));
    v->addWidget(head);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(12, 4, 12, 4);
    list_layout_->setSpacing(4);
    // The stretch stays the last item and pushes the rows to the top, which is why
    // set_categories() inserts at count() - 1.
    list_layout_->addStretch(1);
    scroll->setWidget(list_);
    v->addWidget(scroll, 1);
    scroll_ = scroll;
}

void ServiceCategoryPanel::set_categories(const QStringList& names) {
    for (auto& r : rows_) {
        // The marquee is stopped while its label still exists. Deleting the frame then removes its
        // child widgets and its place in the layout.
        r.marquee->stop();
        delete r.frame;
    }
    rows_.clear();
    painted_.clear();
    rows_.reserve(static_cast<size_t>(names.size()));
    for (const QString& n : names) {
        CatRow r;
        r.data_key = n;
        r.frame = new QFrame(list_);
        r.frame->setObjectName(QStringLiteral("svcCatRow"));
        r.frame->setFixedHeight(45);
        auto* h = new QHBoxLayout(r.frame);
        h->setContentsMargins(4, 0, 4, 0);
        h->addStretch(1);
        auto* icon = new QLabel(r.frame);
        shell::ui_emoji::set_text_with_image(icon, QString(),
                                             shell::get_local_emoji(QStringLiteral("📂"), 20));
        h->addWidget(icon);
        auto* box = new QWidget(r.frame);
        box->setFixedSize(category_name_box_width(n), 32);
        r.label = new QLabel(box);
        r.label->setTextFormat(Qt::PlainText);
        r.label->setStyleSheet(QStringLiteral("font-weight:bold;font-size:16px;"));
        r.marquee = new shell::SafeSmoothMarqueeHelper(box, r.label, n, false, 5);
        h->addWidget(box);
        h->addStretch(1);
        // The pointer is usually over a child and not the bare frame, so all four widgets carry
        // the name and the filter.
        for (QObject* o : std::initializer_list<QObject*>{r.frame, icon, box, r.label}) {
            o->setProperty(ROW_PROP, n);
            o->installEventFilter(this);
            // Qt runs the filter installed last first, so row_filter_ sees events before the panel
            // does. It is installed only as rows are built: one set later takes effect at the next
            // set_categories().
            if (row_filter_) o->installEventFilter(row_filter_);
        }
        list_layout_->insertWidget(list_layout_->count() - 1, r.frame);
        rows_.push_back(r);
    }
    for (auto& r : rows_) paint(r, false);
}

// Hover changes only the background, and only on an unselected row. This paints without touching
// painted_, so hovering can't alter the selection.
void ServiceCategoryPanel::paint(CatRow& r, bool selected, bool hover) {
    const RowColors c = selected ? selection_row_colors() : default_row_colors();
    const QString bg = hover && !selected ? QString::fromLatin1(HOVER_BG) : c.bg;
    r.frame->setStyleSheet(
        QStringLiteral("#svcCatRow{background:%1;border:1px solid %2;border-radius:8px;}").arg(bg, c.border));
    r.label->setStyleSheet(
        QStringLiteral("font-weight:bold;font-size:16px;color:%1;background:transparent;").arg(c.text));
}

// Going from "A" to "B" repaints just those two rows. A key that is not listed clears the old row
// and is still remembered in painted_.
void ServiceCategoryPanel::update_selection(const QString& key) {
    for (auto& r : rows_) {
        if (r.data_key == painted_ && r.data_key != key) paint(r, false);
        if (r.data_key == key) paint(r, true);
    }
    painted_ = key;
}

QStringList ServiceCategoryPanel::names() const {
    QStringList out;
    for (const auto& r : rows_) out << r.data_key;
    return out;
}

// The pointer leads into rows_ and is valid only until the next set_categories().
ServiceCategoryPanel::CatRow* ServiceCategoryPanel::row_of(QObject* obj) {
    const QVariant key = obj->property(ROW_PROP);
    if (!key.isValid()) return nullptr;
    for (auto& r : rows_)
        if (r.data_key == key.toString()) return &r;
    return nullptr;
}

// `key` is written only when a row is found, and a null part gives null.
QFrame* ServiceCategoryPanel::row_of_part(QObject* part, QString* key) {
    CatRow* r = part ? row_of(part) : nullptr;
    if (!r) return nullptr;
    if (key) *key = r->data_key;
    return r->frame;
}

bool ServiceCategoryPanel::eventFilter(QObject* obj, QEvent* event) {
    CatRow* r = row_of(obj);
    if (!r) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // A copy, because a handler that rebuilds the rows would destroy the string inside
                // `r` while the signal still refers to it.
                const QString key = r->data_key;
                emit category_pressed(key);  // may rebuild the rows
            }
            return true;
        case QEvent::Enter:
            // Children get Enter and Leave events of their own. Reacting to the frame's alone
            // keeps the name from restarting as the pointer crosses the row.
            if (obj == r->frame) {
                paint(*r, r->data_key == painted_, true);
                r->marquee->start();
            }
            return false;
        case QEvent::Leave:
            if (obj == r->frame) {
                paint(*r, r->data_key == painted_);
                r->marquee->stop();
            }
            return false;
        default:
            return false;
    }
}

}  // namespace tw::ui
