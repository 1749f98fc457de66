/*
 * Builds the shop's top navigation bar and a second strip of page buttons that slides out beneath
 * it. Two fixed page groups, 'A' and 'B', share the two rows: top_group_ says which one is on top,
 * and the other fills the strip. A click looks its button up in btn_page_ and hands the page to
 * open_page_. Opening, closing and swapping run as chains of short timer steps that share the
 * handle anim_, while swap_running_ keeps a toggle or a second swap out until the swap ends.
 * Colours are changed by rewriting style sheets, so the last writer decides how a button looks.
 */
#include "shell/nav_bar.h"

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {
namespace {

constexpr double SUB_ANIM_S = 0.32;
constexpr double SWAP_FADE_S = 0.25;
constexpr double SWAP_SLIDE_S = 0.35;
// Pause between animation steps. Progress is read from the clock, so this sets smoothness and not
// duration: 0.32 s gives about 20 steps, and a late step lands where it should be by then.
constexpr int STEP_MS = 16;
constexpr int ROW_W = 800;
constexpr int BTN_W = 115;
constexpr int BTN_H = 60;
const QString TEXT_DARK = QStringLiteral("#1F2937");

// A control of the bar that takes its full width where there is room and
// gives it up, down to what its contents need, where there is not (a larger
// interface scale on a windowed screen). Its full width is its maximum.
template <class W>
class Yielding : public W {
public:
    using W::W;
    // The wish for full width is read from maximumWidth(), so a maximum must be set on the widget;
    // without one Qt's default of 16777215 would be asked for.
    QSize sizeHint() const override { return {this->maximumWidth(), W::sizeHint().height()}; }
    // W::sizeHint() is called with its class name to get the button's own text and icon size; the
    // override above would return the full width and nothing could shrink.
    QSize minimumSizeHint() const override {
        // A button keeps some room beside its text, for the chosen colour to show.
        if constexpr (std::is_base_of_v<QAbstractButton, W>)
            return W::sizeHint() + QSize(scaled_px(24), 0);
        else
            return W::minimumSizeHint();
    }
};

// A control never narrower than its text needs, nor than `least`.
template <class W>
class WholeText : public W {
public:
    WholeText(const QString& text, QWidget* parent, int least) : W(text, parent), least_(least) {}
    // least_ is kept as its 100% value and scaled at each query, so the floor follows the
    // interface scale. The text's own width wins when it is larger.
    QSize minimumSizeHint() const override {
        return {std::max(scaled_px(least_), W::sizeHint().width()), W::minimumSizeHint().height()};
    }

private:
    int least_;
};

// The width is set as a maximum and not as a fixed width, which together with the Preferred policy
// lets the layout squeeze the button down to its minimumSizeHint().
QPushButton* nav_button(QWidget* parent, int width, int height) {
    auto* b = new Yielding<QPushButton>(parent);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    b->setFixedHeight(height);
    b->setMaximumWidth(width);
    return b;
}

double seconds_since(SteadyPoint start) {
    return std::chrono::duration<double>(Clock::steady_now() - start).count();
}

}  // namespace

// Any letter other than 'B' yields group A. The lists are static, so the returned reference stays
// valid. A row has six buttons: group A fills it, while group B's four entries leave two
// placeholders.
const std::vector<NavEntry>& nav_group(char group) {
    static const std::vector<NavEntry> a = {{"🏠", "首頁", "Dashboard"},       {"📝", "訂單", "OrderPage"},
                                            {"🔍", "查詢", "SearchOrderPage"}, {"📦", "已取件", "PickedUpPage"},
                                            {"👥", "顧客", "CustomerPage"},    {"👷", "員工", "StaffPage"}};
    static const std::vector<NavEntry> b = {{"👔", "服務", "ServicePage"},
                                            {"💼", "進銷存", "AccountingPage"},
                                            {"📊", "報表", "ReportsPage"},
                                            {"⚙️", "設定", "SettingsPage"}};
    return group == 'B' ? b : a;
}

// Returns 0, not a letter, for a page in neither group. Callers must test for that before using
// the result as a group.
char nav_group_of(const std::string& page) {
    for (char g : {'A', 'B'})
        for (const auto& e : nav_group(g))
            if (page == e.page) return g;
    return 0;
}

// Mixes each channel linearly and drops the fraction. White to #1F2937 at t = 0.5 gives 143, 148,
// 155, so "#8f949b". Input that is not six hex digits, such as "transparent" or "#EEE", counts as
// white, and t is held within 0 to 1.
QString blend_color(const QString& a, const QString& b, double t) {
    static const QRegularExpression hex(QStringLiteral("^#?([0-9a-fA-F]{6})$"));
    auto channels = [](const QString& c) {
        const auto m = hex.match(c.trimmed());
        if (!m.hasMatch()) return std::array<int, 3>{255, 255, 255};
        const uint v = m.captured(1).toUInt(nullptr, 16);
        return std::array<int, 3>{int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
    };
    t = std::clamp(t, 0.0, 1.0);
    const auto x = channels(a);
    const auto y = channels(b);
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        const int c = static_cast<int>(x[i] + (y[i] - x[i]) * t);
        out += QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// A name of eight code points is kept whole; one of nine becomes its first eight plus "..", so a
// shortened name is longer on screen than the limit.
QString brand_text(const QString& shop_name) {
    // Counted in characters as the shop sees them, not UTF-16 units.
    const auto cps = shop_name.toUcs4();
    if (cps.size() <= 8) return shop_name;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 8) + QStringLiteral("..");
}

NavBar::NavBar(QWidget* window, ClockTimers& timers, std::function<void(const std::string&)> open_page)
    : QFrame(window), window_(window), timers_(timers), open_page_(std::move(open_page)) {
    setObjectName(QStringLiteral("nav_bar"));
    setFixedHeight(HEIGHT);
    setStyleSheet(QStringLiteral("#nav_bar{background:#FFFFFF;}"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    build_brand(row);
    row->addStretch(1);

    // Six buttons of 115, the 40 wide toggle and six gaps of 5 come to 760, which fits the 800
    // maximum; the stretch at the end takes the rest.
    auto* middle = new Yielding<QFrame>(this);
    middle->setFixedHeight(BTN_H);
    middle->setMaximumWidth(ROW_W);
    auto* mid_row = new QHBoxLayout(middle);
    mid_row->setContentsMargins(0, 0, 0, 0);
    mid_row->setSpacing(5);
    for (int i = 0; i < 6; ++i) {
        auto* b = nav_button(middle, BTN_W, BTN_H);
        b->setIconSize(QSize(24, 24));
        // The page is looked up at click time and not captured, because a group swap gives the
        // same button another page. The connection is therefore made once.
        connect(b, &QPushButton::clicked, this, [this, b] {
            if (auto it = btn_page_.find(b); it != btn_page_.end()) open_page_(it->second);
        });
        top_btns_.push_back(b);
        mid_row->addWidget(b);
    }
    toggle_ = new QPushButton(middle);
    toggle_->setFixedSize(40, BTN_H);
    set_scaled_emoji_icon(toggle_, QStringLiteral("🔽"), QSize(20, 20));
    toggle_->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    connect(toggle_, &QPushButton::clicked, this, [this] { toggle_sub_nav(); });
    mid_row->addWidget(toggle_);
    mid_row->addStretch(1);
    row->addWidget(middle);
    row->addStretch(1);

    countdown_ = new QLabel(this);
    countdown_->setStyleSheet(QStringLiteral("font-size:14pt;font-weight:bold;color:#EF5350;"));
    row->addWidget(countdown_);
    row->addSpacing(15);
    auto* right = new QFrame(this);
    auto* right_col = new QVBoxLayout(right);
    right_col->setContentsMargins(5, 0, 15, 0);
    // At least 115 wide, wider when the light's text needs it (the CJK font
    // runs wider, and more so at a larger interface scale): the bar's other
    // parts give way before its text is cut.
    status_btn_ = new WholeText<QPushButton>(to_q("● PWA 偵測中"), right, 115);
    status_btn_->setFixedHeight(22);
    set_status_light(to_q("● PWA 偵測中"), QStringLiteral("#4B5563"));
    right_col->addWidget(status_btn_);
    row->addWidget(right);

    // The lower row floats over the page area below the bar.
    sub_row_ = new QFrame(window_);
    sub_row_->setObjectName(QStringLiteral("nav_sub_row"));
    sub_row_->setStyleSheet(QStringLiteral("#nav_sub_row{background:#FFFFFF;}"));
    sub_row_->setFixedWidth(ROW_W);
    sub_row_->hide();
    sub_inner_ = new QFrame(sub_row_);
    sub_inner_->setFixedSize(ROW_W, BTN_H);
    auto* sub_layout = new QHBoxLayout(sub_inner_);
    sub_layout->setContentsMargins(0, 0, 0, 0);
    sub_layout->setSpacing(5);
    for (int i = 0; i < 6; ++i) {
        auto* b = new QPushButton(sub_inner_);
        b->setFixedSize(BTN_W, BTN_H);
        b->setIconSize(QSize(24, 24));
        connect(b, &QPushButton::clicked, this, [this, b] {
            if (auto it = btn_page_.find(b); it != btn_page_.end()) open_page_(it->second);
        });
        sub_btns_.push_back(b);
        sub_layout->addWidget(b);
    }
    sub_layout->addStretch(1);
    sub_inner_->hide();
    // The strip is in no layout, so the window's resize events are watched to move it. The filter
    // goes in after sub_row_ exists, since eventFilter() uses it.
    window_->installEventFilter(this);

    // Both button rows must be complete here, as this gives them their pages. The style pass after
    // it starts with no page chosen.
    apply_nav_data();
    update_nav_style(std::nullopt);
}

// With the brand switched off the frame is still added, empty, so it goes on claiming its 280 and
// the middle buttons keep their place.
void NavBar::build_brand(QHBoxLayout* row) {
    auto* brand = new Yielding<QFrame>(this);
    brand->setFixedHeight(80);
    brand->setMaximumWidth(280);
    auto* lay = new QHBoxLayout(brand);
    lay->setContentsMargins(20, 0, 0, 0);
    lay->setSpacing(8);
    const Json s = read_ui_settings();
    const bool show = settings::get(s, settings::SHOW_BRAND_NAME);
    if (show) {
        QPixmap logo(to_q(config::CUSTOM_LOGO_FILE().string()));
        // A logo that is missing or cannot be read gives a null pixmap, and the name then stands
        // alone.
        if (!logo.isNull()) {
            auto* img = new QLabel(brand);
            img->setPixmap(logo.scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            lay->addWidget(img);
        }
        const QString name = to_q(settings::get(s, settings::SHOP_NAME));
        auto* label = new QLabel(brand_text(name), brand);
        label->setObjectName(QStringLiteral("brand_name"));
        // Keeps Qt from reading a shop name that contains markup as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("font-family:'%1';font-size:30pt;font-weight:bold;color:%2;")
                                 .arg(to_q(shell::FONT_FAMILY), to_q(config::theme().THEME_COLOR)));
        lay->addWidget(label);
    }
    lay->addStretch(1);
    row->addWidget(brand);
}

// Replaces the button's whole style sheet, so background, text and hover colours must be given
// together each time. The disabled rule has its own colours, so `fg` does not show on a
// placeholder.
void NavBar::set_button_style(QPushButton* b, const QString& bg, const QString& fg, bool lower) {
    // White text (the chosen page) keeps a dark hover: white on #EEE cannot be read.
    const bool light_text = QColor(fg) == QColor(Qt::white);
    const QString hover = light_text ? QColor(bg).darker(115).name()
                          : lower    ? QStringLiteral("#F0F2F5")
                                     : QStringLiteral("#EEE");
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:8px;"
                                    "font-family:'%4';font-size:18pt;font-weight:bold;}"
                                    "QPushButton:hover{background:%3;}"
                                    "QPushButton:disabled{background:#F8F9FA;color:#CFD8DC;}")
                         .arg(bg, fg, hover, to_q(shell::FONT_FAMILY)));
}

void NavBar::set_text_color(const std::vector<QPushButton*>& row, const QString& fg) {
    // The row is recognised by its address, so callers must pass the member vector itself; a copy
    // of sub_btns_ would be styled as the top row.
    const bool lower = &row == &sub_btns_;
    // The background becomes transparent too, which wipes the chosen page's colour until
    // update_nav_style() runs again. Placeholders are skipped and stay grey.
    for (auto* b : row)
        if (b->isEnabled()) set_button_style(b, QStringLiteral("transparent"), fg, lower);
}

void NavBar::fill_row(const std::vector<QPushButton*>& row, const std::vector<NavEntry>& entries,
                      bool lower) {
    for (size_t i = 0; i < row.size(); ++i) {
        QPushButton* b = row[i];
        // The old page is dropped first, so a button that turns into a placeholder keeps no page
        // from the group it showed before.
        btn_page_.erase(b);
        if (i < entries.size()) {
            const auto& e = entries[i];
            b->setText(QStringLiteral(" ") + to_q(e.label));
            set_scaled_emoji_icon(b, to_q(e.emoji), QSize(24, 24));
            b->setEnabled(true);
            set_button_style(b, lower ? QStringLiteral("#FFFFFF") : QStringLiteral("transparent"), TEXT_DARK,
                             lower);
            btn_page_[b] = e.page;
            nav_btns_[e.page] = b;
        } else {
            b->setText(QStringLiteral("＋"));
            b->setIcon(QIcon());
            b->setEnabled(false);
            set_button_style(b, QStringLiteral("#F8F9FA"), QStringLiteral("#CFD8DC"), lower);
        }
    }
}

void NavBar::apply_nav_data() {
    // Cleared here and not in fill_row(), which runs twice: clearing there would lose the top
    // row's entries when the lower row is filled.
    nav_btns_.clear();
    fill_row(top_btns_, nav_group(top_group_), false);
    fill_row(sub_btns_, nav_group(top_group_ == 'A' ? 'B' : 'A'), true);
}

// Settings are read anew on each call, so a changed mode or lock list shows at the next one. The
// chosen page gets the theme colour, or red when the mode is strict and the page is locked. With
// no current page, all enabled buttons get the plain look.
void NavBar::update_nav_style(const std::optional<std::string>& current_page) {
    const Json s = read_ui_settings();
    const bool strict = settings::get(s, settings::OPERATION_MODE) == settings::MODE_STRICT;
    std::vector<std::string> locked;
    for (const auto& v : setting_array(s, "locked_pages"))
        if (v.is_string()) locked.push_back(v.get<std::string>());
    const QString theme = to_q(config::theme().THEME_COLOR);
    for (auto* row : {&top_btns_, &sub_btns_}) {
        const bool lower = row == &sub_btns_;
        for (auto* b : *row) {
            if (!b->isEnabled()) continue;
            auto it = btn_page_.find(b);
            const bool current = it != btn_page_.end() && current_page && it->second == *current_page;
            if (current) {
                const bool red =
                    strict && std::find(locked.begin(), locked.end(), it->second) != locked.end();
                set_button_style(b, red ? QStringLiteral("#C62828") : theme, QStringLiteral("#FFFFFF"),
                                 lower);
            } else {
                set_button_style(b, lower ? QStringLiteral("#FFFFFF") : QStringLiteral("transparent"),
                                 TEXT_DARK, lower);
            }
        }
    }
}

int NavBar::lower_row_height() const {
    return sub_row_->isVisible() ? sub_row_->height() : 0;
}

// The buttons hang from the strip's lower edge. At height 85 they sit at y = 20; at height 15 they
// sit at y = -50, outside the strip and clipped. Growing the strip thus slides them down into
// view. A window narrower than the strip puts it at x = 0.
void NavBar::reposition_lower_row() {
    const int x = (window_->width() - ROW_W) / 2;
    sub_row_->move(std::max(0, x), 65);
    sub_inner_->move(0, sub_row_->height() - BTN_H - 5);
}

bool NavBar::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == window_ && ev->type() == QEvent::Resize && sub_row_->isVisible()) reposition_lower_row();
    return QFrame::eventFilter(obj, ev);
}

