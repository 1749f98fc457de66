#pragma once
// Reads the phone portal's look-up pages need beside the desk's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/receipt_html.h"

namespace tw {
class DatabaseManager;
}

namespace tw::portal_reads {

struct StockItem {
    std::string name, category, unit;
    int64_t stock_qty = 0, safe_stock = 0;
    bool low() const { return stock_qty <= safe_stock; }
};

// Orders dropped off from the start of `from` to the end of `to`.
int64_t count_orders_between(DatabaseManager& db, std::string_view from, std::string_view to);
// Supplies ordered by category, then name; nulls read as 0 or empty.
std::vector<StockItem> stock_items(DatabaseManager& db);
// The order's fields for its web receipt; none when no order has that number.
std::optional<receipt::HtmlReceiptOrder> receipt_order(DatabaseManager& db, const std::string& oid);

}  // namespace tw::portal_reads
