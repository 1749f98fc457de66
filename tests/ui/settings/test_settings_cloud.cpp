// The cloud backup card and the restore wizard against the fake relay and
// its vault, hosted on the settings page.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>

#include "net/cloud_backup.h"
#include "net/https_client.h"
#include "net/relay_client.h"
#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/customers.h"
#include "store/security.h"
#include "support/fake_relay.h"
#include "support/store_reads.h"
#include "ui/settings/cloud_restore_wizard.h"
#include "ui/settings/settings_cloud_card.h"
#include "ui/settings/settings_fixture.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

namespace cb = net::cloud_backup;
using shell::seam::DialogScript;

class CloudCardTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
    }
    void TearDown() override {
        delete host;
        SettingsPageTest::TearDown();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
    }
    // The card on its own host inside the page.
    ui::CloudBackupCard* make_card() {
        open_page();
        host = new QWidget(page());
        new QVBoxLayout(host);
        card = new ui::CloudBackupCard(host, *page());
        return card;
    }
    void with_relay() {
        relay->configure();
        relay->enable_vault();
    }
    std::string code_shown() {
        auto* w = window_named("rescue_code_window");
        auto* box = child_of<QPlainTextEdit>(w, "rescue_code_text");
        return box ? box->toPlainText().toStdString() : std::string();
    }
    void close_code_window() {
        if (auto* w = window_named("rescue_code_window")) w->close();
        EXPECT_TRUE(eventually([] { return window_named("rescue_code_window") == nullptr; }));
    }
    void store_admin_password(const char* pw) {
        Json s = settings_json();
        s["master_key"] = *encrypt_secret(pw);
        write_file(config::UI_CONFIG_FILE(), s.dump(4));
    }
    bool upload_now() {
        card->upload_button->click();
        EXPECT_EQ(card->status->text(), q("狀態:備份上傳中,請稍候..."));
        return eventually([&] { return !card->status->text().startsWith(q("狀態:備份")); },
                          std::chrono::seconds(30));
    }

    // The last message box (information, warning or error) shown.
    static std::optional<shell::seam::Shown> last_box() {
        const auto& all = DialogScript::shown();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind == QStringLiteral("info") || it->kind == QStringLiteral("warning") ||
                it->kind == QStringLiteral("error"))
                return *it;
        return std::nullopt;
    }

    std::unique_ptr<FakeRelay> relay;
    QPointer<QWidget> host;
    ui::CloudBackupCard* card = nullptr;
};

TEST_F(CloudCardTest, SwitchRefusesWithoutRelayAndTheFirstSwitchOnShowsTheCodeOnce) {
    DialogScript::set_scripted(true);
    settings_text = R"({"shop_name": "測試店"})";
    start();
    make_card();
    EXPECT_EQ(card->status->text(), q("狀態:尚未執行過雲端備份"));
    const std::string before = settings_file();
    card->enable_switch->click();
    EXPECT_FALSE(card->enable_switch->isChecked());
    ASSERT_TRUE(last_box());
    EXPECT_EQ(last_box()->title, q("尚未連線"));
    EXPECT_EQ(settings_file(), before);

    // No key yet: viewing gives the toast.
    card->rescue_button->click();
    EXPECT_TRUE(toast_shown("尚未產生金鑰,請先啟用雲端備份"));
    EXPECT_EQ(window_named("rescue_code_window"), nullptr);

    with_relay();
    card->enable_switch->click();
    EXPECT_TRUE(card->enable_switch->isChecked());
    EXPECT_TRUE(cb::get_settings().enabled);
    auto* w = window_named("rescue_code_window");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(620, 420));
    EXPECT_EQ(child_of<QLabel>(w, "rescue_heading")->text(), q("🎉 雲端備份已啟用!下面是您的救援碼"));
    const std::string first = code_shown();
    ASSERT_EQ(first.size(), 69u) << first;  // two lines of seven groups
    EXPECT_EQ(first[34], '\n');
    EXPECT_EQ(cb::rescue_code_to_key(first), *cb::get_key());
    EXPECT_TRUE(eventually([&] { return !relay->received("POST", "/setup/shop1").empty(); }))
        << relay->received().size();
    close_code_window();

    card->enable_switch->click();
    EXPECT_FALSE(cb::get_settings().enabled);
    EXPECT_TRUE(toast_shown("已停用雲端備份"));
    card->enable_switch->click();
    EXPECT_TRUE(cb::get_settings().enabled);
    EXPECT_EQ(window_named("rescue_code_window"), nullptr);
    card->rescue_button->click();
    ASSERT_NE(window_named("rescue_code_window"), nullptr);
    EXPECT_EQ(child_of<QLabel>(window_named("rescue_code_window"), "rescue_heading")->text(),
              q("您的救援碼"));
    EXPECT_EQ(code_shown(), first);
}

