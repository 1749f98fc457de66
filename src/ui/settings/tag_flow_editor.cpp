/*
 * Holds a label template as two parallel lists: the keys in tags_ and one chip record per key in
 * widgets_, where the same index must mean the same chip. Loading, adding and removing change
 * tags_ and then build every chip anew, while a drag moves one entry in both lists and only
 * repeats the layout, so the dragged record stays valid. The event filter on the chips and their
 * labels starts a drag or a removal, and the mouse grab then brings moves and the release to the
 * editor. The slots and widths stored by layout_widgets are what a drag measures the pointer
 * against.
 */
#include "ui/settings/tag_flow_editor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>

#include "shell/clock_timers.h"
#include "shell/live_scale.h"
#include "shell/widgets.h"

namespace tw::ui {

namespace {

constexpr int CHIP_H = 32;
// Distance from one row's top to the next at 100%: the 32 px chip plus 10 px of space, so rows
// start at y 10, 52 and 94.
constexpr int TAG_ROW_H = 42;
constexpr int GAP = 8;
constexpr int START = 10;
constexpr int MIN_H = 100;
const QString LINE_BREAK = QStringLiteral("\n");
// The event filter tells the "✕" from the rest of a chip by this object name, so chip_face must
// set it on each close label.
const char* const CLOSE_NAME = "chip_close";

struct TagLook {
    QString fill, border, text, close, close_hover;
};
const TagLook VAR_LOOK{QStringLiteral("#E3F2FD"), QStringLiteral("#90CAF9"), QStringLiteral("#1565C0"),
                       QStringLiteral("#64B5F6"), QStringLiteral("#D32F2F")};
const TagLook TEXT_LOOK{QStringLiteral("#FFF3E0"), QStringLiteral("#FFCC80"), QStringLiteral("#E65100"),
                        QStringLiteral("#FFB74D"), QStringLiteral("#D84315")};
const QString BREAK_GREY = QStringLiteral("#9CA3AF");
const QString BREAK_CLOSE = QStringLiteral("#EF5350");
const QString BREAK_CLOSE_HOVER = QStringLiteral("#C62828");

// The match is on the whole placeholder with its braces. Any other key, even one in braces, gets
// the look of literal text and shows itself as its label.
bool known_variable(const QString& key) {
    for (const auto& [ph, label] : TagFlowEditor::var_map())
        if (ph == key) return true;
    return false;
}

QFont chip_font(int pt = 13) {
    return shell::shop_font(pt, true, QStringLiteral("Microsoft JhengHei UI"));
}

// The id selector keeps fill and border on the frame; a bare rule would also reach the labels
// inside it. The radius of 16 is half of CHIP_H, which rounds the ends fully.
QString chip_style(const QString& name, const TagLook& look) {
    return QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:16px;}")
        .arg(name, look.fill, look.border);
}

// The chip's face: label and "✕" in a frame of the chip's size (`width` at
// 100%; the interface scale gives it and the rest their size on screen).
QFrame* chip_face(QWidget* parent, const QString& key, int width, QLabel** text_out, QLabel** close_out,
                  bool ghost) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("tag_chip"));
    shell::set_scaled_fixed_size(f, QSize(width, CHIP_H));
    f->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(f);
    h->setSpacing(4);
    QLabel* text = nullptr;
    QLabel* close = nullptr;
    if (key == LINE_BREAK) {
        h->setContentsMargins(2, 0, 2, 0);
        f->setStyleSheet(QStringLiteral("#tag_chip{background:transparent;border:none;}"));
        text = shell::plain_label(QStringLiteral("↵"), f, QStringLiteral("color:%1;").arg(BREAK_GREY));
        text->setFont(chip_font(20));
        // On a ghost the "✕" takes the colour of the text, as it can't be clicked there.
        close = shell::plain_label(QStringLiteral("✕"), f,
                                   QStringLiteral("color:%1;").arg(ghost ? BREAK_GREY : BREAK_CLOSE));
    } else {
        h->setContentsMargins(12, 0, 10, 0);
        const TagLook& look = known_variable(key) ? VAR_LOOK : TEXT_LOOK;
        f->setStyleSheet(chip_style(QStringLiteral("tag_chip"), look));
        text =
            shell::plain_label(TagFlowEditor::chip_label(key), f,
                               QStringLiteral("color:%1;background:transparent;border:none;").arg(look.text));
        text->setFont(chip_font());
        close = shell::plain_label(QStringLiteral("✕"), f,
                                   QStringLiteral("color:%1;background:transparent;border:none;")
                                       .arg(ghost ? look.text : look.close));
    }
    text->setObjectName(QStringLiteral("chip_text"));
    close->setObjectName(QString::fromLatin1(CLOSE_NAME));
    close->setFont(chip_font(11));
    h->addWidget(text, 1);
    h->addWidget(close, 0);
    // Both out pointers may be null; the ghost needs neither label afterwards.
    if (text_out) *text_out = text;
    if (close_out) *close_out = close;
    return f;
}

}  // namespace

