// The security tab: the admin password and its dialogs, the sensitive-action
// switches and the phone portal switch.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "net/mobile_portal.h"
#include "shell/sensitive_gate.h"
#include "shell/strict_mode.h"
#include "store/admin_password.h"
#include "store/clock.h"
#include "store/security.h"
#include "support/qt/dialog_waits.h"
#include "support/store_reads.h"
#include "ui/settings/security_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Drives the security tab through its own widgets and checks each step by what the user sees
// (toast, dialog, switch state) and by what the settings file holds. A test that needs stored
// settings or another portal hook sets settings_text or adjust_setup before start(), then opens
// the tab and clicks. The dialogs are found by window name and filled through type_and_confirm.
class SecurityTabTest : public SettingsPageTest {
protected:
    // The portal runs with a raw pointer to the app's database, so it is stopped before the base
    // fixture takes its own state down.
    void TearDown() override {
        net::EnterpriseMobilePortal::stop();
        SettingsPageTest::TearDown();
    }
    ui::SecurityTab* sec() { return page()->security(); }
    // Takes the entry by object name and the text as UTF-8. The ASSERT macros return from this
    // helper only, so the calling test goes on after such a failure. A refused entry leaves the
    // dialog open, which lets a test call this several times on one dialog.
    static void type_and_confirm(QWidget* dialog, const char* entry, const char* text) {
        auto* e = child_of<QLineEdit>(dialog, QString::fromLatin1(entry));
        ASSERT_NE(e, nullptr) << entry;
        e->setText(QString::fromUtf8(text));
        auto* ok = child_of<QPushButton>(dialog, QStringLiteral("confirm"));
        ASSERT_NE(ok, nullptr);
        ok->click();
    }
    // Gives the stored form of a password, so that a test can begin with a master_key already in
    // its settings.
    static std::string wrapped(const char* password) { return *encrypt_secret(password); }
};

TEST_F(SecurityTabTest, FirstKeyRefusesBadKeysThenTurnsStrictModeOnWithTheKeyWrapped) {
    start();
    open_tab("display_security");
    ASSERT_FALSE(sec()->key_panel->isVisibleTo(page()));
    // The click would tick the box, but the tab puts it back: the switch may not read as on before
    // a key is stored.
    sec()->strict_switch->click();
    EXPECT_FALSE(sec()->strict_switch->isChecked());
    auto* dialog = window_named("first_key_dialog");
    ASSERT_NE(dialog, nullptr);

    // Each entry breaks one rule: nothing typed, three digits, seven digits, and a letter in an
    // entry of a permitted length. "12a4" has four characters, so only the digits rule can refuse
    // it.
    const struct {
        const char* typed;
        const char* refusal;
    } refused[] = {{"", "通行碼不能為空"},
                   {"123", "通行碼長度必須為 4-6 位"},
                   {"1234567", "通行碼長度必須為 4-6 位"},
                   {"12a4", "通行碼必須為純數字"}};
    for (const auto& c : refused) {
        type_and_confirm(dialog, "first_key_entry", c.typed);
        ASSERT_FALSE(toasts().empty());
        EXPECT_EQ(toasts().back(), q(c.refusal)) << c.typed;
        // The same pointer means that the dialog stayed open through the refusal, so the next
        // round and the accepted key below can go on using it.
        EXPECT_EQ(window_named("first_key_dialog"), dialog);
    }
    // The file may still be empty here, and the first half of the condition keeps that case from
    // reaching the JSON read.
    EXPECT_TRUE(settings_file().empty() || !settings_json().contains("master_key"));

    // The blanks around the digits are dropped before the key is stored: six characters are typed,
    // and the key unwraps below to the four digits.
    type_and_confirm(dialog, "first_key_entry", " 2468 ");
    EXPECT_TRUE(toast_shown("已開啟嚴格模式"));
    const Json s = settings_json();
    EXPECT_EQ(s.value("operation_mode", ""), "嚴格模式");
    // With "" as the default, a key that was never written fails the prefix check below instead of
    // throwing.
    const std::string key = s.value("master_key", "");
    EXPECT_TRUE(key.starts_with("dpapi:")) << key;
    EXPECT_EQ(key.find("2468"), std::string::npos);
    EXPECT_EQ(decrypt_secret(key), "2468");
    EXPECT_TRUE(sec()->strict_switch->isChecked());
    EXPECT_TRUE(sec()->key_panel->isVisibleTo(page()));
    EXPECT_EQ(sec()->pw_status->text(), q("✓ 已設定密碼"));

    // The reminder, and its export: the wrapped key only.
    auto* reminder = window_named("backup_reminder");
    ASSERT_NE(reminder, nullptr);
    EXPECT_TRUE(
        child_of<QLabel>(reminder, QStringLiteral("reminder_text"))->text().contains(q("請備份金鑰")));
    const std::string out = (root() / "金鑰備份").string();
    // The answer to the file picker is queued before the click, because the click itself opens the
    // picker and takes the answer. The name has no extension; the export adds ".txt", as the read
    // below expects.
    DialogScript::push_file(to_q(out));
    child_of<QPushButton>(reminder, QStringLiteral("export_now"))->click();
    const std::string text = read_file(out + ".txt");
    ASSERT_TRUE(text.starts_with("金鑰: dpapi:")) << text;
    EXPECT_EQ(text.find("2468"), std::string::npos);
    // Both size() and substr count bytes, not characters. The label is two characters of three
    // bytes each plus a colon and a space, so the wrapped key starts at byte 8.
    EXPECT_EQ(decrypt_secret(text.substr(std::string("金鑰: ").size())), "2468");
    EXPECT_TRUE(toast_shown("備份成功"));
}

