/*
 * Turns rows of the orders table into OrderRow values, for one order or for a list of numbers.
 * Both reads build their SELECT from ORDER_COLUMNS, and the two converters pick cells by position,
 * so the column list and both converters must change together. A failed query comes back as a
 * failure with one shared message, which keeps it apart from an order that does not exist.
 */
#include "store/orders.h"

#include <map>

#include "store/database.h"

namespace tw::orders {

// Cells past the end of a short row read as empty text or 0, so a row with fewer trailing columns
// still converts.
OrderRow order_row_from(const Row& r) {
    auto text = [&](size_t i) { return i < r.size() ? r[i].as_text() : std::string(); };
    auto whole = [&](size_t i) { return i < r.size() ? r[i].as_int(0) : int64_t{0}; };
    OrderRow o;
    o.oid = text(0);
    o.date = text(1);
    o.cust_id = text(2);
    o.cust_name = text(3);
    o.phone = text(4);
    o.total = whole(5);
    o.staff = text(6);
    o.status = text(7);
    o.pickup_time = text(8);
    o.payment_method = text(9);
    o.discount = whole(10);
    o.expected_date = text(11);
    o.paid_at = text(12);
    o.rush_fee = whole(13);
    o.storage_fee = whole(14);
    o.is_ready = whole(15) != 0;
    return o;
}

// Makes no length check here, unlike the Row overload: the statement being stepped must select all
// sixteen columns in ORDER_COLUMNS order.
OrderRow order_row_from(const RowCursor& r) {
    OrderRow o;
    o.oid = r.as_text(0);
    o.date = r.as_text(1);
    o.cust_id = r.as_text(2);
    o.cust_name = r.as_text(3);
    o.phone = r.as_text(4);
    o.total = r.as_int(5);
    o.staff = r.as_text(6);
    o.status = r.as_text(7);
    o.pickup_time = r.as_text(8);
    o.payment_method = r.as_text(9);
    o.discount = r.as_int(10);
    o.expected_date = r.as_text(11);
    o.paid_at = r.as_text(12);
    o.rush_fee = r.as_int(13);
    o.storage_fee = r.as_int(14);
    o.is_ready = r.as_int(15) != 0;
    return o;
}

namespace {
constexpr std::string_view READ_FAILED = "讀取訂單失敗";
}

Result<std::optional<OrderRow>> read_order(DatabaseManager& db, std::string_view oid) {
    auto rows = db.fetch_sql("SELECT " + std::string(ORDER_COLUMNS) + " FROM orders WHERE oid = ?",
                             {std::string(oid)});
    if (!rows) return Result<std::optional<OrderRow>>::failure(std::string(READ_FAILED));
    if (rows->empty()) return Result<std::optional<OrderRow>>::success(std::nullopt);
    return Result<std::optional<OrderRow>>::success(order_row_from(rows->front()));
}

Result<std::vector<OrderRow>> read_orders(DatabaseManager& db, const std::vector<std::string>& oids) {
    std::vector<OrderRow> out;
    if (oids.empty()) return Result<std::vector<OrderRow>>::success(std::move(out));
    std::string marks;
    Params params;
    for (const auto& oid : oids) {
        // One placeholder per number, so three numbers give "?,?,?"; the numbers themselves are
        // bound, not pasted into the SQL.
        marks += marks.empty() ? "?" : ",?";
        params.emplace_back(oid);
    }
    auto rows = db.fetch_sql(
        "SELECT " + std::string(ORDER_COLUMNS) + " FROM orders WHERE oid IN (" + marks + ")", params);
    if (!rows) return Result<std::vector<OrderRow>>::failure(std::string(READ_FAILED));
    // SQL promises no row order for IN, so the rows are indexed by number first and then picked in
    // the caller's order.
    std::map<std::string, OrderRow> found;
    for (const auto& r : *rows) {
        OrderRow o = order_row_from(r);
        found.emplace(o.oid, std::move(o));
    }
    // Numbers without an order are skipped, so the answer can be shorter than `oids`. A number
    // asked twice comes out twice, which is why the row is copied and not moved.
    for (const auto& oid : oids)
        if (auto it = found.find(oid); it != found.end()) out.push_back(it->second);
    return Result<std::vector<OrderRow>>::success(std::move(out));
}

}  // namespace tw::orders
