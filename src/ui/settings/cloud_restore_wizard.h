#pragma once
// The cloud restore wizard: the relay connection when this computer has
// none, the rescue code, the list of the vault's backups, and the restore of
// the chosen one (download, decrypt, the store's restore, the key kept).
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

namespace tw::ui {

class SettingsPage;

class CloudRestoreWizard : public shell::BasePopup {
    Q_OBJECT
public:
    CloudRestoreWizard(SettingsPage& page);

    void query();
    void restore();
    bool step0_shown() const;

    QPointer<QLineEdit> url_entry;
    QPointer<QLineEdit> shop_entry;
    QPointer<QLineEdit> key_entry;
    QPointer<QPlainTextEdit> code_box;
    QPointer<QComboBox> choice;
    QPointer<QLabel> status;

private:
    void set_status(const QString& text, const QString& color);
    void show_list(const std::vector<std::pair<QString, std::string>>& rows);
    void start_restore(const QString& label, const std::string& file);

    SettingsPage& page_;
    // While open: the key read from the code and each listed label's file.
    std::optional<std::string> key_;
    std::map<QString, std::string> files_;
};

}  // namespace tw::ui
