#pragma once
// Shared small widgets: the date picker, the marquee of names that do not fit
// their tile, committing fields before an action reads them, the scroll fix of
// pooled lists, the whole-number filter, image helpers and the printer list.
// UI thread only.
#include <QDate>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shell/popup.h"
#include "store/money.h"

class QFrame;
class QGridLayout;
class QLabel;
class QScrollArea;
class QValidator;

namespace tw::shell {

// A label that always shows its text as written (never as rich text), with
// an optional style sheet.
QLabel* plain_label(const QString& text, QWidget* parent, const QString& style = {});
// A plain white panel named `name` (its style sheet applies to it alone, not
// to the widgets inside).
QFrame* white_frame(QWidget* parent, const char* name);

// Gives a word-wrapped label the height its text needs at `width`, for a
// label whose layout does not pass heights for widths on. A label that
// cannot tell that height yet is measured from its font.
void fit_wrapped_height(QLabel* label, int width);
// Makes `label` wrap its words and keeps its least height what its text needs
// at its current width, through every resize and text change, so no layout
// squeezes it to part of its lines. Every wrapped label is made through this.
void wrap_text(QLabel* label);

// The shop's font (`family` empty: the configured one) at `pt` points.
QFont shop_font(int pt, bool bold, const QString& family = {});

// Moves (year, month) by `delta` months, across years.
void step_month(int& year, int& month, int delta);

// Fills `grid` (owned by `host`) with one month: the weekday heads "一" to
// "日" in row 0 in `head_style`, then a 32 x 32 button per day (object name
// "day_<d>"), weeks starting on Monday. `dress` styles a day's button,
// `on_pick` gets the day clicked. Answers the buttons, day 1 first.
std::vector<QPushButton*> fill_month_grid(QGridLayout* grid, QWidget* host, int year, int month,
                                          const QString& head_style,
                                          const std::function<void(QPushButton*, const QDate&)>& dress,
                                          std::function<void(int day)> on_pick,
                                          Qt::Alignment cell_align = {});

// A date picker popup ("選擇日期", 320 x 320) opening on the current month.
// A click on a day calls `callback("YYYY-MM-DD")`, then closes the picker.
class CalendarDialog : public BasePopup {
    Q_OBJECT
public:
    CalendarDialog(QWidget* parent, std::function<void(const QString&)> callback);

    void prev_month();
    void next_month();
    int year() const { return year_; }
    int month() const { return month_; }
    QString month_title() const;
    // The button of a day of the shown month (null when out of range).
    QPushButton* day_button(int day) const;
    // Grid position (row, column) of a day's button; the head row is 0.
    std::pair<int, int> day_position(int day) const;

private:
    void rebuild();

    std::function<void(const QString&)> callback_;
    int year_ = 2000;
    int month_ = 1;
    QLabel* title_ = nullptr;
    QWidget* grid_host_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QPushButton*> days_;
};

// Scrolls a name that does not fit its tile while the pointer is over it.
// The label sits inside a container that clips it. Texts longer than
// `max_chars` are shown twice, six blanks apart, and move left 1 px every
// 20 ms, jumping back after one loop; shorter texts never move.
class SafeSmoothMarqueeHelper : public QObject {
    Q_OBJECT
public:
    SafeSmoothMarqueeHelper(QWidget* container, QLabel* label, const QString& full_text,
                            bool is_center = false, int max_chars = 5);

    void update_text(const QString& new_text);
    void start();
    void stop();
    // One 20 ms step (the timer calls it).
    void step();
    bool is_moving() const { return timer_.isActive(); }
    bool is_long() const { return is_long_; }
    int offset() const { return offset_; }
    int loop_width() const { return loop_width_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void rest();

    QPointer<QWidget> container_;
    QPointer<QLabel> label_;
    QString text_;
    bool is_center_;
    int max_chars_;
    bool is_long_ = false;
    int offset_ = 0;
    int loop_width_ = 0;
    QTimer timer_;
};

// Makes fields that save on leaving save now: the focused text field, else
// every text field under `widget` (at most 200) gets a focus-out; then lets
// pending work of the event loop finish, user input left queued. Errors are
// ignored; the action goes on.
void commit_focused_entry(QWidget* widget);

// Scrolls a pooled list to its last visible row after rows were hidden.
void scroll_list_to_end(QScrollArea* area);

// A whole-number filter for an entry: empty or digits only. Owned by `owner`.
QValidator* get_int_validator(QObject* owner);

// A typed amount as amounts are written ("1000", "$1,000", full-width digits):
// none when the text is anything else or more than `max`; blank reads as 0.
std::optional<int64_t> parse_money_text(const QString& text, int64_t max = MAX_MONEY_AMOUNT);
// An amount filter for an entry: only what parse_money_text reads, so no sign
// and nothing past `max`. Owned by `owner`.
QValidator* get_money_validator(QObject* owner, int64_t max = MAX_MONEY_AMOUNT);

// The picture cropped around its centre to the size's proportions and scaled
// to the size; null on any error.
QImage make_square_image(const QString& path, QSize size = QSize(60, 60));
// The picture scaled down (never up) to fit `max_size`, proportions kept;
// null on any error.
QImage load_image_contain(const QString& path, QSize max_size = QSize(300, 150));
// A colour swatch with a 1 px grey border; a colour that cannot be read gives
// white with a red border and a red "?".
QPixmap generate_solid_icon(const QString& color_hex, int width = 80, int height = 25);

// Names of the local and connected printers; ["預設印表機"] when there are
// none or printing is not available.
QStringList get_printers();

}  // namespace tw::shell
