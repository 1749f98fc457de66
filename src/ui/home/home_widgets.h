#pragma once
// Pieces of the home page: the figure card, the schedule's row frame and
// header grip, the ready and days badges, and the rules behind them.
#include <QFrame>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/scheduler_hooks.h"

class QLabel;

namespace tw::ui::home_ui {

// Whole days from an intake date ("YYYY-MM-DD...") to `day`; none when the
// intake date is not a date.
std::optional<int> days_in_shop(const std::string& intake, const std::string& day);

// The column weights after dragging the grip right of column `col` by `dx`
// pixels over a header `header_px` wide; none when either of the two columns
// would drop below 40 (the weights then stay as they were).
std::optional<std::vector<int>> drag_weights(const std::vector<int>& weights, int col, int dx, int header_px);

// " (12%)": the share of bound customers to the nearest percent, halves to
// the even neighbour; empty without customers.
QString bound_share_text(int64_t bound, int64_t total);
// A capped plan with at most max(10, limit / 10) messages left.
bool quota_is_low(const LineQuota& q);
// Title and text of the alert a notice run left.
std::pair<QString, QString> line_alert_text(const LineQuotaAlert& alert);

struct BadgeLook {
    QString emoji;  // empty: no image
    QString text;
    QString bg;
    QString fg;
};
BadgeLook ready_badge(bool ready);
BadgeLook days_badge(const std::optional<int>& days, int warn_days, int alert_days);
// A 100 x 26 badge: 16 px emoji image, bold text.
QFrame* make_badge(QWidget* parent, const BadgeLook& look);
// Gives a badge made by make_badge another look (the schedule reuses its rows).
void set_badge(QFrame* badge, const BadgeLook& look);

// A white card with a title, a bold value and an optional caption; a click
// anywhere on it runs `on_click`; the border takes `hover_color` while the
// pointer is over it.
class FigureCard : public QFrame {
    Q_OBJECT
public:
    FigureCard(QWidget* parent, const QString& title, const QString& emoji, const QString& color,
               const QString& first_value, const QString& caption, QString hover_color);
    void set_value(const QString& text, const QString& color);
    QLabel* value_label() const { return value_; }
    std::function<void()> on_click;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void set_border(const QString& color);
    QLabel* value_ = nullptr;
    QString hover_color_;
};

// One schedule row: stripe colour, the light selection colour under the
// pointer, and the double-click.
class ScheduleRowFrame : public QFrame {
    Q_OBJECT
public:
    ScheduleRowFrame(QWidget* parent, QString stripe, QString hover);
    std::function<void()> on_double_click;
    void set_hover(bool on);

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QString stripe_, hover_;
};

// The grip at the right edge of a header cell; reports the drag in screen
// pixels since the press.
class ColumnGrip : public QFrame {
    Q_OBJECT
public:
    explicit ColumnGrip(QWidget* parent);
    std::function<void()> on_press;
    std::function<void(int dx)> on_drag;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    int press_x_ = 0;
};

}  // namespace tw::ui::home_ui
