/*
 * Puts messages and questions to the user: the program's own popup, toasts that vanish by
 * themselves, Qt's message and input boxes, and the file and colour pickers. Each entry cleans its
 * text as its kind needs and records what it shows in seam::DialogScript. When scripting is on,
 * Qt's native boxes and pickers are not opened: they take the next queued answer, or act as
 * cancelled when none is queued. UnifiedDialog is still built and then presses its own button, and
 * toasts appear as usual. The script state is one unlocked object for the whole process, so
 * everything here belongs on the UI thread.
 */
#include "shell/dialogs.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "shell/emoji_images.h"
#include "shell/emoji_text.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/widgets.h"
#include "store/config.h"

namespace tw::shell {

namespace {

// What was shown, for tests; only the latest few are kept.
void record(seam::Shown s) {
    auto& log = seam::DialogScript::shown();
    // Added first and trimmed after: the 201st entry drops the oldest from the front.
    log.push_back(std::move(s));
    while (log.size() > 200) log.pop_front();
}

// emojis and lines run in parallel, one entry per raw line, so index i means the same line in
// both. clean may have fewer lines than they do, since trimming takes off blank ones at either
// end.
struct DialogText {
    QStringList emojis;  // per raw line, empty when none
    QStringList lines;   // per raw line, cleaned
    QString clean;       // the cleaned lines joined, trimmed
    int emoji_lines = 0;
};

// Splits each raw line into its colour emoji and the remaining text. For three lines of which only
// the first has an emoji, emojis holds that one and two empty strings, and emoji_lines is 1.
DialogText prepare(const QString& message) {
    DialogText d;
    for (const QString& line : message.split(u'\n')) {
        const EmojiSplit s = split_color_emoji(line);
        d.emojis << s.emoji;
        d.lines << s.text;
        if (!s.emoji.isEmpty()) ++d.emoji_lines;
    }
    d.clean = d.lines.join(u'\n').trimmed();
    return d;
}

// An unknown mode gets the information icon. "danger" shares the cross with "error".
QString mode_icon(const QString& mode) {
    if (mode == u"error" || mode == u"danger") return QStringLiteral("\u274C");
    if (mode == u"warning") return QStringLiteral("\u26A0\uFE0F");
    if (mode == u"confirm") return QStringLiteral("\u2753");
    return QStringLiteral("\u2139\uFE0F");
}

QFont dialog_font(int pt) {
    QFont f(to_q(shell::FONT_FAMILY));
    f.setPointSize(pt);
    f.setBold(true);
    return f;
}

QLabel* icon_label(QWidget* parent, const QString& emoji, int px) {
    auto* l = new QLabel(parent);
    l->setPixmap(get_local_emoji(emoji, QSize(px, px)));
    l->setFixedSize(px, px);
    return l;
}

QLabel* text_label(QWidget* parent, const QString& text, int wrap_width) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);  // messages may carry outside text
    l->setText(text);
    wrap_text(l);
    // The floor of 50 keeps a label usable when the caller's subtraction leaves little or nothing.
    l->setMaximumWidth(std::max(50, wrap_width));
    l->setFont(dialog_font(18));
    l->setStyleSheet(QStringLiteral("color:#1F2937;"));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

// Size from the cleaned text: 10 a unit of display length plus 150, held between 400 and 800, and
// 35 a line plus 130, at least 200. A longest line of 40 units over three lines gives 40 * 10 +
// 150 = 550 by 3 * 35 + 130 = 235; one short line gives 400 by 200.
QSize unified_dialog_size(const QStringList& clean_lines) {
    int longest = 0;
    for (const QString& l : clean_lines) longest = std::max(longest, display_length(l));
    const int w = std::clamp(longest * 10 + 150, 400, 800);
    const int h = std::max(200, static_cast<int>(clean_lines.size()) * 35 + 130);
    return {w, h};
}

UnifiedDialog::UnifiedDialog(QWidget* parent, const QString& title, const QString& message,
                             const QString& mode, std::function<void()> callback)
    : BasePopup(parent, strip_color_emoji(title),
                unified_dialog_size(prepare(message).clean.split(u'\n')).width(),
                unified_dialog_size(prepare(message).clean.split(u'\n')).height()),
      mode_(mode),
      callback_(std::move(callback)),
      parent_(parent) {
    // The base class needs its size before this body runs, so the message is prepared in the
    // initialiser list as well as below; prepare() has no side effects, so repeating it is
    // harmless.
    setObjectName(QStringLiteral("unified_dialog"));
    const DialogText d = prepare(message);
    clean_message_ = d.clean;
    // The label widths below are taken from the width the popup really has, not from the size
    // asked for.
    const int w = width();
    if (mode == u"error" || mode == u"danger")
        play_system_sound(QStringLiteral("error"));
    else if (mode == u"warning")
        play_system_sound(QStringLiteral("warning"));

    QFrame* body = body_frame();
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(icon_label(body, mode_icon(mode), 32), 0, Qt::AlignTop);
    // With two or more emoji lines the message reads as a list, and each line keeps its own icon.
    // With fewer it is one block of cleaned text: a single emoji is dropped, as the mode's icon
    // already stands beside it.
    if (d.emoji_lines >= 2) {
        auto* col = new QVBoxLayout();
        col->setSpacing(4);
        for (qsizetype i = 0; i < d.lines.size(); ++i) {
            // A blank line becomes a small gap and not an empty label of full text height. A line
            // with only an emoji still gets its row.
            if (d.emojis[i].isEmpty() && d.lines[i].trimmed().isEmpty()) {
                col->addSpacing(6);
                continue;
            }
            auto* line = new QHBoxLayout();
            line->setSpacing(6);
            if (!d.emojis[i].isEmpty()) line->addWidget(icon_label(body, d.emojis[i], 20), 0, Qt::AlignTop);
            // Room is left for the mode icon, the line's icon and the gaps, 32 + 12 + 20 + 6 = 70,
            // with 40 to spare: a popup 400 wide gives text of at most 290.
            line->addWidget(text_label(body, d.lines[i], w - 110), 1);
            col->addLayout(line);
        }
        col->addStretch(1);
        row->addLayout(col, 1);
    } else {
        auto* msg = text_label(body, d.clean, w - 50);
        msg->setObjectName(QStringLiteral("dialog_message"));
        row->addWidget(msg, 1, Qt::AlignTop);
    }

    // Cancel only closes: the callback does not run and the caller is not told. In the other modes
    // the single button goes through on_ok(), so a callback given to a plain message runs once it
    // is acknowledged.
    if (mode == u"confirm") {
        add_button_bar({{QStringLiteral("取消"), [this] { close(); }, QStringLiteral("default"),
                         QStringLiteral("\u2716\uFE0F")},
                        {QStringLiteral("確認"), [this] { on_ok(); }, QStringLiteral("primary"),
                         QStringLiteral("\u2714\uFE0F")}},
                       QStringLiteral("right"));
    } else {
        add_button_bar({{QStringLiteral("確定"), [this] { on_ok(); }, QStringLiteral("primary"),
                         QStringLiteral("\u2714\uFE0F"), 160}},
                       QStringLiteral("center"));
    }

    record({QStringLiteral("dialog:") + mode, strip_color_emoji(title), clean_message_});
    if (seam::DialogScript::scripted()) {
        // Takes from the same queue as the native boxes, so a test must queue answers in the order
        // the dialogs appear, plain messages included. With nothing queued the dialog stays open.
        if (auto answer = seam::DialogScript::take_button()) {
            const bool ok = *answer == QMessageBox::Ok || *answer == QMessageBox::Yes;
            // Posted and not called here, so the caller's constructor call has returned before the
            // dialog answers itself. Tied to this, it is dropped if the dialog is destroyed first.
            QTimer::singleShot(0, this, [this, ok] {
                if (ok)
                    on_ok();
                else
                    close();
            });
        }
    }
}

void UnifiedDialog::keyPressEvent(QKeyEvent* e) {
    // Enter counts as the OK button in each mode, "confirm" included.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        on_ok();
        return;
    }
    BasePopup::keyPressEvent(e);
}