TEST_F(SecurityTabTest, EscapeOnTheFirstKeyStoresNothing) {
    settings_text = R"({"shop_name": "店"})";
    start();
    open_tab("display_security");
    // As the program left it at start (the home page keeps its view there).
    const std::string at_start = settings_file();
    sec()->strict_switch->click();
    auto* dialog = window_named("first_key_dialog");
    ASSERT_NE(dialog, nullptr);
    // A valid key is typed but not confirmed, so Escape has something to throw away.
    child_of<QLineEdit>(dialog, QStringLiteral("first_key_entry"))->setText(QStringLiteral("2468"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return window_named("first_key_dialog") == nullptr; }));
    EXPECT_EQ(settings_file(), at_start);
    EXPECT_FALSE(sec()->strict_switch->isChecked());

    // The display save with the switch on and no key opens the same dialog.
    sec()->strict_switch->setChecked(true);
    click(find<QPushButton>(QStringLiteral("display_save")));
    EXPECT_NE(window_named("first_key_dialog"), nullptr);
    EXPECT_EQ(settings_file(), at_start);
}

// Three stages that build on each other: strict mode is turned off with the first key, the key is
// changed while the mode is free, and the reset then accepts only the new key. A stage moved or
// removed changes which key the later ones must type.
TEST_F(SecurityTabTest, OffResetAndChangeAskForTheCurrentKey) {
    // The locked page, the idle lock and the locked action are there to be read back by the tab,
    // and the page and action locks also to show what a reset leaves alone.
    settings_text = Json{{"operation_mode", "嚴格模式"},     {"master_key", wrapped("2468")},
                         {"locked_pages", {"CustomerPage"}}, {"idle_lock_enabled", true},
                         {"idle_lock_minutes", 10},          {"secure_actions", {{"order_delete", true}}}}
                        .dump();
    start();
    auto& db = *app->db;
    // A staff member with a password and one permission gives the reset at the end something to
    // clear.
    ASSERT_TRUE(db.execute_sql("INSERT INTO staff (id, name, password) VALUES ('S1', '阿明', '9999')"));
    ASSERT_TRUE(
        db.execute_sql("INSERT INTO staff_permissions (staff_id, page_key) VALUES ('S1', 'ReportsPage')"));
    // In strict mode the settings page opens behind the admin prompt, passed here.
    tw::shell::note_admin_pass(*app, "管理員");
    open_tab("display_security");
    EXPECT_TRUE(sec()->strict_switch->isChecked());
    EXPECT_TRUE(sec()->key_panel->isVisibleTo(page()));
    EXPECT_EQ(sec()->locked_pages(), std::vector<std::string>{"CustomerPage"});
    EXPECT_TRUE(sec()->idle_switch->isChecked());
    EXPECT_EQ(sec()->idle_minutes->currentText(), QStringLiteral("10"));

    // Off: wrong and empty keys refused, the right one frees the mode only.
    sec()->strict_switch->click();
    EXPECT_TRUE(sec()->strict_switch->isChecked());
    auto* off = window_named("disable_strict_dialog");
    ASSERT_NE(off, nullptr);
    // "24680" begins with the right key, so a comparison of the beginning alone would let it
    // through.
    for (const char* wrong : {"", "1357", "24680"}) {
        type_and_confirm(off, "disable_key_entry", wrong);
        EXPECT_EQ(toasts().back(), q("金鑰錯誤")) << wrong;
    }
    EXPECT_EQ(settings_json().value("operation_mode", ""), "嚴格模式");
    type_and_confirm(off, "disable_key_entry", "2468");
    EXPECT_EQ(settings_json().value("operation_mode", ""), "自由模式");
    // Turning the mode off keeps the key, and the password change below depends on that: it still
    // has to give the old one.
    EXPECT_EQ(stored_admin_password(), "2468");
    EXPECT_FALSE(sec()->strict_switch->isChecked());
    EXPECT_TRUE(toast_shown("已關閉嚴格模式"));

    // Change: the current key first.
    click(find<QPushButton>(QStringLiteral("set_password")));
    auto* pw = window_named("password_dialog");
    ASSERT_NE(pw, nullptr);
    // The new password is acceptable both times and only the current one differs, so the refusal
    // can come from nothing else. The dialog stays open for the second try.
    child_of<QLineEdit>(pw, QStringLiteral("current_pw_entry"))->setText(QStringLiteral("1111"));
    type_and_confirm(pw, "new_pw_entry", "13579");
    EXPECT_EQ(toasts().back(), q("目前密碼錯誤"));
    child_of<QLineEdit>(pw, QStringLiteral("current_pw_entry"))->setText(QStringLiteral("2468"));
    type_and_confirm(pw, "new_pw_entry", "13579");
    EXPECT_TRUE(toast_shown("已設定管理密碼"));
    EXPECT_EQ(stored_admin_password(), "13579");
    EXPECT_EQ(settings_json().value("operation_mode", ""), "自由模式");

    // Reset: keys, staff passwords and permissions go; the locks stay.
    sec()->strict_switch->click();
    EXPECT_TRUE(sec()->key_panel->isVisibleTo(page()));
    click(find<QPushButton>(QStringLiteral("reset_system")));
    auto* reset = window_named("reset_dialog");
    ASSERT_NE(reset, nullptr);
    // The replaced key must be refused, which shows that the reset compares with the key as it is
    // stored now.
    type_and_confirm(reset, "reset_key_entry", "2468");
    EXPECT_EQ(toasts().back(), q("金鑰錯誤"));
    type_and_confirm(reset, "reset_key_entry", "13579");
    EXPECT_TRUE(toast_shown("已重置"));
    const Json s = settings_json();
    // The default "x" tells a missing entry from an emptied one: the reset must leave master_key
    // in the file as an empty string.
    EXPECT_EQ(s.value("master_key", "x"), "");
    EXPECT_EQ(s.value("operation_mode", ""), "自由模式");
    EXPECT_EQ(s["locked_pages"], Json::array({"CustomerPage"}));
    EXPECT_EQ(s["secure_actions"], (Json{{"order_delete", true}}));
    EXPECT_EQ(read_text(db, "SELECT password FROM staff WHERE id = 'S1'"), "");
    EXPECT_EQ(read_int(db, "SELECT COUNT(*) FROM staff_permissions"), 0);
    EXPECT_EQ(sec()->pw_status->text(), q("尚未設定(手機無法登入)"));
    EXPECT_FALSE(sec()->strict_switch->isChecked());
    // The lock the shop set stays, and nobody can pass it until a new key exists.
    EXPECT_TRUE(shell::is_action_locked("order_delete"));
}

