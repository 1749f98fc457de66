// The cloud backup card against the fake relay and its vault: the switches,
// the upload on request, the rescue code and its sheet, and the closing
// upload.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>

#include "net/cloud_backup.h"
#include "net/https_client.h"
#include "net/relay_client.h"
#include "shell/closing_upload.h"
#include "shell/sensitive_gate.h"
#include "store/security.h"
#include "support/fake_relay.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/backup_tab.h"
#include "ui/settings/cloud_card.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
namespace cb = net::cloud_backup;
using shell::seam::DialogScript;

// Fixture that puts a fake relay with a backup vault behind the card. The relay is running from
// the start, but the program is not connected to it until a test calls configure().
class CloudCardTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        relay->enable_vault();
    }
    void TearDown() override {
        // The program goes first, so that nothing of it is left talking to a relay that is gone.
        // The variable naming the test CA file is cleared afterwards, so a later test does not
        // inherit it.
        app.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        SettingsPageTest::TearDown();
    }
    ui::CloudCard* card() { return page()->backup()->cloud; }
    void open() { open_tab("backup_db"); }
    std::string block() { return settings_json().value("cloud_backup", Json::object()).dump(); }
    shell::BasePopup* rescue_window() { return window_named<shell::BasePopup>("rescue_code_window"); }
    // Gives the code as displayed, line break included, or an empty string if the window has no
    // code box. The window should be open when this is called.
    QString shown_code() {
        auto* w = rescue_window();
        auto* box = child_of<QPlainTextEdit>(w, "rescue_code");
        return box ? box->toPlainText() : QString();
    }
    // Looks through the top-level windows for a visible prompt. The visibility check passes over
    // one that has been closed but not yet destroyed, and null means that no password is being
    // asked for.
    shell::StaffAuthPopup* admin_prompt() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<shell::StaffAuthPopup*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
    std::unique_ptr<FakeRelay> relay;
};

TEST_F(CloudCardTest, SwitchNeedsTheRelayAndShowsTheCodeOnlyTheFirstTime) {
    start();
    open();
    EXPECT_EQ(card()->status_label->text(), q("狀態:尚未執行過雲端備份"));
    // A snapshot of the whole file, compared after the refused click: turning the switch on
    // without a relay must not write anything.
    const std::string before = settings_file();
    card()->enabled_switch->click();
    // The click has already flipped the switch, so the refusal has to turn it back.
    EXPECT_FALSE(card()->enabled_switch->isChecked());
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("尚未連線"));
    EXPECT_EQ(settings_file(), before);
    ASSERT_TRUE(close_dialogs());

    relay->configure();
    // The relay is connected now but no key exists, so there is nothing to show; asking for the
    // code must not create a key on the side.
    click(find<QPushButton>(QStringLiteral("cloud_code")));
    EXPECT_TRUE(toast_shown("尚未產生金鑰,請先啟用雲端備份"));
    EXPECT_EQ(rescue_window(), nullptr);

    card()->enabled_switch->click();
    EXPECT_TRUE(card()->enabled_switch->isChecked());
    EXPECT_TRUE(cb::get_settings().enabled);
    ASSERT_NE(rescue_window(), nullptr);
    EXPECT_EQ(child_of<QLabel>(rescue_window(), "rescue_heading")->text(),
              q("🎉 雲端備份已啟用!下面是您的救援碼"));
    const QString code = shown_code();
    const QStringList lines = code.split(QLatin1Char('\n'));
    // The code is laid out as two lines of seven groups. Replacing the line break with a hyphen
    // gives the 14 groups of the single-line form, which must match the stored key.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].split(QLatin1Char('-')).size(), 7);
    EXPECT_EQ(lines[1].split(QLatin1Char('-')).size(), 7);
    EXPECT_EQ(QString(code).replace(QLatin1Char('\n'), QLatin1Char('-')),
              to_q(cb::key_to_rescue_code(*cb::get_key())));
    // Enabling also registers with the relay. That request runs in the background, hence the wait,
    // and it must have been sent exactly once.
    EXPECT_TRUE(eventually([&] { return relay->received("POST", "/setup/shop1").size() == 1; }));
    EXPECT_TRUE(toast_shown("已啟用每日雲端備份"));
    rescue_window()->close();

    card()->enabled_switch->click();
    EXPECT_FALSE(cb::get_settings().enabled);
    EXPECT_TRUE(toast_shown("已停用雲端備份"));
    card()->enabled_switch->click();
    EXPECT_TRUE(cb::get_settings().enabled);
    // The key survives being switched off, so enabling again reuses it and shows no window. A new
    // key would leave the code the shop has already written down unable to open later backups.
    EXPECT_EQ(rescue_window(), nullptr);
    click(find<QPushButton>(QStringLiteral("cloud_code")));
    ASSERT_NE(rescue_window(), nullptr);
    EXPECT_EQ(child_of<QLabel>(rescue_window(), "rescue_heading")->text(), q("您的救援碼"));
    EXPECT_EQ(shown_code(), code);
}

