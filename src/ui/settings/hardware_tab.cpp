/*
 * Builds the hardware card of the settings page in parts, fills its choices from stored settings
 * and writes changes back. Scanner and camera picks go through one group save that also carries
 * the page's bag wash and payment workflow values, while the cash drawer fields have a save of
 * their own. Both saves check that the file can be read, write it, and only after a successful
 * write touch the scanner engine or the controller's print settings. Camera probing and the drawer
 * test run on the page's workers and post their outcome back to the page's thread.
 */
#include "ui/settings/hardware_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/barcode_scanner.h"
#include "shell/cash_drawer.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// Doubles as the marker for an empty port list: port_choices puts it in and save_cash_drawer_cfg
// compares against it to store an empty port, so both must keep using this constant.
const QString NO_PORT = QStringLiteral("無");
// save_cash_drawer_cfg tells the two wirings apart by the letters USB in the chosen text, so the
// printer label must stay free of them and the other must keep them.
const char* const MODE_PRINTER = "收據印表機 (DK孔)";
const char* const MODE_USB = "USB 觸發器";
const char* const NO_CAMERA = "無可用外接鏡頭";

QLabel* grid_label(QWidget* parent, const char* text) {
    auto* l = shell::plain_label(to_q(text), parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(14, true));
    return l;
}

}  // namespace

HardwareTab::HardwareTab(SettingsPage& page) : QObject(&page), page_(page) {}

QStringList HardwareTab::get_available_com_ports() const {
    return port_choices(page_.options().list_serial_ports);
}

// Turns the listing into display texts: a port COM3 described as USB Serial becomes "COM3 - USB
// Serial". The result has at least one entry, which lets refresh_com_ports select index 0 without
// checking.
QStringList HardwareTab::port_choices(const std::function<QList<platform::SerialPortEntry>()>& list) {
    QStringList out;
    try {
        for (const auto& p : list()) out << p.name + QStringLiteral(" - ") + p.description;
    } catch (const std::exception& e) {
        spdlog::warn("列出通訊埠失敗: {}", e.what());
        out.clear();
    }
    if (out.isEmpty()) out << NO_PORT;
    return out;
}

// Lays out the scanner row at once and queues the rest. Grid rows are fixed by number across the
// builders: 0 scanner, 1 camera, 2 the dividing line, 3 to 5 the drawer, so a row put in between
// means renumbering those after it.
void HardwareTab::setup_order_hw(QWidget* frame, const QStringList& ports) {
    page_.create_info_block(frame, to_q("實體硬體整合"), to_q("設定條碼槍通訊埠、攝影機裝置與錢箱。"));
    auto [card, content] = page_.create_card(frame, to_q("實體硬體整合 (條碼槍 / 攝影機 / 錢箱)"));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(3, 1);
    content->layout()->addItem(grid);

    grid->addWidget(grid_label(content, "條碼槍通訊埠"), 0, 0);
    scanner_ports = make_choice(content, ports, 360, QStringLiteral("scanner_ports"));
    save_on_pick(scanner_ports, this, [this] {
        const bool ok = save_order_tab_settings();
        page_.safe_focus();
        return ok;
    });
    grid->addWidget(scanner_ports, 0, 1);
    auto* redetect = shell::make_button(
        content, to_q("重新偵測"), QStringLiteral("primary"), QStringLiteral("sm"), QStringLiteral("🔄"),
        [this] { refresh_com_ports(); }, 104);
    redetect->setObjectName(QStringLiteral("redetect_ports"));
    grid->addWidget(redetect, 0, 2);
    // The other rows and the note on later parts of the build.
    QFrame* in = content;
    page_.continue_build([this, in, grid](QWidget*) { build_camera_row(in, grid); });
    // The port list is captured by value because this part runs after setup_order_hw has returned,
    // when its reference parameter may be gone.
    page_.continue_build([this, in, grid, ports](QWidget*) { build_drawer_rows(in, grid, ports); });
}

