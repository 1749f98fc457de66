/*
 * Runs three independent read-only queries on orders and stock and turns the rows into plain
 * values for the portal's pages.
 */
#include "store/portal_reads.h"

#include "store/database.h"

namespace tw::portal_reads {

int64_t count_orders_between(DatabaseManager& db, std::string_view from, std::string_view to) {
    // Dates compare as text, so the end needs a time: "2024-05-31 14:00:00" sorts after
    // "2024-05-31" but before "2024-05-31 23:59:59". `to` must therefore be a bare date.
    const Rows rows = db.fetch_or_empty("SELECT COUNT(*) FROM orders WHERE date BETWEEN ? AND ?",
                                        {std::string(from), std::string(to) + " 23:59:59"});
    return rows.empty() ? 0 : rows[0][0].as_int();
}

std::vector<StockItem> stock_items(DatabaseManager& db) {
    std::vector<StockItem> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT name, category, unit, IFNULL(stock_qty,0), IFNULL(safe_stock,0) "
                           "FROM inventory_items ORDER BY category, name"))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_int(), r[4].as_int()});
    return out;
}

std::optional<receipt::HtmlReceiptOrder> receipt_order(DatabaseManager& db, const std::string& oid) {
    const Rows rows = db.fetch_or_empty(
        "SELECT oid, cust_name, date, expected_date, status, total, discount FROM orders WHERE oid = ?",
        {oid});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    // The fields follow the SELECT's column order; the discount alone is handed over as the
    // unconverted cell.
    return receipt::HtmlReceiptOrder{
        r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(), r[5].as_int(), r[6]};
}

}  // namespace tw::portal_reads
