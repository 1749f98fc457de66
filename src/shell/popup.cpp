/*
 * Turns a button kind and size into a styled button, works out where a window fits on its screen,
 * and builds modal popups from both. A popup's constructor scales the requested size, places and
 * shows the window, and only then lets the derived class add content. An event filter therefore
 * delivers the pending show and layout events just before the first drawing. Failures in placing a
 * window, reading the theme or playing a sound are logged and replaced by a fallback, so they
 * don't stop the caller.
 */
#include "shell/popup.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/qt/sound.h"
#include "shell/emoji_images.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/ui_emoji.h"
#include "store/config.h"

namespace tw::shell {

ButtonColors get_semantic_button_colors(const QString& kind) {
    if (kind == u"add" || kind == u"success")
        return {QStringLiteral("#E8F5E9"), QStringLiteral("#2E7D32"), QStringLiteral("#C8E6C9")};
    if (kind == u"delete" || kind == u"danger")
        return {QStringLiteral("#FFEBEE"), QStringLiteral("#C62828"), QStringLiteral("#FFCDD2")};
    if (kind == u"primary")
        return {QStringLiteral("#E3F2FD"), QStringLiteral("#1565C0"), QStringLiteral("#BBDEFB")};
    return {QStringLiteral("#F3F4F6"), QStringLiteral("#6B7280"), QStringLiteral("#E5E7EB")};
}

ButtonSize button_size(const QString& size) {
    if (size == u"md") return {38, 14};
    if (size == u"lg") return {48, 16};
    return {32, 13};
}

// Colours come from `action_type` and height and font from `size`; a value set in `options` wins
// over either. An override of one colour leaves the others as the kind gives them.
QPushButton* make_button(QWidget* parent, const QString& text, const QString& action_type,
                         const QString& size, const QString& emoji, std::function<void()> command, int width,
                         const ButtonOptions& options) {
    auto* b = new QPushButton(parent);
    const ButtonColors c = get_semantic_button_colors(action_type);
    const ButtonSize sz = button_size(size);
    const QString bg = options.bg.value_or(c.bg);
    const QString fg = options.fg.value_or(c.fg);
    const QString hover = options.hover.value_or(c.hover);
    const int radius = options.radius.value_or(8);
    const int font_pt = options.font_pt.value_or(sz.font_pt);
    QFont f(to_q(shell::FONT_FAMILY));
    f.setPointSize(font_pt);
    f.setBold(true);
    b->setFont(f);
    b->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %2;border-radius:%3px;"
                       "padding:0 10px;}QPushButton:hover{background:%4;}"
                       "QPushButton:disabled{color:#B0B4BA;border-color:#D1D5DB;}")
            .arg(bg, fg, QString::number(radius), hover));
    b->setFixedHeight(options.height.value_or(sz.height));
    // The width is the least the button takes: a wider text still fits.
    if (width > 0) b->setMinimumWidth(width);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);  // Return belongs to the popup, not the focused button
    if (!emoji.isEmpty())
        ui_emoji::set_text_with_image(b, QStringLiteral(" ") + text, get_local_emoji(emoji, QSize(16, 16)));
    else
        ui_emoji::set_text(b, text, &f);
    // The button is the connection's context, so the command goes away with it. An empty
    // std::function would throw when called, hence the test.
    if (command) QObject::connect(b, &QPushButton::clicked, b, [command = std::move(command)] { command(); });
    return b;
}

// Mixes each channel on its own and cuts off the fraction. For "#1565C0", red 21 gives 3.15 +
// 216.75 = 219 (db), green 101 gives 231 (e7) and blue 192 gives 245 (f5), so the result is
// "#dbe7f5".
QString light_selection_color_for(const QString& theme_color) {
    static const QRegularExpression hex6(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!hex6.match(theme_color).hasMatch()) return QStringLiteral("#E3F2FD");
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        const int c = theme_color.mid(1 + 2 * i, 2).toInt(nullptr, 16);
        const int mixed = static_cast<int>(c * 0.15 + 255 * 0.85);
        out += QStringLiteral("%1").arg(mixed, 2, 16, QLatin1Char('0'));
    }
    return out.toLower();
}

QString get_light_selection_color() {
    try {
        return light_selection_color_for(to_q(config::theme().THEME_COLOR));
    } catch (const std::exception& e) {
        spdlog::warn("讀取主題色失敗,改用預設選取色: {}", e.what());
        return QStringLiteral("#E3F2FD");
    }
}