void NavBar::place_lower_row(int height, bool with_buttons) {
    sub_row_->setFixedHeight(std::max(15, height));
    if (!sub_row_->isVisible()) {
        // The order matters: the strip is raised over the page area first, then the bar over the
        // strip, so the strip seems to come out from under the bar.
        sub_row_->show();
        sub_row_->raise();
        raise();
    }
    sub_placed_ = with_buttons;
    sub_inner_->setVisible(with_buttons);
    reposition_lower_row();
}

void NavBar::remove_lower_row() {
    sub_inner_->hide();
    sub_row_->hide();
    sub_row_->setFixedHeight(15);
    sub_placed_ = false;
}

void NavBar::toggle_sub_nav() {
    if (swap_running_) return;
    sub_open_ = !sub_open_;
    // Stops the step still pending from an unfinished opening or closing; otherwise two chains
    // would set the strip's height in turn.
    timers_.cancel(anim_);
    anim_ = 0;
    animate_sub(sub_open_);
}

void NavBar::animate_sub(bool opening) {
    if (opening) {
        set_scaled_emoji_icon(toggle_, QStringLiteral("🔼"), QSize(20, 20));
        place_lower_row(15, true);
        set_text_color(sub_btns_, QStringLiteral("#FFFFFF"));
    } else {
        set_scaled_emoji_icon(toggle_, QStringLiteral("🔽"), QSize(20, 20));
    }
    // The start time travels through the chain in the lambdas, so each step works out its state
    // from elapsed time alone.
    const SteadyPoint start = Clock::steady_now();
    anim_ = timers_.after(
        0, [this, start, opening] { sub_step(start, opening); }, this);
}

