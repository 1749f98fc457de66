// The hardware, bag-wash and pricing-rules tabs of the order group.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "shell/barcode_scanner.h"
#include "shell/pty_pair.h"
#include "store/new_order_price.h"
#include "support/qt/dialog_waits.h"
#include "support/store_reads.h"
#include "ui/settings/bag_tab.h"
#include "ui/settings/hardware_tab.h"
#include "ui/settings/rules_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Holds the first listing of the serial ports (the page's worker) until
// released; later listings pass at once.
class PortHold {
public:
    // The post-increment lets exactly one caller see 0 and wait; every later one returns at once,
    // even while the first is still held. The counter is atomic because a worker and the test
    // thread can be in here together.
    void pass() {
        if (calls_++ > 0) return;
        std::unique_lock lk(mu_);
        // The predicate is checked before sleeping, so a release() that came first is not lost and
        // the caller passes straight through.
        cv_.wait(lk, [this] { return open_; });
    }
    void release() {
        {
            // The flag changes under the mutex, so the change cannot slip in between a waiter's
            // check and its sleep, where the notification would be missed.
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    int calls() const { return calls_; }

private:
    std::atomic<int> calls_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    // Never set back to false, so one release() opens the hold for the rest of the test and
    // calling it again does no harm.
    bool open_ = false;
};

// Adds a scanner reset around each test and a way to hold the port listing. A test sets
// serial_ports, settings_text, staged and the hold before start(), then works on the tabs through
// the short accessors, which need the page to exist.
class OrderTabsTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        // The program-wide scanner takes the handler of this test's window.
        shell::global_scanner_engine().stop();
        shell::global_scanner_engine().set_callback(nullptr);
    }
    void TearDown() override {
        // The page waits for its workers as it goes.
        hold.release();
        shell::global_scanner_engine().stop();
        shell::global_scanner_engine().set_callback(nullptr);
        SettingsPageTest::TearDown();
    }
    // Holds the page's port listing when the test starts with it set.
    void hold_port_listing() {
        // To be called before start(), so that the hook is in place when the page first lists its
        // ports.
        on_port_listing = [this] { hold.pass(); };
    }
    PortHold hold;
    ui::HardwareTab* hw() { return page()->hardware(); }
    ui::BagTab* bag() { return page()->bag(); }
    ui::RulesTab* rules() { return page()->rules(); }
    static void choose(QComboBox* box, const QString& text) {
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the signal is
        // sent by hand to reach the handlers that save the setting.
        box->setCurrentIndex(i);
        emit box->activated(i);
    }
    static QStringList entries(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
};

TEST_F(OrderTabsTest, ScannerPortRestartsTheScannerOnlyWhenItChanges) {
    // A pseudo-terminal provides a device path that the scanner engine can really open, while the
    // test writes to the other end as the scanner would.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString entry = to_q(pty.path()) + q(" - USB Serial");
    serial_ports = {{to_q(pty.path()), QStringLiteral("USB Serial")}};
    // This port is not in the listing, yet it has to be shown as the current choice and survive a
    // save made from another tab.
    settings_text = R"({"scanner_com_port": "ttyUSB9 - 舊的掃描器"})";
    start();
    open_tab("order_hw");
    EXPECT_EQ(hw()->scanner_ports->currentText(), q("ttyUSB9 - 舊的掃描器"));

    // The bag-wash switch writes the same port back and leaves the scanner alone.
    page()->switch_tab("order_bag");
    bag()->bag_switch->click();
    EXPECT_EQ(settings_json()["enable_bag_wash"], true);
    EXPECT_EQ(settings_json()["scanner_com_port"], "ttyUSB9 - 舊的掃描器");
    // SetUp stopped the engine, so finding it stopped here shows that saving an unchanged port did
    // not start it.
    EXPECT_FALSE(shell::global_scanner_engine().running());

    choose(hw()->scanner_ports, entry);
    EXPECT_EQ(settings_json()["scanner_com_port"], from_q(entry));
    EXPECT_TRUE(toast_shown("設定已更新"));
    ASSERT_TRUE(shell::global_scanner_engine().running());
    // The carriage return ends the code and is not part of it: the toast names NOSUCH123 alone.
    ASSERT_TRUE(pty.write("NOSUCH123\r"));
    EXPECT_TRUE(eventually([&] { return toast_shown("查無單號 NOSUCH123"); }));

    // With no port left, detecting again falls back to 無, stores it and stops the scanner. Opening
    // the tab behaved differently and kept a saved port that was not listed.
    serial_ports.clear();
    click(find<QPushButton>(QStringLiteral("redetect_ports")));
    EXPECT_EQ(entries(hw()->scanner_ports), QStringList{q("無")});
    EXPECT_EQ(settings_json()["scanner_com_port"], "無");
    EXPECT_FALSE(shell::global_scanner_engine().running());
    EXPECT_EQ(toasts().back(), q("通訊埠掃描完成"));
}

TEST_F(OrderTabsTest, StagedBuildListsPortsOnAWorkerAndBuildsTheHardwareTabLast) {
    serial_ports = {{QStringLiteral("ttyUSB3"), QStringLiteral("Scanner")},
                    {QStringLiteral("ttyUSB4"), QStringLiteral("Trigger")}};
    settings_text = R"({"scanner_com_port": "ttyUSB4 - Trigger", "cash_drawer_com": "ttyUSB3 - Scanner"})";
    // Makes the page build in steps, so the test decides through build_step() how far it gets
    // while the listing is held.
    staged = true;
    hold_port_listing();
    start();
    auto* p = page();
    // Every other tab is built while the listing is held; the page then waits.
    auto others_built = [&] {
        return std::all_of(p->all_tabs().begin(), p->all_tabs().end(),
                           [&](const std::string& k) { return k == "order_hw" || p->tab_built(k); });
    };
    // build_step() returns true while there is still work. The limit of 200 turns a build that
    // stops making progress into a failure instead of an endless loop.
    for (int i = 0; i < 200 && !others_built(); ++i) ASSERT_TRUE(p->build_step()) << i;
    ASSERT_TRUE(others_built());
    // A further step with the listing held still reports work to do but must neither block nor
    // build the hardware tab.
    EXPECT_TRUE(p->build_step());
    EXPECT_FALSE(p->tab_built("order_hw"));
    EXPECT_FALSE(p->is_built());
    // The pointer stays null until its tab is built, so the accessor can be used before that but
    // the widget cannot.
    EXPECT_TRUE(hw()->scanner_ports.isNull());

    hold.release();
    EXPECT_TRUE(eventually([&] {
        // The steps are driven from inside the poll, since the hardware tab can be built only once
        // the released worker has delivered its list.
        p->build_step();
        return p->is_built();
    }));
    EXPECT_EQ(p->built_keys.back(), "order_hw");
    // One call in all: the tab is filled from the worker's answer and does not list the ports a
    // second time.
    EXPECT_EQ(hold.calls(), 1);
    const QStringList want{QStringLiteral("ttyUSB3 - Scanner"), QStringLiteral("ttyUSB4 - Trigger")};
    EXPECT_EQ(entries(hw()->scanner_ports), want);
    EXPECT_EQ(entries(hw()->drawer_port), want);
    // The load after the build picks the saved ports from the list.
    open_tab("order_hw");
    EXPECT_EQ(hw()->scanner_ports->currentText(), QStringLiteral("ttyUSB4 - Trigger"));
    EXPECT_EQ(hw()->drawer_port->currentText(), QStringLiteral("ttyUSB3 - Scanner"));
    // The list is the same after loading, so a saved port that is already listed is selected and
    // not added again.
    EXPECT_EQ(entries(hw()->scanner_ports), want);
}

TEST_F(OrderTabsTest, WholeBuildListsThePortsItselfWhileTheWorkerHasNoAnswer) {
    serial_ports = {{QStringLiteral("ttyUSB3"), QStringLiteral("Scanner")}};
    staged = true;
    hold_port_listing();
    start();
    auto* p = page();
    ASSERT_TRUE(p->build_step());  // the worker starts listing, and is held
    // Must finish without the worker, which is not released until TearDown; waiting for it here
    // would hang the test.
    p->ensure_built();
    EXPECT_TRUE(p->is_built());
    EXPECT_TRUE(p->tab_built("order_hw"));
    // The first call is the worker's, still held, and the second is the page's own, which passes
    // at once and fills the list.
    EXPECT_EQ(hold.calls(), 2);
    EXPECT_EQ(entries(hw()->scanner_ports), QStringList{QStringLiteral("ttyUSB3 - Scanner")});
}

TEST_F(OrderTabsTest, CameraProbeListsWhatItFoundAndKeepsTheStoredIndexOtherwise) {
    settings_text = R"({"camera_device_id": 2})";
    start();
    open_tab("order_hw");
    // The stored index is shown without a probe, so the list has an entry before any camera was
    // looked for.
    EXPECT_EQ(hw()->camera_list->currentText(), q("裝置 2"));

    const auto probe = [&] {
        // Cleared first, because the finishing toast of an earlier probe would otherwise end the
        // wait below before this one is done.
        DialogScript::clear();
        click(find<QPushButton>(QStringLiteral("detect_cameras")));
        EXPECT_TRUE(toast_shown("正在掃描相機硬體，請稍候..."));
        // Either outcome ends the wait; the caller then checks which of the two toasts was shown.
        return eventually([&] { return toast_shown("相機掃描完成") || toast_shown("相機掃描失敗"); });
    };
    cameras = {};
    ASSERT_TRUE(probe());
    EXPECT_EQ(entries(hw()->camera_list), QStringList{q("無可用外接鏡頭")});
    // Finding nothing changes the list but not the setting, so the index 2 is still there for when
    // the camera is back.
    EXPECT_EQ(settings_json()["camera_device_id"], 2);
    // The display save keeps it too.
    page()->switch_tab("display_ui");
    click(find<QPushButton>(QStringLiteral("display_save")));
    EXPECT_EQ(settings_json()["camera_device_id"], 2);
    close_dialogs();

    // The stored 2 is not among the devices found, so the first of them, 1, is selected and saved
    // in its place.
    cameras = {1, 3};
    ASSERT_TRUE(probe());
    EXPECT_EQ(entries(hw()->camera_list), (QStringList{q("裝置 1"), q("裝置 3")}));
    EXPECT_EQ(hw()->camera_list->currentText(), q("裝置 1"));
    EXPECT_EQ(settings_json()["camera_device_id"], 1);
    EXPECT_TRUE(toast_shown("相機掃描完成，請選擇欲使用的裝置"));

    camera_probe_fails = true;
    ASSERT_TRUE(probe());
    EXPECT_TRUE(toast_shown("相機掃描失敗: 相機模組無法使用"));
    // A failed probe differs from an empty one: the list and the setting stay as the last
    // successful probe left them.
    EXPECT_EQ(entries(hw()->camera_list), (QStringList{q("裝置 1"), q("裝置 3")}));
    EXPECT_EQ(settings_json()["camera_device_id"], 1);
}

TEST_F(OrderTabsTest, DrawerSaveReachesTheShellAtOnceAndTheTestPulseNeedsAPort) {
    serial_ports.clear();
    start();
    open_tab("order_hw");
    hw()->drawer_switch->click();
    EXPECT_TRUE(toast_shown("已啟用錢箱"));
    // Reads the shell's own copy of the settings and not the file, to show that the save reached
    // it without a restart.
    EXPECT_EQ(app->print_settings["cash_drawer_enabled"], true);

    choose(hw()->drawer_mode, q("USB 觸發器"));
    EXPECT_EQ(toasts().back(), q("錢箱設定已更新"));
    EXPECT_EQ(app->print_settings["cash_drawer_mode"], "usb");
    EXPECT_EQ(settings_json()["cash_drawer_com"], "");

    click(find<QPushButton>(QStringLiteral("test_drawer")));
    // With the mode set to USB and no port stored, the test button must answer with advice instead
    // of a pulse.
    EXPECT_TRUE(eventually([&] { return toast_shown("尚未選擇 USB 觸發器的 COM 埠(設定 → 硬體擴充)"); }));
}

TEST_F(OrderTabsTest, TestPulseWritesTheTenBytesWithTheDrawerOffAndLogsNothing) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    serial_ports = {{to_q(pty.path()), QStringLiteral("USB trigger")}};
    start();
    open_tab("order_hw");
    choose(hw()->drawer_mode, q("USB 觸發器"));
    // The test pulse must go out even though the drawer is switched off, so this state is asserted
    // before the click.
    ASSERT_FALSE(hw()->drawer_switch->isChecked());
    click(find<QPushButton>(QStringLiteral("test_drawer")));
    EXPECT_TRUE(eventually([&] { return toast_shown("已送出開箱訊號"); }));
    // The length is passed because the third byte is zero; built from the pointer alone, the
    // string would end there after two bytes.
    EXPECT_EQ(pty.drain(), std::string("\x1B\x70\x00\x19\xFA\x1B\x70\x01\x19\xFA", 10));
    EXPECT_EQ(read_int(*app->db, "SELECT COUNT(*) FROM clock_logs"), 0);
}

