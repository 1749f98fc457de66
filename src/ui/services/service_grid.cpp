/*
 * Draws a table as a fixed header over a scrolling list and reports presses and double clicks on
 * its rows by key. rebuild_columns must run before show_rows, because a row gets its cells from
 * the columns known when it is made. show_rows refills pooled rows from the front, so the first
 * shown_ slots are the visible ones. Widgets carry their slot or column number as a dynamic
 * property, and one eventFilter reads it to tell rows from resize handles. Column widths are kept
 * unscaled in col_widths_, and apply_col_widths carries them to header and rows alike.
 */
#include "ui/services/service_grid.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/services/service_matrix.h"

namespace tw::ui {

namespace {

constexpr int GRID_ROW_H = 45;
// These two paddings are used both as layout margins and in content_width, so a change here keeps
// the two in agreement.
constexpr int SIDE_MARGIN = 12;
constexpr int INNER_PAD = 3;
// Property names that mark a widget as part of a row or as a resize handle; eventFilter goes by
// them and not by the widget's class.
const char* SLOT_PROP = "tw_svc_slot";
const char* HANDLE_PROP = "tw_col_handle";

}  // namespace

RowColors default_row_colors() {
    return {QStringLiteral("#FFFFFF"), QStringLiteral("#E0E0E0"), QStringLiteral("#000000")};
}

// The background is the theme colour moved 85% of the way to white; border and text take the theme
// colour itself.
RowColors selection_row_colors() {
    const QString t = shell::theme_color();
    return {to_q(tinted_color(from_q(t), 0.85)), t, t};
}

ServiceGrid::ServiceGrid(QWidget* parent) : QFrame(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    header_ = new QScrollArea(this);
    header_->setFrameShape(QFrame::NoFrame);
    header_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The header's content keeps the width set by apply_col_widths. If it shrank to the viewport
    // instead, there would be no range to scroll in step with the body.
    header_->setWidgetResizable(false);
    header_->setFixedHeight(GRID_ROW_H + 6);
    auto* header_host = new QWidget;
    // As tall as the header, so the header's bar grows with the scale inside it.
    header_host->setFixedHeight(GRID_ROW_H + 6);
    auto* hh = new QHBoxLayout(header_host);
    hh->setContentsMargins(SIDE_MARGIN, 3, SIDE_MARGIN, 3);
    header_bar_ = new QFrame(header_host);
    header_bar_->setObjectName(QStringLiteral("svcHeaderBar"));
    header_bar_->setStyleSheet(
        QStringLiteral("#svcHeaderBar{background:#B0BEC5;border:1px solid #90A4AE;border-radius:8px;}"));
    header_bar_->setFixedHeight(GRID_ROW_H);
    hh->setAlignment(Qt::AlignLeft);
    header_layout_ = new QHBoxLayout(header_bar_);
    header_layout_->setContentsMargins(INNER_PAD, INNER_PAD, INNER_PAD, INNER_PAD);
    header_layout_->setSpacing(0);
    hh->addWidget(header_bar_);
    header_->setWidget(header_host);
    v->addWidget(header_);

    body_ = new QScrollArea(this);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_ = new QWidget;
    list_->setObjectName(QStringLiteral("svcList"));
    list_->setStyleSheet(QStringLiteral("#svcList{background:transparent;}"));
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(SIDE_MARGIN, 4, SIDE_MARGIN, 4);
    list_layout_->setSpacing(4);
    // This stretch stays the last item and pushes the rows to the top; show_rows inserts just
    // before it.
    list_layout_->addStretch(1);
    body_->setWidget(list_);
    v->addWidget(body_, 1);

    // Wheel events over the list arrive at the viewport, so the filter for sideways scrolling has
    // to sit there.
    body_->viewport()->installEventFilter(this);
    // The header follows the body sideways, so the columns never drift apart.
    connect(body_->horizontalScrollBar(), &QScrollBar::valueChanged, header_->horizontalScrollBar(),
            &QScrollBar::setValue);
}

// Only the slot structs are freed by hand, as they are no QObjects. Their frames are children of
// list_ and go with the widget tree.
ServiceGrid::~ServiceGrid() {
    for (auto* s : pool_) delete s;
}

// Columns of 80, 220 and 110 sum to 410; with 6 for the inner padding and 24 for the side margins
// the content is 440 wide, and a row frame is 416.
int ServiceGrid::content_width() const {
    int sum = 0;
    for (int w : col_widths_) sum += w;
    return sum + 2 * INNER_PAD + 2 * SIDE_MARGIN;
}

// The name column less 30, but at least 40: a width of 220 gives 190, while the minimum column of
// 60 gives 40 and not 30.
int ServiceGrid::name_box_width() const {
    const int w = col_widths_.size() > 1 ? col_widths_[1] : NAME_COL_W;
    return std::max(40, w - 30);
}

void ServiceGrid::rebuild_columns(const QStringList& titles, const std::vector<int>& widths) {
    // Pooled rows have one cell per old column and cannot be refitted, so they go first and
    // show_rows makes new ones.
    destroy_pool();
    for (auto* c : header_cells_) delete c;
    header_cells_.clear();
    col_headers_ = titles;
    col_widths_ = widths;
    // Cuts surplus widths and fills missing ones: three titles with widths 80 and 220 give 80,
    // 220, 110. The loops can then index by title.
    col_widths_.resize(static_cast<size_t>(titles.size()), METHOD_COL_W);
    for (int i = 0; i < titles.size(); ++i) {
        auto* cell = new QWidget(header_bar_);
        cell->setFixedWidth(col_widths_[static_cast<size_t>(i)]);
        auto* label = new QLabel(titles[i], cell);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-weight:bold;color:#1F2937;background:transparent;"));
        auto* lay = new QHBoxLayout(cell);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(label);
        // The last column has no handle, as a handle stands between a column and the next.
        if (i + 1 < titles.size()) {
            auto* handle = new QWidget(cell);
            handle->setObjectName(QStringLiteral("colHandle"));
            handle->setStyleSheet(QStringLiteral("#colHandle{background:#90A4AE;}"));
            handle->setAttribute(Qt::WA_StyledBackground);
            handle->setCursor(Qt::SizeHorCursor);
            handle->setFixedWidth(3);
            // The column to the left of the handle, read back by eventFilter on a press.
            handle->setProperty(HANDLE_PROP, i);
            handle->installEventFilter(this);
            lay->setSpacing(0);
            auto* hv = new QVBoxLayout;
            hv->setContentsMargins(0, 6, 0, 6);
            hv->addWidget(handle);
            lay->addLayout(hv);
        }
        header_layout_->addWidget(cell);
        header_cells_.push_back(cell);
    }
    apply_col_widths();
}

void ServiceGrid::resize_column(int col, int width) {
    if (col < 0 || col >= static_cast<int>(col_widths_.size())) return;
    width = std::max(MIN_COL_W, width);
    // Many pointer moves end on the same width, above all at the minimum; stopping here spares a
    // new layout of all rows.
    if (col_widths_[static_cast<size_t>(col)] == width) return;
    col_widths_[static_cast<size_t>(col)] = width;
    apply_col_widths();
}

// Goes over hidden pooled rows too, so a row that is shown again later already has the current
// widths.
void ServiceGrid::apply_col_widths() {
    // The widths are the columns' at 100%; shown cells take them at the live
    // scale, now and after each change.
    for (size_t i = 0; i < header_cells_.size() && i < col_widths_.size(); ++i)
        shell::set_scaled_fixed_width(header_cells_[i], col_widths_[i]);
    for (auto* s : pool_) {
        for (size_t i = 0; i < s->cells.size() && i < col_widths_.size(); ++i)
            shell::set_scaled_fixed_width(s->cells[i], col_widths_[i]);
        if (s->clip_f) shell::set_scaled_fixed_width(s->clip_f, name_box_width());
        shell::set_scaled_fixed_width(s->frame, content_width() - 2 * SIDE_MARGIN);
    }
    // Columns never stretch with the window; a wider grid scrolls sideways.
    const int w = content_width();
    shell::set_scaled_fixed_width(header_->widget(), w);
    // A minimum and not a fixed width: the list may fill a wider window, and a narrower one brings
    // up the scroll bar.
    shell::set_scaled_minimum_width(list_, w);
}

void ServiceGrid::destroy_pool() {
    for (auto* s : pool_) {
        // The marquee works on widgets inside the frame, so it is stopped before they are deleted
        // with it.
        if (s->marquee) s->marquee->stop();
        delete s->frame;
        delete s;
    }
    pool_.clear();
    shown_ = 0;
}

// Makes a row for the current columns and adds it to the pool, without a key, text or event
// filters; show_rows supplies those. cells and labels get one entry per column, seps one fewer.
ServiceRowSlot* ServiceGrid::make_slot() {
    auto* s = new ServiceRowSlot;
    s->frame = new QFrame(list_);
    s->frame->setObjectName(QStringLiteral("svcRow"));
    s->frame->setFixedHeight(GRID_ROW_H);
    s->inner = new QHBoxLayout(s->frame);
    s->inner->setContentsMargins(INNER_PAD, INNER_PAD, INNER_PAD, INNER_PAD);
    s->inner->setSpacing(0);
    for (int i = 0; i < col_headers_.size(); ++i) {
        auto* cell = new QWidget(s->frame);
        cell->setFixedWidth(col_widths_[static_cast<size_t>(i)]);
        auto* lay = new QHBoxLayout(cell);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        auto* label = new QLabel(cell);
        label->setTextFormat(Qt::PlainText);
        // Column 1 holds the name. Its label moves into a box of fixed size that clips it, so the
        // marquee can slide a long name, and the stretches on both sides centre the box.
        if (i == 1) {
            s->clip_f = new QWidget(cell);
            s->clip_f->setFixedSize(name_box_width(), 32);
            label->setParent(s->clip_f);
            label->setStyleSheet(QStringLiteral("font-size:15px;font-weight:bold;"));
            s->marquee = new shell::SafeSmoothMarqueeHelper(s->clip_f, label, QString(), true, 12);
            lay->addStretch(1);
            lay->addWidget(s->clip_f);
            lay->addStretch(1);
        } else {
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(i == 0 ? QStringLiteral("font-size:14px;font-weight:bold;")
                                        : QStringLiteral("font-size:15px;"));
            lay->addWidget(label, 1);
        }
        if (i + 1 < col_headers_.size()) {
            auto* sep = new QWidget(cell);
            sep->setFixedWidth(2);
            sep->setObjectName(QStringLiteral("svcSep"));
            sep->setAttribute(Qt::WA_StyledBackground);
            sep->setStyleSheet(QStringLiteral("#svcSep{background:#E0E0E0;}"));
            auto* sv = new QVBoxLayout;
            sv->setContentsMargins(0, 6, 0, 6);
            sv->addWidget(sep);
            lay->addLayout(sv);
            s->seps.push_back(sep);
        }
        s->inner->addWidget(cell);
        s->cells.push_back(cell);
        s->labels.push_back(label);
    }
    s->inner->addStretch(1);
    s->frame->setFixedWidth(content_width() - 2 * SIDE_MARGIN);
    pool_.push_back(s);
    return s;
}

void ServiceGrid::bind_slot(ServiceRowSlot* s) {
    // The handlers read the row's key when the event comes, so a reused row
    // always acts on what it shows now.
    const QVariant idx = QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<quintptr>(s)));
    // clip_f is null when there are fewer than two columns, hence the test in the loop.
    std::vector<QObject*> parts{s->frame, s->clip_f};
    for (auto* w : s->labels) parts.push_back(w);
    for (auto* w : s->cells) parts.push_back(w);
    for (auto* w : s->seps) parts.push_back(w);
    for (auto* o : parts) {
        if (!o) continue;
        o->setProperty(SLOT_PROP, idx);
        o->installEventFilter(this);
        // Qt calls the filter installed last first, so the row filter sees an event before the
        // grid does. It must be set before a row is first shown, since a bound row is not bound
        // again.
        if (row_filter_) o->installEventFilter(row_filter_);
    }
    s->has_binds = true;
}

