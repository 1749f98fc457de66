/*
 * Decides whether an action needs the admin password and, if so, asks for it before running the
 * action. The settings hold the shop's own choice per action, and the built-in list supplies the
 * default where there is none. sensitive_gate passes through sensitive_gate_as, which runs an
 * unlocked action at once and otherwise opens a StaffAuthPopup whose callback carries on later.
 * The popup gives its answer at most once, with answered_ and the emptied callback guarding that.
 */
#include "shell/sensitive_gate.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {

const std::vector<SensitiveAction>& SENSITIVE_ACTIONS() {
    static const std::vector<SensitiveAction> actions = {
        {settings::secure::BALANCE_ADJUST, "儲值沖銷 / 校正(修改顧客餘額)"},
        {settings::secure::MANUAL_DISCOUNT, "手動改價 / 折扣"},
        {settings::secure::ORDER_RETURN, "退回訂單(含原路退款)"},
        {settings::secure::ORDER_DELETE, "刪除訂單"},
        {settings::secure::DRAWER_MANUAL, "手動開錢箱"},
        {settings::secure::DB_RESTORE, "還原資料庫(本機 / 雲端)"},
        {settings::secure::PAYMENT_CORRECT, "更正掃碼收款紀錄(標記誤判、訂單改回未付)"},
    };
    return actions;
}

// Derived once from the list above, so an action added there with a true default is locked by
// default without a change here.
const std::vector<std::string>& SECURE_DEFAULT_ON() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> on;
        for (const auto& a : SENSITIVE_ACTIONS())
            if (a.key.def) on.push_back(a.name());
        return on;
    }();
    return keys;
}

namespace {

std::map<std::string, bool> secure_actions_of(const Json& settings) {
    std::map<std::string, bool> out;
    const Json& actions = setting_object(settings, settings::SECURE_ACTIONS.name);
    // Entries that are not true or false are left out, so locked_in treats them as never set and
    // uses the default.
    for (auto e = actions.begin(); e != actions.end(); ++e)
        if (e.value().is_boolean()) out[e.key()] = e.value().get<bool>();
    return out;
}

bool default_on(const std::string& key) {
    const auto& d = SECURE_DEFAULT_ON();
    return std::find(d.begin(), d.end(), key) != d.end();
}

bool locked_in(const Json& settings, const std::string& key) {
    const auto actions = secure_actions_of(settings);
    auto it = actions.find(key);
    // The shop's own entry wins both ways: a stored false opens an action that is locked by
    // default, and a stored true locks one that is not.
    const bool locked = it != actions.end() ? it->second : default_on(key);
    if (!locked) return false;
    // A default lock never asks for a password that does not exist; a lock
    // the shop set itself holds even then.
    if (it == actions.end() && admin_password_of(settings).empty()) return false;
    return true;
}

}  // namespace

std::map<std::string, bool> get_secure_actions() {
    return secure_actions_of(read_ui_settings());
}

bool is_action_locked(const std::string& action_key) {
    return locked_in(read_ui_settings(), action_key);
}

