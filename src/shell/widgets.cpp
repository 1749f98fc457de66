/*
 * Holds small widget helpers that windows call on the UI thread. The calendar popup and other
 * callers share step_month and fill_month_grid, and the calendar rebuilds its whole grid on each
 * month change. Wrapped labels and marquees each get a helper object owned by the label, which
 * follows it through event filters. The amount validator accepts exactly what parse_money_text can
 * read, so typing and reading follow one rule. Image and printer helpers answer failures with a
 * null image or a fallback entry rather than an error.
 */
#include "shell/widgets.h"

#include <spdlog/spdlog.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/qt/devices.h"
#include "shell/facilities.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "store/clock.h"
#include "store/config.h"

namespace tw::shell {

// ---- date picker ----

namespace {

// The day comes from the program clock's text, not from Qt's own clock. Text that is not an ISO
// date gives an invalid QDate, which callers must allow for.
QDate today() {
    return QDate::fromString(to_q(today_text()), Qt::ISODate);
}

}  // namespace

CalendarDialog::CalendarDialog(QWidget* parent, std::function<void(const QString&)> callback)
    : BasePopup(parent, QStringLiteral("選擇日期"), 320, 320), callback_(std::move(callback)) {
    const QDate t = today();
    // Without a readable date the picker opens on January 2000, so rebuild() has a real month to
    // draw.
    year_ = t.isValid() ? t.year() : 2000;
    month_ = t.isValid() ? t.month() : 1;

    auto* col = new QVBoxLayout(body_frame());
    col->setContentsMargins(0, 0, 0, 10);
    auto* head = new QHBoxLayout();
    auto* prev = make_button(
        body_frame(), QStringLiteral("◀"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [this] { prev_month(); }, 36);
    auto* next = make_button(
        body_frame(), QStringLiteral("▶"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [this] { next_month(); }, 36);
    title_ = new QLabel(body_frame());
    title_->setAlignment(Qt::AlignCenter);
    QFont f(to_q(shell::FONT_FAMILY));
    f.setPointSize(14);
    f.setBold(true);
    title_->setFont(f);
    head->addWidget(prev);
    head->addWidget(title_, 1);
    head->addWidget(next);
    col->addLayout(head);
    grid_host_ = new QWidget(body_frame());
    col->addWidget(grid_host_, 1);
    // Must come last: rebuild() writes to title_ and fills grid_host_, so both have to exist.
    rebuild();
}

QString CalendarDialog::month_title() const {
    return QStringLiteral("%1年 %2月").arg(year_).arg(month_, 2, 10, QLatin1Char('0'));
}

void CalendarDialog::prev_month() {
    step_month(year_, month_, -1);
    rebuild();
}

void CalendarDialog::next_month() {
    step_month(year_, month_, 1);
    rebuild();
}

// Days count from 1 and the vector from 0. The vector is as long as the shown month, so day 31
// gives null in April.
QPushButton* CalendarDialog::day_button(int day) const {
    if (day < 1 || day > static_cast<int>(days_.size())) return nullptr;
    return days_[static_cast<size_t>(day - 1)];
}

std::pair<int, int> CalendarDialog::day_position(int day) const {
    QPushButton* b = day_button(day);
    if (!b || !grid_) return {-1, -1};
    int row = -1, column = -1, rs = 0, cs = 0;
    grid_->getItemPosition(grid_->indexOf(b), &row, &column, &rs, &cs);
    return {row, column};
}

// Draws the shown month from nothing. Pointers got from day_button() earlier are dangling after
// this, since all day buttons are deleted and made again.
void CalendarDialog::rebuild() {
    title_->setText(month_title());
    // A copy: each delete takes the child out of the host's own list.
    const QObjectList kids = grid_host_->children();
    for (QObject* c : kids)
        if (c->isWidgetType()) delete c;
    // The old layout has to go first, because a widget accepts a new layout only when it has none.
    // The loop above skipped it, as a layout is a child but not a widget.
    delete grid_host_->layout();
    days_.clear();
    grid_ = new QGridLayout(grid_host_);
    grid_->setSpacing(4);
    grid_->setContentsMargins(0, 4, 0, 0);
    const QString today_text_q = today().toString(Qt::ISODate);
    const QString theme = to_q(config::theme().THEME_COLOR);
    days_ = fill_month_grid(
        grid_, grid_host_, year_, month_, QStringLiteral("color:#6B7280;font-weight:bold;"),
        [&](QPushButton* b, const QDate& date) {
            // In a dialog a push button can otherwise become the default one, and Enter would then
            // pick a day.
            b->setAutoDefault(false);
            b->setCursor(Qt::PointingHandCursor);
            // Compared as text: an invalid today gives an empty string, which matches no day, so
            // nothing is highlighted.
            if (date.toString(Qt::ISODate) == today_text_q)
                b->setStyleSheet(
                    QStringLiteral("QPushButton{background:%1;color:white;font-weight:bold;border:none;"
                                   "border-radius:8px;}QPushButton:hover{background:#E3F2FD;color:black;}")
                        .arg(theme));
            else
                b->setStyleSheet(QStringLiteral(
                    "QPushButton{background:transparent;color:black;border:none;border-radius:8px;}"
                    "QPushButton:hover{background:#E3F2FD;}"));
        },
        [this](int d) {
            // The members still name the month of the clicked button, because each change of month
            // rebuilds the buttons.
            const QString date = QDate(year_, month_, d).toString(Qt::ISODate);
            if (callback_) callback_(date);
            close();
        },
        Qt::AlignCenter);
}

void fit_wrapped_height(QLabel* label, int width) {
    int h = label->heightForWidth(width);
    // heightForWidth gives a negative value for a label without word wrap, so the height is then
    // measured from the font.
    if (h <= 0) {
        const QMargins m = label->contentsMargins();
        // The text gets the width less the margins on both sides: 200 wide with a label margin of
        // 4 leaves 192, and the same 8 are added back to the height. The floor of 1 keeps the
        // rectangle usable for tiny widths.
        const int inner = std::max(1, width - m.left() - m.right() - 2 * label->margin());
        h = label->fontMetrics()
                .boundingRect(QRect(0, 0, inner, QWIDGETSIZE_MAX), Qt::TextWordWrap, label->text())
                .height() +
            m.top() + m.bottom() + 2 * label->margin();
    }
    label->setMinimumHeight(h);
}

namespace {

// Refits one wrapped label: on its own resize and style changes, and on its
// parent's layout requests (a new text asks the parent for a new layout).
class WrapKeeper : public QObject {
public:
    // Being a child of the label, the keeper is deleted with it and needs no other owner.
    explicit WrapKeeper(QLabel* label) : QObject(label), label_(label) {
        // Its height is fitted here, in its font at any scale: the live
        // scale leaves it alone.
        label->setProperty("tw_fits_own_height", true);
        label->installEventFilter(this);
        watch_parent();
    }

    // A label's height for a width never comes out below its minimum height,
    // so the minimum is let go before measuring: otherwise a label once fitted
    // narrow would stay that tall at every wider width. Measured again only
    // when the width, text or font changed, so the layout request the new
    // minimum makes does not start another round.
    void refit(bool force = false) {
        // A label no layout has placed yet has a made-up width; fitting to it
        // would make the window grow for a moment, and a window never gives
        // that height back.
        if (!label_ || label_->width() <= 0 || !label_->testAttribute(Qt::WA_Resized)) return;
        const int w = label_->width();
        const QString text = label_->text();
        if (!force && w == fitted_width_ && text == fitted_text_) return;
        fitted_width_ = w;
        fitted_text_ = text;
        const int before = label_->minimumHeight();
        label_->setMinimumHeight(0);
        const int h = label_->heightForWidth(w);
        // When the label cannot tell a height, the earlier minimum is put back rather than left at
        // 0.
        label_->setMinimumHeight(h > 0 ? h : before);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (obj == label_) {
            switch (e->type()) {
                case QEvent::Resize:
                case QEvent::Show:
                    refit();
                    break;
                case QEvent::FontChange:
                case QEvent::StyleChange:
                case QEvent::ContentsRectChange:
                    // Forced, because these changes can alter the height while width and text stay
                    // the same, which refit() would take for nothing to do.
                    refit(true);
                    break;
                case QEvent::ParentChange:
                    watch_parent();
                    break;
                default:
                    break;
            }
        } else if (obj == parent_ && e->type() == QEvent::LayoutRequest) {
            // The parent sends this for changes in its other children too; the check of width and
            // text in refit() makes those calls cheap.
            refit();
        }
        // The keeper only watches: the event still goes on to its widget.
        return false;
    }

private:
    void watch_parent() {
        // A label moved to another parent must stop reacting to the old one's layout requests. If
        // that parent is already destroyed, the guarded pointer is null and there is nothing to
        // remove.
        if (parent_) parent_->removeEventFilter(this);
        parent_ = label_->parentWidget();
        if (parent_) parent_->installEventFilter(this);
    }

    QPointer<QLabel> label_;
    QPointer<QWidget> parent_;
    int fitted_width_ = -1;
    QString fitted_text_;
};

}  // namespace

void wrap_text(QLabel* label) {
    if (!label) return;
    label->setWordWrap(true);
    // The property marks a label that has its keeper, so calling this again for the same label
    // does not add a second one.
    if (label->property("tw_wrap_kept").toBool()) return;
    label->setProperty("tw_wrap_kept", true);
    (new WrapKeeper(label))->refit();
}

QLabel* plain_label(const QString& text, QWidget* parent, const QString& style) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

QFrame* white_frame(QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromUtf8(name));
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:white;}").arg(QString::fromUtf8(name)));
    return f;
}

QFont shop_font(int pt, bool bold, const QString& family) {
    QFont f(family.isEmpty() ? to_q(shell::FONT_FAMILY) : family);
    f.setPointSize(pt);
    f.setBold(bold);
    return f;
}

// Counts months from year 0, which turns a step over a year's end into plain division. January
// 2024 less one month is 2024 * 12 + 0 - 1 = 24287, giving year 2023 and remainder 11, so
// December. The count must not go below zero, as division would then round the other way.
void step_month(int& year, int& month, int delta) {
    const int index = year * 12 + (month - 1) + delta;
    year = index / 12;
    month = index % 12 + 1;
}

std::vector<QPushButton*> fill_month_grid(QGridLayout* grid, QWidget* host, int year, int month,
                                          const QString& head_style,
                                          const std::function<void(QPushButton*, const QDate&)>& dress,
                                          std::function<void(int day)> on_pick, Qt::Alignment cell_align) {
    static const char* const heads[] = {"一", "二", "三", "四", "五", "六", "日"};
    for (int c = 0; c < 7; ++c) {
        auto* h = new QLabel(QString::fromUtf8(heads[c]), host);
        h->setAlignment(Qt::AlignCenter);
        h->setStyleSheet(head_style);
        grid->addWidget(h, 0, c);
    }
    std::vector<QPushButton*> days;
    // A month that does not exist makes this date invalid with 0 days, so only the weekday heads
    // are placed.
    const QDate first(year, month, 1);
    int row = 1;
    // A month starting on Wednesday puts day 1 at row 1, column 2; day 5 fills column 6, and day 6
    // opens row 2 at column 0.
    int column = first.dayOfWeek() - 1;  // weeks start on Monday
    for (int d = 1; d <= first.daysInMonth(); ++d) {
        auto* b = new QPushButton(QString::number(d), host);
        b->setObjectName(QStringLiteral("day_%1").arg(d));
        b->setFixedSize(32, 32);
        if (dress) dress(b, QDate(year, month, d));
        // Each button keeps its own copy of the callback and its day number, so the caller's
        // function object need not outlive this call.
        QObject::connect(b, &QPushButton::clicked, host, [on_pick, d] {
            if (on_pick) on_pick(d);
        });
        grid->addWidget(b, row, column, cell_align);
        days.push_back(b);
        if (++column == 7) {
            column = 0;
            ++row;
        }
    }
    return days;
}

// ---- marquee ----

namespace {
const QString MARQUEE_GAP = QStringLiteral("      ");  // six blanks between the two copies
}

// Owned by the label, so helper and timer go when it does. Construction only sets the text and
// puts the label in its resting place; movement waits for start().
SafeSmoothMarqueeHelper::SafeSmoothMarqueeHelper(QWidget* container, QLabel* label, const QString& full_text,
                                                 bool is_center, int max_chars)
    : QObject(label), container_(container), label_(label), is_center_(is_center), max_chars_(max_chars) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &SafeSmoothMarqueeHelper::step);
    update_text(full_text);
    if (label_) label_->installEventFilter(this);
}

