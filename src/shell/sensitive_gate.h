#pragma once
// The admin-password gate in front of the actions that move money or destroy
// records, and the admin prompt it opens. UI thread only; every call reads
// the settings file afresh so a switch changed on the settings page counts at
// the next gated action.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/controller_ref.h"
#include "shell/popup.h"
#include "store/admin_password.h"
#include "store/result.h"
#include "store/settings_blocks.h"

class QLineEdit;

namespace tw::shell {

struct SensitiveAction {
    // Its switch in the settings' secure_actions block.
    settings::BoolKey key;
    std::string label;
    std::string name() const { return std::string(key.name); }
};
// The lockable actions, in the order the settings page shows their switches.
const std::vector<SensitiveAction>& SENSITIVE_ACTIONS();
// Locked unless the shop chose otherwise (and then only once an admin
// password exists).
const std::vector<std::string>& SECURE_DEFAULT_ON();

// The name the admin prompt answers with.
inline constexpr std::string_view ADMIN_NAME = "管理員";
inline constexpr std::string_view SETTINGS_UNREADABLE_GATE_MESSAGE =
    "❌ 設定檔無法讀取,需要密碼的操作已暫停;請修復或還原設定檔";

// `secure_actions` of the settings file; empty when the file, the key or the
// value is missing or the file cannot be read. Entries that are not true or
// false are left out.
std::map<std::string, bool> get_secure_actions();
// True when the action needs the admin password now.
bool is_action_locked(const std::string& action_key);
// Fails with the reason a new admin password is refused.
Outcome validate_password_format(std::string_view pwd);

// Runs `on_pass` at once when the action is open, else after the admin
// password was given (recording the name on the shell). Returns at once; a
// cancelled prompt runs nothing. A settings file that exists but cannot be
// read refuses the action with a toast.
void sensitive_gate(ControllerRef controller, QWidget* parent, const std::string& action_key,
                    std::function<void()> on_pass);
// As sensitive_gate; `on_pass` gets the name the prompt answered for this very
// action, or "" when the action was open and no prompt ran.
void sensitive_gate_as(ControllerRef controller, QWidget* parent, const std::string& action_key,
                       std::function<void(const std::string& name)> on_pass);

// The admin prompt. `callback` gets the name after a correct password, or
// none when the window's close box is used; Escape closes it silently.
class StaffAuthPopup : public BasePopup {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::optional<std::string>&)>;
    StaffAuthPopup(QWidget* parent, ControllerRef controller, Callback callback);

    QLineEdit* entry() const { return entry_; }
    QPushButton* unlock_button() const { return button_; }
    void verify();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    ControllerRef controller_;
    Callback callback_;
    QLineEdit* entry_ = nullptr;
    QPushButton* button_ = nullptr;
    bool answered_ = false;
};

}  // namespace tw::shell
