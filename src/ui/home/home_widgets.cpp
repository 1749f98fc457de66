/*
 * Turns plain values into the look of the home page's small widgets and turns mouse events into
 * callbacks. The free functions work out day counts, column weights and badge looks without
 * touching a widget; make_badge builds a badge once and set_badge repaints it in place. The frame
 * classes keep their own colours and hand clicks, double-clicks and drags to std::function members
 * that the owner sets and that may stay empty. A column drag runs from ColumnGrip through its
 * owner to drag_weights, which expects the weights as they stood at the press.
 */
#include "ui/home/home_widgets.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>
#include <numeric>

#include "shell/emoji_images.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/money.h"

namespace tw::ui::home_ui {

// Calendar days by subtraction, so month ends need no care: 2024-01-30 to 2024-02-02 is 3. The
// same day is 0, and an intake later than `day` comes out negative.
std::optional<int> days_in_shop(const std::string& intake, const std::string& day) {
    const auto from = day_of(intake);
    const auto to = day_of(day);
    if (!from || !to) return std::nullopt;
    return static_cast<int>((*to - *from).count());
}

// Weight moves from one neighbour to the other, so their sum and the share of the other columns
// stay the same. With weights totalling 1500 over a 750 px header the scale is 2: dragging 30 px
// turns 200/200 into 260/140, while 90 px would give 380/20 and is refused. The last column has no
// right neighbour, so it is refused too.
std::optional<std::vector<int>> drag_weights(const std::vector<int>& weights, int col, int dx,
                                             int header_px) {
    if (col < 0 || col + 1 >= static_cast<int>(weights.size())) return std::nullopt;
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    // Converts pixels to weight units. A header not laid out yet counts as 1 px wide, which avoids
    // a division by zero, and a header wider than the total still moves one unit per pixel.
    const double scale = std::max(1.0, total / std::max(1, header_px));
    const int shift = static_cast<int>(std::trunc(dx * scale));
    std::vector<int> out = weights;
    out[size_t(col)] += shift;
    out[size_t(col) + 1] -= shift;
    if (out[size_t(col)] < 40 || out[size_t(col) + 1] < 40) return std::nullopt;
    return out;
}

BadgeLook ready_badge(bool ready) {
    if (ready)
        return {QStringLiteral("✅"), QStringLiteral(" 可取件"), QStringLiteral("#E8F5E9"),
                QStringLiteral("#2E7D32")};
    return {QStringLiteral("📦"), QStringLiteral(" 待整理"), QStringLiteral("#FFEBEE"),
            QStringLiteral("#D32F2F")};
}

// The alert limit is tested before the warning limit, since a count past both must take the
// stronger look. With limits 7 and 14, 6 days is grey, 7 is a warning and 14 is an alert.
BadgeLook days_badge(const std::optional<int>& days, int warn_days, int alert_days) {
    if (!days) return {QString(), QStringLiteral(" —"), QStringLiteral("#F5F5F5"), QStringLiteral("#555")};
    const QString text = QStringLiteral(" 滯留 %1 天").arg(*days);
    if (*days >= alert_days)
        return {QStringLiteral("🚨"), text, QStringLiteral("#37474F"), QStringLiteral("white")};
    if (*days >= warn_days)
        return {QStringLiteral("⚠️"), text, QStringLiteral("#FFEBEE"), QStringLiteral("#C62828")};
    return {QStringLiteral("📦"), text, QStringLiteral("#F5F5F5"), QStringLiteral("#555")};
}

QFrame* make_badge(QWidget* parent, const BadgeLook& look) {
    // The object names given here are what set_badge searches for and what its style sheet
    // selects, so they must change together.
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("badge"));
    f->setFixedSize(100, 26);
    auto* lay = new QHBoxLayout(f);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->setSpacing(0);
    lay->addStretch(1);
    auto* img = new QLabel(f);
    img->setObjectName(QStringLiteral("badge_emoji"));
    lay->addWidget(img);
    auto* text = shell::plain_label(QString(), f);
    text->setObjectName(QStringLiteral("badge_text"));
    lay->addWidget(text);
    lay->addStretch(1);
    set_badge(f, look);
    return f;
}

void set_badge(QFrame* f, const BadgeLook& look) {
    // Only what changed is set again: a style sheet set anew restyles the widget.
    const QString frame_css =
        QStringLiteral("QFrame#badge { background: %1; border-radius: 8px; }").arg(look.bg);
    if (f->styleSheet() != frame_css) f->setStyleSheet(frame_css);
    auto* img = f->findChild<QLabel*>(QStringLiteral("badge_emoji"), Qt::FindDirectChildrenOnly);
    // The label remembers its emoji in a property, as a pixmap cannot be compared with a string. A
    // new label has no such property, so the first call goes through even for an empty emoji and
    // hides the image.
    const QVariant shown_emoji = img ? img->property("tw_badge_emoji") : QVariant();
    if (img && (!shown_emoji.isValid() || shown_emoji.toString() != look.emoji)) {
        img->setProperty("tw_badge_emoji", look.emoji);
        if (look.emoji.isEmpty())
            img->clear();
        else
            shell::set_scaled_emoji_pixmap(img, look.emoji, QSize(16, 16));
        img->setVisible(!look.emoji.isEmpty());
    }
    auto* text = f->findChild<QLabel*>(QStringLiteral("badge_text"), Qt::FindDirectChildrenOnly);
    if (!text) return;
    if (text->text() != look.text) text->setText(look.text);
    const QString text_css =
        QStringLiteral("color: %1; font-weight: bold; background: transparent;").arg(look.fg);
    if (text->styleSheet() != text_css) text->setStyleSheet(text_css);
}