bool SafeSmoothMarqueeHelper::eventFilter(QObject* o, QEvent* e) {
    // A new font (a change of scale) sizes the label to its text again, at
    // once: a change reaches each label in its own slice.
    if (o == label_ && e->type() == QEvent::FontChange) {
        label_->adjustSize();
        if (timer_.isActive())
            loop_width_ = label_->fontMetrics().horizontalAdvance(text_ + MARQUEE_GAP);
        else
            rest();
    }
    return false;
}

void SafeSmoothMarqueeHelper::update_text(const QString& new_text) {
    // A new text ends any movement, and the caller has to start it again. The label is placed once
    // more at the end, when its new size is known.
    stop();
    text_ = new_text.trimmed();
    // Counted in whole code points, so an emoji stored as two UTF-16 units counts once. With a
    // limit of 5, five characters rest and six scroll.
    is_long_ = text_.toUcs4().size() > max_chars_;
    if (label_) {
        label_->setText(is_long_ ? text_ + MARQUEE_GAP + text_ : text_);
        label_->adjustSize();
    }
    rest();
}

void SafeSmoothMarqueeHelper::rest() {
    offset_ = 0;
    if (!label_ || !container_) return;
    const int y = (container_->height() - label_->height()) / 2;
    int x = 0;
    // Only a text that fits the limit is centred: a label 60 wide in a container of 100 sits at x
    // = 20. A long one rests at the left edge, where its loop begins.
    if (!is_long_ && is_center_) x = (container_->width() - label_->width()) / 2;
    label_->move(x, y);
}