TEST_F(CloudCardTest, AdminPasswordGuardsTheCodeAndEscapeShowsNothing) {
    start();
    with_relay();
    store_admin_password("2468");
    make_card();
    card->enable_switch->click();
    auto* prompt = qobject_cast<shell::StaffAuthPopup*>(QApplication::activeModalWidget());
    ASSERT_NE(prompt, nullptr);
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_TRUE(eventually([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_FALSE(card->enable_switch->isChecked());
    EXPECT_FALSE(cb::get_settings().enabled);
    EXPECT_FALSE(cb::get_key());
    EXPECT_EQ(window_named("rescue_code_window"), nullptr);

    card->enable_switch->click();
    prompt = qobject_cast<shell::StaffAuthPopup*>(QApplication::activeModalWidget());
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(QStringLiteral("2468"));
    prompt->verify();
    EXPECT_TRUE(card->enable_switch->isChecked());
    ASSERT_NE(window_named("rescue_code_window"), nullptr);
    close_code_window();

    card->rescue_button->click();
    prompt = qobject_cast<shell::StaffAuthPopup*>(QApplication::activeModalWidget());
    ASSERT_NE(prompt, nullptr);
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_TRUE(eventually([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(window_named("rescue_code_window"), nullptr);
}

TEST_F(CloudCardTest, ManualUploadTurnsTheLineGreenThenRedKeepingTheDate) {
    DialogScript::set_scripted(true);
    start();
    with_relay();
    cb::ensure_key();
    cb::save_settings(Json{{"enabled", true}});
    make_card();
    ASSERT_TRUE(upload_now());
    const std::string today = today_text();
    ASSERT_EQ(relay->vault_files().size(), 1u);
    EXPECT_EQ(relay->vault_files()[0].bytes.substr(0, 5), "TWKB1");
    EXPECT_TRUE(card->status->text().contains(to_q("(日期:" + today + ")")))
        << card->status->text().toStdString();
    EXPECT_TRUE(card->status->styleSheet().contains(QStringLiteral("#2E7D32")));
    EXPECT_EQ(last_box()->title, q("雲端備份完成"));

    relay->script("POST", "/backup/shop1", FakeReply::raw("boom", 500, "text/plain"));
    ASSERT_TRUE(upload_now());
    EXPECT_TRUE(card->status->text().startsWith(q("最近一次:失敗:")));
    EXPECT_TRUE(card->status->text().contains(to_q("(日期:" + today + ")")));
    EXPECT_TRUE(card->status->styleSheet().contains(QStringLiteral("#D32F2F")));
    EXPECT_EQ(last_box()->title, q("雲端備份失敗"));
}

TEST_F(CloudCardTest, RescueSheetIsOwnerOnlyWithoutTheConnectionKeyAndAsksInsideBackups) {
    DialogScript::set_scripted(true);
    start();
    with_relay();
    make_card();
    card->enable_switch->click();
    ASSERT_NE(window_named("rescue_code_window"), nullptr);
    const std::string code = code_shown();

    const fs::path in_backups = config::BACKUP_DIR() / "code.txt";
    fs::create_directories(config::BACKUP_DIR());
    DialogScript::push_file(to_q(in_backups.string()));
    DialogScript::push_button(QMessageBox::No);
    child_of<QPushButton>(window_named("rescue_code_window"), "rescue_save")->click();
    EXPECT_FALSE(fs::exists(in_backups));
    EXPECT_TRUE(eventually([] {
        for (const auto& s : DialogScript::shown())
            if (s.text.contains(q("救援碼不要和備份放在同一個資料夾"))) return true;
        return false;
    }));

    const fs::path sheet = root() / "sheet.txt";
    DialogScript::push_file(to_q(sheet.string()));
    child_of<QPushButton>(window_named("rescue_code_window"), "rescue_save")->click();
    ASSERT_TRUE(fs::exists(sheet));
    const std::string text = read_file(sheet);
    EXPECT_EQ(text,
              cb::rescue_sheet_text(code.substr(0, 34) + "-" + code.substr(35), relay->base_url(), "shop1"));
    EXPECT_NE(text.find("店家代碼:shop1"), std::string::npos);
    EXPECT_EQ(text.find("pk-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(sheet.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(toast_shown("✅ 已存檔,請列印後妥善收藏"));
}

// ---- the wizard ----

class CloudWizardTest : public CloudCardTest {
protected:
    ui::CloudRestoreWizard* open_wizard() {
        card->restore_button->click();
        return card->wizard;
    }
    void query(ui::CloudRestoreWizard* w, const std::string& code) {
        w->code_box->setPlainText(to_q(code));
        w->query();
    }
    bool settled(ui::CloudRestoreWizard* w, const char* until) {
        return eventually([&] { return !w->status || !w->status->text().startsWith(q(until)); },
                          std::chrono::seconds(30));
    }
};

TEST_F(CloudWizardTest, StepZeroStoresTheConnectionOnlyWhenTheRelayAnswers) {
    DialogScript::set_scripted(true);
    settings_text = R"({"shop_name": "測試店"})";
    start();
    relay->enable_vault("shop1", "pk-secret");
    make_card();
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->url_entry, nullptr);
    const std::string before = settings_file();
    const std::string code = cb::key_to_rescue_code(std::string(32, 'k'));

    // Code refusals come before any request.
    w->url_entry->setText(to_q(relay->base_url()));
    w->shop_entry->setText(QStringLiteral("shop1"));
    w->key_entry->setText(QStringLiteral("pk-secret"));
    const std::string shorter = code.substr(0, code.size() - 1);
    std::string flipped = code;
    flipped[0] = flipped[0] == 'A' ? 'C' : 'A';
    for (const auto& bad : {shorter, flipped}) {
        query(w, bad);
        ASSERT_TRUE(last_box()) << bad;
        EXPECT_EQ(last_box()->title, q("救援碼有誤")) << bad;
        DialogScript::shown().clear();
    }
    EXPECT_TRUE(relay->received().empty());

    const struct {
        std::string url, key;
    } refused[] = {{"http://127.0.0.1:1", "pk-secret"}, {relay->base_url(), "wrong-key"}};
    for (const auto& c : refused) {
        w->url_entry->setText(to_q(c.url));
        w->key_entry->setText(to_q(c.key));
        query(w, code);
        ASSERT_TRUE(settled(w, "連線查詢中"));
        EXPECT_TRUE(w->status->text().startsWith(q("查詢失敗:"))) << w->status->text().toStdString();
        EXPECT_EQ(settings_file(), before) << c.url;
        EXPECT_FALSE(net::is_configured());
    }

    // Two backups in the vault, listed newest first.
    relay->configure();
    cb::store_key(std::string(32, 'k'));
    cb::save_settings(Json{{"enabled", true}});
    ASSERT_TRUE(cb::perform_cloud_backup(*app->db).first);
    ASSERT_TRUE(cb::perform_cloud_backup(*app->db).first);
    write_file(config::UI_CONFIG_FILE(), before);
    ASSERT_FALSE(net::is_configured());

    w->url_entry->setText(to_q(relay->base_url()));
    w->key_entry->setText(QStringLiteral("pk-secret"));
    query(w, code);
    ASSERT_TRUE(settled(w, "連線查詢中"));
    EXPECT_TRUE(w->status->text().startsWith(q("找到 2 份備份"))) << w->status->text().toStdString();
    EXPECT_TRUE(net::is_configured());
    EXPECT_EQ(net::get_config().value("pull_key", ""), "pk-secret");
    EXPECT_EQ(settings_json()["line_relay"].dump().find("pk-secret"), std::string::npos);
    ASSERT_EQ(w->backups->count(), 2);
    EXPECT_TRUE(w->backups->isEnabled());
    EXPECT_EQ(w->backups->currentIndex(), 0);
    const auto listed = net::list_cloud_backups();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(w->backups->itemText(0), ui::cloud_backup_label(listed[0].uploaded, listed[0].size));
    EXPECT_GE(listed[0].uploaded, listed[1].uploaded);
}

TEST_F(CloudWizardTest, RoundTripRestoresTheNewestAndAForeignCodeChangesNothing) {
    DialogScript::set_scripted(true);
    start();
    with_relay();
    auto& db = *app->db;
    cb::ensure_key();
    cb::save_settings(Json{{"enabled", true}});
    ASSERT_TRUE(cb::perform_cloud_backup(db).first);
    const std::string key = *cb::get_key();
    const fs::path photo = config::BASE_DIR() / "photos" / "kept.jpg";
    fs::create_directories(photo.parent_path());
    write_file(photo, "jpeg");
    ASSERT_TRUE(customers::add_customer(db, "後來的客人", "0900111222"));
    const auto count = [&] {
        return read_int(db, "SELECT COUNT(*) FROM customers WHERE name = '後來的客人'");
    };
    ASSERT_EQ(count(), 1);
    make_card();

    // Another shop's code passes the checksum and fails at decryption.
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url_entry, nullptr);
    query(w, cb::key_to_rescue_code(std::string(32, 'x')));
    ASSERT_TRUE(settled(w, "連線查詢中"));
    DialogScript::push_button(QMessageBox::Yes);
    w->restore();
    ASSERT_TRUE(settled(w, "下載並解密中"));
    EXPECT_TRUE(w->status->text().startsWith(q("還原失敗:"))) << w->status->text().toStdString();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(*cb::get_key(), key);

    cb::store_key(std::string(32, 'y'));  // this computer's key is replaced by the restored shop's
    query(w, cb::key_to_rescue_code(key));
    ASSERT_TRUE(settled(w, "連線查詢中"));
    DialogScript::push_button(QMessageBox::Yes);
    w->restore();
    ASSERT_TRUE(eventually([&] { return card->wizard == nullptr; }, std::chrono::seconds(30)));
    ASSERT_TRUE(eventually([] { return last_box() && last_box()->title == q("還原完成"); }));
    EXPECT_TRUE(last_box()->text.contains(q("以免向已付款的顧客重複收款")));
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(*cb::get_key(), key);
    EXPECT_EQ(read_file(photo), "jpeg");
    for (const auto& e : fs::directory_iterator(config::BACKUP_DIR())) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with("cloud_")) << name;  // the store's safety copy may stay
    }
}

TEST_F(CloudCardTest, ClosingUploadsOnceWhenDueAndNothingOtherwise) {
    with_relay();
    cb::ensure_key();
    cb::save_settings(Json{{"enabled", true}, {"last_upload_date", "2000-01-01"}});
    const struct {
        const char* name;
        bool exit_upload;
        size_t uploads;
    } cases[] = {
        {"off", false, 0}, {"due", true, 1}, {"uploaded today", true, 0},  // the run above recorded today
    };
    for (const auto& c : cases) {
        cb::save_settings(Json{{"exit_upload", c.exit_upload}});
        relay->clear_received();
        app.reset();
        start();
        app->db->backup_on_exit = false;
        app->db->auto_backup_enabled = false;
        std::vector<int> exits;
        app->exit_process = [&](int code) { exits.push_back(code); };
        app->hard_exit = [&](int code) { exits.push_back(code); };
        app->on_closing();
        ASSERT_TRUE(eventually([&] { return !exits.empty(); }, std::chrono::seconds(30))) << c.name;
        EXPECT_EQ(relay->received("POST", "/backup/shop1").size(), c.uploads) << c.name;
        if (c.uploads) {
            EXPECT_EQ(cb::get_settings().last_upload_date, today_text());
        }
    }
}

}  // namespace
}  // namespace tw::test
