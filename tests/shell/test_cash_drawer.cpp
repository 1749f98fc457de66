// The cash drawer: the pulse on a serial trigger (a pseudo-terminal), the
// channel chosen by the settings, the switched-off refusal, the completion
// and the audit row of every logged opening.
#include "pty_pair.h"
#include "shell/cash_drawer.h"
#include "shell/facilities.h"
#include "shell_store_fixture.h"
#include "support/qt/eventually.h"
#include "support/scoped_env.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

const std::string PULSE("\x1B\x70\x00\x19\xFA\x1B\x70\x01\x19\xFA", 10);

class DrawerTest : public test::ShellStoreTest {
protected:
    void SetUp() override {
        ShellStoreTest::SetUp();
        ASSERT_TRUE(pty.ok());
        // No spooler for these tests: the printer channel fails fast.
        no_cups_.emplace("CUPS_SERVER", (root() / "no-cups.sock").string());
    }
    void TearDown() override {
        no_cups_.reset();
        seam::set_facility_off(Facility::Serial, false);
        ShellStoreTest::TearDown();
    }
    struct Done {
        bool called = false;
        bool ok = false;
        std::string reason;
    };
    // Opens the drawer and waits (bounded) for its completion on this thread.
    Done open_and_wait(const std::string& source, QWidget* where) {
        auto done = std::make_shared<Done>();
        const bool started = open_cash_drawer(shell, source, where, [done](bool ok, const std::string& why) {
            *done = {true, ok, why};
        });
        EXPECT_TRUE(started);
        EXPECT_TRUE(test::eventually([&] { return done->called; }));
        return *done;
    }
    Rows audit_rows() {
        return db->fetch_or_empty("SELECT staff, action, ts, note FROM clock_logs ORDER BY id");
    }

    test::PtyPair pty;
    std::optional<test::ScopedEnv> no_cups_;
};

TEST_F(DrawerTest, UsbTriggerGetsExactlyTheTenBytes) {
    // The port text may carry a description after the name.
    const DrawerResult r = kick_cash_drawer_usb(pty.path() + " USB-SERIAL CH340");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "已送出開錢箱訊號(USB 觸發器)");
    EXPECT_EQ(pty.drain(), PULSE);
}

TEST_F(DrawerTest, UsbChannelRefusals) {
    for (const char* none : {"", "無", "  "}) {
        const DrawerResult r = kick_cash_drawer_usb(none);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "尚未選擇 USB 觸發器的 COM 埠(設定 → 硬體擴充)") << none;
    }
    const DrawerResult gone = kick_cash_drawer_usb("/dev/tw-no-such-port");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message.rfind("開錢箱失敗(USB 觸發器):", 0), 0u) << gone.message;
    EXPECT_FALSE(gone.reason.empty());

    seam::set_facility_off(Facility::Serial, true);
    const DrawerResult missing = kick_cash_drawer_usb(pty.path());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message.rfind("缺少序列埠模組(", 0), 0u) << missing.message;
}

TEST_F(DrawerTest, SettingsChooseTheChannelWhateverTheSwitch) {
    // Switched off: the settings page's test still sends.
    const DrawerResult usb = kick_drawer_by_settings(
        {{"cash_drawer_enabled", false}, {"cash_drawer_mode", "usb"}, {"cash_drawer_com", pty.path()}});
    EXPECT_TRUE(usb.ok) << usb.message;
    EXPECT_EQ(pty.drain(), PULSE);

    // Every other mode goes through the receipt printer (none reachable here).
    for (const Json& mode : {Json("printer"), Json("USB"), Json("com"), Json(nullptr)}) {
        const DrawerResult r =
            kick_drawer_by_settings({{"cash_drawer_mode", mode},
                                     {"cash_drawer_com", pty.path()},
                                     {"hardware_settings", {{"receipt_printer", "Counter"}}}});
        EXPECT_FALSE(r.ok) << mode.dump();
        EXPECT_EQ(r.message.rfind("開錢箱失敗:", 0), 0u) << r.message;
    }
    EXPECT_EQ(pty.drain(), "");  // nothing went to the serial port
}