void UnifiedDialog::on_ok() {
    // Taken first, so a second on_ok (a double click racing the close) finds
    // nothing to run.
    std::function<void()> cb = std::move(callback_);
    // A moved-from std::function has no promised state, so it is emptied explicitly.
    callback_ = nullptr;
    // close() is called once, however often on_ok() runs.
    if (!closing_) {
        closing_ = true;
        close();
    }
    // With a parent the callback waits 50 ms, so the dialog can close before a follow-up window
    // opens, and it is dropped if the parent is destroyed in that time. Without a parent it runs
    // at once, from the local copy.
    if (!cb) return;
    if (parent_)
        QTimer::singleShot(50, parent_.data(), std::move(cb));
    else
        cb();
}

// ---- toasts ----

ToastStyle toast_style(const QString& message) {
    // True when the message contains one of the words, at any position.
    auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* w) { return message.contains(QString::fromUtf8(w)); });
    };
    // The order of the tests decides mixed messages: failure comes first, so "儲值成功，餘額不足" is shown
    // as an error because of "不足", although it also contains "成功". Warning likewise goes before
    // success.
    if (any({"\u274C", "失敗", "錯誤", "拒絕", "\u26D4", "不足"}))
        return {QStringLiteral("\u274C"), QStringLiteral("error")};
    if (any({"\u26A0\uFE0F", "警告"})) return {QStringLiteral("\u26A0\uFE0F"), QStringLiteral("warning")};
    if (any({"結帳出貨成功", "儲值成功", "付款成功", "成功", "\u2705"}))
        return {QStringLiteral("\u2705"), QStringLiteral("success")};
    // The empty sound name means silence; show_toast() checks for it.
    return {QStringLiteral("\u2139\uFE0F"), QString()};
}

