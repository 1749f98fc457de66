#pragma once
// Reads of the phone's photo pages: which order to photograph and what its
// lines are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::photo_orders {

struct PickRow {
    std::string oid, date, cust_name;
};
struct ItemRow {
    std::string item, method, color, color2;
};

// Orders not picked up whose number or customer name holds `text`, newest
// first, at most `limit`.
std::vector<PickRow> search_open_orders(DatabaseManager& db, std::string_view text, int limit = 100);
// The customer name of a saved order; none when no order has that number.
std::optional<std::string> order_customer(DatabaseManager& db, const std::string& oid);
// Every line of the order, duplicates included, in entry order.
std::vector<ItemRow> order_item_rows(DatabaseManager& db, const std::string& oid);
int64_t photo_count(DatabaseManager& db, const std::string& oid);

}  // namespace tw::photo_orders