void SafeSmoothMarqueeHelper::start() {
    // A start while already moving is ignored, so repeated calls do not throw the text back to the
    // beginning.
    if (!is_long_ || !label_ || !container_ || timer_.isActive()) return;
    // One loop is the text plus the gap, the distance between the starts of the two copies.
    loop_width_ = label_->fontMetrics().horizontalAdvance(text_ + MARQUEE_GAP);
    offset_ = 0;
    label_->move(0, label_->y());
    timer_.start();
}

void SafeSmoothMarqueeHelper::stop() {
    timer_.stop();
    rest();
}

void SafeSmoothMarqueeHelper::step() {
    if (!label_) {
        timer_.stop();
        return;
    }
    // With a loop of 100 px the offset runs from 0 to 99. At 100 the second copy would stand
    // exactly where the first began, so going back to 0 shows no jump.
    if (++offset_ >= loop_width_) offset_ = 0;
    label_->move(-offset_, label_->y());
}

// ---- fields, lists, filters ----

namespace {

bool is_text_field(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Sent directly, so the field's leaving code has run when this returns, while the real keyboard
// focus stays where it is.
void send_focus_out(QWidget* w) {
    QFocusEvent ev(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(w, &ev);
}

// Goes depth first and looks inside fields as well, so a spin box and its inner line edit are both
// collected. The limit is tested before each child at every depth, which keeps the list from
// passing 200.
void collect_fields(QWidget* w, std::vector<QWidget*>& out) {
    for (QObject* c : w->children()) {
        if (out.size() >= 200) return;
        if (!c->isWidgetType()) continue;
        auto* cw = static_cast<QWidget*>(c);
        if (is_text_field(cw)) out.push_back(cw);
        collect_fields(cw, out);
    }
}

}  // namespace

void commit_focused_entry(QWidget* widget) {
    try {
        QWidget* focused = QApplication::focusWidget();
        // A spin box's inner line edit has the focus; its owner saves.
        if (focused && !is_text_field(focused) && focused->parentWidget() &&
            is_text_field(focused->parentWidget()))
            focused = focused->parentWidget();
        if (focused && is_text_field(focused)) {
            // With a text field in focus only that one is told; the wide search under the widget
            // is for when focus sits elsewhere, such as on a button.
            send_focus_out(focused);
        } else if (widget) {
            std::vector<QWidget*> fields;
            collect_fields(widget, fields);
            for (QWidget* f : fields) send_focus_out(f);
        }
        // The fields' own follow-up work runs now; a press, key or close
        // queued meanwhile waits until the caller's action is under way.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } catch (const std::exception& e) {
        spdlog::warn("輸入欄位收尾失敗: {}", e.what());
    }
}

void scroll_list_to_end(QScrollArea* area) {
    if (!area) return;
    try {
        if (QWidget* inner = area->widget()) {
            // The layout is brought up to date before its size hint is read, and again below after
            // the resize.
            if (inner->layout()) inner->layout()->activate();
            // Hidden rows no longer count: the inner window takes its natural height.
            if (!area->widgetResizable()) inner->resize(inner->width(), inner->sizeHint().height());
            if (inner->layout()) inner->layout()->activate();
        }
        // Waiting layout requests are delivered now, because the bar's maximum read next would
        // otherwise still belong to the old height.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(bar->maximum());
    } catch (const std::exception& e) {
        spdlog::debug("scroll_list_to_end: {}", e.what());
    }
}

// The pattern has to match the whole input, and the star lets an emptied field pass.
QValidator* get_int_validator(QObject* owner) {
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), owner);
}

