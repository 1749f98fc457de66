/*
 * Runs plain SQL reads for the intake screens and turns the rows into small structs, lists and
 * maps, plus two small updates. Nothing is cached, so each call shows the database as it stands.
 * Most reads take a plain row list with no status, so a caller cannot tell a failed read from an
 * empty one; pattern_names and save_piece_summary use the optional result because there the
 * difference matters. Rows are read by column position, which ties each SELECT list to the code
 * that unpacks it.
 */
#include "store/intake_queries.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::intake {

namespace {
// Bound as a parameter wherever waiting orders are counted here, so the customer chips and the
// picker agree on what waiting means.
const std::string PENDING(words::ORDER_PENDING);
}

// ---- shop lists ----

std::map<std::string, std::string> color_hex_map(DatabaseManager& db) {
    std::map<std::string, std::string> out;
    // Assigning by key means a name stored twice ends up with the hex of whichever row is read
    // last.
    for (const auto& r : db.fetch_or_empty("SELECT name, hex FROM default_colors"))
        out[r[0].as_text()] = r[1].as_text();
    return out;
}

std::vector<std::pair<std::string, std::string>> shop_colors(DatabaseManager& db) {
    std::vector<std::pair<std::string, std::string>> out;
    // rowid gives the table order. A list, unlike the map above, keeps that order and repeated
    // names.
    for (const auto& r : db.fetch_or_empty("SELECT name, hex FROM default_colors ORDER BY rowid"))
        out.emplace_back(r[0].as_text(), r[1].as_text());
    return out;
}

std::optional<std::vector<std::string>> pattern_names(DatabaseManager& db) {
    auto rows = db.fetch_sql("SELECT name FROM default_patterns");
    // An empty list means the shop has no patterns, while none means the read failed, so callers
    // can treat the two differently.
    if (!rows) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r[0].as_text());
    return out;
}

std::vector<std::string> active_staff_names(DatabaseManager& db) {
    std::vector<std::string> out;
    // The NULL test is needed because in SQL NULL != 'x' is not true: without it, staff who have
    // no status would drop off the list.
    for (const auto& r :
         db.fetch_or_empty("SELECT short_name FROM staff WHERE status IS NULL OR status != ? ORDER BY rowid",
                           {std::string(words::STAFF_LEFT)}))
        out.push_back(r[0].as_text());
    return out;
}

std::vector<std::string> category_names(DatabaseManager& db) {
    std::vector<std::string> out;
    // The name breaks ties between categories of equal rank, which keeps the order steady from one
    // read to the next.
    for (const auto& r : db.fetch_or_empty("SELECT name FROM categories ORDER BY rank, name"))
        out.push_back(r[0].as_text());
    return out;
}

// ---- customers ----

std::optional<CustomerChips> customer_chips(DatabaseManager& db, const std::string& cust_id,
                                            const std::string& today) {
    auto rows = db.fetch_or_empty("SELECT balance, note, birthday FROM customers WHERE id = ?", {cust_id});
    // Stops here for an unknown id; the counts below would otherwise give zeros that look like a
    // real customer without orders.
    if (rows.empty()) return std::nullopt;
    CustomerChips c;
    c.balance = safe_int(rows[0][0]);
    c.note = rows[0][1].as_text();
    c.birthday = rows[0][2].as_text();
    // Takes the single number a COUNT query yields, and 0 when no row comes back.
    auto count = [&](const char* sql, const Params& p) {
        auto r = db.fetch_or_empty(sql, p);
        return r.empty() ? int64_t{0} : r[0][0].as_int();
    };
    c.pending = count("SELECT COUNT(*) FROM orders WHERE cust_id = ? AND status = ?", {cust_id, PENDING});
    // Dates are compared as text, which matches calendar order for YYYY-MM-DD. The comparison is
    // strict: with today 2024-05-10, an order expected on 2024-05-09 is overdue and one expected
    // on 2024-05-10 is not. The empty-string test matters because '' sorts before any date and
    // would count as overdue.
    c.overdue = count(
        "SELECT COUNT(*) FROM orders WHERE cust_id = ? AND status = ? AND expected_date IS NOT NULL "
        "AND expected_date != '' AND expected_date < ?",
        {cust_id, PENDING, today});
    // No status filter here, so orders already collected count as visits too.
    c.visits = count("SELECT COUNT(*) FROM orders WHERE cust_id = ?", {cust_id});
    return c;
}

