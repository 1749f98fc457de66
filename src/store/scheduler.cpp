// The scheduler thread: wakes every 50 seconds until the store stops it.
#include <spdlog/spdlog.h>

#include "store/database.h"

namespace tw {

void DatabaseManager::start_scheduler() {
    if (_bg_thread.joinable()) return;
    _bg_running = true;
    _bg_thread = std::thread([this] {
        while (!_bg_stop.wait_for(std::chrono::seconds(50))) {
        }
        _bg_running = false;
    });
}

}  // namespace tw
