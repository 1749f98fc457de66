/*
 * Reorders the category list and the item grid by dragging, as an event filter on the row widgets.
 * A press only remembers the row; once the pointer has moved far enough, the row is swapped for a
 * placeholder in the layout and a ghost takes over the mouse. Further motion moves the ghost and
 * shifts the placeholder, and the release puts the row where the placeholder stands and stores the
 * order. is_cat_, set at the press, decides which list the helpers work on. Pointer positions are
 * in screen coordinates throughout.
 */
#include "ui/services/service_drag.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdlib>

#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/service_order.h"
#include "ui/services/service_category_panel.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_page.h"

namespace tw::ui {

namespace {

int middle(const SqueezeRow& r) {
    return r.top + r.height / 2;
}

QString frame_style(const QString& name, int border) {
    const RowColors c = selection_row_colors();
    return QStringLiteral("#%1{background:%2;border:%3px solid %4;border-radius:8px;}")
        .arg(name, c.bg)
        .arg(border)
        .arg(c.border);
}

}  // namespace

// Returns the place for the placeholder, counted among the other rows, or nothing when it should
// stay. With rows 40 high at 0, 40 and 80 and the placeholder in the middle, y = 100 falls on the
// third row: its index without the placeholder is 1, it lies below, so the result is 2, the end. y
// = 20 falls on the first row and gives 0.
std::optional<int> check_squeeze(int y, const std::vector<SqueezeRow>& rows) {
    if (rows.empty()) return std::nullopt;
    int ph = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].placeholder) ph = static_cast<int>(i);
    const int others = static_cast<int>(rows.size()) - (ph >= 0 ? 1 : 0);
    if (y < middle(rows.front())) {
        if (ph == 0) return std::nullopt;
        return 0;
    }
    if (y > middle(rows.back())) {
        // Already last, so there is nothing to move. Otherwise `others` is the end position once
        // the placeholder has been taken out.
        if (ph == static_cast<int>(rows.size()) - 1) return std::nullopt;
        return others;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const SqueezeRow& r = rows[i];
        if (r.placeholder) continue;
        // Only the middle half of a row reacts. For a row 45 high at top 0 that is 11 to 33; the
        // outer quarters leave the placeholder alone, so it doesn't flip back and forth at a
        // border.
        if (y < r.top + r.height / 4 || y > r.top + r.height * 3 / 4) continue;
        // Index of this row among the rows other than the placeholder.
        const int idx = static_cast<int>(i) - (ph >= 0 && ph < static_cast<int>(i) ? 1 : 0);
        if (ph < 0 || static_cast<int>(i) < ph) return idx;  // above: just before it
        return idx + 1;                                      // below: just after it
    }
    return std::nullopt;
}

ServiceDrag::ServiceDrag(ServicePage& page) : QObject(&page), page_(page) {}

// A pending auto-scroll step has this object as its context and is dropped
// with it.
ServiceDrag::~ServiceDrag() = default;

QWidget* ServiceDrag::placeholder() const {
    return placeholder_;
}

QWidget* ServiceDrag::ghost() const {
    return ghost_;
}

QVBoxLayout* ServiceDrag::list_layout() const {
    return is_cat_ ? page_.category_panel()->list_layout() : page_.grid()->list_layout();
}

QScrollArea* ServiceDrag::scroll_area() const {
    return is_cat_ ? page_.category_panel()->scroll_area() : page_.grid()->body();
}

bool ServiceDrag::eventFilter(QObject* obj, QEvent* event) {
    const auto t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint g = me->globalPosition().toPoint();
    // After the ghost has grabbed the mouse, moves and the release arrive here and not at the row.
    if (obj == ghost_) {
        if (t == QEvent::MouseMove) on_motion(g.y());
        if (t == QEvent::MouseButtonRelease) on_release();
        return true;
    }
    if (t == QEvent::MouseButtonPress) {
        if (me->button() != Qt::LeftButton) return false;
        QString key;
        bool is_cat = true;
        // The category panel is asked first and the grid only if it doesn't know the widget; the
        // answer becomes is_cat_.
        QFrame* row = page_.category_panel()->row_of_part(obj, &key);
        if (!row) {
            is_cat = false;
            row = page_.grid()->row_of_part(obj, &key);
        }
        if (row) on_press(row, key, is_cat, row->mapToGlobal(QPoint(0, 0)).x(), g.y());
        return false;  // the list selects the row as before
    }
    // Without a remembered row, moves and releases go on to the list untouched.
    if (!row_) return false;
    if (t == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
        on_motion(g.y());
        return true;
    }
    if (t == QEvent::MouseButtonRelease) {
        // Read before on_release() resets it. The release of a plain click is passed on, while one
        // that ends a drag is consumed.
        const bool was_dragging = dragging_;
        on_release();
        return was_dragging;
    }
    return false;
}

