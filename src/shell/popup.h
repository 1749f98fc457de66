#pragma once
// The popup kit: buttons with semantic colours, window placement, the window
// icon and the base of every modal popup. UI thread only.
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QFrame;

namespace tw::shell {

struct ButtonColors {
    QString bg;
    QString fg;  // border and text
    QString hover;
    bool operator==(const ButtonColors&) const = default;
};
// add/success, delete/danger, primary; every other kind the neutral grey.
ButtonColors get_semantic_button_colors(const QString& kind);

struct ButtonSize {
    int height;
    int font_pt;
};
// "sm" 32 px/13 pt, "md" 38/14, "lg" 48/16; any other name means "sm".
ButtonSize button_size(const QString& size);

// Caller overrides of make_button's defaults.
struct ButtonOptions {
    std::optional<QString> bg, fg, hover;
    std::optional<int> height, font_pt, radius;

    static ButtonOptions with_height(int h) {
        ButtonOptions o;
        o.height = h;
        return o;
    }
};

// A button in the shop's style. With `emoji`, its image at 16 px stands left
// of the text and the text gets a leading blank. `width` is the least width
// (a longer text widens the button); 0 keeps the natural width.
QPushButton* make_button(QWidget* parent, const QString& text,
                         const QString& action_type = QStringLiteral("default"),
                         const QString& size = QStringLiteral("sm"), const QString& emoji = QString(),
                         std::function<void()> command = {}, int width = 0,
                         const ButtonOptions& options = {});

// The theme colour mixed with 85 % white, "#rrggbb"; "#E3F2FD" when the theme
// colour is not "#" and six hex digits.
QString light_selection_color_for(const QString& theme_color);
QString get_light_selection_color();

// Where a window of the requested size goes (pure, logical pixels).
// `parent_frame` is the parent's top-level frame when there is a usable one.
QRect place_window(QSize requested, const QRect& screen, const std::optional<QRect>& parent_frame);
// Places the window (its own size hint when width/height are 0) and shows it.
void center_window(QWidget* window, QWidget* parent = nullptr, int width = 0, int height = 0);

// The program's icon on a window (logo.png, else icon.ico), set again 200 ms
// later. Errors are ignored.
void apply_window_icon(QWidget* window);

// Sound of a kind ("info", "success", "warning", "error", "notify",
// "checkout", "scan", "scan_fail"): assets/sounds/<kind>.wav, else a beep.
// Returns at once; never fails.
void play_system_sound(const QString& kind = QStringLiteral("info"));

// One button of a popup's button bar.
struct ButtonDef {
    ButtonDef(QString text_, std::function<void()> command_ = {}, QString kind_ = QStringLiteral("default"),
              QString emoji_ = {}, int width_ = 110, int height_ = 40)
        : text(std::move(text_)),
          command(std::move(command_)),
          kind(std::move(kind_)),
          emoji(std::move(emoji_)),
          width(width_),
          height(height_) {}
    QString text;
    std::function<void()> command;
    QString kind;
    QString emoji;  // a colour emoji shown as a 16 px image left of the text
    int width;
    int height;
};

// The base of every modal popup: a white, application-modal window centred by
// `center_window`, closed (and deleted) by Escape or the close box. Derived
// popups add their content to body_frame() and their buttons with
// add_button_bar() after this constructor.
class BasePopup : public QDialog {
    Q_OBJECT
public:
    BasePopup(QWidget* parent, const QString& title, int w, int h);

    // The content frame, made on the first call (and again if destroyed).
    QFrame* body_frame();
    // The bottom button row; `align` is "right" (default), "center" or
    // "fill". Returns the buttons in the order given.
    std::vector<QPushButton*> add_button_bar(const std::vector<ButtonDef>& button_defs,
                                             const QString& align = QStringLiteral("right"));
    // The size the popup was made with, at the scale in use now.
    QSize size_at_scale() const;

private:
    QSize base_size_;
    QPointer<QFrame> body_;
    QPointer<QFrame> bar_;
};

}  // namespace tw::shell

namespace tw::shell::seam {
// Kinds passed to play_system_sound, oldest first.
QStringList& played_sounds();
}  // namespace tw::shell::seam