// The timers are kept by reference and must outlive the editor. The callback may be empty; it is
// tested before each call.
TagFlowEditor::TagFlowEditor(QWidget* parent, shell::ClockTimers& timers,
                             std::function<void()> on_change_callback)
    : QFrame(parent), timers_(timers), on_change_callback_(std::move(on_change_callback)) {
    setObjectName(QStringLiteral("tag_flow_editor"));
    setStyleSheet(
        QStringLiteral("#tag_flow_editor{background:#FFFFFF;border:1px solid #D1D5DB;border-radius:8px;}"));
    shell::set_scaled_fixed_height(this, MIN_H);
}

// The ghost is a window without a parent, so Qt would not delete it along with the editor.
TagFlowEditor::~TagFlowEditor() {
    close_ghost();
}

const std::vector<std::pair<QString, QString>>& TagFlowEditor::var_map() {
    static const std::vector<std::pair<QString, QString>> m = {
        {QStringLiteral("{cust_name}"), QStringLiteral("顧客姓名")},
        {QStringLiteral("{phone}"), QStringLiteral("電話")},
        {QStringLiteral("{date}"), QStringLiteral("送件日期")},
        {QStringLiteral("{oid}"), QStringLiteral("單號")},
        {QStringLiteral("{qty_counter}"), QStringLiteral("總件數")},
        {QStringLiteral("{total_amount}"), QStringLiteral("總金額")},
        {QStringLiteral("{price}"), QStringLiteral("單價")},
        {QStringLiteral("{item_name}"), QStringLiteral("洗滌項目")},
        {QStringLiteral("{item_summary}"), QStringLiteral("衣物摘要")},
        {QStringLiteral("{color}"), QStringLiteral("顏色")},
        {QStringLiteral("{pattern}"), QStringLiteral("花色")},
        {QStringLiteral("{item_tags}"), QStringLiteral("衣物標籤")},
    };
    return m;
}

QString TagFlowEditor::chip_label(const QString& key) {
    if (key == LINE_BREAK) return QStringLiteral("↵");
    for (const auto& [ph, label] : var_map())
        if (ph == key) return label;
    return key;
}

int TagFlowEditor::estimated_width(const QString& key) {
    if (key == LINE_BREAK) return 40;
    // Counts code points, so a character stored as a surrogate pair counts once. A label of two
    // characters gives 16 * 2 + 45 = 77, one of four gives 109. The result is for 100%; callers
    // scale it.
    return 16 * static_cast<int>(chip_label(key).toUcs4().size()) + 45;
}

// ---------------------------------------------------------------- template text

std::vector<QString> TagFlowEditor::parse_template(const QString& tmpl) {
    // Matches a brace pair with something inside, or a newline; "{}" therefore stays literal text.
    // "{date} No.{oid}\n{phone}" yields the keys "{date}", "No.", "{oid}", "\n" and "{phone}".
    static const QRegularExpression sep(QStringLiteral("(\\{[^}]+\\}|\\n)"));
    std::vector<QString> keys;
    auto piece = [&](const QString& p) {
        // Blanks between placeholders must not become chips of their own; write_template puts
        // single spaces back.
        const QString t = p.trimmed();
        if (!t.isEmpty()) keys.push_back(t);
    };
    qsizetype at = 0;
    for (auto it = sep.globalMatch(tmpl); it.hasNext();) {
        const auto m = it.next();
        piece(tmpl.mid(at, m.capturedStart() - at));
        // Pushed directly, because piece() would trim the newline to nothing and drop it.
        if (m.captured() == LINE_BREAK)
            keys.push_back(LINE_BREAK);
        else
            piece(m.captured());
        at = m.capturedEnd();
    }
    // The text after the last match, or the whole template when nothing matched.
    piece(tmpl.mid(at));
    return keys;
}