std::string customer_tags(DatabaseManager& db, const std::string& cust_id) {
    auto r = db.fetch_or_empty("SELECT tags FROM customers WHERE id = ?", {cust_id});
    return r.empty() ? std::string() : r[0][0].as_text();
}

std::vector<CustomerPickRow> customer_pick_rows(DatabaseManager& db) {
    std::vector<CustomerPickRow> out;
    // Two plain reads joined here, each row read straight into its place:
    // the waiting orders counted in one pass, then the customers. One read
    // in SQL (a grouped subquery joined to every customer) takes several
    // times as long on a large shop. The lock keeps this program's writes
    // from landing between the two.
    std::lock_guard lk(db.statement_lock());
    // Holds only customers with at least one waiting order; those not found in it keep the 0 their
    // row starts with.
    std::unordered_map<std::string, int64_t> waiting;
    db.for_each_row("SELECT cust_id FROM orders WHERE status = ? AND cust_id IS NOT NULL", {PENDING},
                    [&](const RowCursor& r) { ++waiting[std::string(r.text(0))]; });
    // The list is sized once from the count: grown row by row, the rows of
    // a shop of thousands of customers are moved into fresh memory several
    // times over, which costs more than the whole read.
    db.for_each_row("SELECT COUNT(*) FROM customers", {}, [&](const RowCursor& r) {
        // The clamp stops a negative number from turning into a huge size_t, which would make
        // reserve fail.
        out.reserve(static_cast<size_t>(std::max<int64_t>(0, safe_int(r.value(0)))));
    });
    db.for_each_row("SELECT id, name, phone, balance, tags, note FROM customers ORDER BY created_at DESC", {},
                    [&](const RowCursor& r) {
                        // emplace_back returns a reference to the new row, which is used only
                        // inside this callback, before a later row could make the list move.
                        CustomerPickRow& row = out.emplace_back(CustomerPickRow{
                            std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)),
                            safe_int(r.value(3)), 0, std::string(r.text(4)), std::string(r.text(5))});
                        if (const auto it = waiting.find(row.id); it != waiting.end())
                            row.pending = it->second;
                    });
    return out;
}

// ---- orders ----

bool order_exists(DatabaseManager& db, const std::string& oid) {
    return !db.fetch_or_empty("SELECT 1 FROM orders WHERE oid = ? LIMIT 1", {oid}).empty();
}

std::vector<std::string> all_order_ids(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const auto& r : db.fetch_or_empty("SELECT oid FROM orders ORDER BY oid DESC"))
        out.push_back(r[0].as_text());
    return out;
}

namespace {
// Works by position: a query feeding it must select oid, date, cust_name, phone, total, status in
// that order. Both order lists below do.
OrderHit hit_from(const Row& r) {
    return {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), safe_int(r[4]), r[5].as_text()};
}
}  // namespace

// An empty key skips the WHERE clause and binds nothing, so it lists the newest numbers.
std::vector<OrderHit> search_orders(DatabaseManager& db, const std::string& key) {
    std::string sql = "SELECT oid, date, cust_name, phone, total, status FROM orders";
    Params p;
    if (!key.empty()) {
        sql +=
            " WHERE oid LIKE ? ESCAPE '\\' OR cust_name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' "
            "OR date LIKE ? ESCAPE '\\'";
        // The C++ literal '\\' reaches SQL as one backslash, the escape sign that lets a pattern
        // hold a literal % or _. The same pattern is bound four times, once for each placeholder.
        const std::string like = store_util::like_contains(key);
        p = {like, like, like, like};
    }
    // Descending order makes LIMIT keep the highest numbers, and the sort below then turns them
    // round. With 500 matches the top 200 remain, lowest of those first; ascending order in SQL
    // would keep the 200 oldest numbers instead.
    sql += " ORDER BY oid DESC LIMIT 200";
    std::vector<OrderHit> out;
    for (const auto& r : db.fetch_or_empty(sql, p)) out.push_back(hit_from(r));
    std::sort(out.begin(), out.end(), [](const OrderHit& a, const OrderHit& b) { return a.oid < b.oid; });
    return out;
}