// A new style sheet replaces the old one whole, so the fonts from make_slot are repeated here with
// the colour.
void ServiceGrid::paint_slot(ServiceRowSlot* s, const RowColors& c) {
    s->frame->setStyleSheet(
        QStringLiteral("#svcRow{background:%1;border:1px solid %2;border-radius:8px;}").arg(c.bg, c.border));
    for (size_t i = 0; i < s->labels.size(); ++i) {
        const QString base = i == 0   ? QStringLiteral("font-size:14px;font-weight:bold;")
                             : i == 1 ? QStringLiteral("font-size:15px;font-weight:bold;")
                                      : QStringLiteral("font-size:15px;");
        s->labels[i]->setStyleSheet(base + QStringLiteral("color:%1;background:transparent;").arg(c.text));
    }
}

void ServiceGrid::show_rows(const std::vector<RowData>& rows) {
    // Take every pooled row out; the shown ones go back in load order.
    for (auto* s : pool_) {
        // Leaving the layout does not hide a widget, so both steps are needed. With five pooled
        // rows and three to show, the last two stay hidden in the pool for a later load.
        list_layout_->removeWidget(s->frame);
        s->frame->hide();
        if (s->marquee) s->marquee->stop();
    }
    size_t k = 0;
    for (const auto& r : rows) {
        ServiceRowSlot* s = k < pool_.size() ? pool_[k] : make_slot();
        ++k;
        s->data_key = r.key;
        // A load drops the selection, so the caller has to call set_selected again afterwards.
        s->selected = false;
        paint_slot(s, default_row_colors());
        for (int i = 0; i < static_cast<int>(s->labels.size()); ++i) {
            const QString t = i < r.cells.size() ? r.cells[i] : QString();
            // The name goes through the marquee, which was given this label to move, and not
            // straight to the label. A row with too few cells gets empty text in the others.
            if (i == 1)
                s->marquee->update_text(t);
            else
                s->labels[static_cast<size_t>(i)]->setText(t);
        }
        if (!s->has_binds) bind_slot(s);
        // The position before the last item is the one above the stretch, so rows land in the
        // order given.
        list_layout_->insertWidget(list_layout_->count() - 1, s->frame, 0, Qt::AlignLeft);
        s->frame->show();
    }
    shown_ = static_cast<int>(rows.size());
}