void NavBar::sub_step(SteadyPoint start, bool opening) {
    const double t = seconds_since(start) / SUB_ANIM_S;
    if (t >= 1.0) {
        anim_ = 0;
        if (opening) {
            place_lower_row(85, true);
            set_text_color(sub_btns_, TEXT_DARK);
        } else {
            remove_lower_row();
        }
        return;
    }
    // Fast at first, then slowing: halfway through, ease is 0.875, so an opening strip is already
    // 76 of its 85 high. Closing runs the height and the text colour the other way.
    const double ease = 1.0 - std::pow(1.0 - t, 3);
    if (opening) {
        place_lower_row(std::max(15, static_cast<int>(15 + 70 * ease)), true);
        set_text_color(sub_btns_, blend_color(QStringLiteral("#FFFFFF"), TEXT_DARK, ease));
    } else {
        place_lower_row(static_cast<int>(85 - 70 * ease), sub_placed_);
        set_text_color(sub_btns_, blend_color(QStringLiteral("#FFFFFF"), TEXT_DARK, 1.0 - ease));
    }
    anim_ = timers_.after(
        STEP_MS, [this, start, opening] { sub_step(start, opening); }, this);
}

// Calling again restarts the wait. When the time comes the state is checked afresh, because the
// strip may have been closed meanwhile or a swap may own it.
void NavBar::close_sub_nav_later(int delay_ms) {
    timers_.cancel(close_later_);
    close_later_ = timers_.after(
        delay_ms,
        [this] {
            close_later_ = 0;
            if (sub_open_ && !swap_running_) toggle_sub_nav();
        },
        this);
}

