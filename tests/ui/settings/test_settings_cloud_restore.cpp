// The cloud restore wizard against the fake relay's vault: the connection
// asked for when this computer has none, the rescue code checked before any
// request, the list, and the restore of the chosen backup.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <filesystem>

#include "net/cloud_backup.h"
#include "net/https_client.h"
#include "net/relay_client.h"
#include "support/fake_relay.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/cloud_restore_wizard.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
namespace cb = net::cloud_backup;
using shell::seam::DialogScript;

// A key whose rescue code holds the letter O (typed as the digit 0 below).
std::string key_with_o() {
    // The search is deterministic, so repeated calls answer the same key; the tests rely on that
    // when they compare cb::get_key() with key_with_o().
    for (int b = 1; b < 256; ++b) {
        const std::string key(32, static_cast<char>(b));
        if (cb::key_to_rescue_code(key).find('O') != std::string::npos) return key;
    }
    return std::string(32, 'x');
}

// Each test calls start(), then relay->configure(), then upload_one(), and only then opens the
// wizard. The last test erases the connection again after the upload, since the upload itself goes
// through the relay.
class CloudRestoreTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        relay->enable_vault();
    }
    void TearDown() override {
        // The app is destroyed while the relay still exists, so nothing it owns is left talking to
        // a server already gone. The CA variable and the base tear-down follow both.
        app.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        SettingsPageTest::TearDown();
    }
    // Finds the window by its object name after the click; callers assert that the answer is not
    // null before they use it.
    ui::CloudRestoreWizard* open_wizard() {
        open_tab("backup_db");
        click(find<QPushButton>(QStringLiteral("cloud_restore")));
        return window_named<ui::CloudRestoreWizard>("cloud_restore_wizard");
    }
    // One backup of this shop in the vault; answers its rescue code.
    std::string upload_one() {
        // The key goes in before the backup is made, so the code answered at the end belongs to
        // the key that was in place for it. That key stays on this computer afterwards.
        cb::store_key(key_with_o());
        cb::save_settings({{"enabled", true}});
        const auto [ok, msg] = cb::perform_cloud_backup(*app->db);
        // EXPECT, because the ASSERT macros can't be used in a function that returns a value.
        // After a failure the code is still answered and the test runs on.
        EXPECT_TRUE(ok) << msg;
        return cb::key_to_rescue_code(*cb::get_key());
    }
    static void query(ui::CloudRestoreWizard* w, const std::string& code) {
        w->code_box->setPlainText(to_q(code));
        w->query();
    }
    // Polls, since the status arrives after query() or restore() has returned. Only the start is
    // compared, so a reason may follow a text such as "還原失敗:".
    static bool status_is(ui::CloudRestoreWizard* w, const char* start) {
        return eventually([&] { return w->status->text().startsWith(q(start)); });
    }
    std::string relay_block() { return settings_json().value("line_relay", Json::object()).dump(); }
    size_t customers() { return app->db->fetch_or_empty("SELECT id FROM customers").size(); }
    std::unique_ptr<FakeRelay> relay;
};

TEST_F(CloudRestoreTest, CodesAreReadLenientlyAndWrongOnesStopBeforeAnyRequest) {
    start();
    relay->configure();
    const std::string code = upload_one();
    std::string lower = code, blanks = code, zero = code;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : blanks)
        if (c == '-') c = ' ';
    // Needs a code with an O in it, which is what key_with_o() looks for; without one, find()
    // gives npos and the index is out of range.
    zero[zero.find('O')] = '0';
    std::string mismatch = code;
    // The replacement always differs from the original: a leading A becomes C, anything else
    // becomes A. The length stays right, so this case differs from the one that is a character
    // short.
    mismatch[0] = mismatch[0] == 'A' ? 'C' : 'A';
    const struct {
        const char* name;
        std::string typed;
        bool accepted;
    } cases[] = {
        {"as printed", code, true},
        {"lower case", lower, true},
        {"blanks for dashes", blanks, true},
        {"digit 0 for O", zero, true},
        {"one character short", code.substr(0, code.size() - 1), false},
        {"checksum mismatch", mismatch, false},
    };
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->step0_shown());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each case, so the dialog and the requests checked below
        // belong to this code alone.
        relay->clear_received();
        DialogScript::shown().clear();
        query(w, c.typed);
        if (c.accepted) {
            EXPECT_TRUE(status_is(w, "找到 1 份備份"));
        } else {
            // No waiting here: a bad code is refused inside query() itself, and the relay must
            // then have received nothing.
            ASSERT_TRUE(last_dialog());
            EXPECT_EQ(last_dialog()->title, q("救援碼有誤"));
            ASSERT_TRUE(close_dialogs());
            EXPECT_TRUE(relay->received().empty());
        }
    }
}