TEST_F(CloudCardTest, WithAnAdminPasswordTheCodeComesOnlyAfterIt) {
    // The admin password is put into the settings, encrypted, before start(). Its presence is what
    // makes the card ask.
    settings_text = Json{{"master_key", *encrypt_secret("2468")}}.dump();
    start();
    relay->configure();
    open();
    card()->enabled_switch->click();
    auto* prompt = admin_prompt();
    ASSERT_NE(prompt, nullptr);
    // While the prompt is open the switch must not look enabled yet.
    EXPECT_FALSE(card()->enabled_switch->isChecked());
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_EQ(rescue_window(), nullptr);
    // Cancelling leaves no key behind: the key is made after the password has been accepted, not
    // when the switch is clicked.
    EXPECT_FALSE(cb::get_key());
    EXPECT_FALSE(cb::get_settings().enabled);

    card()->enabled_switch->click();
    prompt = admin_prompt();
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(q("2468"));
    prompt->verify();
    ASSERT_NE(rescue_window(), nullptr);
    EXPECT_TRUE(cb::get_settings().enabled);
    rescue_window()->close();

    // An earlier correct password does not carry over; showing the code again asks again.
    click(find<QPushButton>(QStringLiteral("cloud_code")));
    prompt = admin_prompt();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_EQ(rescue_window(), nullptr);
}

TEST_F(CloudCardTest, UploadOnRequestTurnsTheLineGreenAndAFailureRed) {
    start();
    relay->configure();
    // Sets up the key and the switch directly in the store, which avoids the rescue code window
    // that the card would open.
    cb::ensure_key();
    cb::save_settings({{"enabled", true}});
    open();
    click(find<QPushButton>(QStringLiteral("cloud_now")));
    // Read straight after the click, while the upload is still under way, so this text must be set
    // before the work is handed over.
    EXPECT_EQ(card()->status_label->text(), q("狀態:備份上傳中,請稍候..."));
    ASSERT_TRUE(eventually([] { return last_dialog() && last_dialog()->title == q("雲端備份完成"); }));
    const auto files = relay->vault_files();
    ASSERT_EQ(files.size(), 1u);
    // The stored file begins with the backup format's own marker, so what arrived is not a bare
    // SQLite database.
    EXPECT_EQ(files[0].bytes.substr(0, 5), "TWKB1");
    EXPECT_TRUE(card()->status_label->text().startsWith(q("最近一次:成功:")));
    EXPECT_TRUE(card()->status_label->text().endsWith(q("(日期:2026-03-15)")));
    EXPECT_TRUE(card()->status_label->styleSheet().contains(QStringLiteral("#2E7D32")));
    ASSERT_TRUE(close_dialogs());

    // The day moves on so that the date in the line can tell success from failure: after the
    // failed upload it must still read 2026-03-15, the last day that worked, and not the 16th.
    Clock::set_fixed(local_time_point(2026, 3, 16, 10, 0));
    // The relay answers this upload with status 500, which must end in the failure dialog.
    relay->script("POST", "/backup/shop1", FakeReply::json({{"ok", false}, {"error", "暫停服務"}}, 500));
    click(find<QPushButton>(QStringLiteral("cloud_now")));
    ASSERT_TRUE(eventually([] { return last_dialog() && last_dialog()->title == q("雲端備份失敗"); }));
    EXPECT_TRUE(card()->status_label->text().startsWith(q("最近一次:失敗:")));
    EXPECT_TRUE(card()->status_label->text().endsWith(q("(日期:2026-03-15)")));
    EXPECT_TRUE(card()->status_label->styleSheet().contains(QStringLiteral("#D32F2F")));
}

