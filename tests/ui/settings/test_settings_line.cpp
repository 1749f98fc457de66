// The LINE binding tab (relay connection, sending key, the two ways of
// collecting LINE ids, the registration QR) and the progress-page tab,
// against the fake relay over real HTTPS.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <functional>
#include <set>

#include "net/https_client.h"
#include "net/relay_client.h"
#include "store/security.h"
#include "support/fake_relay.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/read_codes.h"
#include "ui/settings/line_uid_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;
using J = nlohmann::ordered_json;

// Runs the program against a relay of its own for each test. A test fills fields by object name,
// clicks a save, waits for the worker's answer in a status label, then compares three things: the
// requests the relay recorded, the settings file on disk and what the tab shows. The relay keeps
// its requests until they are cleared, so the expected counts grow through a test.
class LineTabsTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
    }
    void TearDown() override {
        // The program goes before the relay it talks to, and the base fixture is torn down last.
        app.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        SettingsPageTest::TearDown();
    }
    QLineEdit* entry(const char* name) { return find<QLineEdit>(QString::fromLatin1(name)); }
    QLabel* label(const char* name) { return find<QLabel>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return find<QPushButton>(QString::fromLatin1(name)); }
    // The label once its worker has answered.
    QString settled(const char* name) {
        // A worker's final text starts with one of these three marks. A marked text still standing
        // from an earlier action satisfies the wait as well, so a test that repeats an action has
        // to clear the label or wait for the request first. On a timeout the current text is
        // returned all the same, and the caller's comparison then shows it.
        EXPECT_TRUE(eventually([&] {
            const QString t = label(name)->text();
            return t.startsWith(q("✅")) || t.startsWith(q("❌")) || t.startsWith(q("⚠️"));
        })) << name;
        return label(name)->text();
    }
    std::string block_text() { return settings_json().value("line_relay", Json::object()).dump(); }
    // Asks whether the widget would be visible if the page were, so it works with no window on
    // screen. A widget that was not found counts as not shown, which means that a negative check
    // alone does not prove the widget exists.
    bool shown(QWidget* w) { return w && w->isVisibleTo(page()); }

    std::unique_ptr<FakeRelay> relay;
};

TEST_F(LineTabsTest, SavesStoreWrappedKeysFirstAndThenRegisterWithTheRelay) {
    relay->configure("shop1", "pk-secret");
    start();
    open_tab("line_uid");
    // The blanks around the token are deliberate: the relay must receive it trimmed, as
    // "tok-typed-1".
    entry("line_token")->setText(q(" tok-typed-1 "));
    button("line_sel_friend")->click();
    entry("line_secret")->setText(q("sec-typed-1"));
    click(button("line_friend_save"));
    EXPECT_EQ(settled("line_friend_status"),
              q("✅ 已連線,把上方 Webhook 網址貼到 LINE 後台並開啟「使用 Webhook」。"));
    auto setups = relay->received("POST", "/setup/shop1");
    ASSERT_EQ(setups.size(), 1u);
    // The pull key travels twice, in this header and again in the body.
    EXPECT_EQ(setups[0].header("x-pull-key"), "pk-secret");
    EXPECT_EQ(setups[0].json(),
              J({{"secret", "sec-typed-1"}, {"token", "tok-typed-1"}, {"pullKey", "pk-secret"}}));
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->kind, q("dialog:info"));
    EXPECT_EQ(last_dialog()->title, q("LINE 設定"));
    ASSERT_TRUE(close_dialogs());

    // Store registration: the relay refuses, the keys stay stored.
    button("line_sel_reg")->click();
    EXPECT_EQ(label("line_reg_status")->text(), q("填完兩格務必按這顆才會生效"));
    entry("line_login_id")->setText(q("1650001"));
    entry("line_login_secret")->setText(q("lsec-typed-1"));
    // The refusal is in the body, with "ok" false. Its error text "X" has to reach both the status
    // label and the error dialog.
    relay->script("POST", "/setup/shop1", FakeReply::json({{"ok", false}, {"error", "X"}}));
    click(button("line_reg_save"));
    EXPECT_EQ(settled("line_reg_status"), q("❌ 中繼站拒絕設定:X"));
    EXPECT_EQ(last_dialog()->kind, q("dialog:error"));
    EXPECT_EQ(last_dialog()->text, q("中繼站拒絕設定:X"));
    setups = relay->received("POST", "/setup/shop1");
    ASSERT_EQ(setups.size(), 2u);
    // This save sends the pull key and the two login values only, although the messaging token and
    // secret are already stored by now.
    EXPECT_EQ(
        setups[1].json(),
        J({{"pullKey", "pk-secret"}, {"loginChannelId", "1650001"}, {"loginChannelSecret", "lsec-typed-1"}}));

    // A second add-friend save now carries the stored login keys too.
    ASSERT_TRUE(close_dialogs());
    // The token and secret fields still hold what was typed for the first save, so they need not
    // be filled again.
    button("line_sel_friend")->click();
    click(button("line_friend_save"));
    settled("line_friend_status");
    setups = relay->received("POST", "/setup/shop1");
    ASSERT_EQ(setups.size(), 3u);
    EXPECT_EQ(setups[2].json()["loginChannelId"], "1650001");
    EXPECT_EQ(setups[2].json()["loginChannelSecret"], "lsec-typed-1");

    const Json b = settings_json()["line_relay"];
    // The three secret values are stored with the wrapping prefix, while the login channel id
    // stays readable. get_config() hands the secrets back unwrapped.
    for (const char* k : {"channel_token", "channel_secret", "login_channel_secret"})
        EXPECT_EQ(b[k].get<std::string>().rfind("dpapi:", 0), 0u) << k;
    EXPECT_EQ(b["login_channel_id"], "1650001");
    EXPECT_EQ(b["enabled"], true);
    EXPECT_EQ(net::get_config()["login_channel_secret"], "lsec-typed-1");
    // Read after all three relay saves, the refused one included, so neither a success nor a
    // failure may have left a typed secret in the settings file or the error log.
    const std::string file = settings_file(), log = error_log();
    for (const char* typed : {"tok-typed-1", "sec-typed-1", "lsec-typed-1", "pk-secret"}) {
        EXPECT_EQ(file.find(typed), std::string::npos) << typed;
        EXPECT_EQ(log.find(typed), std::string::npos) << typed;
    }

    // The send save stores the token only and calls nobody.
    relay->clear_received();
    entry("line_token")->setText(q("tok-typed-2"));
    click(button("line_send_save"));
    // This "✓" is not one of the marks settled() waits for, so the label is read directly.
    EXPECT_EQ(label("line_send_status")->text(), q("✓ 已儲存,現在可發送 LINE 通知了"));
    EXPECT_TRUE(toast_shown("發送金鑰已儲存"));
    EXPECT_EQ(net::get_config()["channel_token"], "tok-typed-2");
    EXPECT_TRUE(relay->received().empty());
}