// Only arms a drag. Nothing visible changes until on_motion() sees enough movement, so a plain
// click remains a click.
void ServiceDrag::on_press(QFrame* row, const QString& key, bool is_cat, int screen_x, int screen_y) {
    if (key.isEmpty()) return;
    row_ = row;
    key_ = key;
    is_cat_ = is_cat;
    press_y_ = screen_y;
    last_y_ = screen_y;
    row_x_ = screen_x;
    dragging_ = false;
}

void ServiceDrag::on_motion(int screen_y) {
    if (!row_) return;
    // Kept for do_auto_scroll(), which has to test the position again while the pointer is still.
    last_y_ = screen_y;
    if (!dragging_) {
        if (std::abs(screen_y - press_y_) <= DRAG_START_PX) return;
        // Items can't be dragged while there is search text. save_order() takes its names from the
        // rows in the layout, so a narrowed list would give only part of the order.
        if (!is_cat_ && !page_.search_entry()->text().isEmpty()) return;
        start_drag();
    }
    move_ghost(screen_y);
    check_squeeze_at(screen_y);
    auto* vp = scroll_area()->viewport();
    const int top = vp->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + vp->height();
    // A pointer beyond the viewport also counts as at the edge, because the difference is then
    // negative.
    direction_ = screen_y - top < AUTO_SCROLL_EDGE_PX ? -1 : bottom - screen_y < AUTO_SCROLL_EDGE_PX ? 1 : 0;
    auto& timers = page_.timers();
    // Moves come quickly, so a new step is scheduled only when none is pending. Otherwise each
    // move would start another chain of steps and speed up the scrolling.
    if (direction_ != 0 && !(scroll_timer_ && timers.pending(scroll_timer_)))
        scroll_timer_ = timers.after(
            AUTO_SCROLL_MS, [this] { do_auto_scroll(); }, this);
}

void ServiceDrag::start_drag() {
    dragging_ = true;
    QVBoxLayout* lay = list_layout();
    // Taken before the row leaves the layout, so that the placeholder, of the same size, can fill
    // its place without the list shifting.
    const int at = lay->indexOf(row_);
    placeholder_ = new QFrame(row_->parentWidget());
    placeholder_->setObjectName(QStringLiteral("svcDragSlot"));
    placeholder_->setFixedSize(row_->size());
    placeholder_->setStyleSheet(frame_style(QStringLiteral("svcDragSlot"), 1));
    lay->removeWidget(row_);
    row_->hide();
    lay->insertWidget(at < 0 ? 0 : at, placeholder_, 0, is_cat_ ? Qt::Alignment() : Qt::AlignLeft);
    placeholder_->show();
    // Lays out at once: on_motion() goes on to measure these positions, and they would otherwise
    // be stale.
    lay->activate();
    build_ghost();
}

