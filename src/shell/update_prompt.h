#pragma once
// The prompt that offers a newer version with its release notes.
#include <QString>
#include <functional>

#include "shell/popup.h"
#include "store/settings_file.h"

namespace tw::shell {

// The release notes as bullet lines.
QString format_notes(const QString& notes);

class UpdatePromptDialog : public BasePopup {
    Q_OBJECT
public:
    // `on_accept(info)` runs once the prompt has closed on "立即更新".
    UpdatePromptDialog(QWidget* window, const Json& info, std::function<void(const Json&)> on_accept);

private:
    void accept_update();

    Json info_;
    std::function<void(const Json&)> on_accept_;
};

}  // namespace tw::shell
