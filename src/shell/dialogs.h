#pragma once
// The message dialog, toasts, native question boxes and file dialogs, with a
// test seam that answers them by script. UI thread only.
#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/popup.h"

namespace tw::shell {

// Appended by the restore of a local or cloud backup to its result dialog.
inline constexpr std::string_view RESTORE_RECONCILE_WARNING =
    "⚠️ 重要:這份備份拍攝之後才發生的收款/退款,帳上會顯示成「沒發生」。\n"
    "繼續營業前,請先核對:\n"
    "• LINE Pay 等掃碼收款 → 開商家後台核對備份日期之後的交易,實際收過的單請手動標回已付\n"
    "• 現金 → 核對收銀機與當日記憶\n"
    "以免向已付款的顧客重複收款。";

// Size of a message dialog for its clean lines.
QSize unified_dialog_size(const QStringList& clean_lines);

// The one modal message and confirmation box. `mode` is "info" (default),
// "warning", "error", "danger" (as error) or "confirm". The callback runs once,
// after the dialog is gone, through on_ok ("確認" in confirm mode, "確定" in
// the others, or Return); "取消", Escape and the close box never run it.
class UnifiedDialog : public BasePopup {
    Q_OBJECT
public:
    UnifiedDialog(QWidget* parent, const QString& title, const QString& message,
                  const QString& mode = QStringLiteral("info"), std::function<void()> callback = {});
    void on_ok();
    const QString& mode() const { return mode_; }
    const QString& clean_message() const { return clean_message_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString mode_;
    QString clean_message_;
    std::function<void()> callback_;
    QPointer<QWidget> parent_;
    bool closing_ = false;
};

struct ToastStyle {
    QString icon;   // one of ❌ ⚠️ ✅ ℹ️
    QString sound;  // empty: no sound
};
// Icon and sound by the words of the message (an error word wins).
ToastStyle toast_style(const QString& message);
// A short-lived notice without buttons; `duration` in ms. Never fails the caller.
void show_toast(QWidget* parent, const QString& message, int duration = 1500);

// ---- native boxes (title and text shown without colour emoji) ----
// Escape and the close box mean "do nothing": No, Cancel.
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text);
bool ask_retry_cancel(QWidget* parent, const QString& title, const QString& text);
// nullopt for Cancel.
std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text);

// A line of text asked for; nullopt when cancelled. `password` hides what is
// typed.
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text = {}, bool password = false);

// ---- file dialogs (empty answer: cancelled) ----
QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                           const QString& filter = {});
QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& dir = {},
                                const QString& filter = {});
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir = {},
                           const QString& filter = {});
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir = {});

// ---- colour dialog (an invalid colour: cancelled) ----
QColor get_color(QWidget* parent, const QColor& initial, const QString& title);

namespace seam {

// What a dialog, box or toast showed.
struct Shown {
    QString kind;  // "dialog:<mode>", "info", "warning", "error", "question", "file", "color", "toast"
    QString title;
    QString text;
};

// Scripted answers. In scripted mode nothing modal ever blocks: a question
// box takes the next scripted button (else its "do nothing" answer), a file
// dialog the next scripted path (else cancelled), a text question the next
// scripted text (else cancelled), a colour dialog the next scripted colour
// (else cancelled), and a UnifiedDialog with a
// queued answer is answered on the next event-loop pass (Ok/Yes run on_ok,
// anything else closes it without the callback).
class DialogScript {
public:
    static void set_scripted(bool on);
    static bool scripted();
    static void push_button(QMessageBox::StandardButton b);
    static void push_file(const QString& path);          // several names: join with '\n'
    static void push_text(std::optional<QString> text);  // nullopt: cancelled
    static void push_color(const QColor& color);         // invalid: cancelled
    static std::optional<QMessageBox::StandardButton> take_button();
    static std::optional<QString> take_file();
    static std::optional<std::optional<QString>> take_text();
    static std::optional<QColor> take_color();
    static std::deque<Shown>& shown();
    static void clear();
};

}  // namespace seam

}  // namespace tw::shell