// ---- FigureCard ----

FigureCard::FigureCard(QWidget* parent, const QString& title, const QString& emoji, const QString& color,
                       const QString& first_value, const QString& caption, QString hover_color)
    : QFrame(parent), hover_color_(std::move(hover_color)) {
    // The name limits the border style to the card; QLabel is a QFrame too and would otherwise get
    // a border of its own.
    setObjectName(QStringLiteral("figure_card"));
    setCursor(Qt::PointingHandCursor);
    set_border(QStringLiteral("#E5E7EB"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* img = new QLabel(this);
    img->setPixmap(shell::get_local_emoji(emoji, 20));
    head->addWidget(img);
    auto* t = shell::plain_label(title, this, QStringLiteral("color: #4B5563; background: transparent;"));
    t->setFont(shell::shop_font(13, true));
    head->addWidget(t);
    head->addStretch(1);
    lay->addLayout(head);
    value_ = shell::plain_label(first_value, this);
    value_->setFont(shell::shop_font(24, true));
    set_value(first_value, color);
    lay->addWidget(value_);
    if (!caption.isEmpty()) {
        auto* c =
            shell::plain_label(caption, this, QStringLiteral("color: #9CA3AF; background: transparent;"));
        c->setFont(shell::shop_font(10, false));
        shell::wrap_text(c);  // a narrow card takes it on two lines
        lay->addWidget(c);
    }
    lay->addStretch(1);
}

void FigureCard::set_value(const QString& text, const QString& color) {
    value_->setText(text);
    value_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

void FigureCard::set_border(const QString& color) {
    setStyleSheet(
        QStringLiteral("QFrame#figure_card { background: white; border: 1px solid %1; border-radius: 8px; }")
            .arg(color));
}

// The click counts on release inside the card, so pressing and then sliding off cancels it.
void FigureCard::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click) on_click();
    QFrame::mouseReleaseEvent(e);
}

void FigureCard::enterEvent(QEnterEvent* e) {
    set_border(hover_color_);
    QFrame::enterEvent(e);
}

void FigureCard::leaveEvent(QEvent* e) {
    set_border(QStringLiteral("#E5E7EB"));
    QFrame::leaveEvent(e);
}

// ---- ScheduleRowFrame ----

ScheduleRowFrame::ScheduleRowFrame(QWidget* parent, QString stripe, QString hover)
    : QFrame(parent), stripe_(std::move(stripe)), hover_(std::move(hover)) {
    setObjectName(QStringLiteral("sch_row"));
    setFixedHeight(40);
    // Paints the stripe at once; until then the frame has no style.
    set_hover(false);
}

void ScheduleRowFrame::set_hover(bool on) {
    setStyleSheet(QStringLiteral("QFrame#sch_row { background: %1; border: 1px solid #E5E7EB; }")
                      .arg(on ? hover_ : stripe_));
}

void ScheduleRowFrame::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();  // the double-click goes no further
    if (on_double_click) on_double_click();
}

void ScheduleRowFrame::enterEvent(QEnterEvent* e) {
    set_hover(true);
    QFrame::enterEvent(e);
}

void ScheduleRowFrame::leaveEvent(QEvent* e) {
    set_hover(false);
    QFrame::leaveEvent(e);
}

// ---- ColumnGrip ----

ColumnGrip::ColumnGrip(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("col_grip"));
    setFixedWidth(3);
    setCursor(Qt::SizeHorCursor);
    setStyleSheet(QStringLiteral("QFrame#col_grip { background: #CFD8DC; }"));
}

void ColumnGrip::mousePressEvent(QMouseEvent* e) {
    // Screen coordinates are used because the grip itself moves while the columns change width,
    // which would shift positions measured inside it.
    press_x_ = static_cast<int>(e->globalPosition().x());
    if (on_press) on_press();
    e->accept();
}

void ColumnGrip::mouseMoveEvent(QMouseEvent* e) {
    // Reports the whole distance since the press, not the step since the last move, so the
    // receiver must apply it to the weights saved in on_press.
    if (on_drag) on_drag(static_cast<int>(e->globalPosition().x()) - press_x_);
    e->accept();
}

}  // namespace tw::ui::home_ui