// Returns at once; the toast closes itself after `duration` milliseconds. A standard exception on
// the way is only logged, so a notice that cannot be shown does not break the work that reported
// it.
void show_toast(QWidget* parent, const QString& message, int duration) {
    try {
        // The style is read from the raw message, because strip_emoji() would remove the very
        // signs toast_style() looks for.
        const ToastStyle st = toast_style(message);
        const QString clean = strip_emoji(message);
        record({QStringLiteral("toast"), QString(), clean});
        if (!st.sound.isEmpty()) play_system_sound(st.sound);

        const QStringList lines = clean.split(u'\n');
        int longest = 0;
        for (const QString& l : lines) longest = std::max(longest, display_length(l));
        // Sizes are clamped first and scaled after, so the limits grow with the scale. Before
        // scaling, a longest line of 30 units over two lines gives 30 * 12 + 80 = 440 by 2 * 30 +
        // 40 = 100.
        const int w = scaled_px(std::clamp(longest * 12 + 80, 320, 800));
        const int h = scaled_px(std::max(70, static_cast<int>(lines.size()) * 30 + 40));

        // Clicks pass through: a toast standing over a button must not swallow
        // the next press of it. Kept from the window manager too: a managed
        // window is put in a frame of the manager's, which takes the presses
        // the toast lets through, and may be given the keyboard focus.
        auto* toast = new QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                              Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                              Qt::X11BypassWindowManagerHint);
        toast->setAttribute(Qt::WA_TransparentForMouseEvents);
        toast->setObjectName(QStringLiteral("tw_toast"));
        // Nobody else frees the toast while its parent lives; the timed close below deletes it.
        toast->setAttribute(Qt::WA_DeleteOnClose);
        // Showing it must not take the focus from the field staff are typing in.
        toast->setAttribute(Qt::WA_ShowWithoutActivating);
        toast->setStyleSheet(QStringLiteral("QWidget#tw_toast{background:#333333;}"));
        toast->setAttribute(Qt::WA_StyledBackground);
        auto* lay = new QHBoxLayout(toast);
        lay->setContentsMargins(10, 10, 10, 10);
        lay->setSpacing(0);
        lay->addStretch(1);
        lay->addWidget(icon_label(toast, st.icon, 24));
        auto* text = new QLabel(toast);
        text->setObjectName(QStringLiteral("toast_text"));
        text->setTextFormat(Qt::PlainText);
        text->setText(QStringLiteral(" ") + clean);
        text->setFont(dialog_font(15));
        text->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
        lay->addWidget(text);
        lay->addStretch(1);
        toast->resize(w, h);

        // Without a parent the primary screen is used, and a fixed 1920 by 1080 area if there is
        // none.
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        const QRect sr = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
        QPoint c = sr.center();
        // Centred on the parent only while that is visible; otherwise on the screen.
        if (parent && parent->isVisible()) c = parent->mapToGlobal(parent->rect().center());
        int x = c.x() - w / 2;
        int y = c.y() - h / 2 + 50;
        // QRect::right() and bottom() are the last pixel inside, hence the + 1. The bottom 60
        // pixels stay free: on a screen 1080 high with its top at 0, a toast 70 high starts at
        // 1079 + 1 - 60 - 70 = 950 at the lowest.
        x = std::max(0, std::min(x, sr.right() + 1 - w));
        y = std::max(0, std::min(y, sr.bottom() + 1 - 60 - h));
        // Toasts standing at once go one under the other, or above when
        // there is no room below, so none hides another.
        std::vector<QRect> standing;
        // Toasts keep no list of their own: those standing are found among the top-level windows
        // by object name, so the name set above must match this one.
        for (QWidget* other : QApplication::topLevelWidgets())
            if (other != toast && other->isVisible() && other->objectName() == QStringLiteral("tw_toast"))
                standing.push_back(other->geometry());
        auto overlaps = [&](int top) {
            const QRect r(x, top, w, h);
            return std::any_of(standing.begin(), standing.end(),
                               [&](const QRect& o) { return o.intersects(r); });
        };
        const int gap = 8;
        int below = y;
        // Each pass jumps under the lowest toast in the way. One at 500 with height 70 has its
        // bottom at 569, so the next try is 569 + 1 + 8 = 578. The position grows on each pass, so
        // the loop ends.
        while (overlaps(below)) {
            int next = below;
            for (const QRect& o : standing)
                if (o.intersects(QRect(x, below, w, h))) next = std::max(next, o.bottom() + 1 + gap);
            below = next;
        }
        // The same 60 pixel margin as above; past it, the search starts again from the wanted
        // place and goes upward.
        if (below + h <= sr.bottom() + 1 - 60) {
            y = below;
        } else {
            int above = y;
            // Mirror of the search below: with a toast at 500 and a height of 70 the next try is
            // 500 - 8 - 70 = 422. The search stops at 0 even when that place is taken, which keeps
            // the loop finite.
            while (overlaps(above) && above > 0) {
                int next = above;
                for (const QRect& o : standing)
                    if (o.intersects(QRect(x, above, w, h))) next = std::min(next, o.top() - gap - h);
                above = std::max(0, next);
            }
            y = above;
        }
        // Placed before it is shown, so it does not flash up elsewhere first.
        toast->move(x, y);
        toast->show();
        // Tied to the toast, so nothing fires if its parent has destroyed it earlier. A negative
        // duration counts as 0.
        QTimer::singleShot(std::max(0, duration), toast, [toast] { toast->close(); });
    } catch (const std::exception& e) {
        spdlog::warn("提示訊息顯示失敗: {}", e.what());
    }
}

