// The admin gate: which actions ask, the prompt's answers, and the password
// format rule.
#include <QLineEdit>
#include <QPushButton>

#include "shell/laundry_app.h"
#include "shell/sensitive_gate.h"
#include "shell_store_fixture.h"
#include "store/config.h"
#include "store/security.h"
#include "support/qt/eventually.h"

using namespace tw;
using namespace tw::shell;

namespace {

// The shell itself is what callers hand to the gate, the top-up dialog and the drawer.
static_assert(std::is_convertible_v<LaundryApp&, ControllerRef>);

// Checks the password gate in front of sensitive actions, from the lock rule in the settings file
// to the prompt's answers. Settings go to disk first, then the gate is asked by action key: an
// open action runs before the call returns, a locked one leaves a StaffAuthPopup whose answer
// decides. Tests therefore look at three things together: whether the callback ran, whether a
// popup is open, and the operator name left in shell.last_auth_user. The closing tests need no
// shell and pin the password format and the list of gated actions.
class GateTest : public test::ShellStoreTest {
protected:
    void set_password(const std::string& pwd) { set_settings({{"master_key", *encrypt_secret(pwd)}}); }
    // Runs the gate and says whether the action ran.
    bool gate_runs(const std::string& key) {
        // False only says the action had not run when the gate returned; a prompt may still be
        // waiting, so tests check open_popup as well to tell a refusal from a question.
        bool ran = false;
        sensitive_gate(shell, parent, key, [&] { ran = true; });
        return ran;
    }
};

TEST_F(GateTest, LockRuleOverSettings) {
    struct Case {
        const char* name;
        Json settings;
        std::map<std::string, bool> locked;  // the actions checked
    };
    const std::string wrapped = *encrypt_secret("1234");
    // An explicit boolean under secure_actions wins, with or without a password. Anything else
    // falls back to the default, which locks only when a usable password exists: "yes" leaves
    // order_delete open, while 0 leaves payment_correct locked because master_key unwraps.
    const Case cases[] = {
        {"no password, no choices: all open",
         Json::object(),
         {{"payment_correct", false}, {"order_delete", false}, {"balance_adjust", false}}},
        {"password, no choices: only the default",
         {{"master_key", wrapped}},
         {{"payment_correct", true}, {"order_delete", false}, {"drawer_manual", false}}},
        {"password, default switched off",
         {{"master_key", wrapped}, {"secure_actions", {{"payment_correct", false}}}},
         {{"payment_correct", false}}},
        {"shop lock holds without a password",
         {{"secure_actions", {{"order_delete", true}}}},
         {{"order_delete", true}, {"payment_correct", false}}},
        {"explicit default lock without a password still holds",
         {{"secure_actions", {{"payment_correct", true}}}},
         {{"payment_correct", true}}},
        {"non-boolean switch counts as missing",
         {{"master_key", wrapped}, {"secure_actions", {{"order_delete", "yes"}, {"payment_correct", 0}}}},
         {{"order_delete", false}, {"payment_correct", true}}},
        {"unwrappable password counts as none", {{"master_key", "dpapi:AAAA"}}, {{"payment_correct", false}}},
    };
    for (const auto& c : cases) {
        // Each case replaces the whole file, so no key carries over from the case before. A failed
        // write must stop the test, or the checks would judge the previous case's settings.
        ASSERT_TRUE(write_file_atomic(config::UI_CONFIG_FILE().string(), c.settings.dump()));
        for (const auto& [key, want] : c.locked)
            EXPECT_EQ(is_action_locked(key), want) << c.name << ": " << key;
    }
}

TEST_F(GateTest, OpenActionRunsAtOnceWithoutPrompt) {
    EXPECT_TRUE(gate_runs("payment_correct"));
    EXPECT_TRUE(gate_runs("order_delete"));
    EXPECT_EQ(open_popup<StaffAuthPopup>(), nullptr);
    EXPECT_EQ(shell.last_auth_user, "");
}

TEST_F(GateTest, RightPasswordRunsActionAndRecordsAdmin) {
    set_password("135790");
    bool ran = false;
    bool prompt_open_when_run = false;
    // The gate returns while the prompt is still open and the callback runs later, so the locals
    // it captures must outlive the prompt.
    sensitive_gate(shell, parent, "payment_correct", [&] {
        ran = true;
        prompt_open_when_run = open_popup<StaffAuthPopup>() != nullptr;
    });
    auto* prompt = open_popup<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("安全身分認證"));
    EXPECT_EQ(prompt->entry()->echoMode(), QLineEdit::Password);

    // Well formed but wrong: six digits, so the refusal comes from the comparison and not from the
    // format.
    QTest::keyClicks(prompt->entry(), QStringLiteral("000000"));
    QTest::keyClick(prompt->entry(), Qt::Key_Return);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(toast_contains("驗證失敗:管理密碼錯誤"));
    EXPECT_TRUE(prompt->entry()->text().isEmpty());
    EXPECT_EQ(shell.last_auth_user, "");

    // Blank entry: asked again, nothing checked.
    QTest::keyClicks(prompt->entry(), QStringLiteral("   "));
    prompt->unlock_button()->click();
    EXPECT_TRUE(toast_contains("請輸入管理密碼"));
    EXPECT_FALSE(ran);