TEST_F(CloudRestoreTest, RestoreBringsBackTheNewestAndKeepsTheRestoredShopsKey) {
    start();
    relay->configure();
    const std::string code = upload_one();
    // Added after the upload, so the backup lacks this customer; the count of 0 at the end shows
    // that the database was really replaced.
    ASSERT_TRUE(
        app->db->execute_sql("INSERT INTO customers (id, name, phone, note, created_at) VALUES ('C9', "
                             "'新客', '', '', '2026-03-15')"));
    // Also written after the upload: the restore must leave photos already on this computer in
    // place.
    write_file(config::PHOTO_DIR() / "A1" / "front.jpg", "jpg");
    // This computer got another key meanwhile; the restore brings the shop's back.
    cb::store_key(std::string(32, 'z'));
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    query(w, code);
    ASSERT_TRUE(status_is(w, "找到 1 份備份"));
    EXPECT_TRUE(w->choice->isEnabled());
    // A scripted answer has to be queued before the call that raises the dialog.
    DialogScript::push_button(QMessageBox::Ok);
    w->restore();
    ASSERT_TRUE(eventually([] { return last_dialog() && last_dialog()->title == q("還原完成"); }));
    EXPECT_TRUE(last_dialog()->text.contains(q("以免向已付款的顧客重複收款。")));
    EXPECT_EQ(customers(), 0u);
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "A1" / "front.jpg"));
    EXPECT_EQ(cb::get_key(), key_with_o());
    for (const auto& e : fs::directory_iterator(config::BACKUP_DIR())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.starts_with("laundry_")) << name;  // only the backup made before the restore
        // The prefix check alone would let through an encrypted leftover with a name like
        // laundry_x.enc.
        EXPECT_FALSE(name.ends_with(".enc")) << name;
    }
}

TEST_F(CloudRestoreTest, AnotherShopsCodeFailsAtDecryptionAndChangesNothing) {
    start();
    relay->configure();
    upload_one();
    ASSERT_TRUE(
        app->db->execute_sql("INSERT INTO customers (id, name, phone, note, created_at) VALUES ('C9', "
                             "'新客', '', '', '2026-03-15')"));
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    // A well-formed code of a different key. It passes the code check and the backup is still
    // listed, so the mismatch shows only when the restore tries to decrypt.
    query(w, cb::key_to_rescue_code(std::string(32, 'q')));
    ASSERT_TRUE(status_is(w, "找到 1 份備份"));
    DialogScript::push_button(QMessageBox::Ok);
    w->restore();
    ASSERT_TRUE(status_is(w, "還原失敗:"));
    // Exactly one occurrence: the reason after the prefix must not bring the same prefix again.
    EXPECT_EQ(w->status->text().count(q("還原失敗")), 1) << w->status->text().toStdString();
    EXPECT_EQ(window_named<ui::CloudRestoreWizard>("cloud_restore_wizard"), w);
    EXPECT_EQ(customers(), 1u);
    // The key of the typed code must not replace the stored one when the restore fails.
    EXPECT_EQ(cb::get_key(), key_with_o());
    for (const auto& e : fs::directory_iterator(config::BACKUP_DIR()))
        EXPECT_FALSE(e.path().filename().string().starts_with("cloud_restore_")) << e.path();
}

TEST_F(CloudRestoreTest, StepZeroStoresTheConnectionOnlyOnceTheRelayAnswers) {
    start();
    relay->configure();
    const std::string code = upload_one();
    // A new computer: no relay connection yet.
    update_ui_settings([](Json& s) { s.erase("line_relay"); });
    // Taken after the erase, so it is "{}"; the same text after the refused key proves that
    // nothing was stored.
    const std::string before = relay_block();
    auto* w = open_wizard();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->step0_shown());
    const QString url = to_q(relay->base_url() + "/");
    // Drops the upload's own requests, or the check for an empty list after the http address would
    // fail.
    relay->clear_received();

    // QString::replace changes the string in place, so it works on a copy; url is typed unchanged
    // in the later tries.
    w->url_entry->setText(QString(url).replace(QStringLiteral("https://"), QStringLiteral("http://")));
    w->shop_entry->setText(q("shop1"));
    w->key_entry->setText(q("pk-secret"));
    query(w, code);
    EXPECT_TRUE(toast_shown("中繼站網址必須是 https:// 開頭的完整網址"));
    EXPECT_TRUE(relay->received().empty());

    w->url_entry->setText(url);
    w->key_entry->setText(q("wrong-key"));
    query(w, code);
    ASSERT_TRUE(status_is(w, "查詢失敗:"));
    EXPECT_EQ(relay_block(), before);
    EXPECT_FALSE(net::is_configured());

    w->key_entry->setText(q("pk-secret"));
    query(w, code);
    ASSERT_TRUE(status_is(w, "找到 1 份備份"));
    EXPECT_TRUE(net::is_configured());
    const Json block = settings_json()["line_relay"];
    EXPECT_EQ(block["relay_url"], from_q(url));
    EXPECT_EQ(block["shop_id"], "shop1");
    // The prefix shows that the pull key is not written to the file as it was typed.
    EXPECT_TRUE(block["pull_key"].get<std::string>().starts_with("dpapi:"));
    EXPECT_EQ(w->choice->count(), 1);
}

}  // namespace
}  // namespace tw::test