void ServiceDrag::build_ghost() {
    // A child of the window painted at 90 %: no compositor or colour key
    // needed, and it works under every platform plugin.
    QWidget* win = page_.window();
    ghost_ = new QFrame(win);
    ghost_->setObjectName(QStringLiteral("svcDragGhost"));
    ghost_->setAttribute(Qt::WA_TranslucentBackground);
    ghost_->setStyleSheet(QStringLiteral("#svcDragGhost{background:transparent;}"));
    auto* effect = new QGraphicsOpacityEffect(ghost_);
    effect->setOpacity(0.9);
    ghost_->setGraphicsEffect(effect);
    // The extra 4 px are the 2 px margins on both sides, so the inner frame has the size of the
    // real row.
    ghost_->setFixedSize(row_->width() + 4, row_->height() + 4);
    auto* outer = new QVBoxLayout(ghost_);
    outer->setContentsMargins(2, 2, 2, 2);
    auto* inner = new QFrame(ghost_);
    inner->setObjectName(QStringLiteral("svcGhostRow"));
    inner->setStyleSheet(frame_style(QStringLiteral("svcGhostRow"), 1));
    outer->addWidget(inner);
    auto* h = new QHBoxLayout(inner);
    h->setContentsMargins(3, 3, 3, 3);
    h->setSpacing(0);
    const QString text_style = QStringLiteral("font-size:%1px;color:#333;background:transparent;%2");
    if (is_cat_) {
        h->addStretch(1);
        auto* icon = new QLabel(inner);
        shell::ui_emoji::set_text_with_image(icon, QString(),
                                             shell::get_local_emoji(QStringLiteral("📂"), 20));
        h->addWidget(icon);
        auto* name = new QLabel(QStringLiteral(" ") + key_, inner);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(text_style.arg(16).arg(QStringLiteral("font-weight:bold;")));
        h->addWidget(name);
        h->addStretch(1);
    } else {
        ServiceGrid* grid = page_.grid();
        QStringList texts;
        // The grid's shown texts are found by key. If the key isn't shown, the list stays empty
        // and the cells are drawn blank.
        for (int i = 0; i < grid->shown_count(); ++i)
            if (grid->shown_key(i) == key_) texts = grid->shown_texts(i);
        if (texts.size() > 1) texts[1] = key_;
        const auto& widths = grid->col_widths();
        for (size_t i = 0; i < widths.size(); ++i) {
            if (i > 0) {
                auto* sep = new QWidget(inner);
                sep->setFixedWidth(2);
                sep->setObjectName(QStringLiteral("svcGhostSep"));
                sep->setAttribute(Qt::WA_StyledBackground);
                sep->setStyleSheet(QStringLiteral("#svcGhostSep{background:#E0E0E0;}"));
                h->addWidget(sep);
            }
            auto* cell = new QLabel(
                i < static_cast<size_t>(texts.size()) ? texts[static_cast<int>(i)] : QString(), inner);
            cell->setTextFormat(Qt::PlainText);
            cell->setAlignment(Qt::AlignCenter);
            // Columns after the first give up 2 px for the separator before them, which keeps the
            // total: widths 60 and 120 become 60 + 2 + 118 = 180.
            cell->setFixedWidth(std::max(0, widths[i] - (i > 0 ? 2 : 0)));
            cell->setStyleSheet(
                text_style.arg(15).arg(i < 2 ? QStringLiteral("font-weight:bold;") : QString()));
            h->addWidget(cell);
        }
        h->addStretch(1);
    }
    ghost_->installEventFilter(this);
    ghost_->show();
    ghost_->raise();
    // Qt lets only a visible widget grab the mouse, so this comes after show(). The grab is needed
    // because the row that took the press is now hidden.
    ghost_->grabMouse();
}

void ServiceDrag::move_ghost(int screen_y) {
    if (!ghost_ || !row_) return;
    // x stays at the row's left edge, so the ghost moves only up and down, centred on the pointer.
    // For row_x_ 300, height 45 and screen_y 500 this gives (298, 476); the 2 px are the ghost's
    // margin.
    const QPoint screen(row_x_ - 2, screen_y - row_->height() / 2 - 2);
    ghost_->move(ghost_->parentWidget()->mapFromGlobal(screen));
}

// Measures what is in the layout now. The dragged row was taken out and doesn't count, and items
// without a widget, such as a stretch, are skipped.
void ServiceDrag::check_squeeze_at(int screen_y) {
    if (!placeholder_) return;
    QVBoxLayout* lay = list_layout();
    std::vector<SqueezeRow> rows;
    for (int i = 0; i < lay->count(); ++i) {
        QWidget* w = lay->itemAt(i)->widget();
        if (!w) continue;
        rows.push_back({w->mapToGlobal(QPoint(0, 0)).y(), w->height(), w == placeholder_});
    }
    const auto to = check_squeeze(screen_y, rows);
    if (!to) return;
    // Removed before the insert, because check_squeeze() counts its index without the placeholder.
    lay->removeWidget(placeholder_);
    lay->insertWidget(*to, placeholder_, 0, is_cat_ ? Qt::Alignment() : Qt::AlignLeft);
    lay->activate();
}