// ---- native boxes ----

namespace {

// The one way to a native message box. `escape` is the answer for everything that is not a clear
// choice: the box closed without a button, or a script with no fitting answer. It must be one of
// `buttons`, and callers pass the harmless one, such as No or Cancel.
QMessageBox::StandardButton run_box(QMessageBox::Icon icon, const char* kind, QWidget* parent,
                                    const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton escape) {
    const QString t = strip_color_emoji(title);
    const QString m = strip_color_emoji(text);
    record({QString::fromLatin1(kind), t, m});
    if (seam::DialogScript::scripted()) {
        const auto b = seam::DialogScript::take_button();
        // A queued button counts only if this box offers it. A queued Ok for a Yes/No question is
        // used up and the answer is No.
        return b && (buttons & *b) ? *b : escape;
    }
    QMessageBox box(icon, t, m, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // A short message makes a narrow box whose title bar cuts the title
    // ("餘…足"): room for the title and the bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(box.fontMetrics().horizontalAdvance(t) * 3 / 2 + 160, 0,
                                      QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.setEscapeButton(escape);
    // exec() runs its own event loop, so timers and other events go on while the caller waits;
    // what the caller relied on may have changed by the time it returns.
    const int r = box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked) return escape;
    const auto sb = box.standardButton(clicked);
    // The button's standard value is preferred; the result of exec() is used only when the clicked
    // button has none.
    return sb == QMessageBox::NoButton ? static_cast<QMessageBox::StandardButton>(r) : sb;
}

}  // namespace

