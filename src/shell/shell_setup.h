#pragma once
// What the program plugs into the shell: the page classes by name and the
// hooks of the features built around it (strict mode, idle lock, hotkeys,
// reminders, diagnostics, portal, updates, relay syncs, scanner). Every hook
// has a do-nothing default, so the shell runs before those features exist.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "store/settings_file.h"

class QWidget;

namespace tw::shell {

class LaundryApp;
class Page;

struct PageEntry {
    // Constructs the page in the page area; `staged` only for staged pages
    // built after start-up.
    std::function<Page*(QWidget* area, LaundryApp& controller, bool staged)> make;
    bool supports_staged_build = false;
};
using PageCatalog = std::map<std::string, PageEntry>;

// The update manifest the splash found: {"version", "url", ...}.
using UpdateInfo = std::optional<Json>;

// Customers whose list the relay accepted, and those it refused or missed.
struct BookingSyncTally {
    int pushed = 0;
    int failed = 0;
};

struct ShellHooks {
    using AppFn = std::function<void(LaundryApp&)>;

    // Strict mode: true when the page may be shown now. A false answer means
    // the gate took over the request (it shows its own prompt).
    std::function<bool(LaundryApp&, const std::string& page)> page_gate;
    // Idle lock: re-read its settings and restart the countdown; arm it.
    AppFn idle_reset;
    AppFn arm_idle_lock;
    // Hotkeys: bind at start and after a change.
    AppFn bind_hotkeys;
    AppFn apply_hotkeys;
    AppFn check_global_reminders;
    // Store status messages (called on the UI thread).
    std::function<void(LaundryApp&, const std::string&)> on_status;
    // Asked on a worker thread by the splash; none when no newer version.
    std::function<UpdateInfo()> check_for_update;
    // Opens the update prompt for a newer version.
    std::function<void(LaundryApp&, const Json& manifest)> show_update_prompt;
    // Starts the serial scanner with the order page's scan handler.
    std::function<void(LaundryApp&, std::function<void(const std::string&)> handler)> start_scanner;
    AppFn start_mobile_portal;
    // Its twin for the settings switch and for closing; joins the portal's threads.
    AppFn stop_mobile_portal;
    std::function<void(LaundryApp&, const std::string& cust_id)> sync_booking_orders;

    // Boot timers, in the order of their delays.
    AppFn stock_count_reminder;   // 2000, then every hour
    AppFn portal_status_light;    // 3000, every 3000
    AppFn phone_photo_poll;       // 3500, every 3000
    AppFn stale_order_reminder;   // 4500
    AppFn sync_notify_staff;      // 5000
    AppFn start_reg_watcher;      // 5000 (drains its own queue)
    AppFn boot_sync_bookings;     // 7500
    AppFn cloud_backup_reminder;  // 9000
    AppFn refund_job_reminder;    // 11000

    // The navigation bar's status button.
    AppFn show_server_diagnostics;
    // Ends the threads of features that use the store (at close, and before
    // the store goes); may run more than once.
    AppFn stop_threads;
    // Pushes the booking-notice list through the one lane; `on_failure` runs
    // on a worker with the reason when that push failed.
    std::function<void(LaundryApp&, std::function<void(const std::string&)> on_failure)> push_notify_staff;
    // Pushes every LINE customer's pending list now, on the caller's thread
    // (a page's worker); throws when the customer list cannot be read.
    std::function<BookingSyncTally(LaundryApp&)> sync_all_bookings;
};

struct ShellSetup {
    PageCatalog pages;
    ShellHooks hooks;
};

}  // namespace tw::shell