void HardwareTab::build_camera_row(QWidget* content, QGridLayout* grid) {
    grid->addWidget(grid_label(content, "指定 USB 攝影機"), 1, 0);
    camera_list = make_choice(content, {to_q("裝置 0")}, 360, QStringLiteral("camera_list"));
    save_on_pick(camera_list, this, [this] {
        const bool ok = save_order_tab_settings();
        page_.safe_focus();
        return ok;
    });
    grid->addWidget(camera_list, 1, 1);
    auto* probe = shell::make_button(
        content, to_q("自動偵測"), QStringLiteral("warning"), QStringLiteral("sm"), QStringLiteral("🔍"),
        [this] { detect_cameras(); }, 104,
        shell::ButtonOptions{
            QStringLiteral("#FFF7ED"), QStringLiteral("#C2410C"), QStringLiteral("#FFEDD5"), {}, {}, {}});
    probe->setObjectName(QStringLiteral("detect_cameras"));
    grid->addWidget(probe, 1, 2);

    auto* line = new QFrame(content);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#E5E7EB;"));
    grid->addWidget(line, 2, 0, 1, 3);
}

// The values come from the controller's print settings, the same copy save_cash_drawer_cfg
// replaces after a write. Each field gets its starting value before its save handler is attached,
// so filling the rows cannot reach the handlers.
void HardwareTab::build_drawer_rows(QWidget* content, QGridLayout* grid, const QStringList& ports) {
    // The drawer fields start from what the shell uses now; setting them saves nothing.
    const Json& ps = page_.controller().print_settings;
    drawer_switch = make_switch(content, to_q("啟用錢箱(現金結帳自動彈開)"), QStringLiteral("#333"),
                                QStringLiteral("drawer_switch"));
    drawer_switch->setChecked(settings::get(ps, settings::CASH_DRAWER_ENABLED));
    save_on_click(drawer_switch, this, [this] { return save_cash_drawer_cfg(); });
    grid->addWidget(drawer_switch, 3, 0, 1, 2);
    auto* test = shell::make_button(
        content, to_q("測試開錢箱"), QStringLiteral("primary"), QStringLiteral("sm"), QString(),
        [this] { test_cash_drawer(); }, 104);
    test->setObjectName(QStringLiteral("test_drawer"));
    grid->addWidget(test, 3, 2);

    grid->addWidget(grid_label(content, "接法"), 4, 0);
    drawer_mode =
        make_choice(content, {to_q(MODE_PRINTER), to_q(MODE_USB)}, 220, QStringLiteral("drawer_mode"));
    if (settings::get(ps, settings::CASH_DRAWER_MODE) == "usb") drawer_mode->setCurrentText(to_q(MODE_USB));
    save_on_pick(drawer_mode, this, [this] {
        const bool ok = save_cash_drawer_cfg();
        page_.safe_focus();
        return ok;
    });
    grid->addWidget(drawer_mode, 4, 1);

    grid->addWidget(grid_label(content, "USB 觸發器 COM 埠"), 5, 0);
    drawer_port = make_choice(content, ports, 360, QStringLiteral("drawer_port"));
    if (const std::string com = settings::get(ps, settings::CASH_DRAWER_COM); !com.empty())
        show_choice(drawer_port, to_q(com));
    save_on_pick(drawer_port, this, [this] {
        const bool ok = save_cash_drawer_cfg();
        page_.safe_focus();
        return ok;
    });
    grid->addWidget(drawer_port, 5, 1);
    page_.continue_build([this, content](QWidget*) { build_drawer_note(content); });
}

void HardwareTab::build_drawer_note(QWidget* content) {
    auto* note =
        shell::plain_label(to_q("接法A(印表機有DK孔):錢箱的 RJ11 線插「收據印表機」背後標 DK 的電話線孔。\n"
                                "接法B(印表機沒DK孔):加購「USB 開錢箱觸發器」插電腦,錢箱線插觸發器,"
                                "上方選 USB 觸發器並指定 COM 埠。兩種接法錢箱都不用插電。"),
                           content, QStringLiteral("color:#6B7280;"));
    note->setFont(shell::shop_font(12, false));
    shell::wrap_text(note);
    note->setMaximumWidth(680);
    content->layout()->addWidget(note);
}

// ---------------------------------------------------------------- load

