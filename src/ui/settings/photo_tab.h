#pragma once
// The photo storage tab of the settings page: how long photos of picked-up
// orders stay, the start-up size warning, the folder's size and the
// clean-up on request. Also the start-up warning itself.
#include <QObject>
#include <QPointer>
#include <QString>

#include "store/settings_file.h"

class QComboBox;
class QLabel;
class QWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class SettingsPage;

// Once per start: counts the photo folder on a worker and, when it holds
// more than `photo_size_warning_gb`, shows the toast that sends staff here.
void start_photo_size_warning(shell::LaundryApp& app);

class PhotoTab : public QObject {
    Q_OBJECT
public:
    explicit PhotoTab(SettingsPage& page);

    void setup_backup_photo(QWidget* frame);
    void build_photo_card(QWidget* frame);
    // Both drop-downs from the settings object, without saving.
    void load(const Json& s);
    // False, with the failure toast, when the file was not written.
    bool save_photo_settings();
    void refresh_photo_space();
    void open_photo_folder();
    void manual_photo_gc();

    QPointer<QComboBox> retention_choice;
    QPointer<QComboBox> warning_choice;
    QPointer<QLabel> size_label;

private:
    SettingsPage& page_;
};

}  // namespace tw::ui