TEST_F(OrderTabsTest, BagTypesRefuseAnythingButDigitsAndListCheapestFirst) {
    start();
    open_tab("order_bag");
    auto add = [&](const char* name, const char* price) {
        bag()->name_entry->setText(q(name));
        bag()->price_entry->setText(q(price));
        click(find<QPushButton>(QStringLiteral("bag_add")));
    };
    // The last value consists of digits only but has twenty of them, beyond the 64-bit range of
    // about 9.2e18, so it must be refused as well. After each refusal the entries keep their text
    // to be corrected.
    for (const char* bad : {"1,000", "-50", "+50", "99.5", "", "99999999999999999999"}) {
        DialogScript::clear();
        add("小資袋", bad);
        EXPECT_EQ(toasts().back(), q("輸入錯誤")) << bad;
        EXPECT_EQ(bag()->price_entry->text(), q(bad));
        EXPECT_EQ(bag()->name_entry->text(), q("小資袋"));
    }
    add("", "100");
    EXPECT_EQ(toasts().back(), q("輸入錯誤"));
    EXPECT_EQ(read_int(*app->db, "SELECT COUNT(*) FROM bag_types"), 0);

    // Full-width digits count as digits: this price is stored as 350, as the table shows below.
    add("大袋", "３５０");
    add("免費袋", "0");
    add("小資袋", "120");
    // The name is taken, so nothing is added or changed: there are still three rows and 大袋 keeps
    // 350. The entries are emptied all the same.
    add("大袋", "999");
    EXPECT_TRUE(bag()->name_entry->text().isEmpty());
    EXPECT_TRUE(bag()->price_entry->text().isEmpty());
    auto* t = bag()->table.data();
    ASSERT_EQ(t->rowCount(), 3);
    const char* want[][2] = {{"免費袋", "0"}, {"小資袋", "120"}, {"大袋", "350"}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(t->item(r, 0)->text(), q(want[r][0]));
        EXPECT_EQ(t->item(r, 1)->text(), q(want[r][1]));
    }

    // Row 1 is 小資袋 because the rows run by price, 0, 120, 350, and not in the order they were
    // added.
    t->selectRow(1);
    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("bag_delete")));
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("刪除確認"));
    EXPECT_EQ(last_dialog()->text, q("確定刪除袋洗規格「小資袋」？\n此操作無法復原。"));
    // The deletion runs 50 ms after the answer.
    EXPECT_TRUE(eventually([&] {
        advance(50);
        return t->rowCount() == 2;
    }));
    EXPECT_EQ(read_int(*app->db, "SELECT COUNT(*) FROM bag_types WHERE name = '小資袋'"), 0);
    EXPECT_TRUE(toast_shown("已刪除"));
}

