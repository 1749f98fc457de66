#pragma once
// What the intake page and its popups read and the small writes they make
// besides the save: shop lists, the customer's chips, order look-ups, a
// piece's summary and the ready mark.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/order_pieces.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::intake {

// ---- shop lists ----
// Colour name to hex of the shop's colours.
std::map<std::string, std::string> color_hex_map(DatabaseManager& db);
// (name, hex) of the shop's colours in table order.
std::vector<std::pair<std::string, std::string>> shop_colors(DatabaseManager& db);
// The shop's patterns; none when they cannot be read.
std::optional<std::vector<std::string>> pattern_names(DatabaseManager& db);
// Short names of the staff still employed, in table order.
std::vector<std::string> active_staff_names(DatabaseManager& db);
// Category names by rank, then name.
std::vector<std::string> category_names(DatabaseManager& db);

// ---- customers ----
struct CustomerChips {
    int64_t balance = 0;
    std::string note, birthday;
    int64_t pending = 0;  // orders waiting for pickup
    int64_t overdue = 0;  // of those, past their expected date
    int64_t visits = 0;   // orders ever
};
// None when the customer does not exist. `today` is "YYYY-MM-DD".
std::optional<CustomerChips> customer_chips(DatabaseManager& db, const std::string& cust_id,
                                            const std::string& today);
// The stored tag text of a customer ("VIP,常客"); empty when none.
std::string customer_tags(DatabaseManager& db, const std::string& cust_id);

struct CustomerPickRow {
    std::string id, name, phone;
    int64_t balance = 0;
    int64_t pending = 0;
    std::string tags, note;
};
// Every customer, newest first, with the count of orders waiting.
std::vector<CustomerPickRow> customer_pick_rows(DatabaseManager& db);

// ---- orders ----
bool order_exists(DatabaseManager& db, const std::string& oid);
// Every order number, highest first.
std::vector<std::string> all_order_ids(DatabaseManager& db);

struct OrderHit {
    std::string oid, date, cust_name, phone;
    int64_t total = 0;
    std::string status;
};
// Up to 200 orders with the highest numbers whose number, name, phone or date
// holds `key` (all when empty), in ascending number order.
std::vector<OrderHit> search_orders(DatabaseManager& db, const std::string& key);
// A customer's orders, newest drop-off first.
std::vector<OrderHit> customer_order_history(DatabaseManager& db, const std::string& cust_id);

// The lines of an order in stored order.
std::vector<StoredLine> order_lines(DatabaseManager& db, const std::string& oid);
// Photo counts by the item text they are bound to.
std::map<std::string, int> photo_counts_by_item(DatabaseManager& db, const std::string& oid);

// Stores the summary of a stored order's piece: by piece id, else by line
// id. Value: whether a stored line holds the piece (false: nothing to write,
// the save writes it). Not ok when the read or the write failed.
Result<bool> save_piece_summary(DatabaseManager& db, const std::string& oid, const OrderPiece& piece,
                                const std::string& text);
// Marks a waiting order as ready for pickup.
Outcome mark_ready(DatabaseManager& db, const std::string& oid);

}  // namespace tw::intake
