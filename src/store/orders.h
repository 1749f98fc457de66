#pragma once
// Typed reads of the orders table: one OrderRow per order, read by name
// rather than by column position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"
#include "store/sql_value.h"

namespace tw {
class DatabaseManager;
class RowCursor;
}  // namespace tw

namespace tw::orders {

struct OrderRow {
    std::string oid;
    std::string date;  // drop-off day "YYYY-MM-DD"
    std::string cust_id, cust_name, phone;
    int64_t total = 0;
    std::string staff;
    std::string status;       // words::ORDER_PENDING, words::ORDER_PICKED_UP
    std::string pickup_time;  // when it was handed back
    std::string payment_method;
    int64_t discount = 0;
    std::string expected_date;
    std::string paid_at;
    int64_t rush_fee = 0;
    int64_t storage_fee = 0;
    bool is_ready = false;
};

// The select list that order_row_from reads, in its order.
inline constexpr std::string_view ORDER_COLUMNS =
    "oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, payment_method, discount, "
    "expected_date, paid_at, rush_fee, storage_fee, is_ready";
// One row selected with ORDER_COLUMNS (NULLs read as empty / 0).
OrderRow order_row_from(const Row& r);
// The same, read in place from the row being stepped.
OrderRow order_row_from(const RowCursor& r);

// The order, none in value when it does not exist; not ok when the read failed.
Result<std::optional<OrderRow>> read_order(DatabaseManager& db, std::string_view oid);
// The orders that exist among `oids`, in the order asked; not ok when the read failed.
Result<std::vector<OrderRow>> read_orders(DatabaseManager& db, const std::vector<std::string>& oids);

}  // namespace tw::orders
