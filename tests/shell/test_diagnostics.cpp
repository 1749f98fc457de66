// The portal light, the database status and the diagnostics panel, with a
// fake portal state and a fixed LAN address.

#include <QLabel>
#include <QPushButton>
#include <thread>

#include "reminder_fixture.h"
#include "shell/nav_bar.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "support/qt/eventually.h"
#include "support/qt/read_codes.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

// Checks the portal light in the navigation bar and the diagnostics panel that a click on it
// opens, with fakes standing in for the portal, host name and certificate. Where a test needs a
// certain state, it sets it before start(), then clicks the status button and reads the panel's
// children by object name. portal_address() is tested on its own, as the rule that turns
// certificate state into an address and a note. Changes that may arrive late are awaited with
// eventually(), while the delayed close runs on the app's own timers.
struct FakeHost : net::neighbours::HostName {
    std::string hostname() override { return host; }
    std::string host;
};
struct FakeCert : net::neighbours::CertKeeper {
    net::neighbours::CertStatus status() override { return st; }
    net::neighbours::CertStatus st;
};

class DiagnosticsTest : public test::ReminderAppTest {
protected:
    // Looked up again on each call, so null means that no panel is there now; the restart test
    // waits for exactly that.
    BasePopup* panel() { return named<BasePopup>("diagnostics_panel"); }
    // Gives an empty string both when no panel is open and when the label is absent, so a missing
    // child fails the comparison instead of crashing the test.
    QString child_text(const char* name) {
        auto* l = panel() ? panel()->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return l ? l->text() : QString();
    }
    QString light() { return app->nav().status_button()->text(); }
};

TEST(PortalAddress, CertificateNotes) {
    // Without a host name the error text "x" leaves no trace: the note stays empty.
    const auto plain = portal_address("https", 5050, "192.168.50.7", "", "self_signed", true, "x");
    EXPECT_EQ(plain.url, "https://192.168.50.7:5050");
    EXPECT_EQ(plain.note, "");
    EXPECT_EQ(plain.backup_url, "");
    // The certificate is there but the portal still runs self-signed, so the address stays on the
    // LAN number and the note asks for a restart.
    const auto got = portal_address("https", 5051, "10.1.1.2", "s.example", "self_signed", true, "");
    EXPECT_EQ(got.url, "https://10.1.1.2:5051");
    EXPECT_EQ(got.note, "🔒 已取得正式憑證，重新開啟本程式後就會生效。");
    // Fifty characters go in and forty come out, which fixes where a long error is cut; an empty
    // error selects the other wording.
    const std::string err(50, 'e');
    EXPECT_EQ(portal_address("https", 5050, "ip", "h", "self_signed", false, err).note,
              "⏳ 正式憑證尚未取得（" + std::string(40, 'e') + "），暫時仍會跳安全警告。");
    EXPECT_EQ(portal_address("https", 5050, "ip", "h", "self_signed", false, "").note,
              "⏳ 正在申請正式憑證，取得後手機就不會再跳安全警告。");
}

TEST_F(DiagnosticsTest, SelfSignedWithoutHostNameShowsTheLanAddress) {
    set_settings({{"mobile_access_enabled", true}});
    auto& a = start();
    a.hooks().portal_status_light(a);
    EXPECT_EQ(light(), to_q("● PWA 運行中"));
    a.nav().status_button()->click();
    ASSERT_NE(panel(), nullptr);
    // Labels show their colour emoji as an image beside the text.
    EXPECT_TRUE(child_text("portal_status").contains(to_q("運行中 (Port: 5050)")));
    EXPECT_EQ(child_text("portal_url"), to_q("https://192.168.50.7:5050"));
    // Decodes the picture itself, so a wrong QR code is caught even when the address printed
    // beside it is right.
    EXPECT_EQ(test::decode_qr(panel()->findChild<QLabel*>(QStringLiteral("portal_qr"))->pixmap().toImage(),
                              "<unreadable>"),
              "https://192.168.50.7:5050");
    EXPECT_EQ(panel()->findChild<QLabel*>(QStringLiteral("cert_note")), nullptr);
    EXPECT_EQ(panel()->findChild<QLabel*>(QStringLiteral("backup_url")), nullptr);

    // A second click raises the open panel.
    BasePopup* first = panel();
    a.nav().status_button()->click();
    EXPECT_EQ(open_windows<BasePopup>().size(), 1u);
    EXPECT_EQ(panel(), first);
}

