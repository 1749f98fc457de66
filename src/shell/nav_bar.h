#pragma once
// The 80-pixel bar at the top of the main window: brand, six page buttons,
// the toggle of a second row, the idle countdown and the portal light. The
// group of the page on screen is always the top row; asking for a page of
// the other group swaps the rows with an animation.
#include <QFrame>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/clock_timers.h"

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace tw::shell {

struct NavEntry {
    const char* emoji;
    const char* label;
    const char* page;
};
// Group A then group B, in button order.
const std::vector<NavEntry>& nav_group(char group);
// 'A', 'B', or 0 for a name in neither group.
char nav_group_of(const std::string& page);

// "#rrggbb" blended from `a` towards `b` by t (clamped 0..1); a text that is
// not six hex digits reads as white; the fraction is dropped per channel.
QString blend_color(const QString& a, const QString& b, double t);
// The brand text: the first eight characters and ".." for a longer name.
QString brand_text(const QString& shop_name);

class NavBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 80;

    NavBar(QWidget* window, ClockTimers& timers, std::function<void(const std::string&)> open_page);

    char current_top_group() const { return top_group_; }
    bool sub_open() const { return sub_open_; }
    bool swap_running() const { return swap_running_; }
    // Page name to its button, for the rows as filled now.
    const std::map<std::string, QPushButton*>& nav_btns() const { return nav_btns_; }
    QLabel* countdown_label() const { return countdown_; }
    QPushButton* status_button() const { return status_btn_; }
    QPushButton* toggle_button() const { return toggle_; }
    QFrame* lower_row() const { return sub_row_; }
    int lower_row_height() const;

    void trigger_group_swap(char group);
    void toggle_sub_nav();
    // Closes the lower row `delay_ms` later, if still open and no swap started.
    void close_sub_nav_later(int delay_ms);
    void update_nav_style(const std::optional<std::string>& current_page);
    // The portal light's text and colour.
    void set_status_light(const QString& text, const QString& color);
    // Called at the end of a swap (highlight the current page).
    void set_on_swap_done(std::function<void()> fn) { on_swap_done_ = std::move(fn); }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void build_brand(QHBoxLayout* row);
    void apply_nav_data();
    void fill_row(const std::vector<QPushButton*>& row, const std::vector<NavEntry>& entries, bool lower);
    void set_button_style(QPushButton* b, const QString& bg, const QString& fg, bool lower);
    void set_text_color(const std::vector<QPushButton*>& row, const QString& fg);
    void place_lower_row(int height, bool with_buttons);
    void remove_lower_row();
    void animate_sub(bool opening);
    void sub_step(SteadyPoint start, bool opening);
    void swap_fade(SteadyPoint start);
    void swap_slide(SteadyPoint start);
    void finish_swap();
    void reposition_lower_row();

    QWidget* window_;
    ClockTimers& timers_;
    std::function<void(const std::string&)> open_page_;
    std::function<void()> on_swap_done_;
    char top_group_ = 'A';
    bool sub_open_ = false;
    bool sub_placed_ = false;
    bool swap_running_ = false;
    ClockTimers::Id anim_ = 0;
    ClockTimers::Id close_later_ = 0;
    std::vector<QPushButton*> top_btns_;
    std::vector<QPushButton*> sub_btns_;
    std::map<std::string, QPushButton*> nav_btns_;
    std::map<QPushButton*, std::string> btn_page_;
    QPushButton* toggle_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* status_btn_ = nullptr;
    QFrame* sub_row_ = nullptr;
    QFrame* sub_inner_ = nullptr;
};

}  // namespace tw::shell
