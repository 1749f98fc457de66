/*
 * Sends each LINE-bound customer's waiting orders and recent history to the relay, and hands the
 * staff notice list to its own lane. Single-customer and start-up syncs run as background jobs
 * whose failures end in the log, while the full sync runs on the caller's thread and returns a
 * tally. All three go through push_customer, which lets one push at a time through for a given
 * customer. Jobs keep a bare pointer to the store, so it must outlive them.
 */
#include "shell/relay_sync.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/laundry_app.h"
#include "shell/shell_setup.h"
#include "store/arrivals.h"
#include "store/customer_ops.h"
#include "store/database.h"
#include "store/line_identity.h"

namespace tw::shell {

namespace {

constexpr int HISTORY_DAYS = 90;
constexpr std::chrono::milliseconds BOOT_PAUSE{300};

}  // namespace

// Setting the stop flag first lets the start-up loop leave at its next check instead of working
// through its remaining customers while wait_idle blocks.
RelaySync::~RelaySync() {
    stop_.set();
    wait_idle();
}

void RelaySync::start(std::function<void()> job) {
    workers_.start([job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& e) {
            spdlog::warn("雲端同步失敗: {}", e.what());
        } catch (...) {
            spdlog::warn("雲端同步失敗: unknown error");
        }
    });
}

void RelaySync::wait_idle() {
    workers_.join_all();
    notify_lane_.wait_idle();
}

void RelaySync::push_notify_staff(DatabaseManager& db, NotifyLane::Failure on_failure) {
    notify_lane_.request(db, std::move(on_failure));
}

// mu_ guards only the map lookup, so a slow push for one customer doesn't hold up another. The
// shared pointer keeps the mutex alive for as long as a caller holds it.
std::shared_ptr<std::mutex> RelaySync::customer_lock(const std::string& cust_id) {
    std::lock_guard lk(mu_);
    auto& m = customer_locks_[cust_id];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

// The lock spans both reading and sending; otherwise a push that read two waiting orders could
// arrive after a newer one that read three. A null known_uid means the uid is looked up here.
// Failures are thrown, but a customer without a uid returns quietly.
void RelaySync::push_customer(DatabaseManager& db, const std::string& cust_id, const std::string* known_uid) {
    const auto lock = customer_lock(cust_id);
    std::lock_guard lk(*lock);
    std::string uid;
    if (known_uid) {
        uid = *known_uid;
    } else {
        const auto found = customer_ops::read_line_uid(db, cust_id);
        if (!found) throw std::runtime_error("讀不到顧客資料");
        uid = found.value;
    }
    // Customers without LINE do not book online.
    if (uid.empty()) return;
    const auto pending = arrivals::get_pending_pickup_orders(db, cust_id);
    const auto history = arrivals::get_recent_history_orders(db, cust_id, HISTORY_DAYS);
    if (!net::book_sync_orders(uid, pending, history)) throw net::RelayError("中繼站未接受待取清單");
}

void RelaySync::sync_booking_orders(DatabaseManager& db, const std::string& cust_id) {
    const std::string id = text::trim(cust_id);
    if (id.empty()) return;
    DatabaseManager* store = &db;
    // The id is captured by value because the job may run after the caller's string is gone.
    start([this, store, id] {
        if (!net::is_configured()) return;
        push_customer(*store, id, nullptr);
    });
}

void RelaySync::sync_notify_staff_startup(DatabaseManager& db) {
    // Through the one lane, so a page's later push cannot be overtaken.
    notify_lane_.request(db, [](const std::string& error) {
        spdlog::warn("開機補送員工通知名單失敗(下次開機再試): {}", error);
    });
}

void RelaySync::boot_sync_bookings(DatabaseManager& db) {
    DatabaseManager* store = &db;
    start([this, store] {
        if (!net::is_configured()) return;
        // The notice list went out from the 5 s start-up hook already.
        bool first = true;
        for (const auto& [cust_id, uid] : arrivals::customers_with_uid_and_pending(*store)) {
            const std::string u = text::trim(uid);
            // A blank uid is skipped before the pause, so three bound customers cost two pauses,
            // 600 ms in all.
            if (u.empty()) continue;
            // A light throttle on the relay between customers.
            if (!first && stop_.wait_for(BOOT_PAUSE)) return;
            if (stop_.is_set()) return;
            first = false;
            try {
                push_customer(*store, cust_id, &u);
            } catch (const std::exception& e) {
                spdlog::warn("同步顧客待取清單到雲端失敗: {}", e.what());
            }
        }
    });
}

// Blank uids count on neither side: five rows with one blank and one failed push give pushed 3,
// failed 1. An error while reading the customer list itself reaches the caller.
BookingSyncTally RelaySync::sync_all_bookings_now(DatabaseManager& db) {
    BookingSyncTally tally;
    for (const auto& [cust_id, uid] : arrivals::customers_with_uid_and_pending(db)) {
        const std::string u = text::trim(uid);
        if (u.empty()) continue;
        try {
            push_customer(db, cust_id, &u);
            ++tally.pushed;
        } catch (const std::exception& e) {
            ++tally.failed;
            spdlog::warn("同步顧客待取清單到雲端失敗: {}", e.what());
        }
    }
    return tally;
}

// The hooks share one RelaySync, so its locks and lane apply across them all; it is destroyed with
// the last hook copy.
void install_relay_sync(ShellHooks& hooks) {
    auto sync = std::make_shared<RelaySync>();
    hooks.sync_booking_orders = [sync](LaundryApp& app, const std::string& cust_id) {
        if (app.db) sync->sync_booking_orders(*app.db, cust_id);
    };
    hooks.sync_notify_staff = [sync](LaundryApp& app) {
        if (app.db) sync->sync_notify_staff_startup(*app.db);
    };
    hooks.boot_sync_bookings = [sync](LaundryApp& app) {
        if (app.db) sync->boot_sync_bookings(*app.db);
    };
    hooks.push_notify_staff = [sync](LaundryApp& app, std::function<void(const std::string&)> on_failure) {
        if (app.db) sync->push_notify_staff(*app.db, std::move(on_failure));
    };
    hooks.sync_all_bookings = [sync](LaundryApp& app) {
        // Throws where the other hooks do nothing, since an empty tally would look like a finished
        // sync.
        if (!app.db) throw std::runtime_error("資料庫尚未開啟");
        return sync->sync_all_bookings_now(*app.db);
    };
}

}  // namespace tw::shell
