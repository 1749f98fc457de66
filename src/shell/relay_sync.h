#pragma once
// Keeps the relay's copies of two shop lists in step: the staff who receive
// booking notices, and each LINE customer's pending pickups with 90 days of
// pickup history (shown on the customer's booking page). Every push runs on a
// short-lived thread of its own; the counter never waits for one and never
// sees its failure, which is only logged.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/notify_lane.h"
#include "shell/shell_setup.h"
#include "shell/thread_group.h"
#include "store/clock.h"

namespace tw {
class DatabaseManager;
}

namespace tw::shell {

struct ShellHooks;

class RelaySync {
public:
    RelaySync() = default;
    // Ends the start-up run at its next pause and waits for running pushes,
    // so none outlives the store it reads.
    ~RelaySync();
    RelaySync(const RelaySync&) = delete;
    RelaySync& operator=(const RelaySync&) = delete;

    // One customer's pending list and recent history; returns at once.
    void sync_booking_orders(DatabaseManager& db, const std::string& cust_id);
    // The staff notice list, repaired at every start.
    void sync_notify_staff_startup(DatabaseManager& db);
    // Every LINE customer with pending orders, 0.3 s apart (the notice list
    // goes out from sync_notify_staff_startup alone).
    void boot_sync_bookings(DatabaseManager& db);
    // Every LINE customer with pending orders, at once and on the caller's
    // thread; only customers the relay accepted count as pushed. Throws when
    // the customer list cannot be read.
    BookingSyncTally sync_all_bookings_now(DatabaseManager& db);
    // The notice list from a page; `on_failure` runs on a worker.
    void push_notify_staff(DatabaseManager& db, NotifyLane::Failure on_failure);
    // Waits for every push started so far.
    void wait_idle();

private:
    void start(std::function<void()> job);
    // Builds the lists at send time under the customer's own lock, so pushes
    // of one customer go out one after another and the last one carries the
    // newest list.
    void push_customer(DatabaseManager& db, const std::string& cust_id, const std::string* known_uid);
    std::shared_ptr<std::mutex> customer_lock(const std::string& cust_id);

    std::mutex mu_;
    std::map<std::string, std::shared_ptr<std::mutex>> customer_locks_;
    StopEvent stop_;
    NotifyLane notify_lane_;
    // Last member: its threads are joined before the members they use go.
    ThreadGroup workers_;
};

// Puts the three relay-list hooks into the shell's hooks; their state lives
// as long as the hooks do.
void install_relay_sync(ShellHooks& hooks);

}  // namespace tw::shell
