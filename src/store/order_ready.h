#pragma once
// Marking pending orders ready for pickup, and back.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::order_ready {

inline constexpr std::string_view MARK_FAILED_MSG = "❌ 標記失敗,請重試";

// How many of the orders are marked ready.
int64_t count_ready(DatabaseManager& db, const std::vector<std::string>& oids);

struct ReadyMarked {
    bool ready = false;                 // true: marked ready; false: the marks were taken off
    std::vector<std::string> cust_ids;  // their customers, for the pickup list sync
};
// Takes the marks off when every order is ready, marks them all otherwise;
// one update. A refused write answers the failure message and changes nothing.
Result<ReadyMarked> toggle_ready(DatabaseManager& db, const std::vector<std::string>& oids);

}  // namespace tw::order_ready