TEST_F(DiagnosticsTest, TrustedWithHostNameShowsItWithTheBackupAddress) {
    set_settings({{"mobile_access_enabled", true}});
    // A trusted portal, a held certificate and a host name together move the host name into the QR
    // code; the LAN address then becomes the backup line.
    portal->kind = "trusted";
    auto host = std::make_shared<FakeHost>();
    host->host = "shop42.example.net";
    net::neighbours::set_host_name(host);
    auto cert = std::make_shared<FakeCert>();
    cert->st.has_cert = true;
    net::neighbours::set_cert_keeper(cert);
    auto& a = start();
    a.nav().status_button()->click();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(test::decode_qr(panel()->findChild<QLabel*>(QStringLiteral("portal_qr"))->pixmap().toImage(),
                              "<unreadable>"),
              "https://shop42.example.net:5050");
    auto* note = panel()->findChild<QLabel*>(QStringLiteral("cert_note"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(to_q("已啟用正式憑證：手機不會再跳安全警告")));
    EXPECT_NE(note->styleSheet().indexOf(QStringLiteral("#2E7D32")), -1);
    EXPECT_TRUE(
        child_text("backup_url").endsWith(to_q("店裡網路中斷時的備用網址：https://192.168.50.7:5050")));
}

TEST_F(DiagnosticsTest, AccessOffExplainsInsteadOfStarting) {
    portal->is_running = false;
    auto& a = start();
    a.hooks().portal_status_light(a);
    EXPECT_EQ(light(), to_q("● 手機連線未啟用"));
    a.nav().status_button()->click();
    ASSERT_NE(panel(), nullptr);
    // The light tells access switched off from a fault, while the panel uses one phrase that
    // covers both.
    EXPECT_EQ(child_text("portal_status"), to_q("當前狀態: ● 異常 / 未啟動"));
    panel()->findChild<QPushButton*>(QStringLiteral("restart_portal"))->click();
    auto dialogs = open_windows<UnifiedDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->windowTitle(), to_q("尚未啟用手機連線"));
    EXPECT_EQ(portal->starts, 0);
}

TEST_F(DiagnosticsTest, RestartStartsThePortalAndClosesThePanel) {
    set_settings({{"mobile_access_enabled", true}});
    portal->is_running = false;
    auto& a = start();
    a.hooks().portal_status_light(a);
    EXPECT_EQ(light(), to_q("● PWA 異常"));
    a.nav().status_button()->click();
    panel()->findChild<QPushButton*>(QStringLiteral("restart_portal"))->click();
    EXPECT_EQ(portal->starts, 1);
    // The panel must stay for 2000 ms after the click: it is still there at 1999 and goes with the
    // next millisecond. Its removal may finish after advance() returns, hence the wait.
    a.timers().advance(1999ms);
    EXPECT_NE(panel(), nullptr);
    a.timers().advance(1ms);
    ASSERT_TRUE(test::eventually([&] { return panel() == nullptr; }));

    // Without a portal part the button says so.
    net::neighbours::set_portal(nullptr);
    // With no portal registered the light reads the same as with a stopped one, so only the toast
    // after the click tells the two cases apart.
    a.hooks().portal_status_light(a);
    EXPECT_EQ(light(), to_q("● PWA 異常"));
    a.nav().status_button()->click();
    panel()->findChild<QPushButton*>(QStringLiteral("restart_portal"))->click();
    EXPECT_TRUE(test::eventually([&] {
        for (const auto& s : seam::DialogScript::shown())
            if (s.kind == u"toast" && s.text.contains(to_q("此功能尚未開放"))) return true;
        return false;
    }));
}

TEST_F(DiagnosticsTest, BackupStatusFromAnotherThreadShowsAmber) {
    auto& a = start();
    // join() ensures the status was reported before the check starts; the wait then covers its way
    // to the text read on this thread.
    std::thread([&] { a.db->update_ui_status("syncing"); }).join();
    ASSERT_TRUE(test::eventually([&] { return Diagnostics::of(a).db_status_text() == to_q("● DB 備份中"); }));
    a.nav().status_button()->click();
    auto* st = panel()->findChild<QLabel*>(QStringLiteral("db_status"));
    EXPECT_EQ(st->text(), to_q("當前狀態: ● DB 備份中"));
    EXPECT_NE(st->styleSheet().indexOf(QStringLiteral("#FFC107")), -1);
    // Closed before the next change, so the return to normal is also taken in with no panel open.
    panel()->close();
    std::thread([&] { a.db->update_ui_status("online"); }).join();
    ASSERT_TRUE(test::eventually([&] { return Diagnostics::of(a).db_status_text() == to_q("● DB 正常"); }));
}

}  // namespace