TEST_F(DrawerTest, SwitchedOffIsRefusedBeforeAnythingIsSent) {
    shell.print_settings = {{"cash_drawer_mode", "usb"}, {"cash_drawer_com", pty.path()}};
    bool called = false;
    EXPECT_FALSE(open_cash_drawer(shell, "快捷鍵", parent, [&](bool, const std::string&) { called = true; }));
    EXPECT_TRUE(toast_contains("尚未啟用錢箱(設定 → 硬體擴充 → 錢箱)"));

    seam::DialogScript::clear();
    shell.print_settings["cash_drawer_enabled"] = "true";                         // not the switch being on
    EXPECT_FALSE(open_cash_drawer_for_checkout(shell, {"20260315001"}, parent));  // silent for the checkout
    EXPECT_TRUE(toasts().empty());
    QCoreApplication::sendPostedEvents();  // whatever was queued runs now
    EXPECT_FALSE(called);
    EXPECT_TRUE(audit_rows().empty());
    EXPECT_EQ(pty.drain(), "");
}

TEST_F(DrawerTest, LoggedOpeningSendsPulseAndWritesAuditRow) {
    shell.print_settings = {{"cash_drawer_enabled", true},
                            {"cash_drawer_mode", "usb"},
                            {"cash_drawer_com", pty.path() + " 錢箱"}};
    shell.last_auth_user = "管理員";
    const Done d = open_and_wait("快捷鍵", parent);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(pty.drain(), PULSE);
    const Rows rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "管理員");
    EXPECT_EQ(rows[0][1].as_text(), "開錢箱");
    EXPECT_EQ(rows[0][2].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(rows[0][3].as_text(), "快捷鍵");

    // No source given: "手動"; no parent: the completion still comes.
    bool done = false;
    ASSERT_TRUE(open_cash_drawer(shell, "手動", nullptr, [&](bool ok, const std::string&) { done = ok; }));
    EXPECT_TRUE(test::eventually([&] { return done; }));
    EXPECT_EQ(audit_rows().back()[3].as_text(), "手動");
}

TEST_F(DrawerTest, FailureReachesCompletionAndAuditNote) {
    shell.print_settings = {
        {"cash_drawer_enabled", true}, {"cash_drawer_mode", "usb"}, {"cash_drawer_com", "無"}};
    const Done d = open_and_wait("首頁手動", parent);
    EXPECT_FALSE(d.ok);
    // The reason alone: callers put their own words before it.
    EXPECT_EQ(d.reason, "尚未選擇 USB 觸發器的 COM 埠(設定 → 硬體擴充)");
    ASSERT_EQ(audit_rows().size(), 1u);
    EXPECT_EQ(audit_rows()[0][3].as_text(), "首頁手動|失敗:尚未選擇 USB 觸發器的 COM 埠(設定 → 硬體擴充)");
    EXPECT_EQ(audit_rows()[0][0].as_text(), "");  // nobody passed the prompt

    // The confirming callers' toasts.
    ASSERT_TRUE(open_cash_drawer_confirmed(shell, "快捷鍵", parent));
    EXPECT_TRUE(test::eventually([&] { return toast_contains("開錢箱失敗:尚未選擇 USB 觸發器的 COM 埠"); }));
    shell.print_settings["cash_drawer_com"] = pty.path();
    ASSERT_TRUE(open_cash_drawer_confirmed(shell, "快捷鍵", parent));
    EXPECT_TRUE(test::eventually([&] { return toast_contains("已送出開錢箱訊號"); }));
}

TEST_F(DrawerTest, CashCheckoutNoteAndOperator) {
    shell.print_settings = {{"cash_drawer_enabled", true}, {"cash_drawer_mode", "printer"}};
    shell.last_auth_user = "管理員";
    ASSERT_TRUE(open_cash_drawer_for_checkout(shell, {"20260315001", "20260315002"}, parent));
    shell.last_auth_user.clear();  // noted at the call, not when the worker writes
    ASSERT_TRUE(test::eventually([&] { return audit_rows().size() == 1; }));
    const Row row = audit_rows()[0];
    EXPECT_EQ(row[0].as_text(), "管理員");
    EXPECT_EQ(row[3].as_text().rfind("現金結帳:20260315001,20260315002|失敗:開錢箱失敗:", 0), 0u)
        << row[3].as_text();
    // The checkout never waits; a failure shows as a warning only.
    EXPECT_TRUE(test::eventually([&] { return toast_contains("錢箱未開啟:"); }));
    EXPECT_FALSE(toast_contains("錢箱未開啟:開錢箱失敗"));
}

}  // namespace
