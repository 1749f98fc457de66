/*
 * Runs one query per question on the orders table; a failed query comes back as a failure with the
 * database's message, so it cannot pass for a shop without orders.
 */
#include "store/reminder_reads.h"

#include "store/database.h"
#include "store/stored_words.h"

namespace tw::reminder_reads {

Result<OrderSpan> order_span(DatabaseManager& db) {
    const auto rows =
        db.fetch_sql("SELECT EXISTS (SELECT 1 FROM orders), (SELECT MIN(date) FROM orders)", {});
    if (!rows) return Result<OrderSpan>::failure(rows.message);
    OrderSpan span;
    // The outer SELECT has no FROM, so an empty table still gives one row, 0 and NULL, and `any`
    // stays false.
    if (!rows->empty()) span = {(*rows)[0][0].as_int() != 0, (*rows)[0][1].as_text()};
    return Result<OrderSpan>::success(span);
}

Result<std::vector<WaitingOrder>> waiting_orders(DatabaseManager& db) {
    const auto rows = db.fetch_sql("SELECT oid, cust_name, date FROM orders WHERE status = ? ORDER BY oid",
                                   {std::string(words::ORDER_PENDING)});
    if (!rows) return Result<std::vector<WaitingOrder>>::failure(rows.message);
    std::vector<WaitingOrder> out;
    for (const Row& r : *rows) out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return Result<std::vector<WaitingOrder>>::success(std::move(out));
}

}  // namespace tw::reminder_reads
