#pragma once
// The security tab of the settings page: strict mode and the admin password
// with its dialogs, the locked pages, the phone portal switch, the
// sensitive-action switches and the idle lock.
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "store/settings_file.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QWidget;

namespace tw::ui {

class SettingsPage;

class SecurityTab : public QObject {
    Q_OBJECT
public:
    explicit SecurityTab(SettingsPage& page);

    void setup_display_security(QWidget* frame);
    // Steps of the settings load for this tab.
    void load(const Json& s);
    // What the page does at every showing: the panel and the mobile switch.
    void on_show();

    void toggle_strict_mode();
    void init_master_key_dialog();
    void disable_strict_mode();
    void reset_master_key_flow();
    void backup_master_key_flow();
    void show_backup_reminder(const QString& password);
    void set_admin_password_dialog();
    void refresh_mobile_pw_status();
    void toggle_mobile_access();
    void save_secure_actions(const std::string& action_key);
    bool has_auth_credential() const;

    void show_key_panel(bool strict);
    // Page keys of the ticked boxes, in box order.
    std::vector<std::string> locked_pages() const;

    QPointer<QCheckBox> strict_switch;
    QPointer<QFrame> key_panel;
    std::vector<std::pair<std::string, QPointer<QCheckBox>>> page_boxes;
    QPointer<QCheckBox> mobile_switch;
    QPointer<QLabel> pw_status;
    std::map<std::string, QPointer<QCheckBox>> action_switches;
    QPointer<QCheckBox> idle_switch;
    QPointer<QComboBox> idle_minutes;

private:
    // Stores the action switches' states and confirms (after the gate when unlocking).
    void write_secure_actions(const std::string& action_key, bool locked);
    // Polls the portal until it listens or gives up.
    void watch_portal_start(int rounds_left);

    SettingsPage& page_;
    int portal_watch_ = 0;  // bumped by every start and stop: an older watch ends
};

}  // namespace tw::ui