TEST_F(SecurityTabTest, KeyWrappedForAnotherUserMatchesNothingAndANewOneCanBeSet) {
    // Wrapped under a key this user does not have.
    settings_text =
        Json{{"operation_mode", "嚴格模式"},
             {"master_key", "dpapi:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"}}
            .dump();
    start();
    tw::shell::note_admin_pass(*app, "管理員");
    open_tab("display_security");
    sec()->strict_switch->click();
    auto* off = window_named("disable_strict_dialog");
    ASSERT_NE(off, nullptr);
    // A stored key that cannot be unwrapped gets the same refusal as a wrong entry, so the mode
    // cannot be turned off with it.
    type_and_confirm(off, "disable_key_entry", "2468");
    EXPECT_EQ(toasts().back(), q("金鑰錯誤"));
    off->close();

    click(find<QPushButton>(QStringLiteral("set_password")));
    auto* pw = window_named("password_dialog");
    ASSERT_NE(pw, nullptr);
    // child_of gives null when there is no such field. The dialog does not ask for a current
    // password here, since no entry could match the stored key, and so a new one can still be set.
    EXPECT_EQ(child_of<QLineEdit>(pw, QStringLiteral("current_pw_entry")), nullptr);
    type_and_confirm(pw, "new_pw_entry", "5555");
    EXPECT_EQ(stored_admin_password(), "5555");
}