void ServiceGrid::clear_rows() {
    show_rows({});
}

// An empty key clears the selection. Only rows whose state changes are repainted, so calling this
// again with the same key costs no styling.
void ServiceGrid::set_selected(const QString& key) {
    for (int i = 0; i < shown_; ++i) {
        auto* s = pool_[static_cast<size_t>(i)];
        const bool sel = !key.isEmpty() && s->data_key == key;
        if (sel == s->selected) continue;
        s->selected = sel;
        paint_slot(s, sel ? selection_row_colors() : default_row_colors());
    }
}

QString ServiceGrid::shown_key(int i) const {
    return i >= 0 && i < shown_ ? pool_[static_cast<size_t>(i)]->data_key : QString();
}

QStringList ServiceGrid::shown_texts(int i) const {
    QStringList out;
    if (i < 0 || i >= shown_) return out;
    auto* s = pool_[static_cast<size_t>(i)];
    // The name label may hold more than the plain name; the part before the first run of six
    // spaces is returned.
    for (size_t c = 0; c < s->labels.size(); ++c)
        out << (c == 1 ? s->labels[c]->text().section(QStringLiteral("      "), 0, 0) : s->labels[c]->text());
    return out;
}

QFrame* ServiceGrid::row_of_part(QObject* part, QString* key) const {
    const QVariant slot = part ? part->property(SLOT_PROP) : QVariant();
    if (!slot.isValid()) return nullptr;
    auto* s = reinterpret_cast<ServiceRowSlot*>(static_cast<quintptr>(slot.toULongLong()));
    // The property is a bare address that may outlive its slot, so it is looked up in the pool
    // before anything is read through it.
    if (std::find(pool_.begin(), pool_.end(), s) == pool_.end()) return nullptr;
    if (key) *key = s->data_key;
    return s->frame;
}

