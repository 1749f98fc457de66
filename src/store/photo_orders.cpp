/*
 * Answers the photo pages' questions about saved orders straight from the orders and order_items
 * tables, with NULL text turned into empty strings. A page can search for an order, look up its
 * customer by number, then list its lines and count its photos.
 */
#include "store/photo_orders.h"

#include "store/database.h"
#include "store/photos.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::photo_orders {

std::vector<PickRow> search_open_orders(DatabaseManager& db, std::string_view text, int limit) {
    // One escaped LIKE pattern serves both columns; the ESCAPE clause in the SQL must name the
    // character that like_contains escapes with.
    const std::string pat = store_util::like_contains(text);
    std::vector<PickRow> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT oid, IFNULL(date,''), IFNULL(cust_name,'') FROM orders WHERE COALESCE(status,'') <> ? "
             "AND (oid LIKE ? ESCAPE '\\' OR cust_name LIKE ? ESCAPE '\\') ORDER BY date DESC LIMIT ?",
             {std::string(words::ORDER_PICKED_UP), pat, pat, limit}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return out;
}

std::optional<std::string> order_customer(DatabaseManager& db, const std::string& oid) {
    const Rows rows = db.fetch_or_empty("SELECT IFNULL(cust_name,'') FROM orders WHERE oid = ?", {oid});
    // No row means an unknown number, while a saved order with a NULL name still gives an empty
    // string.
    if (rows.empty()) return std::nullopt;
    return rows[0][0].as_text();
}

std::vector<ItemRow> order_item_rows(DatabaseManager& db, const std::string& oid) {
    std::vector<ItemRow> out;
    for (const Row& r : db.fetch_or_empty("SELECT IFNULL(item,''), IFNULL(method,''), IFNULL(color,''), "
                                          "IFNULL(color2,'') FROM order_items WHERE oid = ? ORDER BY id",
                                          {oid}))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
    return out;
}

int64_t photo_count(DatabaseManager& db, const std::string& oid) {
    // Goes through get_order_photos, so the photo table is made first when missing.
    return static_cast<int64_t>(photos::get_order_photos(db, oid).size());
}

}  // namespace tw::photo_orders
