#pragma once
// What a save of the intake page hands the store, without widgets.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/order_pieces.h"

namespace tw::ui {

struct OrderHeader {
    std::string oid, date, cust_id, cust_name, phone, staff, payment_method, expected_date;
    int64_t total = 0;
    int64_t discount = 0;
    int64_t rush_fee = 0;
};

// A typed date ("2024/5/7", " 2024-05-07 ") as "YYYY-MM-DD"; none when it is
// not a calendar date.
std::optional<std::string> parse_page_date(const std::string& text);
// Main and second colour of a line as stored; "NONE" reads as empty.
std::pair<std::string, std::string> line_colors(const std::string& tag);
// The one operation list of a create or an update.
Ops build_order_save_ops(DatabaseManager& db, const OrderHeader& h, const std::vector<OrderPiece>& pieces,
                         bool is_update_mode, const std::optional<DatabaseManager::BalanceDeduction>& sv);

}  // namespace tw::ui