TEST_F(SecurityTabTest, SensitiveSwitchesLockOnlyWithAKeyAndUnlockThroughTheGate) {
    settings_text = R"({"shop_name": "店"})";
    start();
    open_tab("display_security");
    const std::string at_start = settings_file();
    auto& sw = sec()->action_switches;
    // With nothing stored, payment_correct is the one action that counts as locked.
    for (const auto& [key, box] : sw) EXPECT_EQ(box->isChecked(), key == "payment_correct") << key;

    // No key yet: refused, nothing written.
    sw.at("manual_discount")->click();
    EXPECT_FALSE(sw.at("manual_discount")->isChecked());
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("還不能上鎖"));
    EXPECT_EQ(settings_file(), at_start);
    ASSERT_TRUE(close_dialogs());

    // The key goes straight into the settings while the tab stays open, so the next click must
    // find it there and not in something read when the tab was built.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["master_key"] = *encrypt_secret("2468"); }));
    sw.at("manual_discount")->click();
    EXPECT_TRUE(toast_shown("已上鎖:手動改價 / 折扣"));
    Json actions = settings_json()["secure_actions"];
    // The first lock writes an entry for each action, not just the changed one. The size is
    // checked because the loop below reads a missing entry as false and would not notice it.
    ASSERT_EQ(actions.size(), 7u);
    for (const auto& a : shell::SENSITIVE_ACTIONS())
        EXPECT_EQ(actions.value(a.name(), false),
                  a.name() == "manual_discount" || a.name() == "payment_correct")
            << a.name();

    // Unlocking asks for the key; Escape keeps the lock.
    sw.at("manual_discount")->click();
    EXPECT_TRUE(sw.at("manual_discount")->isChecked());
    // The click has already returned while the prompt is up, so the test can fetch the prompt as
    // the active modal widget and work it from here.
    auto* prompt = qobject_cast<shell::StaffAuthPopup*>(QApplication::activeModalWidget());
    ASSERT_NE(prompt, nullptr);
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_TRUE(eventually([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(sw.at("manual_discount")->isChecked());
    EXPECT_TRUE(settings_json()["secure_actions"].value("manual_discount", false));

    sw.at("manual_discount")->click();
    prompt = qobject_cast<shell::StaffAuthPopup*>(QApplication::activeModalWidget());
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(QStringLiteral("2468"));
    prompt->verify();
    EXPECT_FALSE(sw.at("manual_discount")->isChecked());
    // The default true makes a missing entry fail: unlocking has to write an explicit false. The
    // check after Escape uses false as its default for the same reason.
    EXPECT_FALSE(settings_json()["secure_actions"].value("manual_discount", true));
    EXPECT_TRUE(toast_shown("已解鎖:手動改價 / 折扣"));
}

// A port nobody listens on now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port asked for is 0 and the system picks a free one.
    // getsockname then reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(SecurityTabTest, MobileSwitchWithoutAKeyLeadsToThePasswordDialog) {
    start();
    open_tab("display_security");
    // Queued before the click, because the message box that the click opens takes its answer from
    // here.
    DialogScript::push_button(QMessageBox::Ok);
    sec()->mobile_switch->click();
    EXPECT_FALSE(sec()->mobile_switch->isChecked());
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("請先設定手機登入密碼"));
    EXPECT_TRUE(eventually([&] { return window_named("password_dialog") != nullptr; }));
    // The entry must be absent altogether; a refused switch does not write even a false.
    EXPECT_TRUE(settings_file().empty() || !settings_json().contains("mobile_access_enabled"));
}

