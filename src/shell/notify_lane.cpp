/*
 * Collects requests under a mutex and lets one worker drain them in batches, so a burst of
 * requests costs few pushes. When a push fails, the callbacks of its batch receive the error text.
 */
#include "shell/notify_lane.h"

#include <exception>

#include "net/relay_client.h"
#include "store/line_identity.h"

namespace tw::shell {

void NotifyLane::request(DatabaseManager& db, Failure on_failure) {
    std::lock_guard lk(mu_);
    db_ = &db;
    waiting_.push_back(std::move(on_failure));
    if (running_) return;  // the running push sends it again after itself
    running_ = true;
    workers_.start([this] { run(); });
}

void NotifyLane::run() {
    for (;;) {
        std::vector<Failure> batch;
        DatabaseManager* db = nullptr;
        {
            std::lock_guard lk(mu_);
            if (waiting_.empty()) {
                // The flag drops under the same lock as the empty check, so a request either joins
                // this loop or starts a new run.
                running_ = false;
                return;
            }
            batch.swap(waiting_);
            db = db_;
        }
        std::string error;
        try {
            if (net::is_configured() && !net::push_notify_staff(line_identity::booking_notify_pairs(*db)))
                error = "中繼站未接受員工通知名單";
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "unknown error";
        }
        if (error.empty()) continue;
        for (auto& f : batch)
            if (f) f(error);
    }
}

}  // namespace tw::shell
