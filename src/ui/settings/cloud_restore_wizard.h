#pragma once
// The wizard that brings a shop's data back from the relay's backup vault
// with the rescue code: connection values when this computer has none, the
// code, the list of backups, then download, decryption and restore on a
// worker of the card.
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <string>

#include "shell/popup.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tw::ui {

class CloudBackupCard;

// Upload time (ms since the epoch) as local "%Y-%m-%d %H:%M", then "(N KB)".
QString cloud_backup_label(int64_t uploaded_ms, int64_t size);

class CloudRestoreWizard : public shell::BasePopup {
    Q_OBJECT
public:
    CloudRestoreWizard(QWidget* parent, CloudBackupCard& card);

    void query();
    void restore();

    QPointer<QLineEdit> url_entry, shop_entry, key_entry;  // step 0 only
    QPointer<QPlainTextEdit> code_box;
    QPointer<QComboBox> backups;
    QPointer<QLabel> status;
    QPointer<QPushButton> query_button, restore_button;

private:
    void set_status(const QString& text, const char* color);

    CloudBackupCard& card_;
    std::optional<std::string> key_;
    std::map<QString, std::string> files_;  // label -> vault file name
};

}  // namespace tw::ui
