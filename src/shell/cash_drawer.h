#pragma once
// The cash drawer: the ESC/POS pulse through the receipt printer (a raw spool
// job) or through a USB trigger seen as a serial port, and the logged opening
// the counter uses.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/controller_ref.h"

class QWidget;

namespace tw::shell {

// ESC p for drawer pin 2 and then pin 5, on 25, off 250 (units of 2 ms), so
// both common wirings open.
inline constexpr std::array<uint8_t, 10> DRAWER_PULSE = {0x1B, 0x70, 0x00, 0x19, 0xFA,
                                                         0x1B, 0x70, 0x01, 0x19, 0xFA};
inline constexpr std::string_view DRAWER_JOB_NAME = "CashDrawerKick";
inline constexpr std::string_view DRAWER_SWITCHED_OFF = "尚未啟用錢箱(設定 → 硬體擴充 → 錢箱)";
inline constexpr std::string_view DRAWER_SENT_TOAST = "💰 已送出開錢箱訊號";

struct DrawerResult {
    bool ok = false;
    std::string message;  // shop-facing result, as the settings page's test shows it
    std::string reason;   // on failure: the cause alone, without a prefix
};

DrawerResult kick_cash_drawer(const std::string& printer_name);
DrawerResult kick_cash_drawer_usb(const std::string& com_port);
// By `cash_drawer_mode`; ignores `cash_drawer_enabled`. No log.
DrawerResult kick_drawer_by_settings(const Json& settings);

// Runs on the UI thread once the pulse was sent (ok) or failed (the reason).
using DrawerCompletion = std::function<void(bool ok, const std::string& reason)>;

// The logged opening. False at once when the drawer is switched off (with a
// toast over `parent` when there is one); else the pulse and its audit row
// run on a worker and true comes back before they are done. `done`, when
// given, is posted to the UI thread afterwards (dropped when `parent` has
// gone by then).
bool open_cash_drawer(ControllerRef controller, const std::string& source = "手動", QWidget* parent = nullptr,
                      DrawerCompletion done = {});

// For the callers that confirm (home page, hotkey): "💰 已送出開錢箱訊號" or
// "開錢箱失敗:" and the reason, over `parent`.
bool open_cash_drawer_confirmed(ControllerRef controller, const std::string& source, QWidget* parent);
// For the cash checkout, which never waits: only a failure shows, as
// "⚠️ 錢箱未開啟:" and the reason. Silent when switched off.
bool open_cash_drawer_for_checkout(ControllerRef controller, const std::vector<std::string>& order_ids,
                                   QWidget* toast_parent);

}  // namespace tw::shell