// Scrolls one step and schedules the next. The chain ends by itself when the drag is over or the
// pointer has left the edge zone.
void ServiceDrag::do_auto_scroll() {
    scroll_timer_ = 0;
    if (!dragging_ || direction_ == 0) return;
    QScrollArea* area = scroll_area();
    if (!area) return;
    QScrollBar* bar = area->verticalScrollBar();
    if ((direction_ < 0 && bar->value() > bar->minimum()) ||
        (direction_ > 0 && bar->value() < bar->maximum()))
        bar->setValue(bar->value() + direction_ * bar->singleStep());
    // The rows have moved under a still pointer, so the last known position is tested again.
    check_squeeze_at(last_y_);
    scroll_timer_ = page_.timers().after(
        AUTO_SCROLL_MS, [this] { do_auto_scroll(); }, this);
}

// Ends a press in one of three ways: the row has vanished during a drag, nothing was dragged, or
// the row is put back and the order saved.
void ServiceDrag::on_release() {
    if (!row_ && dragging_) {
        // The list was rebuilt under the drag: drop it without saving.
        if (ghost_) {
            ghost_->releaseMouse();
            ghost_->hide();
            ghost_->deleteLater();
        }
        if (placeholder_) placeholder_->deleteLater();
        // A step that is still pending finds direction_ at 0 and returns without scheduling
        // another.
        direction_ = 0;
        dragging_ = false;
        return;
    }
    if (!row_) return;
    direction_ = 0;
    if (scroll_timer_) page_.timers().cancel(scroll_timer_);
    scroll_timer_ = 0;
    if (dragging_) {
        if (ghost_) {
            ghost_->releaseMouse();
            ghost_->hide();
            ghost_->deleteLater();  // its own event may still be on the way out
        }
        QVBoxLayout* lay = list_layout();
        // Read while the placeholder is still in the layout. Once it is removed, the same index is
        // the row's new place.
        const int at = lay->indexOf(placeholder_);
        lay->removeWidget(placeholder_);
        placeholder_->hide();
        placeholder_->deleteLater();
        lay->insertWidget(at < 0 ? lay->count() - 1 : at, row_, 0, is_cat_ ? Qt::Alignment() : Qt::AlignLeft);
        row_->show();
        lay->activate();
        if (is_cat_ && page_.current_category)
            page_.category_panel()->update_selection(*page_.current_category);
        if (!is_cat_ && page_.current_service) page_.grid()->set_selected(*page_.current_service);
        // Has to follow the insert, since the order is read from the layout.
        save_order();
    }
    row_.clear();
    dragging_ = false;
}

// The layout is the only place that knows the new order; the lists' own row records don't change
// during a drag. The queued reload takes its own copy of is_cat_, as another press could change
// the member before it runs.
void ServiceDrag::save_order() {
    QVBoxLayout* lay = list_layout();
    std::vector<std::string> names;
    for (int i = 0; i < lay->count(); ++i) {
        QWidget* w = lay->itemAt(i)->widget();
        QString key;
        const QFrame* row =
            is_cat_ ? page_.category_panel()->row_of_part(w, &key) : page_.grid()->row_of_part(w, &key);
        // row_of_part() answers for any widget inside a row, so comparing with `w` accepts only
        // whole row frames. `w` is null for a stretch and could equal a null result, hence the
        // separate test.
        if (row == w && w && !key.isEmpty()) names.push_back(from_q(key));
    }
    auto& db = *page_.controller_db();
    const Outcome saved =
        is_cat_ ? service_order::save_category_order(db, names) : service_order::save_item_order(db, names);
    shell::show_toast(&page_, to_q(saved.message), 1500);
    // The lists' own row order follows the stored one again.
    // Queued: the rows may be the ones whose event is being handled.
    if (saved)
        QMetaObject::invokeMethod(
            &page_, [page = &page_, cat = is_cat_] { cat ? page->load_categories() : page->load_services(); },
            Qt::QueuedConnection);
}

}  // namespace tw::ui
