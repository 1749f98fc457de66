#pragma once
// The database backup tab of the settings page: the store's local backup
// schedule, the external backup folder, the manual backup, the restore from
// a file, and the card that exports and imports the shop's preferences.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "shell/thread_group.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

class SettingsPage;
class CloudCard;

// Folders a backup copy may go to, in the order offered: the sync folders
// "Google Drive", "OneDrive" and "Dropbox" in `home`, then `mounts`; each
// existing folder once.
QStringList backup_place_candidates(const QString& home, const QStringList& mounts);
// "[雲端] " for a path naming Drive or Dropbox, else "[本地] ", then the path.
QString backup_place_label(const QString& path);
// Writable mounted volumes under /media/<user>/, /run/media/<user>/ and /mnt/.
QStringList writable_removable_mounts();

class BackupTab : public QObject {
    Q_OBJECT
public:
    explicit BackupTab(SettingsPage& page);

    void setup_backup_db(QWidget* frame);
    void load_backup_config();
    // False (shown) when the schedule was not stored.
    bool update_bk_cfg();
    void choose_backup_dir();
    void auto_detect_cloud_path();
    void open_cloud_selection_popup(const QStringList& paths);
    void backup();
    // True from the confirmation until the manual backup's answer is shown.
    bool backup_running() const { return backup_running_; }
    void restore_from_file();
    void restore_from_file_impl();
    void export_settings();
    void import_settings();

    // The mounted volumes detection offers; tests give their own.
    std::function<QStringList()> list_mounts = writable_removable_mounts;

    QPointer<QCheckBox> enabled_switch;
    QPointer<QCheckBox> exit_switch;
    QPointer<QCheckBox> photos_switch;
    QPointer<QLineEdit> time_entry;
    QPointer<QComboBox> keep_choice;
    QPointer<QLineEdit> local_path_entry;
    QPointer<QLineEdit> path_entry;
    QPointer<QPushButton> backup_button;
    // Runs back and forth while a manual backup is being written.
    QPointer<QProgressBar> backup_busy;
    // The cloud backup card between the local card and the transfer card.
    CloudCard* cloud = nullptr;

private:
    void build_local_card(QWidget* frame);
    void build_local_paths(QWidget* content, QVBoxLayout* lay);
    void build_external_path(QWidget* content, QVBoxLayout* lay);
    void build_backup_actions(QWidget* content, QVBoxLayout* lay);
    void build_transfer_card(QWidget* frame);
    void set_path_and_save(const QString& path);
    void perform_import(const QString& file);
    void start_backup();
    void show_backup_busy(bool busy);

    SettingsPage& page_;
    // The time as last loaded or saved: a wrong entry is put back to it.
    QString shown_time_ = QStringLiteral("21:00");
    bool backup_running_ = false;
    // Last, so it is joined first: a program closing during a manual backup
    // waits for the archive rather than leave half of it.
    shell::ThreadGroup backup_workers_;
};

}  // namespace tw::ui