void HardwareTab::load_camera(const Json& s) {
    if (!camera_list) return;
    const int64_t id = settings::get(s, settings::CAMERA_DEVICE_ID);
    const QString want = to_q("裝置 ") + QString::number(id);
    for (int i = 0; i < camera_list->count(); ++i)
        if (camera_list->itemText(i).contains(want)) {
            camera_list->setCurrentIndex(i);
            return;
        }
    // Reached when the stored number is not among the entries: with only "裝置 0" listed, a stored 2
    // falls through the loop to here.
    show_choice(camera_list, want);
}

void HardwareTab::load_scanner(const Json& s) {
    if (scanner_ports) show_choice(scanner_ports, to_q(settings::get(s, settings::SCANNER_COM_PORT)));
}

// Reads the number from the text shown, not from the index, since probed numbers need not match
// list positions. "裝置 2" splits at the space into two parts and gives 2, while the no-camera text
// is a single part and gives none.
std::optional<int64_t> HardwareTab::camera_number() const {
    if (!camera_list) return std::nullopt;
    const QStringList parts = camera_list->currentText().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    bool ok = false;
    const qlonglong n = parts[1].toLongLong(&ok);
    return ok ? std::optional<int64_t>(n) : std::nullopt;
}

// ---------------------------------------------------------------- group save