// Reads "$1,050" as 1, 10, 105, 1050. With a max of 100 the same text gives none as soon as 105 is
// reached.
std::optional<int64_t> parse_money_text(const QString& text, int64_t max) {
    // A caller can lower the bound but not raise it past MAX_SAFE_AMOUNT.
    max = std::min(max, MAX_SAFE_AMOUNT);
    QString t = text.trimmed();
    // Only one sign at the very front is dropped; a second one, or one later in the text, fails as
    // a non-digit. A "$" alone leaves no digits and reads as 0.
    if (t.startsWith(QLatin1Char('$'))) t.remove(0, 1);
    int64_t v = 0;
    for (const QChar c : t) {
        const char16_t u = c.unicode();
        // Commas, plain or full-width, are skipped wherever they stand; their grouping is not
        // checked, so "10,00" reads as 1000.
        if (u == u',' || u == u'\uFF0C') continue;
        int d = -1;
        if (u >= u'0' && u <= u'9') d = u - u'0';
        if (u >= u'\uFF10' && u <= u'\uFF19') d = u - u'\uFF10';  // typed with a Chinese input method
        if (d < 0) return std::nullopt;
        v = v * 10 + d;  // stops at the bound, long before it could overflow
        if (v > max) return std::nullopt;
    }
    return v;
}

