#pragma once
// A count of the supplies shelf: each item's stock is set to what was
// counted and the difference goes into the stock journal.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::stock_count {

struct Entry {
    int64_t id = 0;
    int64_t qty = 0;  // counted, 0 or more
};

struct Change {
    std::string name, unit;
    int64_t old = 0, new_qty = 0, diff = 0, fin = 0;  // fin: |diff| x unit cost
};

struct Item {
    int64_t id = 0;
    std::string name, unit;
    int64_t stock_qty = 0;
};
// Every supply, by category, then id.
std::vector<Item> items(DatabaseManager& db);

inline constexpr const char* WRITE_FAILED = "資料庫寫入失敗，已全部回滾，請重試";

// Reads, differences and the write all under the statement lock, so each
// difference is taken against the stock at the moment of the write. Unknown
// ids are skipped. Nothing is written when no count differs.
Result<std::vector<Change>> apply(DatabaseManager& db, const std::vector<Entry>& entries);

}  // namespace tw::stock_count