bool HardwareTab::save_order_tab_settings() {
    // An unreadable file stops the save before anything is written. The data read here also
    // supplies the old scanner port, which has to be taken before the write replaces it.
    const SettingsRead read = read_ui_settings_checked();
    if (read.status == SettingsReadStatus::unreadable) {
        spdlog::error("設定存檔失敗(設定沒有被儲存): {}", "設定檔無法讀取,保留原檔");
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    const std::optional<std::string> workflow = page_.payment_workflow_choice();
    const std::optional<int64_t> camera = camera_number();
    const std::string port = scanner_ports ? from_q(scanner_ports->currentText()) : std::string();
    const bool bag_wash = page_.bag_wash_mode;
    const std::string stored_port = setting_string(read.data, "scanner_com_port", "");
    // The callback changes just these keys in the settings it is handed. A camera or scanner
    // choice that is not built yet leaves its key out, so an early save cannot blank the stored
    // value.
    const bool ok = page_.write_json_safe([&](Json& s) {
        settings::set(s, settings::ENABLE_BAG_WASH, bag_wash);
        // Without the checkout tab the stored workflow stays.
        if (workflow) settings::set(s, settings::PAYMENT_WORKFLOW, *workflow);
        // No number in the camera choice (no camera found): the stored one stays.
        if (camera) settings::set(s, settings::CAMERA_DEVICE_ID, *camera);
        if (scanner_ports) settings::set(s, settings::SCANNER_COM_PORT, port);
    });
    if (!ok) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    // The engine is restarted only when the port text changed, so saving a camera pick leaves the
    // scanner running. A start that throws is logged and the save still counts as done, because
    // the file already holds the new port.
    if (scanner_ports && port != stored_port) {
        // The new port once it is stored; its reader keeps the page's handler.
        try {
            shell::global_scanner_engine().start(port);
        } catch (const std::exception& e) {
            spdlog::warn("條碼槍重新啟動失敗: {}", e.what());
        }
    }
    shell::show_toast(&page_, to_q("設定已更新"));
    return true;
}

// Replaces the list, picks its first entry and saves that at once, so a rescan can change the
// stored port.
void HardwareTab::refresh_com_ports() {
    if (!scanner_ports) return;
    scanner_ports->clear();
    scanner_ports->addItems(get_available_com_ports());
    scanner_ports->setCurrentIndex(0);
    // Refused, the port shown before stays chosen (the list is the new one).
    if (!save_order_tab_settings()) {
        put_back(scanner_ports, shown_before(scanner_ports));
        return;
    }
    shell::show_toast(&page_, to_q("通訊埠掃描完成"));
}

// ---------------------------------------------------------------- cameras

void HardwareTab::detect_cameras() {
    // The worker gets its own copy of the probe function. With none set there is nothing to run,
    // and the user only sees the pending notice.
    const auto probe = page_.options().probe_cameras;
    if (!probe) {
        shell::show_toast(&page_, to_q(PENDING_FEATURE_TOAST));
        return;
    }
    shell::show_toast(&page_, to_q("正在掃描相機硬體，請稍候..."));
    // The guard is tested only in the posted lambda, on the page's thread; the worker merely
    // carries it along. If the tab has gone by then, the result is dropped.
    QPointer<HardwareTab> self(this);
    SettingsPage* page = &page_;
    page_.workers().start([self, page, probe] {
        std::vector<int> cams;
        std::string error;
        try {
            cams = probe();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The page joins its workers before it goes, so it is there to post to.
        QMetaObject::invokeMethod(
            page,
            [self, cams, error] {
                if (!self) return;
                if (!error.empty()) {
                    shell::show_toast(&self->page_, to_q("相機掃描失敗: ") + to_q(error), 2500);
                    return;
                }
                self->update_cam_list(cams);
            },
            Qt::QueuedConnection);
    });
}

// Probed indexes 1 and 2 give the entries "裝置 1" and "裝置 2"; the first is selected and saved, so 1
// becomes the stored camera. With no index the placeholder is selected and the stored number
// stays.
void HardwareTab::update_cam_list(const std::vector<int>& cams) {
    if (!camera_list) return;
    camera_list->clear();
    if (cams.empty()) camera_list->addItem(to_q(NO_CAMERA));
    for (int i : cams) camera_list->addItem(to_q("裝置 ") + QString::number(i));
    camera_list->setCurrentIndex(0);
    if (!save_order_tab_settings()) {
        put_back(camera_list, shown_before(camera_list));
        return;
    }
    shell::show_toast(&page_, to_q("相機掃描完成，請選擇欲使用的裝置"));
}

// ---------------------------------------------------------------- drawer

bool HardwareTab::save_cash_drawer_cfg() {
    const SettingsRead read = read_ui_settings_checked();
    if (read.status == SettingsReadStatus::unreadable) {
        spdlog::error("設定存檔失敗(設定沒有被儲存): {}", "設定檔無法讀取,保留原檔");
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    // Taken from the data read before the write, because afterwards the file holds the new state
    // and the toast could not tell a toggle from a change of wiring or port.
    const bool was_on = settings::get(read.data, settings::CASH_DRAWER_ENABLED);
    const bool on = drawer_switch && drawer_switch->isChecked();
    const bool usb = drawer_mode && drawer_mode->currentText().contains(QStringLiteral("USB"));
    const QString com = drawer_port ? drawer_port->currentText() : QString();
    Json written;
    if (!page_.write_json_safe(
            [&](Json& s) {
                settings::set(s, settings::CASH_DRAWER_ENABLED, on);
                settings::set(s, settings::CASH_DRAWER_MODE, usb ? "usb" : "printer");
                settings::set(s, settings::CASH_DRAWER_COM,
                              com.isEmpty() || com == NO_PORT ? std::string() : from_q(com));
            },
            &written)) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    // The controller's copy changes only here; a refused write returns above and leaves the old
    // settings in force.
    page_.controller().print_settings = written;
    if (on != was_on)
        shell::show_toast(&page_, to_q(on ? "✅ 已啟用錢箱" : "已停用錢箱"));
    else
        shell::show_toast(&page_, to_q("錢箱設定已更新"));
    return true;
}

// The file is read again after the save, so the pulse follows what is stored rather than the
// widgets. The worker gets its own copy of the settings and touches no widget; the toast is posted
// to the page's thread.
void HardwareTab::test_cash_drawer() {
    save_cash_drawer_cfg();
    const Json s = page_.read_json_safe();
    QPointer<HardwareTab> self(this);
    SettingsPage* page = &page_;
    page_.workers().start([self, page, s] {
        shell::DrawerResult r;
        try {
            r = shell::kick_drawer_by_settings(s);
        } catch (const std::exception& e) {
            // A throw becomes the same failed result as a refused kick; the toast shows the
            // message, or the reason when the message is empty.
            r.ok = false;
            r.message = e.what();
        }
        QMetaObject::invokeMethod(
            page,
            [self, r] {
                if (!self) return;
                shell::show_toast(&self->page_,
                                  r.ok ? to_q("✅ 已送出開箱訊號,錢箱應「喀」一聲彈開")
                                       : to_q("❌ ") + to_q(r.message.empty() ? r.reason : r.message),
                                  2500);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
