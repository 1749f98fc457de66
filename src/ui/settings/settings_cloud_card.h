#pragma once
// The cloud backup card of the backup tab: the daily upload switch, the
// closing-upload switch, the last result, a manual upload, the rescue code
// and the way into the restore wizard. The key is only ever shown as the
// rescue code.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "shell/thread_group.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tw::ui {

class SettingsPage;
class CloudRestoreWizard;

class CloudBackupCard : public QFrame {
    Q_OBJECT
public:
    CloudBackupCard(QWidget* parent, SettingsPage& page);
    ~CloudBackupCard() override;

    void toggle_cloud_backup();
    void toggle_cloud_exit_upload();
    void _refresh_cloud_status();
    void cloud_backup_now();
    void show_rescue_code_flow();
    void _show_rescue_code(const std::string& code, bool first_time);
    void cloud_restore_wizard();
    // Writes the rescue sheet where staff choose; `window` gets the toasts.
    void save_rescue_sheet(QWidget* window, const std::string& code);

    QPointer<QCheckBox> enable_switch;
    QPointer<QCheckBox> exit_switch;
    QPointer<QLabel> status;
    QPointer<QPushButton> upload_button;
    QPointer<QPushButton> rescue_button;
    QPointer<QPushButton> restore_button;
    QPointer<CloudRestoreWizard> wizard;
    shell::ThreadGroup& workers() { return workers_; }
    SettingsPage& page() { return page_; }

private:
    // Runs `then` at once when no admin password is stored, else after it was given.
    void with_admin_password(std::function<void()> then);

    SettingsPage& page_;
    shell::ThreadGroup workers_;
};

}  // namespace tw::ui