// Shrinks the size first, then picks a position, then pushes it back onto the screen. On a
// 1920x1080 screen without a parent, a request of 600x1200 becomes 600x980 at y = 50; its bottom
// at 1030 passes the limit of 1000, so y ends at 20.
QRect place_window(QSize requested, const QRect& screen, const std::optional<QRect>& parent_frame) {
    int w = std::max(1, requested.width());
    int h = std::max(1, requested.height());
    if (h > screen.height() - 100) h = std::max(1, screen.height() - 100);
    // A width that just fits is kept; only one beyond the screen drops to 40 less than it. At
    // 1920, 1900 stays and 1930 becomes 1880.
    if (w > screen.width()) w = std::max(1, screen.width() - 40);
    // Judged on the size after shrinking. Small windows are centred on the parent, while larger
    // ones start at a fixed offset from its top-left corner.
    const bool small = w <= 800 && h <= 400;
    int x, y;
    if (parent_frame) {
        if (small) {
            x = parent_frame->x() + (parent_frame->width() - w) / 2;
            y = parent_frame->y() + (parent_frame->height() - h) / 2;
        } else {
            x = parent_frame->x() + 300;
            y = parent_frame->y() + 85;
        }
    } else {
        x = screen.x() + (screen.width() - w) / 2;
        y = screen.y() + (screen.height() - h) / 2;
    }
    x = std::max(x, screen.x());
    y = std::max(y, screen.y());
    if (x + w > screen.x() + screen.width()) x = screen.x() + screen.width() - w;
    // Keeps 80 pixels free at the bottom of the screen.
    if (y + h > screen.y() + screen.height() - 80) y = screen.y() + screen.height() - h - 80;
    // Pulling the window back from the right or bottom can push it past the opposite edge on a
    // very small screen, so the top-left corner is clamped once more and wins.
    return QRect(std::max(x, screen.x()), std::max(y, screen.y()), w, h);
}

// Past the null check the window is shown on every path. A width or height of 0 or less takes that
// dimension from the size hint, each independently of the other.
void center_window(QWidget* window, QWidget* parent, int width, int height) {
    if (!window) return;
    const QSize given(width, height);
    try {
        window->hide();
        QSize req = window->sizeHint();
        if (width > 0) req.setWidth(width);
        if (height > 0) req.setHeight(height);
        QScreen* screen = nullptr;
        std::optional<QRect> frame;
        // A hidden parent has no useful position, so the window is then centred on its own screen,
        // or on the primary one if it has none.
        if (parent && parent->isVisible()) {
            QWidget* top = parent->window();
            frame = top->frameGeometry();
            screen = top->screen();
        }
        if (!screen) screen = window->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect screen_rect = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
        const QRect r = place_window(req, screen_rect, frame);
        window->resize(r.size());
        window->move(r.topLeft());
    } catch (const std::exception& e) {
        spdlog::warn("視窗位置計算失敗: {}", e.what());
        // After a failure only the size is applied, and only when both dimensions were given; the
        // position is left as it was.
        if (given.width() > 0 && given.height() > 0) window->resize(given);
    }
    window->show();
}

// The logo is preferred and the ico is used only if the logo is absent; with neither, the window
// keeps its icon. The delayed call is tied to the window, so it is dropped if the window is
// destroyed first.
void apply_window_icon(QWidget* window) {
    if (!window) return;
    const auto logo = config::LOGO_FILE();
    const auto ico = config::ICON_FILE();
    QString file;
    if (QFile::exists(QString::fromStdString(logo.string())))
        file = QString::fromStdString(logo.string());
    else if (QFile::exists(QString::fromStdString(ico.string())))
        file = QString::fromStdString(ico.string());
    if (file.isEmpty()) return;
    const QIcon icon(file);
    window->setWindowIcon(icon);
    // Some window managers only take the icon once the window is mapped.
    QTimer::singleShot(200, window, [window, icon] { window->setWindowIcon(icon); });
}

QStringList& seam::played_sounds() {
    static QStringList log;
    return log;
}

void play_system_sound(const QString& kind_in) {
    try {
        const QString kind = kind_in.isEmpty() ? QStringLiteral("info") : kind_in;
        // Noted before the file is looked up or played, so a kind is recorded even when playing
        // throws. An empty kind is recorded as "info".
        seam::played_sounds() << kind;
        // Kinds without a branch below, such as "success" or "scan", keep the default beep as
        // their fallback.
        platform::Beep beep = platform::Beep::Default;
        if (kind == u"info")
            beep = platform::Beep::Asterisk;
        else if (kind == u"warning")
            beep = platform::Beep::Exclamation;
        else if (kind == u"error")
            beep = platform::Beep::Hand;
        const auto file = config::ASSETS_DIR() / "sounds" / (kind.toStdString() + ".wav");
        platform::play_wave_async(QString::fromStdString(file.string()), beep);
    } catch (const std::exception& e) {
        spdlog::warn("提示音播放失敗: {}", e.what());
    }
}

// ---- BasePopup ----