// Puts one space between neighbours on a line and none beside a break. Spacing is thus normalised:
// "{date}No.{oid}" comes back from a load as "{date} No. {oid}".
QString TagFlowEditor::write_template(const std::vector<QString>& keys) {
    QString out;
    bool line_start = true;
    for (const QString& k : keys) {
        if (k == LINE_BREAK) {
            out += LINE_BREAK;
            line_start = true;
            continue;
        }
        if (!line_start) out += QLatin1Char(' ');
        out += k;
        line_start = false;
    }
    return out;
}

void TagFlowEditor::load_template(const QString& tmpl) {
    tags_ = parse_template(tmpl);
    rebuild_widgets();
}

QString TagFlowEditor::get_template() const {
    return write_template(tags_);
}

void TagFlowEditor::add_tag(const QString& key) {
    if (key.isEmpty()) return;
    // The key is stored as given, without parsing, so one call makes exactly one chip. The
    // callback runs after the rebuild and can already read the new template.
    tags_.push_back(key);
    rebuild_widgets();
    if (on_change_callback_) on_change_callback_();
}

void TagFlowEditor::remove_tag(const Record& record) {
    // Compared by record and not by key, since the same key may occur several times; the position
    // found is then the index into tags_.
    const auto it = std::find(widgets_.begin(), widgets_.end(), record);
    if (!record || it == widgets_.end()) return;
    tags_.erase(tags_.begin() + (it - widgets_.begin()));
    rebuild_widgets();
    if (on_change_callback_) on_change_callback_();
}

// ---------------------------------------------------------------- chips and flow

void TagFlowEditor::rebuild_widgets() {
    for (const Record& r : widgets_) {
        if (!r->frame) continue;
        // The press that removes a chip is still being delivered to it.
        r->frame->removeEventFilter(this);
        // The labels carry the filter too. Without this, events still on their way to an old label
        // would reach the editor.
        for (QObject* c : r->frame->children()) c->removeEventFilter(this);
        // Deletion waits for the event loop, so the old chip is hidden now to keep it from showing
        // beside its replacement.
        r->frame->hide();
        r->frame->deleteLater();
    }
    widgets_.clear();
    for (const QString& key : tags_) {
        auto r = std::make_shared<Chip>();
        r->key = key;
        // The key must be set before this call, which reads it for label, look and width. The
        // frame stays hidden until layout_widgets places and shows it.
        r->frame = create_widget(r);
        widgets_.push_back(r);
    }
    layout_widgets();
}

QFrame* TagFlowEditor::create_widget(const Record& record) {
    QLabel* text = nullptr;
    QLabel* close = nullptr;
    QFrame* f = chip_face(this, record->key, estimated_width(record->key), &text, &close, false);
    // A press lands on the label under the pointer, so the labels need the filter as much as the
    // frame does.
    for (QObject* o : {static_cast<QObject*>(f), static_cast<QObject*>(text), static_cast<QObject*>(close)})
        o->installEventFilter(this);
    close->setAttribute(Qt::WA_Hover, true);
    return f;
}