Outcome validate_password_format(std::string_view pwd) {
    if (pwd.empty()) return {false, "通行碼不能為空"};
    // Counts characters, not bytes: four full-width digits take 12 bytes but count as 4, so they
    // pass here and get the digits-only message below.
    const size_t n = text::utf8_length(pwd);
    if (n < 4 || n > 6) return {false, "通行碼長度必須為 4-6 位"};
    if (!std::all_of(pwd.begin(), pwd.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {false, "通行碼必須為純數字"};
    return {true, {}};
}

void sensitive_gate(ControllerRef controller, QWidget* parent, const std::string& action_key,
                    std::function<void()> on_pass) {
    // Wraps the callback to drop the name, so both gates share one set of rules.
    sensitive_gate_as(controller, parent, action_key, [on_pass = std::move(on_pass)](const std::string&) {
        if (on_pass) on_pass();
    });
}

void sensitive_gate_as(ControllerRef controller, QWidget* parent, const std::string& action_key,
                       std::function<void(const std::string& name)> on_pass) {
    // The status and the lock decision come from the same read, so the file cannot change between
    // the two.
    const SettingsRead read = read_ui_settings_checked();
    if (read.status == SettingsReadStatus::unreadable) {
        // A damaged file must not silently open what the shop had locked.
        show_toast(parent, to_q(SETTINGS_UNREADABLE_GATE_MESSAGE), 3000);
        return;
    }
    if (!locked_in(read.data, action_key)) {
        // Nobody was asked, so the name is empty and last_auth_user keeps its old value.
        if (on_pass) on_pass({});
        return;
    }
    // The popup shows itself from its constructor and this function returns before an answer
    // comes. Code that depends on the password belongs in on_pass, not after the call.
    new StaffAuthPopup(parent, controller,
                       [controller, on_pass = std::move(on_pass)](const std::optional<std::string>& name) {
                           // No name means the prompt was closed unanswered, so the action does
                           // not run.
                           if (!name) return;
                           // Set before the action runs, so the action can already read who
                           // approved it.
                           if (controller.last_auth_user) *controller.last_auth_user = *name;
                           if (on_pass) on_pass(*name);
                       });
}

// ---- the admin prompt ----

StaffAuthPopup::StaffAuthPopup(QWidget* parent, ControllerRef controller, Callback callback)
    : BasePopup(parent, QStringLiteral("安全身分認證"), 360, 200),
      controller_(controller),
      callback_(std::move(callback)) {
    const QString theme = to_q(config::theme().THEME_COLOR);
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(12);

    auto* head = new QHBoxLayout();
    head->addStretch(1);
    auto* icon = new QLabel(body);
    icon->setPixmap(get_local_emoji(QStringLiteral("🔒"), 22));
    head->addWidget(icon);
    auto* title = new QLabel(QStringLiteral(" 解鎖"), body);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 16pt; font-weight: bold;").arg(theme));
    head->addWidget(title);
    head->addStretch(1);
    lay->addLayout(head);

    entry_ = new QLineEdit(body);
    entry_->setObjectName(QStringLiteral("admin_password"));
    entry_->setEchoMode(QLineEdit::Password);
    entry_->setAlignment(Qt::AlignCenter);
    entry_->setPlaceholderText(QStringLiteral("請輸入管理密碼"));
    entry_->setFixedWidth(300);
    lay->addWidget(entry_, 0, Qt::AlignHCenter);

    button_ = make_button(
        body, QStringLiteral("解鎖進入"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("🔑"), [this] { verify(); }, 300);
    lay->addWidget(button_, 0, Qt::AlignHCenter);
    lay->addStretch(1);

    // Enter in the entry reaches keyPressEvent (the entry passes it on).
    show();
    entry_->setFocus();
}

void StaffAuthPopup::verify() {
    // The action may open its own windows while this prompt is still up; a further Enter or click
    // then ends here instead of running it twice.
    if (answered_) return;
    const QString typed = entry_->text().trimmed();
    if (typed.isEmpty()) {
        show_toast(this, QStringLiteral("請輸入管理密碼"));
        return;
    }
    const std::string stored = stored_admin_password();
    // With no stored password nothing matches, so an action the shop locked itself stays shut
    // until a password is set.
    if (!stored.empty() && from_q(typed) == stored) {
        answered_ = true;
        // The action opens while the prompt is still up, so its own windows
        // come up in front; then the prompt goes.
        Callback cb = std::move(callback_);
        // The callback is moved out and cleared before it is called, so a close during the action
        // finds nothing left to call.
        callback_ = nullptr;
        if (cb) cb(std::string(ADMIN_NAME));
        BasePopup::accept();
        return;
    }
    show_toast(this, QStringLiteral("驗證失敗:管理密碼錯誤"));
    entry_->clear();
}

void StaffAuthPopup::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter stops here and does not reach the base handler, so the password is checked once
        // per key press.
        verify();
        return;
    }
    BasePopup::keyPressEvent(e);
}

void StaffAuthPopup::reject() {
    // Escape (and the end of a close): gone without a further answer.
    answered_ = true;
    // Clearing the callback means Escape ends the prompt without calling it at all, unlike closing
    // the window, which reports an empty answer.
    callback_ = nullptr;
    BasePopup::reject();
}

void StaffAuthPopup::closeEvent(QCloseEvent* e) {
    // Only a close before any answer reports an empty name. answered_ is set first, so a second
    // close or a late verify does not answer again.
    if (!answered_) {
        answered_ = true;
        Callback cb = std::move(callback_);
        callback_ = nullptr;
        if (cb) cb(std::nullopt);
    }
    BasePopup::closeEvent(e);
}

}  // namespace tw::shell