TEST_F(SecurityTabTest, MobileSwitchStartsAndStopsThePortal) {
    const int port = free_port();
    // Set before start(), which builds the shell with this hook. The second port is the end of the
    // range, so the portal has one port to try and the test knows where to connect.
    adjust_setup = [port](shell::ShellSetup& setup) {
        setup.hooks.start_mobile_portal = [port](shell::LaundryApp& a) {
            net::EnterpriseMobilePortal::start(a.db.get(), port, port + 1);
        };
    };
    settings_text = Json{{"master_key", wrapped("2468")}}.dump();
    start();
    open_tab("display_security");
    sec()->mobile_switch->click();
    // The watch's clock moves only once the start has answered: on a loaded
    // machine the start takes longer than the watch's rounds would last.
    ASSERT_TRUE(eventually(
        [&] {
            if (!net::EnterpriseMobilePortal::starting()) advance(100);
            return toast_shown("已啟用手機 / 遠端連線");
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(settings_json().value("mobile_access_enabled", false));
    ASSERT_EQ(net::EnterpriseMobilePortal::actual_port(), port);
    httplib::SSLClient client("127.0.0.1", port);
    // The check is whether the portal answers over TLS on the loopback address, so its certificate
    // is left out of it.
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(5);
    auto res = client.Get("/login");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    // Any status below 500 will do, a redirect included: the page has to be answered without a
    // server error.
    EXPECT_LT(res->status, 500);

    sec()->mobile_switch->click();
    EXPECT_TRUE(toast_shown("已關閉手機 / 遠端連線"));
    EXPECT_FALSE(settings_json().value("mobile_access_enabled", true));
    EXPECT_FALSE(net::EnterpriseMobilePortal::running());
    // A new client has no earlier connection to reuse, so its request has to reach the port afresh
    // and must fail.
    httplib::SSLClient again("127.0.0.1", port);
    again.enable_server_certificate_verification(false);
    again.set_connection_timeout(2);
    EXPECT_FALSE(again.Get("/login"));
}

TEST_F(SecurityTabTest, MobileSwitchReportsAPortalThatCannotListen) {
    // The one port of the range is taken.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Bound on all IPv4 addresses and listening, the socket blocks the port whichever address the
    // portal asks for. It stays open until the end of the test.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    adjust_setup = [port](shell::ShellSetup& setup) {
        setup.hooks.start_mobile_portal = [port](shell::LaundryApp& app_) {
            net::EnterpriseMobilePortal::start(app_.db.get(), port, port + 1);
        };
    };
    settings_text = Json{{"master_key", wrapped("2468")}}.dump();
    start();
    open_tab("display_security");
    sec()->mobile_switch->click();
    // The clock moves in each round without asking whether the start is still under way, because
    // the outcome awaited here is the failure dialog itself.
    ASSERT_TRUE(eventually(
        [&] {
            advance(100);
            return last_dialog().has_value();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(last_dialog()->title, q("啟動失敗"));
    // Only the fixed beginning is compared, since the reason after the colon can differ.
    EXPECT_TRUE(last_dialog()->text.startsWith(q("手機伺服器啟動失敗:")))
        << last_dialog()->text.toStdString();
    EXPECT_FALSE(toast_shown("已啟用手機 / 遠端連線"));
    // The failed start does not take the choice back: the setting stays on although the portal is
    // not listening.
    EXPECT_TRUE(settings_json().value("mobile_access_enabled", false));
    ::close(fd);
}

}  // namespace
}  // namespace tw::test