TEST_F(CloudCardTest, RescueSheetHoldsTheConnectionWithoutTheKeyAndAsksInsideBackups) {
    start();
    relay->configure();
    open();
    card()->enabled_switch->click();
    ASSERT_NE(rescue_window(), nullptr);
    const std::string code = from_q(shown_code());
    auto* save = child_of<QPushButton>(rescue_window(), "rescue_save");
    ASSERT_NE(save, nullptr);

    const fs::path sheet = root() / "sheet.txt";
    // The file dialog's answer is queued before the click that opens it.
    DialogScript::push_file(QString::fromStdString(sheet.string()));
    save->click();
    EXPECT_TRUE(toast_shown("已存檔,請列印後妥善收藏"));
    const std::string text = read_file(sheet);
    // The sheet is compared from its first character, so the heading, the rule of 34 signs and the
    // code must keep their order and spacing.
    EXPECT_TRUE(text.starts_with("澈羽 Tidewick — 雲端備份救援碼\n" + std::string(34, '=') +
                                 "\n\n【救援碼】\n" + code + "\n"));
    EXPECT_NE(text.find("【還原連線資訊】"), std::string::npos);
    EXPECT_NE(text.find("中繼站網址:" + relay->base_url() + "/\n店家代碼:shop1\n"), std::string::npos);
    // The sheet gives the relay address and the shop code needed for a restore, but the relay's
    // key must not be printed with them.
    EXPECT_EQ(text.find("pk-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(sheet.c_str(), &st), 0);
    // The rescue code opens the backups, so the file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    fs::create_directories(config::BACKUP_DIR());
    const fs::path inside = config::BACKUP_DIR() / "code.txt";
    // Earlier dialogs are cleared, so the question found below must come from this save.
    DialogScript::shown().clear();
    DialogScript::push_file(QString::fromStdString(inside.string()));
    // Answering No has to stop the save before a file is created in the backup folder.
    DialogScript::push_button(QMessageBox::No);
    save->click();
    EXPECT_FALSE(fs::exists(inside));
    bool asked = false;
    for (const auto& s : DialogScript::shown())
        asked =
            asked || (s.kind == q("question") && s.text.startsWith(q("救援碼不要和備份放在同一個資料夾")));
    EXPECT_TRUE(asked);

    // Without a shop code the connection details would be incomplete, so the whole section is left
    // out instead of being printed with a gap.
    update_ui_settings([](Json& s) { s["line_relay"].erase("shop_id"); });
    const fs::path plain = root() / "sheet2.txt";
    DialogScript::push_file(QString::fromStdString(plain.string()));
    save->click();
    EXPECT_EQ(read_file(plain).find("還原連線資訊"), std::string::npos);
}

TEST_F(CloudCardTest, ClosingUploadsOnceWhenOnAndNotDoneToday) {
    start();
    relay->configure();
    cb::ensure_key();
    // The fixture's day is 2026-03-15. An upload is due when the closing switch is on and the last
    // one is from an earlier day; the first two cases each break one of those conditions.
    const struct {
        const char* name;
        bool exit_upload;
        const char* last_upload;
        size_t uploads;
    } cases[] = {
        {"switch off", false, "2026-03-14", 0},
        {"already today", true, "2026-03-15", 0},
        {"due", true, "2026-03-14", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay->clear_received();
        cb::save_settings(
            {{"enabled", true}, {"exit_upload", c.exit_upload}, {"last_upload_date", c.last_upload}});
        bool ended = false;
        shell::closing_cloud_upload(*app, [&ended] { ended = true; });
        // The callback must come in the cases without an upload too, because closing the program
        // waits for it and would otherwise hang.
        ASSERT_TRUE(eventually([&] { return ended; }));
        EXPECT_EQ(relay->received("POST", "/backup/shop1").size(), c.uploads);
    }
    // The last case did upload, and its success moved the stored date from the 14th to today,
    // which keeps a second close on the same day from uploading again.
    EXPECT_EQ(cb::get_settings().last_upload_date, "2026-03-15");

    // Closing the program runs it after the exit backup.
    cb::save_settings({{"exit_upload", true}, {"last_upload_date", "2026-03-14"}});
    relay->clear_received();
    std::vector<int> exits;
    // Both ways of ending the process are replaced by a recorder; a real exit would take the test
    // run with it.
    app->exit_process = [&exits](int code) { exits.push_back(code); };
    app->hard_exit = [&exits](int code) { exits.push_back(code); };
    // The local backups are switched off, so closing has just the cloud upload left to do.
    app->db->backup_on_exit = false;
    app->db->auto_backup_enabled = false;
    app->on_closing();
    ASSERT_TRUE(eventually([&] { return !exits.empty(); }));
    // The count is read after the exit was requested, so the upload must have reached the relay
    // before the program let go.
    EXPECT_EQ(relay->received("POST", "/backup/shop1").size(), 1u);
}

}  // namespace
}  // namespace tw::test