TEST_F(LineTabsTest, EmptyFieldsStopEachSaveBeforeAnythingIsStoredOrSent) {
    relay->configure("shop1", "pk-secret");
    start();
    open_tab("line_uid");
    struct Case {
        const char* save;
        std::vector<std::pair<const char*, const char*>> fields;
        const char* toast;
    };
    // Each row names the fields it sets and leaves one required field empty or blank; the others
    // keep what earlier rows put there. The third row, for instance, has the token "tok" but a
    // secret of one space, and that counts as empty.
    const std::vector<Case> cases = {
        {"line_send_save", {{"line_token", "   "}}, "請填入 Channel access token(門市 Messaging API)"},
        {"line_friend_save",
         {{"line_token", ""}, {"line_secret", "sec"}},
         "加好友收集需要「① 發送」的 access token 與此處的 Channel secret 都填"},
        {"line_friend_save",
         {{"line_token", "tok"}, {"line_secret", " "}},
         "加好友收集需要「① 發送」的 access token 與此處的 Channel secret 都填"},
        {"line_reg_save",
         {{"line_login_id", ""}, {"line_login_secret", "s"}},
         "請填入 LINE Login Channel ID 與 secret"},
        {"line_reg_save",
         {{"line_login_id", "1"}, {"line_login_secret", ""}},
         "請填入 LINE Login Channel ID 與 secret"},
    };
    // Taken after the tab is open, so that anything written while starting up is not mistaken for
    // the work of a save.
    const std::string before = settings_file();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.save) + " " + c.toast);
        // Cleared for each case, so that the comparison below demands exactly one toast, the one
        // from this click.
        DialogScript::shown().clear();
        for (const auto& [name, value] : c.fields) entry(name)->setText(q(value));
        click(button(c.save));
        EXPECT_EQ(toasts(), std::vector<QString>{q(c.toast)});
        EXPECT_EQ(settings_file(), before);
    }
    // A file that cannot be written: the failure toast, and no relay call.
    const std::string broken = "{\"line_relay\": ";
    // JSON cut off in the middle cannot be read, so there is nothing to merge a save into. The
    // save has to fail and leave these bytes as they are.
    write_file(config::UI_CONFIG_FILE(), broken);
    // All four fields are filled so that the saves get past the check for empty fields and reach
    // the writing step.
    entry("line_token")->setText(q("tok"));
    entry("line_secret")->setText(q("sec"));
    entry("line_login_id")->setText(q("16"));
    entry("line_login_secret")->setText(q("ls"));
    for (const char* save : {"line_send_save", "line_friend_save", "line_reg_save"}) {
        DialogScript::shown().clear();
        click(button(save));
        EXPECT_EQ(toasts(), std::vector<QString>{q("設定存檔失敗(設定沒有被儲存)")}) << save;
    }
    EXPECT_EQ(settings_file(), broken);
    // Covers both halves of the test. The relay is configured here, so a save that went on after
    // its failure would have somewhere to send its request.
    EXPECT_TRUE(relay->received().empty());
}

