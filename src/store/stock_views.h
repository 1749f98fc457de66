#pragma once
// Read-only views of the supplies shelf: the reorder list with suggested
// suppliers, the movement log and the rows of the inventory export.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/inventory.h"

namespace tw {
class DatabaseManager;
}

namespace tw::stock_views {

struct SupplierOffer {
    std::string supplier, price;  // price as listed; may be empty
};
// Item name → offers, suppliers in id order. Descriptions that are not a JSON
// array (older plain-text lists) give nothing.
std::map<std::string, std::vector<SupplierOffer>> supplier_item_map(DatabaseManager& db);

struct ReorderRow {
    std::string name, category;
    int64_t stock = 0, safe = 0, gap = 0;
    std::string unit, suggestion;  // "-" when no supplier lists it
};
// Items at or below their level, by gap descending, then name.
std::vector<ReorderRow> reorder_list(DatabaseManager& db);

struct LogRow {
    std::string date, item, kind, change, note, staff;
};
inline constexpr int LOG_LIMIT = 500;
// Movements from `from` to the end of `to` (dates "%Y-%m-%d"), of one item
// or all (item_id 0), newest first, at most LOG_LIMIT.
std::vector<LogRow> movement_log(DatabaseManager& db, int64_t item_id, const std::string& from,
                                 const std::string& to);
std::string kind_label(std::string_view action_type);

// Every item by id, for the export.
std::vector<inventory::Item> all_items(DatabaseManager& db);

}  // namespace tw::stock_views
