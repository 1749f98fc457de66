#pragma once
// The cloud backup card of the backup tab: the daily upload and the
// upload at closing, the last result, the upload on request, the rescue code
// and its sheet, and the way into the cloud restore wizard.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QWidget;

namespace tw::ui {

class SettingsPage;
class CloudRestoreWizard;

// The rescue sheet's lines: the code on two lines, the connection section
// only with a shop id (never the connection key).
std::string rescue_sheet_text(const std::string& code, const std::string& relay_url,
                              const std::string& shop_id);
// "AAAA-...-AAAA\nBBBB-...": the first seven groups, then the last seven.
QString rescue_code_lines(const std::string& code);

class CloudCard : public QObject {
    Q_OBJECT
public:
    explicit CloudCard(SettingsPage& page);

    void build(QWidget* frame);
    void toggle_cloud_backup();
    void toggle_cloud_exit_upload();
    void refresh_cloud_status();
    void cloud_backup_now();
    void show_rescue_code_flow();
    void show_rescue_code(const std::string& code, bool first_time);
    void save_rescue_sheet(QWidget* over, const std::string& code);
    void cloud_restore_wizard();

    QPointer<QCheckBox> enabled_switch;
    QPointer<QCheckBox> exit_switch;
    QPointer<QLabel> status_label;
    QPointer<CloudRestoreWizard> wizard;

private:
    // Runs `then` at once without an admin password, else after it was given.
    void with_admin(std::function<void()> then, std::function<void()> on_cancel = {});
    void switch_on();

    SettingsPage& page_;
};

}  // namespace tw::ui