std::vector<OrderHit> customer_order_history(DatabaseManager& db, const std::string& cust_id) {
    std::vector<OrderHit> out;
    for (const auto& r :
         db.fetch_or_empty("SELECT oid, date, cust_name, phone, total, status FROM orders WHERE "
                           "cust_id = ? ORDER BY date DESC",
                           {cust_id}))
        out.push_back(hit_from(r));
    return out;
}

std::vector<StoredLine> order_lines(DatabaseManager& db, const std::string& oid) {
    std::vector<StoredLine> out;
    for (const auto& r :
         db.fetch_or_empty("SELECT id, item, method, color, pattern, price, qty, color2, summary, piece_uid "
                           "FROM order_items WHERE oid = ? ORDER BY id",
                           {oid})) {
        StoredLine l;
        l.id = r[0].as_int();
        l.item = r[1].as_text();
        l.method = r[2].as_text();
        l.color = r[3].as_text();
        l.pattern = r[4].as_text();
        // The price is handed on as read, with no conversion here.
        l.price = r[5];
        l.qty = r[6].as_int(1);
        l.color2 = r[7].as_text();
        l.summary = r[8].as_text();
        l.piece_uid = r[9].as_text();
        out.push_back(std::move(l));
    }
    return out;
}

std::map<std::string, int> photo_counts_by_item(DatabaseManager& db, const std::string& oid) {
    std::map<std::string, int> out;
    // GROUP BY yields only items that have photos, so an item missing from the map has none.
    for (const auto& r : db.fetch_or_empty(
             "SELECT item_name, COUNT(*) FROM order_photos WHERE oid = ? GROUP BY item_name", {oid}))
        out[r[0].as_text()] = static_cast<int>(r[1].as_int());
    return out;
}

// Looks for the line by piece id first and falls back to the line id only if that finds nothing.
// When neither applies it succeeds with false and writes nothing.
Result<bool> save_piece_summary(DatabaseManager& db, const std::string& oid, const OrderPiece& piece,
                                const std::string& text) {
    bool stored_line = false;
    bool ok = true;
    if (!piece.piece_uid.empty()) {
        auto hit = db.fetch_sql("SELECT id FROM order_items WHERE oid = ? AND piece_uid = ? LIMIT 1",
                                {oid, piece.piece_uid});
        // A failed lookup is not the same as no match: it clears ok, which also blocks the
        // fallback below.
        if (!hit) ok = false;
        if (hit && !hit->empty()) {
            // Set before the write, so even a failed update reports that a stored line holds the
            // piece.
            stored_line = true;
            ok = db.execute_sql("UPDATE order_items SET summary = ? WHERE oid = ? AND piece_uid = ?",
                                {text, oid, piece.piece_uid});
        }
    }
    if (ok && !stored_line && piece.item_id) {
        stored_line = true;
        // Matching the order number as well keeps a line id that belongs to another order from
        // being overwritten.
        ok = db.execute_sql("UPDATE order_items SET summary = ? WHERE oid = ? AND id = ?",
                            {text, oid, *piece.item_id});
    }
    if (!ok) return Result<bool>::failure("摘要儲存失敗", stored_line);
    return Result<bool>::success(stored_line);
}

// Matches on the order number alone and sets only the flag; the order's status stays as it is.
Outcome mark_ready(DatabaseManager& db, const std::string& oid) {
    if (!db.execute_sql("UPDATE orders SET is_ready = 1 WHERE oid = ?", {oid}))
        return Outcome::failure("❌ 標記失敗,請重試");
    return Outcome::success();
}

}  // namespace tw::intake