TEST_F(LineTabsTest, ConnectionIsStoredOnlyOnceTheRelayAcceptsIt) {
    start();
    open_tab("line_uid");
    // The relay is not configured in this test, so the tab starts with the connection fields only
    // and keeps the sections that depend on them hidden.
    EXPECT_FALSE(shown(find(QStringLiteral("line_sections"))));
    EXPECT_TRUE(shown(entry("line_relay_url")));
    const std::string before = settings_file();

    entry("line_relay_url")->setText(q("http://127.0.0.1:1"));
    entry("line_shop_id")->setText(q("shop7"));
    entry("line_pull_key")->setText(q("pk-typed"));
    click(button("line_conn_save"));
    EXPECT_TRUE(toast_shown("中繼站網址必須是 https:// 開頭的完整網址"));
    // The address is still the refused http one, yet the toast is now about the missing field: the
    // check for empty fields comes before the check of the address.
    entry("line_pull_key")->clear();
    click(button("line_conn_save"));
    EXPECT_TRUE(toast_shown("請填入中繼站網址、店家代碼與連線密鑰"));

    entry("line_relay_url")->setText(QString::fromStdString(relay->base_url()));
    entry("line_pull_key")->setText(q("pk-typed"));
    // The scripted 401 answers one request only. The next save gets the relay's ordinary reply.
    relay->script("POST", "/setup/shop7", FakeReply::json({{"error", "bad_key"}}, 401));
    click(button("line_conn_save"));
    EXPECT_EQ(settled("line_conn_status"), q("❌ 授權失敗:金鑰不正確(請確認設定)"));
    EXPECT_EQ(settings_file(), before);
    EXPECT_FALSE(net::is_configured());
    EXPECT_FALSE(shown(find(QStringLiteral("line_sections"))));
    ASSERT_TRUE(close_dialogs());

    // The same three values are sent again without retyping, since the refusal left the fields as
    // they were.
    click(button("line_conn_save"));
    EXPECT_EQ(settled("line_conn_status"), q("✅ 已連線中繼站"));
    auto sent = relay->received("POST", "/setup/shop7");
    // The refused request and this one. The two saves stopped by the checks before them sent
    // nothing to the relay.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("x-pull-key"), "pk-typed");
    // Setting up the connection sends the pull key alone, with no channel values.
    EXPECT_EQ(sent[1].json(), J({{"pullKey", "pk-typed"}}));
    EXPECT_TRUE(net::is_configured());
    const Json b = settings_json()["line_relay"];
    EXPECT_EQ(b["relay_url"], relay->base_url());
    EXPECT_EQ(b["shop_id"], "shop7");
    EXPECT_EQ(b["enabled"], true);
    EXPECT_EQ(b["pull_key"].get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(settings_file().find("pk-typed"), std::string::npos);
    EXPECT_TRUE(shown(find(QStringLiteral("line_sections"))));
    EXPECT_FALSE(shown(entry("line_relay_url")));
    EXPECT_TRUE(label("line_conn_line")->text().contains(q("shop7")));
    // Both addresses are built from the stored relay address and shop id: "/reg/" for customers to
    // register, "/hook/" for the webhook.
    EXPECT_EQ(entry("line_reg_url")->text(), QString::fromStdString(relay->base_url() + "/reg/shop7"));
    EXPECT_EQ(entry("line_webhook")->text(), QString::fromStdString(relay->base_url() + "/hook/shop7"));
    ASSERT_TRUE(close_dialogs());

    // Mending: an empty key field keeps the stored key.
    click(button("line_conn_edit"));
    ASSERT_TRUE(shown(entry("line_relay_url")));
    EXPECT_TRUE(entry("line_pull_key")->text().isEmpty());
    click(button("line_conn_save"));
    // Waits for the third request itself, because the label may still show the "✅" of the save
    // before, which settled() would accept at once.
    EXPECT_TRUE(eventually([&] { return relay->received("POST", "/setup/shop7").size() == 3u; }));
    EXPECT_EQ(settled("line_conn_status"), q("✅ 已連線中繼站"));
    // The key field was empty, so the key in this header can only have come from the settings.
    EXPECT_EQ(relay->received("POST", "/setup/shop7")[2].header("x-pull-key"), "pk-typed");
    EXPECT_EQ(net::get_config()["pull_key"], "pk-typed");
}

TEST_F(LineTabsTest, InitialPanelFollowsWhatIsStoredAndAKeyThatCannotBeUnwrappedShowsEmpty) {
    relay->configure();
    // With both an add-friend secret and a login channel id stored, the registration panel is the
    // one that opens.
    ASSERT_TRUE(net::save_config({{"channel_secret", "cs"}, {"login_channel_id", "16"}}));
    // Written straight into the settings, not through save_config(), to get a value that has the
    // wrapping prefix but cannot be unwrapped. The field must then stay empty and not show the
    // wrapped text.
    ASSERT_TRUE(update_ui_settings([](Json& all) { all["line_relay"]["channel_token"] = "dpapi:AAAA"; }));
    start();
    open_tab("line_uid");
    auto* tab = page()->findChild<ui::LineUidTab*>();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->chosen_panel(), q("reg"));
    EXPECT_TRUE(shown(find(QStringLiteral("line_reg_panel"))));
    EXPECT_FALSE(shown(find(QStringLiteral("line_friend_panel"))));
    EXPECT_EQ(entry("line_secret")->text(), q("cs"));
    EXPECT_TRUE(entry("line_token")->text().isEmpty());
    EXPECT_EQ(entry("line_token")->echoMode(), QLineEdit::Password);
    click(button("line_token_show"));
    EXPECT_EQ(entry("line_token")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(button("line_token_show")->text(), q("隱藏"));
}

TEST_F(LineTabsTest, ProgressTabFollowsTheRelaySettingsEachTimeItIsShown) {
    start();
    app->show();  // the tab decides its boxes when it is shown, as on the counter
    auto* p = open_tab("line_booking");
    EXPECT_TRUE(shown(find(QStringLiteral("booking_not_configured"))));
    EXPECT_FALSE(shown(find(QStringLiteral("booking_login_warning"))));
    // Without a relay the tab offers only the way to the UID tab. The login warning and the sync
    // button wait until a connection exists.
    EXPECT_FALSE(shown(button("booking_sync")));
    click(button("booking_goto_uid"));
    EXPECT_EQ(p->current_view(), "line_uid");

    // Set up on the UID tab, then back.
    entry("line_relay_url")->setText(QString::fromStdString(relay->base_url()));
    entry("line_shop_id")->setText(q("shop1"));
    entry("line_pull_key")->setText(q("pk-secret"));
    // Only the connection is set up here, with no login channel, which is why the login warning
    // appears when the test comes back to the progress tab.
    click(button("line_conn_save"));
    settled("line_conn_status");
    ASSERT_TRUE(close_dialogs());
    p->switch_tab("line_booking");
    EXPECT_FALSE(shown(find(QStringLiteral("booking_not_configured"))));
    EXPECT_TRUE(shown(find(QStringLiteral("booking_login_warning"))));
    EXPECT_TRUE(shown(button("booking_sync")));
    const QString track = QString::fromStdString(relay->base_url() + "/track/shop1");
    EXPECT_EQ(entry("booking_track_url")->text(), track);
    EXPECT_EQ(entry("booking_callback_url")->text(),
              QString::fromStdString(relay->base_url() + "/book/shop1/callback"));

    // Copy puts the built address on the clipboard and undoes an edit.
    entry("booking_track_url")->setText(q("typed over"));
    click(button("booking_track_url_copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), track);
    EXPECT_EQ(entry("booking_track_url")->text(), track);
    EXPECT_TRUE(toast_shown("已複製"));

    // Saved past the open page, so the tab has no way to notice at once. Leaving it and coming
    // back makes it read the settings again.
    ASSERT_TRUE(net::save_config({{"login_channel_id", "16"}}));
    p->switch_tab("line_uid");
    p->switch_tab("line_booking");
    EXPECT_FALSE(shown(find(QStringLiteral("booking_login_warning"))));
    EXPECT_TRUE(shown(button("booking_sync")));
}

TEST_F(LineTabsTest, ManualPushCountsOnlyCustomersTheRelayAccepted) {
    relay->configure("shop1", "pk-secret");
    start();
    auto& db = *app->db;
    // Four customers with one waiting order each, so the LINE id alone decides who is sent. The
    // fourth has only blanks for an id and is passed over.
    const std::vector<std::pair<std::string, std::string>> customers = {
        {"00001", "UA"}, {"00002", "UB"}, {"00003", "UC"}, {"00004", "   "}};
    for (const auto& [id, uid] : customers) {
        ASSERT_TRUE(db.execute_sql("INSERT INTO customers (id, name, phone, line_uid) VALUES (?, ?, '09', ?)",
                                   {id, "客" + id, uid}));
        ASSERT_TRUE(db.execute_sql(
            "INSERT INTO orders (oid, date, cust_id, status) VALUES (?, '2026-03-10', ?, '待出')",
            {"O" + id, id}));
    }
    open_tab("line_booking");
    // One reply for each of the three requests: accepted, a server error, and a normal reply with
    // "ok" false. Only the first counts as synced, which gives 1 done and 2 failed.
    relay->script("POST", "/book/shop1/sync", FakeReply::json({{"ok", true}}));
    relay->script("POST", "/book/shop1/sync", FakeReply::raw("boom", 500));
    relay->script("POST", "/book/shop1/sync", FakeReply::json({{"ok", false}}));
    click(button("booking_sync"));
    EXPECT_EQ(settled("booking_sync_status"),
              q("⚠️ 已同步 1 位顧客的待取清單,2 位失敗(詳見錯誤紀錄)"));
    const auto syncs = relay->received("POST", "/book/shop1/sync");
    ASSERT_EQ(syncs.size(), 3u);
    // Compared as a set, so the test does not depend on the order in which the customers are sent.
    std::set<std::string> uids;
    for (const auto& r : syncs) uids.insert(r.json()["uid"].get<std::string>());
    EXPECT_EQ(uids, (std::set<std::string>{"UA", "UB", "UC"}));
    EXPECT_NE(error_log().find("同步顧客待取清單到雲端失敗"), std::string::npos);

    // Nobody bound: nothing sent, success with 0.
    ASSERT_TRUE(db.execute_sql("UPDATE customers SET line_uid = ''", {}));
    relay->clear_received();
    // The "⚠️" text of the first push would satisfy settled() at once, so it has to go before the
    // second click.
    label("booking_sync_status")->clear();
    click(button("booking_sync"));
    EXPECT_EQ(settled("booking_sync_status"), q("✅ 已同步 0 位顧客的待取清單"));
    EXPECT_TRUE(relay->received().empty());
}

TEST_F(LineTabsTest, RegistrationQrIsTransparentAndReadsBackAsTheAddress) {
    relay->configure("shop1", "pk-secret");
    start();
    open_tab("line_uid");
    const QString address = QString::fromStdString(net::registration_url());
    ASSERT_FALSE(address.isEmpty());

    const auto before = DialogScript::shown().size();
    click(button("line_reg_qr"));                         // no path scripted: cancelled
    EXPECT_EQ(DialogScript::shown().size(), before + 1);  // the file dialog only
    EXPECT_EQ(DialogScript::shown().back().kind, q("file"));
    EXPECT_FALSE(std::filesystem::exists(root() / "out"));

    // The folder is made only now, since the cancelled attempt above checks that it does not
    // exist. The chosen name has no extension, and the save has to add ".png" to it.
    const auto path = root() / "out" / "qr";
    std::filesystem::create_directories(path.parent_path());
    DialogScript::push_file(QString::fromStdString(path.string()));
    click(button("line_reg_qr"));
    const QString written = QString::fromStdString(path.string()) + QStringLiteral(".png");
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("已下載登記 QR"));
    EXPECT_TRUE(last_dialog()->text.contains(written));
    QImage img(written);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(800, 800));
    // The corner lies in the border around the code, where nothing is drawn, so it is fully
    // transparent.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    // Down the diagonal the finder pattern's dark ring comes after the border.
    bool opaque_dark = false;
    for (int x = 0; x < 400 && !opaque_dark; ++x)
        opaque_dark = qAlpha(img.pixel(x, x)) == 255 && qRed(img.pixel(x, x)) < 50;
    EXPECT_TRUE(opaque_dark);
    // The border and light modules are transparent, with no white of their own, so the image is
    // laid on a white ground before it is decoded.
    QImage on_white(img.size(), QImage::Format_RGB32);
    on_white.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&on_white);
        painter.drawImage(0, 0, img);
    }
    EXPECT_EQ(decode_qr(on_white), address.toStdString());
}

}  // namespace
}  // namespace tw::test