    // Spaces around the password are ignored. setText also replaces whatever the blank attempt
    // left in the entry.
    prompt->entry()->setText(QStringLiteral(" 135790 "));
    QTest::keyClick(prompt->entry(), Qt::Key_Return);
    EXPECT_TRUE(ran);
    // The action runs before the prompt goes away, which is why the closing below is awaited and
    // not expected at once.
    EXPECT_TRUE(prompt_open_when_run);
    EXPECT_EQ(shell.last_auth_user, "管理員");
    EXPECT_TRUE(test::eventually([&] { return open_popup<StaffAuthPopup>() == nullptr; }));

    // One pass is good for one action only.
    EXPECT_FALSE(gate_runs("payment_correct"));
    EXPECT_NE(open_popup<StaffAuthPopup>(), nullptr);
}

TEST_F(GateTest, CloseBoxAndEscapeRunNothing) {
    set_password("2468");
    for (bool escape : {false, true}) {
        bool ran = false;
        int answers = 0;
        // Starts with a value so that a callback given nullopt can be told from one that was never
        // called.
        std::optional<std::string> answer = "unset";
        auto* prompt = new StaffAuthPopup(parent, shell, [&](const std::optional<std::string>& name) {
            ++answers;
            answer = name;
        });
        prompt->entry()->setText(QStringLiteral("2468"));  // typed but never confirmed
        if (escape)
            QTest::keyClick(prompt, Qt::Key_Escape);
        else
            prompt->close();
        EXPECT_TRUE(test::eventually([&] { return open_popup<StaffAuthPopup>() == nullptr; }));
        QCoreApplication::sendPostedEvents();  // whatever the close queued runs now
        EXPECT_FALSE(ran);
        // Escape drops the prompt without calling back; the close box calls back exactly once,
        // with no name.
        if (escape) {
            EXPECT_EQ(answers, 0);
        } else {
            EXPECT_EQ(answers, 1);
            EXPECT_EQ(answer, std::nullopt);
        }
    }
    // The same close through the gate: an answer without a name drops the action and records
    // nobody.
    bool ran = false;
    sensitive_gate(shell, parent, "payment_correct", [&] { ran = true; });
    open_popup<StaffAuthPopup>()->close();
    QCoreApplication::sendPostedEvents();  // whatever the close queued runs now
    EXPECT_FALSE(ran);
    EXPECT_EQ(shell.last_auth_user, "");
}

TEST_F(GateTest, ShopLockWithoutPasswordNeverPasses) {
    set_settings({{"secure_actions", {{"order_delete", true}}}});
    bool ran = false;
    sensitive_gate(shell, parent, "order_delete", [&] { ran = true; });
    auto* prompt = open_popup<StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // With no password stored nothing can match, neither an empty entry nor the name a successful
    // pass records.
    for (const char* typed : {"", "0000", "管理員"}) {
        prompt->entry()->setText(QString::fromUtf8(typed));
        prompt->verify();
    }
    EXPECT_FALSE(ran);
}

TEST_F(GateTest, DamagedSettingsFileRefusesEveryGatedAction) {
    write_file(config::UI_CONFIG_FILE(), "{ not json");
    EXPECT_FALSE(gate_runs("order_delete"));  // open by default, refused all the same
    EXPECT_FALSE(gate_runs("payment_correct"));
    // No prompt either: the gate refuses outright, since unreadable settings can't tell which
    // actions are locked.
    EXPECT_EQ(open_popup<StaffAuthPopup>(), nullptr);
    EXPECT_TRUE(toast_contains("設定檔無法讀取,需要密碼的操作已暫停;請修復或還原設定檔"));
    // A missing file is not damage: defaults, and no password means open.
    std::filesystem::remove(config::UI_CONFIG_FILE());
    EXPECT_TRUE(gate_runs("payment_correct"));
}

TEST(PasswordFormat, Rules) {
    // The full-width digits are four characters but twelve UTF-8 bytes, and still get the digits
    // message and not the length one. Only ASCII digits count.
    const std::pair<const char*, const char*> cases[] = {
        {"", "通行碼不能為空"},
        {"123", "通行碼長度必須為 4-6 位"},
        {"1234567", "通行碼長度必須為 4-6 位"},
        {"12a4", "通行碼必須為純數字"},
        {"12 4", "通行碼必須為純數字"},
        {"１２３４", "通行碼必須為純數字"},
        {"1234", ""},
        {"135790", ""},
    };
    for (const auto& [pwd, why] : cases) {
        const auto [ok, msg, _] = validate_password_format(pwd);
        // An empty message in the table marks a valid password, so ok and the text are checked
        // from one column.
        EXPECT_EQ(ok, std::string(why).empty()) << pwd;
        EXPECT_EQ(msg, why) << pwd;
    }
}

TEST(SensitiveActions, OrderAndDefaults) {
    std::vector<std::string> keys;
    for (const auto& a : SENSITIVE_ACTIONS()) keys.push_back(a.name());
    // Compares order as well as content, so adding, removing or moving an action fails here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"balance_adjust", "manual_discount", "order_return", "order_delete",
                                        "drawer_manual", "db_restore", "payment_correct"}));
    // The lock-rule cases above rely on this being the only action locked by default.
    EXPECT_EQ(SECURE_DEFAULT_ON(), std::vector<std::string>{"payment_correct"});
}

}  // namespace
