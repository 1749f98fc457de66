/*
 * Looks up the customer an order's messages go to by joining orders to customers under the shared
 * join condition.
 */
#include "store/order_recipient.h"

#include "store/database.h"

namespace tw {

Result<std::optional<OrderRecipient>> match_order_recipient(DatabaseManager& db, const std::string& oid) {
    using R = Result<std::optional<OrderRecipient>>;
    const std::string sql =
        "SELECT c.id, IFNULL(c.name, ''), IFNULL(c.phone, ''), IFNULL(c.line_uid, '') "
        "FROM orders o JOIN customers c ON " +
        std::string(ORDER_RECIPIENT_JOIN_SQL) + " WHERE o.oid = ? LIMIT 1";
    auto rows = db.fetch_sql(sql, {oid});
    // A failed read stays distinct from no match, so callers can tell the two apart.
    if (!rows) return R::failure(rows.message);
    if (rows->empty()) return R::success(std::nullopt);
    const Row& r = rows->front();
    return R::success(OrderRecipient{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
}

}  // namespace tw