// Chips flow at the interface scale in use: their widths, gaps and rows are
// given at 100%, and the editor wraps them at its width on screen.
void TagFlowEditor::layout_widgets() {
    using shell::scaled_px;
    // Done before the early return below, so the widths follow the scale even when no layout is
    // possible yet.
    for (const Record& r : widgets_) r->width = scaled_px(estimated_width(r->key));
    // Before the editor has a real width the limit would be negative and every chip after the
    // first would wrap, so the layout is tried again a little later.
    if (width() <= 1) {
        timers_.after(
            50, [this] { layout_widgets(); }, this);
        return;
    }
    const int limit = width() - scaled_px(20);
    const int start = scaled_px(START);
    int x = start;
    int row = 0;
    for (const Record& r : widgets_) {
        const bool brk = r->key == LINE_BREAK;
        // A break never wraps; it stays at the end of the row it closes. The test on x keeps a
        // chip wider than the editor from leaving an empty row above it. At 100% and 300 px the
        // limit is 280: chips of 109 px go to x 10 and 127, and the third, which would end at 353,
        // starts the next row.
        if (!brk && x + r->width > limit && x > start) {
            x = start;
            ++row;
        }
        r->slot = QPoint(x, scaled_px(START + row * TAG_ROW_H));
        if (r->frame) {
            r->frame->move(r->slot);
            // The dragged chip stays hidden but keeps its slot, which shows as the gap where it
            // will land.
            r->frame->setVisible(r != drag_);
        }
        if (brk) {
            x = start;
            ++row;
        } else {
            x += r->width + scaled_px(GAP);
        }
    }
    // Given at 100%, unlike the slots above. Two rows need 94 and get the minimum of 100; three
    // need 136. The height depends only on the width and the chips, so the layout that follows the
    // resize settles on the same value.
    shell::set_scaled_fixed_height(this, std::max(MIN_H, START + (row + 1) * TAG_ROW_H));
}

// A change of the interface scale reaches the chips' sizes and fonts; their
// places follow once it is done.
void TagFlowEditor::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) shell::after_live_scale(this, [this] { layout_widgets(); });
}

void TagFlowEditor::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    layout_widgets();
}

// ---------------------------------------------------------------- dragging

TagFlowEditor::Record TagFlowEditor::record_of(QObject* watched) const {
    // Covers the frame and its direct children, so the labels must stay immediate children of the
    // chip's frame.
    for (const Record& r : widgets_)
        if (r->frame && (watched == r->frame.data() || watched->parent() == r->frame.data())) return r;
    return nullptr;
}

bool TagFlowEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    const bool is_close = watched->objectName() == QLatin1String(CLOSE_NAME);
    if (is_close && (type == QEvent::Enter || type == QEvent::Leave)) {
        if (auto r = record_of(watched)) {
            const bool over = type == QEvent::Enter;
            QString color;
            if (r->key == LINE_BREAK)
                color = over ? BREAK_CLOSE_HOVER : BREAK_CLOSE;
            else {
                const TagLook& look = known_variable(r->key) ? VAR_LOOK : TEXT_LOOK;
                color = over ? look.close_hover : look.close;
            }
            static_cast<QWidget*>(watched)->setStyleSheet(
                QStringLiteral("color:%1;background:transparent;border:none;").arg(color));
        }
        // Hovering only recolours the "✕"; the label still gets the event.
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) return false;
        // A copy of the shared pointer, so the record outlives the clearing of widgets_ inside
        // remove_tag.
        Record r = record_of(watched);
        if (!r) return false;
        if (is_close)
            remove_tag(r);  // a removal starts no drag
        else
            on_drag_start(e, r);
        return true;
    }
    // Reached when a move is delivered to a chip; under the grab moves arrive in mouseMoveEvent
    // instead. Both lead to the same handler.
    if (type == QEvent::MouseMove && drag_) {
        on_drag_motion(static_cast<QMouseEvent*>(event));
        return true;
    }
    if (type == QEvent::MouseButtonRelease && drag_) {
        on_drag_release(static_cast<QMouseEvent*>(event));
        return true;
    }
    return false;
}

