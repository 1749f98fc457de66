#pragma once
// The hotkey tab: the catalogue's actions by category with their keys, the
// capture popup, clearing one key and restoring the factory keys. Every
// change is bound again on the main window at once.
#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include "shell/popup.h"

class QLabel;
class QWidget;
class QVBoxLayout;

namespace tw::ui {

class SettingsPage;

// The capture popup: takes every key press itself, so no window shortcut
// fires while it is open.
class HotkeyCapturePopup : public shell::BasePopup {
    Q_OBJECT
public:
    HotkeyCapturePopup(QWidget* parent, const std::string& action,
                       std::function<void(HotkeyCapturePopup&, const std::string& key)> on_key);
    void show_live(const QString& text);
    void warn(const QString& text);
    QLabel* live_label() const { return live_; }
    QLabel* warning_label() const { return warning_; }

protected:
    bool event(QEvent* e) override;

private:
    void handle_key(QKeyEvent* e);

    std::function<void(HotkeyCapturePopup&, const std::string&)> on_key_;
    QLabel* live_ = nullptr;
    QLabel* warning_ = nullptr;
};

class HotkeyTab : public QObject {
    Q_OBJECT
public:
    explicit HotkeyTab(SettingsPage& page);

    void setup_hotkey_settings(QWidget* frame);
    void build_hotkey_card(QWidget* frame);
    // `in_parts`: the rows on later parts of the page's build.
    void refresh_hotkeys(bool in_parts = false);
    // After a key was set, cleared or restored: the rows shown take the keys
    // now stored.
    void keys_changed();
    void edit_hotkey(const std::string& action);
    void clear_hotkey(const std::string& action);
    void restore_default_hotkeys();

    QPointer<QWidget> list_area;

private:
    // Puts the stored keys on the rows' chips; false when a row is missing.
    bool show_keys();
    QWidget* hk_row(QWidget* parent, const std::string& action, const std::string& key, bool reserved);
    void on_captured(HotkeyCapturePopup& popup, const std::string& action, const std::string& key);

    SettingsPage& page_;
    QVBoxLayout* list_layout_ = nullptr;
};

}  // namespace tw::ui
