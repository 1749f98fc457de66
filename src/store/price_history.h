#pragma once
// The audit rows of list-price changes in the service catalogue: read newest
// first, filtered by item name, and pruned by id.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::price_history {

inline constexpr int MAX_ROWS = 500;

struct HistoryRow {
    int64_t id = 0;
    std::string changed_at;
    std::string item_id;
    std::string item_name;
    std::string method;
    int64_t old_price = 0;
    int64_t new_price = 0;
    std::string source;
};
// Newest first, at most MAX_ROWS; a non-empty search keeps the rows whose
// item name contains it (taken literally).
std::vector<HistoryRow> load(DatabaseManager& db, const std::string& search);

// Deletes the rows of the ids in one statement; answers how many ids.
Result<int> remove(DatabaseManager& db, const std::vector<int64_t>& ids);

}  // namespace tw::price_history