TEST_F(OrderTabsTest, RulesSaveStoresWhatIsShownAndTheNextOrderUsesIt) {
    // A key that belongs to no rule; it has to come through the save unchanged.
    settings_text = R"({"shop_name": "店"})";
    start();
    open_tab("order_rules");
    auto* r = rules();
    // The file holds no rule yet, so these are the preset values. Saving them untouched must write
    // each one out, as the comparison of the whole file shows.
    EXPECT_EQ(r->turnaround->text(), QStringLiteral("3"));
    EXPECT_EQ(r->min_amount->text(), QStringLiteral("0"));
    EXPECT_EQ(r->round_unit->currentText(), q("不進位"));
    EXPECT_EQ(r->rush_type->currentText(), q("固定金額"));
    EXPECT_EQ(r->rush_amount->text(), QStringLiteral("100"));
    EXPECT_EQ(r->free_days->text(), QStringLiteral("7"));
    EXPECT_EQ(r->fee_per_day->text(), QStringLiteral("10"));
    click(find<QPushButton>(QStringLiteral("save_rules")));
    EXPECT_EQ(toasts().back(), q("規則已儲存"));
    // The home page keeps its view in the same file; the rules are the rest.
    Json stored = settings_json();
    stored.erase("dashboard_view");
    EXPECT_EQ(stored, (Json{{"shop_name", "店"},
                            {"default_turnaround_days", 3},
                            {"auto_expected_date", false},
                            {"min_charge_enabled", false},
                            {"min_charge_amount", 0},
                            {"cash_round_unit", 1},
                            {"rush_enabled", false},
                            {"rush_type", "fixed"},
                            {"rush_amount", 100},
                            {"storage_fee_enabled", false},
                            {"storage_free_days", 7},
                            {"storage_fee_per_day", 10}}));

    // As typed: a negative turnaround, empty entries, a decimal rush value.
    r->turnaround->setText(QStringLiteral("-2"));
    r->min_amount->setText(QString());
    r->rush_amount->setText(QStringLiteral("12.5"));
    r->free_days->setText(QString());
    click(find<QPushButton>(QStringLiteral("save_rules")));
    Json s = settings_json();
    EXPECT_EQ(s["default_turnaround_days"], -2);
    EXPECT_EQ(s["min_charge_amount"], 0);
    // 12.5 is stored as the whole number 13, so the half goes up.
    EXPECT_EQ(s["rush_amount"], 13);
    EXPECT_EQ(s["storage_free_days"], 0);
    r->turnaround->setText(QString());
    r->rush_amount->setText(QString());
    click(find<QPushButton>(QStringLiteral("save_rules")));
    // An empty turnaround goes back to the preset 3, while the other entries left empty are stored
    // as 0.
    EXPECT_EQ(settings_json()["default_turnaround_days"], 3);
    EXPECT_EQ(settings_json()["rush_amount"], 0);
    open_tab("order_rules");
    EXPECT_EQ(r->turnaround->text(), QStringLiteral("3"));

    // Priced at once after a save, without a restart.
    const auto price = [](int64_t raw, double rate, bool rush) {
        return pricing::price_new_order(raw, rate, rush, config::load_pricing_cfg()).total;
    };
    r->min_switch->setChecked(true);
    r->min_amount->setText(QStringLiteral("150"));
    click(find<QPushButton>(QStringLiteral("save_rules")));
    // 120 * 0.9 = 108 lies below the minimum of 150 and is raised to it.
    EXPECT_EQ(price(120, 0.9, false), 150);

    // The minimum is switched off again, so that the next totals come from the rush fee and the
    // rounding alone.
    r->min_switch->setChecked(false);
    r->rush_switch->setChecked(true);
    choose(r->rush_type, q("百分比"));
    r->rush_amount->setText(QStringLiteral("15"));
    choose(r->round_unit, q("四捨五入到 10"));
    click(find<QPushButton>(QStringLiteral("save_rules")));
    // 15% of 333 is 49.95, rounded to a fee of 50.
    EXPECT_EQ(pricing::rush_fee_for(config::load_pricing_cfg(), 333), 50);
    // 333 + 50 = 383, which rounds down to 380 in steps of 10.
    EXPECT_EQ(price(333, 1.0, true), 380);
    // The fee is 50.25 rounded to 50, and 385 lies exactly halfway: the tie goes up to 390, where
    // rounding to even would give 380.
    EXPECT_EQ(price(335, 1.0, true), 390);  // 335 + 50 = 385
}

}  // namespace
}  // namespace tw::test
