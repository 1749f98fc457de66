#pragma once
// The one lane of the booking-notice list to the relay. Pushes run one after
// another on a worker of the lane; each reads the list from the store when it
// sends, and every push asked for while one runs is sent once after it, so
// the newest list always reaches the relay last.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/thread_group.h"

namespace tw {
class DatabaseManager;
}

namespace tw::shell {

class NotifyLane {
public:
    // Called on the lane's worker with the reason when the push that carried
    // this request failed.
    using Failure = std::function<void(const std::string& error)>;

    NotifyLane() = default;
    ~NotifyLane() { workers_.join_all(); }
    NotifyLane(const NotifyLane&) = delete;
    NotifyLane& operator=(const NotifyLane&) = delete;

    // Nothing is sent while the relay is not configured.
    void request(DatabaseManager& db, Failure on_failure = {});
    void wait_idle() { workers_.join_all(); }

private:
    void run();

    std::mutex mu_;
    bool running_ = false;
    DatabaseManager* db_ = nullptr;
    std::vector<Failure> waiting_;
    ThreadGroup workers_;  // last: joined before the members it uses go
};

}  // namespace tw::shell
