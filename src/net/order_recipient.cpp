/*
 * Looks up an order's customer through ORDER_RECIPIENT_JOIN_SQL, giving none when the query fails
 * or nothing matches.
 */
#include "net/order_recipient.h"

namespace tw::net {

std::optional<OrderRecipient> match_order_recipient(DatabaseManager& db, const std::string& oid) {
    const std::string sql =
        "SELECT c.id, IFNULL(c.name, ''), IFNULL(c.phone, ''), IFNULL(c.line_uid, '') "
        "FROM orders o JOIN customers c ON " +
        std::string(ORDER_RECIPIENT_JOIN_SQL) + " WHERE o.oid = ? LIMIT 1";
    auto rows = db.fetch_sql_strict(sql, {oid});
    if (!rows || rows->empty()) return std::nullopt;
    // These indexes follow the SELECT's column order, so change both together.
    const Row& r = rows->front();
    return OrderRecipient{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()};
}

}  // namespace tw::net