// `group` must be 'A' or 'B'. top_group_ changes at once, but the buttons keep their old pages
// until the fade ends, so the two disagree for about a quarter of a second. Pending timers are
// cancelled because the swap takes over anim_ and closes the strip itself.
void NavBar::trigger_group_swap(char group) {
    if (group == top_group_ || swap_running_) return;
    top_group_ = group;
    swap_running_ = true;
    timers_.cancel(anim_);
    anim_ = 0;
    timers_.cancel(close_later_);
    close_later_ = 0;
    set_text_color(top_btns_, QStringLiteral("#000000"));
    set_text_color(sub_btns_, TEXT_DARK);
    swap_fade(Clock::steady_now());
}

void NavBar::swap_fade(SteadyPoint start) {
    const double t = seconds_since(start) / SWAP_FADE_S;
    if (t >= 1.0) {
        set_text_color(top_btns_, QStringLiteral("#FFFFFF"));
        apply_nav_data();
        // Needed a second time: apply_nav_data() has just restyled the buttons with dark text,
        // which would flash before the slide fades it in.
        set_text_color(top_btns_, QStringLiteral("#FFFFFF"));
        set_text_color(sub_btns_, QStringLiteral("#FFFFFF"));
        swap_slide(Clock::steady_now());
        return;
    }
    set_text_color(top_btns_, blend_color(QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), t));
    anim_ = timers_.after(
        STEP_MS, [this, start] { swap_fade(start); }, this);
}