void TagFlowEditor::mouseMoveEvent(QMouseEvent* event) {
    if (drag_) {
        on_drag_motion(event);
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void TagFlowEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_) {
        on_drag_release(event);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TagFlowEditor::on_drag_start(QMouseEvent* event, const Record& record) {
    // Drops a ghost and a grab left from a drag whose release never arrived.
    close_ghost();
    drag_ = record;
    last_pos_ = event->globalPosition().toPoint();
    QWidget* pressed = record->frame;
    // Taken before the chip is hidden, so that the ghost appears exactly where the chip was.
    const QPoint at = pressed ? pressed->mapToGlobal(QPoint(0, 0)) : last_pos_;
    if (record->frame) record->frame->hide();

    // A frameless window that follows the pointer; no drag-and-drop loop.
    ghost_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    ghost_->setObjectName(QStringLiteral("tag_ghost"));
    ghost_->setAttribute(Qt::WA_TranslucentBackground, true);
    ghost_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // The ghost lies under the pointer and would otherwise take the mouse events meant for the
    // editor.
    ghost_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ghost_->setWindowOpacity(0.9);
    auto* h = new QHBoxLayout(ghost_);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(chip_face(ghost_, record->key, estimated_width(record->key), nullptr, nullptr, true));
    // record->width is already scaled by the last layout, so only the height is scaled here.
    ghost_->setFixedSize(record->width, shell::scaled_px(CHIP_H));
    ghost_->move(at);
    ghost_->show();
    // Moves and the release come here even once the pressed chip is hidden.
    if (isVisible()) grabMouse();
}

void TagFlowEditor::on_drag_motion(QMouseEvent* event) {
    if (!drag_) return;
    const QPoint g = event->globalPosition().toPoint();
    // Moved by the pointer's step and not to its position, which keeps the spot where the chip was
    // gripped under the pointer.
    if (ghost_) ghost_->move(ghost_->pos() + (g - last_pos_));
    last_pos_ = g;
    const QPointF m = mapFromGlobal(QPointF(g));

    const auto from_it = std::find(widgets_.begin(), widgets_.end(), drag_);
    // A rebuild during the drag replaces all records; the ghost still follows, but there is
    // nothing left to reorder.
    if (from_it == widgets_.end()) return;
    const auto from = static_cast<size_t>(from_it - widgets_.begin());
    const double half_height = shell::scaled_px(CHIP_H) / 2.0;
    auto centre = [half_height](const Record& r) {
        return QPointF(r->slot.x() + r->width / 2.0, r->slot.y() + half_height);
    };
    std::optional<size_t> best;
    double best_d = 0;
    for (size_t i = 0; i < widgets_.size(); ++i) {
        const QPointF c = centre(widgets_[i]);
        const double dx = m.x() - c.x();
        // Vertical distance counts three times, so chips in the pointer's own row win. One 100 px
        // to the side scores 10000, while one straight below in the next row, 42 px away, scores
        // 126 * 126 = 15876.
        const double dy = 3 * (m.y() - c.y());
        const double d = dx * dx + dy * dy;
        // The dragged chip competes as well, so a pointer nearest its own slot moves nothing. On a
        // tie the earlier chip wins.
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    if (!best || *best == from) return;
    const QPointF tc = centre(widgets_[*best]);
    // Keeps chips of unequal width from swapping back and forth. Take a dragged chip of 77 px at x
    // 10 and a neighbour of 109 px at x 95: at pointer x 100 the neighbour is nearest, but after a
    // swap it would be nearest again from the other side. Waiting for its centre at 149.5 avoids
    // that, as the dragged chip's new centre is then 165.5.
    if (std::abs(tc.y() - centre(drag_).y()) < shell::scaled_px(20)) {
        // Along a row the chip moves only once the pointer passed the neighbour's centre.
        if (*best > from && m.x() < tc.x()) return;
        if (*best < from && m.x() > tc.x()) return;
    }
    const QString key = tags_[from];
    // Erasing first and inserting at the old index of the target puts the chip at that index in
    // both directions. From 0 to 2, A B C D becomes B C A D; from 3 to 1 it becomes A D B C. Both
    // lists must take the same steps.
    tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(from));
    widgets_.erase(widgets_.begin() + static_cast<std::ptrdiff_t>(from));
    tags_.insert(tags_.begin() + static_cast<std::ptrdiff_t>(*best), key);
    widgets_.insert(widgets_.begin() + static_cast<std::ptrdiff_t>(*best), drag_);
    layout_widgets();
}

void TagFlowEditor::on_drag_release(QMouseEvent*) {
    close_ghost();
    // Cleared before the layout, which would otherwise keep the chip hidden. The callback comes
    // once per drag, here and not at each move, and also after a press without movement.
    drag_.reset();
    layout_widgets();
    if (on_change_callback_) on_change_callback_();
}

void TagFlowEditor::close_ghost() {
    // Released only if this editor holds the grab, since close_ghost also runs when no drag is
    // under way.
    if (QWidget::mouseGrabber() == this) releaseMouse();
    delete ghost_;
    ghost_ = nullptr;
}

}  // namespace tw::ui