namespace {

// A popup's window goes on screen in the base's constructor, before the
// derived popup makes its contents; those are then shown and laid out by
// posted events. Left to the event loop they may come after the window's
// first drawing, and draw it all again. Handed out just before the first
// expose, the first drawing is already the finished one.
class SettleBeforeFirstExpose : public QObject {
public:
    // Owned by the popup, so a window that is never exposed does not leave the filter behind.
    SettleBeforeFirstExpose(QWidget* popup, QWindow* window) : QObject(popup), popup_(popup) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        // Expose events also arrive when a window stops being visible; those are passed over and
        // the filter keeps waiting.
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // Removed before settling, so that events set off by it cannot start a second round.
            // The object is deleted later because its own handler is still running, and returning
            // false lets the expose reach the window.
            watched->removeEventFilter(this);
            settle();
            deleteLater();
        }
        return false;
    }

private:
    void settle() {
        // Children added to a shown widget are shown by a queued call; outer
        // layouts go before inner ones, as placing a child lays out its own;
        // a shown child asks for its drawing by a late event, which would
        // come after the first drawing and start a second one.
        for (const QEvent::Type type : {QEvent::MetaCall, QEvent::LayoutRequest, QEvent::UpdateLater}) {
            if (!popup_) return;
            QCoreApplication::sendPostedEvents(popup_, type);
            // Delivering events can destroy widgets, so the list holds guarded pointers and skips
            // those gone. It is gathered anew for each event type, which picks up children made in
            // the round before.
            std::vector<QPointer<QWidget>> children;
            for (QWidget* w : popup_->findChildren<QWidget*>()) children.emplace_back(w);
            for (const auto& w : children)
                if (w) QCoreApplication::sendPostedEvents(w, type);
        }
    }

    QPointer<QWidget> popup_;
};

}  // namespace

BasePopup::BasePopup(QWidget* parent, const QString& title, int w, int h)
    : QDialog(parent && parent->isVisible() ? parent->window() : parent), base_size_(w, h) {
    // Closing deletes the popup, so it must be created with new, and a plain pointer to it must
    // not be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // Has to come before center_window, which shows the window: Qt applies a change of modality
    // only at the next show.
    setWindowModality(Qt::ApplicationModal);
    apply_window_icon(this);
    const QSize size = size_at_scale();
    center_window(this, parent, size.width(), size.height());
    // The native window handle exists only once the window has been created, which showing it
    // does. The filter must be in place before control returns to the event loop, where the first
    // expose is handled.
    if (QWindow* win = windowHandle()) new SettleBeforeFirstExpose(this, win);
    raise();
    activateWindow();
    setFocus();
}

// Scales from the unscaled base each time, so repeated scale changes don't pile up rounding
// errors.
QSize BasePopup::size_at_scale() const {
    return {scaled_px(base_size_.width()), scaled_px(base_size_.height())};
}

QFrame* BasePopup::body_frame() {
    if (!body_) {
        body_ = new QFrame(this);
        body_->setObjectName(QStringLiteral("popup_body"));
        body_->setContentsMargins(shell::POPUP_PAD_X, shell::POPUP_PAD_Y, shell::POPUP_PAD_X, 0);
        // Inserted at index 0 with the stretch, so the body stays above the button bar and takes
        // the spare height, even if the bar was added first.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, body_, 1);
    }
    return body_;
}

// Stretches do the aligning: one on each side centres the row, one in front pushes it right, and
// "fill" has none but lets the buttons share the width equally. An unknown `align` acts as
// "right". Each call appends another bar, and `bar_` points to the latest.
std::vector<QPushButton*> BasePopup::add_button_bar(const std::vector<ButtonDef>& button_defs,
                                                    const QString& align) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("popup_button_bar"));
    bar->setContentsMargins(shell::POPUP_PAD_X, shell::POPUP_GAP, shell::POPUP_PAD_X, shell::POPUP_BAR_PAD_Y);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(shell::POPUP_BTN_GAP);
    std::vector<QPushButton*> buttons;
    const bool fill = align == u"fill";
    if (align == u"center") row->addStretch(1);
    if (!fill && align != u"center") row->addStretch(1);  // right: flush right, in the order given
    for (const ButtonDef& s : button_defs) {
        QPushButton* b = make_button(bar, s.text, s.kind, QStringLiteral("md"), s.emoji, s.command,
                                     fill ? 0 : (s.width > 0 ? s.width : shell::POPUP_BTN_W));
        // Replaces the height that "md" gave the button; its font size stays.
        b->setFixedHeight(s.height > 0 ? s.height : shell::POPUP_BTN_H);
        if (fill) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(b, fill ? 1 : 0);
        buttons.push_back(b);
    }
    if (align == u"center") row->addStretch(1);
    layout()->addWidget(bar);
    bar_ = bar;
    return buttons;
}

}  // namespace tw::shell