void NavBar::swap_slide(SteadyPoint start) {
    const double t = seconds_since(start) / SWAP_SLIDE_S;
    if (t >= 1.0) {
        finish_swap();
        return;
    }
    // Eases in and out: at t = 0.5 it is 0.5 and the strip is 50 high. The slide starts from 85
    // even if the strip was closed before the swap.
    const double ease = t * t * (3 - 2 * t);
    const int h = std::max(15, static_cast<int>(85 - 70 * ease));
    // Buttons of 60 plus the margin of 5 need 65. From that height down they would be cut at the
    // top edge, so they are hidden instead.
    place_lower_row(h, h > 65);
    set_text_color(top_btns_, blend_color(QStringLiteral("#FFFFFF"), QStringLiteral("#000000"), ease));
    anim_ = timers_.after(
        STEP_MS, [this, start] { swap_slide(start); }, this);
}

void NavBar::finish_swap() {
    anim_ = 0;
    remove_lower_row();
    sub_open_ = false;
    set_scaled_emoji_icon(toggle_, QStringLiteral("🔽"), QSize(20, 20));
    set_text_color(top_btns_, TEXT_DARK);
    // Cleared before the callback runs, so the callback may toggle the strip or start another
    // swap. The top row is left in plain dark text, with no page marked as chosen.
    swap_running_ = false;
    if (on_swap_done_) on_swap_done_();
}

// `color` goes into the style sheet as given, so it must be in a form Qt style sheets accept. A
// longer text widens the button's minimum through WholeText.
void NavBar::set_status_light(const QString& text, const QString& color) {
    status_btn_->setText(text);
    status_btn_->setStyleSheet(
        QStringLiteral("QPushButton{background:transparent;border:none;text-align:left;font-size:11pt;"
                       "font-weight:bold;color:%1;}QPushButton:hover{background:#F0F0F0;}")
            .arg(color));
}

}  // namespace tw::shell