void show_info(QWidget* parent, const QString& title, const QString& text) {
    run_box(QMessageBox::Information, "info", parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
void show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(QMessageBox::Warning, "warning", parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
void show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(QMessageBox::Critical, "error", parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
// Closing the box counts as No, so true means Yes was really chosen.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_box(QMessageBox::Question, "question", parent, title, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
}
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return run_box(QMessageBox::Question, "question", parent, title, text,
                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}
// Shown with the warning icon but recorded as "question", like the other asking boxes.
bool ask_retry_cancel(QWidget* parent, const QString& title, const QString& text) {
    return run_box(QMessageBox::Warning, "question", parent, title, text,
                   QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Retry;
}
// Three outcomes: true for Yes, false for No, and an empty optional for Cancel or a closed box.
// Callers must test for the empty one before reading the value.
std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    const auto b = run_box(QMessageBox::Question, "question", parent, title, text,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
    if (b == QMessageBox::Yes) return true;
    if (b == QMessageBox::No) return false;
    return std::nullopt;
}

// An empty optional means cancelled; an empty string means OK was pressed with nothing typed.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text, bool password) {
    const QString t = strip_color_emoji(title);
    // Only title and label are recorded, neither the preset text nor what is typed, which may be a
    // password.
    record({QStringLiteral("text"), t, strip_color_emoji(label)});
    // take_text() is empty when nothing is queued and holds an empty optional when the test queued
    // a cancel; value_or() folds both into cancelled.
    if (seam::DialogScript::scripted()) return seam::DialogScript::take_text().value_or(std::nullopt);
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent, t, strip_color_emoji(label), password ? QLineEdit::Password : QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

// ---- file dialogs ----

namespace {

// An empty optional means no script is on and the real picker must open. An empty string is a
// scripted cancel, the same value Qt's pickers return for one. The request is recorded either way.
std::optional<QString> scripted_file(const QString& caption) {
    record({QStringLiteral("file"), caption, QString()});
    if (!seam::DialogScript::scripted()) return std::nullopt;
    return seam::DialogScript::take_file().value_or(QString());
}

}  // namespace

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
    if (auto s = scripted_file(caption)) return *s;
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) {
    // A script names several files in one string, a line each. The empty string needs its own
    // case, as split() would turn it into a list with one empty name.
    if (auto s = scripted_file(caption)) return s->isEmpty() ? QStringList() : s->split(u'\n');
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) {
    if (auto s = scripted_file(caption)) return *s;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    if (auto s = scripted_file(caption)) return *s;
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

// ---- colour dialog ----

QColor get_color(QWidget* parent, const QColor& initial, const QString& title) {
    record({QStringLiteral("color"), title, initial.name()});
    // With nothing queued an invalid QColor comes back, as from QColorDialog on cancel, so callers
    // check isValid() in both cases.
    if (seam::DialogScript::scripted()) return seam::DialogScript::take_color().value_or(QColor());
    return QColorDialog::getColor(initial, parent, title);
}

// ---- test seam ----

namespace seam {

namespace {
// One queue per kind of answer, each first in, first out. An entry of texts may itself be empty,
// which stands for the user cancelling.
struct ScriptState {
    bool scripted = false;
    std::deque<QMessageBox::StandardButton> buttons;
    std::deque<QString> files;
    std::deque<std::optional<QString>> texts;
    std::deque<QColor> colors;
    std::deque<Shown> shown;
};
ScriptState& state() {
    // Made on first use and shared by all the static methods, so it does not depend on the order
    // in which other statics are set up.
    static ScriptState s;
    return s;
}
}  // namespace

// Switches only the mode; answers already queued and the record of what was shown stay.
void DialogScript::set_scripted(bool on) {
    state().scripted = on;
}
bool DialogScript::scripted() {
    return state().scripted;
}
void DialogScript::push_button(QMessageBox::StandardButton b) {
    state().buttons.push_back(b);
}
void DialogScript::push_file(const QString& path) {
    state().files.push_back(path);
}
// The answer is removed as it is taken. What an empty queue means is up to the caller: run_box()
// falls back to its escape button, while UnifiedDialog stays open.
std::optional<QMessageBox::StandardButton> DialogScript::take_button() {
    if (state().buttons.empty()) return std::nullopt;
    const auto b = state().buttons.front();
    state().buttons.pop_front();
    return b;
}
std::optional<QString> DialogScript::take_file() {
    if (state().files.empty()) return std::nullopt;
    QString f = state().files.front();
    state().files.pop_front();
    return f;
}
void DialogScript::push_text(std::optional<QString> text) {
    state().texts.push_back(std::move(text));
}
// The outer optional tells whether anything was queued, the inner one whether the user typed a
// text or cancelled.
std::optional<std::optional<QString>> DialogScript::take_text() {
    if (state().texts.empty()) return std::nullopt;
    auto t = state().texts.front();
    state().texts.pop_front();
    return t;
}
void DialogScript::push_color(const QColor& color) {
    state().colors.push_back(color);
}
std::optional<QColor> DialogScript::take_color() {
    if (state().colors.empty()) return std::nullopt;
    QColor c = state().colors.front();
    state().colors.pop_front();
    return c;
}
// Gives the live list and not a copy: record() adds to it through this reference, and a test sees
// later entries too.
std::deque<Shown>& DialogScript::shown() {
    return state().shown;
}
// Empties the queues and the record but leaves scripting on or off as it was.
void DialogScript::clear() {
    state().buttons.clear();
    state().files.clear();
    state().texts.clear();
    state().colors.clear();
    state().shown.clear();
}

}  // namespace seam

}  // namespace tw::shell