bool ServiceGrid::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() == QEvent::Wheel && obj == body_->viewport()) {
        // Shift with the wheel scrolls sideways, one step per notch.
        auto* we = static_cast<QWheelEvent*>(event);
        // Without Shift the event goes on to the viewport and scrolls the list up or down as
        // usual.
        if (!(we->modifiers() & Qt::ShiftModifier)) return false;
        // Some systems report a wheel turn with Shift as horizontal, which leaves y at 0. A delta
        // of 240 then moves two steps to the left.
        const int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
        auto* bar = body_->horizontalScrollBar();
        bar->setValue(bar->value() - (delta / 120) * bar->singleStep());
        return true;
    }
    const QVariant handle = obj->property(HANDLE_PROP);
    if (handle.isValid()) {
        const auto t = event->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease)
            return false;
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            // Screen position and width are noted at the press, and each move is measured from
            // them, so rounding does not add up. At a scale of 1.5, a move of 30 pixels makes a
            // column of 220 into 240.
            drag_col_ = handle.toInt();
            drag_x0_ = static_cast<int>(me->globalPosition().x());
            drag_w0_ = col_widths_[static_cast<size_t>(drag_col_)];
            return true;
        }
        if (event->type() == QEvent::MouseMove && drag_col_ >= 0) {
            // The pointer moves in pixels on screen; the widths are kept at 100%.
            const double moved = (me->globalPosition().x() - drag_x0_) / shell::live_scale_factor();
            resize_column(drag_col_, drag_w0_ + static_cast<int>(std::lround(moved)));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            drag_col_ = -1;
            return true;
        }
        return false;
    }
    const QVariant slot = obj->property(SLOT_PROP);
    if (!slot.isValid()) return false;
    auto* s = reinterpret_cast<ServiceRowSlot*>(static_cast<quintptr>(slot.toULongLong()));
    if (std::find(pool_.begin(), pool_.end(), s) == pool_.end()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Other buttons are swallowed without a signal. Returning true also stops the event
            // from passing from label to cell to frame, each of which has this filter and would
            // emit again.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) emit row_pressed(s->data_key);
            return true;
        case QEvent::MouseButtonDblClick:
            emit row_double_clicked(s->data_key);
            return true;
        case QEvent::Enter:
            // Parts of the row get their own Enter events; only the frame's counts, so moving
            // between cells does not restart the marquee.
            if (obj == s->frame) {
                if (!s->selected)
                    s->frame->setStyleSheet(
                        QStringLiteral("#svcRow{background:%1;border:1px solid %2;border-radius:8px;}")
                            .arg(QString::fromLatin1(HOVER_BG), default_row_colors().border));
                if (s->marquee) s->marquee->start();
            }
            return false;
        case QEvent::Leave:
            if (obj == s->frame) {
                // A selected row keeps its colours on hover and on leaving; only its marquee
                // starts and stops.
                if (!s->selected) paint_slot(s, default_row_colors());
                if (s->marquee) s->marquee->stop();
            }
            return false;
        default:
            return false;
    }
}

}  // namespace tw::ui