namespace {

class MoneyValidator : public QValidator {
public:
    MoneyValidator(QObject* owner, int64_t max) : QValidator(owner), max_(max) {}
    State validate(QString& input, int&) const override {
        // No intermediate state is needed: each beginning of an acceptable amount, such as "$" or
        // "$1,", is acceptable itself, so typing from left to right is not blocked halfway.
        return parse_money_text(input, max_) ? Acceptable : Invalid;
    }

private:
    int64_t max_;
};

}  // namespace

QValidator* get_money_validator(QObject* owner, int64_t max) {
    return new MoneyValidator(owner, max);
}

// ---- images ----

namespace {

QImage read_image(const QString& path) {
    QImageReader reader(path);
    // Applies the rotation stored in a photo, so the callers' width and height are those of the
    // picture as seen.
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

QImage make_square_image(const QString& path, QSize size) {
    // Also keeps a height of 0 out of the division below.
    if (size.isEmpty()) return {};
    const QImage img = read_image(path);
    if (img.isNull()) return {};
    const double want = static_cast<double>(size.width()) / size.height();
    const double have = static_cast<double>(img.width()) / img.height();
    QRect crop = img.rect();
    // Too wide, so the sides are cut: for a 60 x 60 target a 400 x 300 picture keeps 300 columns
    // starting at x = 50.
    if (have > want) {
        const int w = std::max(1, static_cast<int>(img.height() * want));
        crop = QRect((img.width() - w) / 2, 0, w, img.height());
    } else if (have < want) {
        // Too tall, so top and bottom are cut the same way; the floor of 1 keeps the crop from
        // vanishing for extreme proportions.
        const int h = std::max(1, static_cast<int>(img.width() / want));
        crop = QRect(0, (img.height() - h) / 2, img.width(), h);
    }
    // The crop already has the target's proportions to within a pixel, so ignoring them here gives
    // the exact size without visible stretching.
    return img.copy(crop).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage load_image_contain(const QString& path, QSize max_size) {
    if (max_size.isEmpty()) return {};
    const QImage img = read_image(path);
    if (img.isNull()) return {};
    if (img.width() <= max_size.width() && img.height() <= max_size.height()) return img;
    // The tighter side decides: 600 x 600 into 300 x 150 becomes 150 x 150.
    return img.scaled(max_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap generate_solid_icon(const QString& color_hex, int width, int height) {
    // Sizes below 1 are raised, because a painter cannot draw on a null pixmap.
    QPixmap pm(std::max(1, width), std::max(1, height));
    const QColor c = QColor::fromString(color_hex.trimmed());
    pm.fill(c.isValid() ? c : QColor(Qt::white));
    QPainter p(&pm);
    if (c.isValid()) {
        p.setPen(QColor(0x9E, 0x9E, 0x9E));
        // A 1 px outline reaches one pixel past the given width and height, so one is taken off
        // each to keep the right and bottom edges inside the pixmap.
        p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
    } else {
        p.setPen(Qt::red);
        p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("?"));
    }
    return pm;
}

// ---- printers ----

QStringList get_printers() {
    QStringList names;
    if (PRINT_AVAILABLE()) {
        try {
            names = platform::list_printers();
        } catch (const std::exception& e) {
            spdlog::warn("讀取印表機清單失敗: {}", e.what());
            names.clear();
        }
    }
    // No printing, a failed query and an empty list all end here, so callers get at least one
    // entry to show.
    if (names.isEmpty()) names << QStringLiteral("預設印表機");
    return names;
}

}  // namespace tw::shell
