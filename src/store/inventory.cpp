/*
 * Keeps the shop's stock items and records how their quantities change. Typed numbers pass through
 * parse_digits, and unusable input is refused before anything is written. Stock-ins, stock-outs
 * and counts each write a signed log row and the new stock in one transaction, so log and stock
 * change together or not at all. The first two work from an Item the caller loaded earlier, while
 * a count reads the stock afresh under the statement lock. A stock-in can also book an expense and
 * change the unit cost.
 */
#include "store/inventory.h"

#include <mutex>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw::inventory {
namespace {

// The column order is what to_item expects, so change both together. IFNULL turns missing text
// into '' and missing numbers into 0, and the trailing space lets callers append WHERE or ORDER
// BY.
constexpr const char* ITEM_COLS =
    "SELECT id, IFNULL(name,''), IFNULL(category,''), IFNULL(stock_qty,0), IFNULL(unit,''), "
    "IFNULL(unit_cost,0), IFNULL(safe_stock,0), IFNULL(last_updated,'') FROM inventory_items ";

Item to_item(const Row& r) {
    return {r[0].as_int(),  r[1].as_text(), r[2].as_text(), r[3].as_int(),
            r[4].as_text(), r[5].as_int(),  r[6].as_int(),  r[7].as_text()};
}

Outcome refused(std::string_view why) {
    return Outcome::failure(std::string(why));
}

}  // namespace

// Adds up value and low-stock count in one query. Items of 3 at 20 and 10 at 5 give a value of
// 110. An item exactly at its safe level already counts as low.
Figures figures(DatabaseManager& db) {
    const auto rows = db.fetch_or_empty(
        "SELECT COUNT(*), IFNULL(SUM(IFNULL(stock_qty,0) * IFNULL(unit_cost,0)),0), "
        "IFNULL(SUM(CASE WHEN IFNULL(stock_qty,0) <= IFNULL(safe_stock,0) THEN 1 ELSE 0 END),0) "
        "FROM inventory_items");
    // An aggregate query yields one row even for an empty table, where the outer IFNULL turns the
    // NULL sums into 0. No row at all therefore means the read gave nothing.
    if (rows.empty()) return {};
    // The result puts the value before the item count, while the query selects the count first,
    // hence the swapped indexes.
    return {rows[0][1].as_int(), rows[0][0].as_int(), rows[0][2].as_int()};
}

std::vector<Item> page(DatabaseManager& db, int limit, int offset) {
    std::vector<Item> out;
    // Ordering by id keeps pages from overlapping: limit 25 with offset 50 gives the 51st to 75th
    // items.
    for (const Row& r : db.fetch_or_empty(std::string(ITEM_COLS) + "ORDER BY id ASC LIMIT ? OFFSET ?",
                                          {int64_t{limit}, int64_t{offset}}))
        out.push_back(to_item(r));
    return out;
}

std::optional<Item> find(DatabaseManager& db, int64_t id) {
    const auto rows = db.fetch_or_empty(std::string(ITEM_COLS) + "WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return to_item(rows[0]);
}

// Reads a whole number of zero or more from typed text, accepting ASCII and full-width digits,
// even mixed. Blank text, signs, decimal points and thousands separators give none, so "-5" and
// "1,000" are refused rather than read in part.
std::optional<int64_t> parse_digits(std::string_view text) {
    const std::string t = text::trim(text);
    if (t.empty()) return std::nullopt;
    int64_t v = 0;
    int n = 0;
    for (size_t i = 0; i < t.size();) {
        // Plain char may be signed, in which case a byte such as 0xEF would be negative and never
        // match the comparisons below.
        const auto c = static_cast<unsigned char>(t[i]);
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
            i += 1;
        } else if (c == 0xEF && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBC &&
                   static_cast<unsigned char>(t[i + 2]) >= 0x90 &&
                   static_cast<unsigned char>(t[i + 2]) <= 0x99) {
            // A full-width digit takes three UTF-8 bytes and the last one carries its value: EF BC
            // 93 gives 0x93 - 0x90 = 3.
            d = static_cast<unsigned char>(t[i + 2]) - 0x90;  // U+FF10..U+FF19
            i += 3;
        } else {
            return std::nullopt;
        }
        // Beyond any stock or price the shop could mean; also keeps v in range.
        if (++n > 12) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

void ensure_category(DatabaseManager& db, std::string_view name) {
    // An empty name means no category was chosen, so no blank one is added to the list.
    if (name.empty()) return;
    db.execute_sql("INSERT OR IGNORE INTO expense_categories (name) VALUES (?)", {std::string(name)});
}

Outcome save_item(DatabaseManager& db, const ItemInput& in) {
    const std::string name = text::trim(in.name);
    const auto cost = parse_digits(in.unit_cost);
    const auto safe = parse_digits(in.safe_stock);
    // Zero is a valid cost or safe level, but a blank field is not.
    if (name.empty() || !cost || !safe) return refused(EDITOR_INVALID);
    const std::string now = now_text();
    // The name is the key: a new name inserts an item with stock 0, and a known one updates that
    // item. stock_qty is left out of the update part, so editing an item does not disturb its
    // stock. ON CONFLICT(name) needs a unique index on name.
    if (!db.execute_sql(
            "INSERT INTO inventory_items (name, category, unit, unit_cost, stock_qty, safe_stock, "
            "last_updated) "
            "VALUES (?, ?, ?, ?, 0, ?, ?) ON CONFLICT(name) DO UPDATE SET category = excluded.category, "
            "unit = excluded.unit, unit_cost = excluded.unit_cost, safe_stock = excluded.safe_stock, "
            "last_updated = excluded.last_updated",
            {name, in.category, text::trim(in.unit), *cost, *safe, now}))
        return refused("儲存失敗");
    return Outcome::success({}, "品項儲存成功");
}

std::vector<std::string> supplier_names(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT name FROM suppliers ORDER BY name"))
        out.push_back(r[0].as_text());
    return out;
}

Outcome stock_in(DatabaseManager& db, const Item& item, const StockIn& in) {
    const auto qty = parse_digits(in.qty);
    if (!qty || *qty <= 0) return refused(BAD_QTY);
    std::string note = text::trim(in.note);
    // The supplier goes in front of the note: supplier 甲 with note 急 gives "廠商:甲 / 急". An empty
    // supplier or the NO_SUPPLIER choice leaves the note as typed.
    if (!in.supplier.empty() && in.supplier != NO_SUPPLIER)
        note = "廠商:" + in.supplier + (note.empty() ? "" : " / " + note);
    const auto typed = parse_digits(in.price);
    // Without a typed price, the item's loaded unit cost prices the expense and the stored cost
    // stays as it is.
    const int64_t price = typed ? *typed : item.unit_cost;
    // Read once, so the log row, the item and the expense carry the same time.
    const std::string now = now_text();
    constexpr const char* FAILED = "進貨登錄失敗(資料未變更)";
    Ops ops{{"INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
             "VALUES (?, ?, 'in', ?, ?, ?)",
             {item.id, now, *qty, note, std::string(DESK_STAFF)},
             ""},
            {"UPDATE inventory_items SET stock_qty = IFNULL(stock_qty,0) + ?, last_updated = ? WHERE id = ?",
             {*qty, now, item.id},
             FAILED}};
    // The typed price replaces the unit cost outright; it is not averaged with the stock already
    // held. A typed 0 counts as a price as well.
    if (typed)
        ops.push_back({"UPDATE inventory_items SET unit_cost = ? WHERE id = ?", {*typed, item.id}, FAILED});
    // 4 pieces at 30 book an expense of 120; goods that cost nothing book none. The expense date
    // is the first ten characters of the timestamp, and an item without a category falls under
    // NO_CATEGORY_EXPENSE.
    if (price * *qty > 0)
        ops.push_back(
            {"INSERT INTO expenses (date, category, amount, note, staff, timestamp) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {now.substr(0, 10), item.category.empty() ? std::string(NO_CATEGORY_EXPENSE) : item.category,
              price * *qty,
              "進貨:" + item.name + " x" + std::to_string(*qty) + (note.empty() ? "" : " (" + note + ")"),
              std::string(DESK_STAFF), now},
             ""});
    if (!db.execute_transaction(ops).ok) return refused(FAILED);
    return Outcome::success({}, "進貨登錄成功");
}

Outcome stock_out(DatabaseManager& db, const Item& item, std::string_view qty_text, std::string_view note) {
    const auto qty = parse_digits(qty_text);
    if (!qty || *qty <= 0) return refused(BAD_QTY);
    // Checks against the stock as the caller loaded it, so the message can name that figure.
    // Taking exactly all of it is allowed. The WHERE clause below repeats the test on the current
    // row.
    if (*qty > item.stock_qty)
        return refused("耗用數量不可超過現有庫存 (" + std::to_string(item.stock_qty) + ")");
    const std::string now = now_text();
    constexpr const char* FAILED = "出庫失敗(資料未變更)";
    // The change is logged as a negative number: taking out 3 writes -3.
    const Ops ops{{"INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
                   "VALUES (?, ?, 'out', ?, ?, ?)",
                   {item.id, now, -*qty, text::trim(note), std::string(DESK_STAFF)},
                   ""},
                  // Guarded: a phone count may have lowered the stock since the grid loaded.
                  {"UPDATE inventory_items SET stock_qty = stock_qty - ?, last_updated = ? "
                   "WHERE id = ? AND IFNULL(stock_qty,0) >= ?",
                   {*qty, now, item.id, *qty},
                   FAILED}};
    if (!db.execute_transaction(ops).ok) return refused(FAILED);
    return Outcome::success({}, "耗用出庫成功");
}

Result<std::optional<CountChange>> stock_count(DatabaseManager& db, const Item& item,
                                               std::string_view counted, std::string_view note) {
    using R = Result<std::optional<CountChange>>;
    const auto qty = parse_digits(counted);
    // Zero is accepted here, unlike in stock_in and stock_out, because a count may find the shelf
    // empty.
    if (!qty) return R::failure(std::string(COUNT_BAD));
    // The read and the write under one hold of the lock, as the phone count
    // does, so the logged differences add up to the stock.
    std::lock_guard lk(db.statement_lock());
    const auto rows = db.fetch_sql(
        "SELECT IFNULL(stock_qty,0), IFNULL(unit_cost,0) FROM inventory_items WHERE id = ?", {item.id});
    if (!rows || rows->empty()) return R::failure(std::string(COUNT_FAILED));
    // Taken from the row just read and not from item.stock_qty, which may be older than the last
    // change.
    const int64_t old = (*rows)[0][0].as_int();
    const int64_t cost = (*rows)[0][1].as_int();
    const int64_t diff = *qty - old;
    // A matching count succeeds without a change and writes nothing, neither a log row nor a new
    // last_updated.
    if (diff == 0) return R::success(std::nullopt, std::string(COUNT_SAME));
    const bool loss = diff < 0;
    // With 10 in stock and 7 counted, diff is -3 and mag is 3. The log row stores the signed -3,
    // while its note shows the size with a word for loss or gain.
    const int64_t mag = loss ? -diff : diff;
    const std::string trimmed = text::trim(note);
    const std::string log_note = std::string("電腦盤點校正 (") + (loss ? "消耗 " : "盤盈 ") +
                                 std::to_string(mag) + ")" + (trimmed.empty() ? "" : " - " + trimmed);
    const std::string now = now_text();
    // Writes the counted figure itself, not a difference. It agrees with the logged diff because
    // the lock, released only on return, still covers this transaction.
    const Ops ops{{"INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) VALUES "
                   "(?, ?, ?, ?, ?, ?)",
                   {item.id, now, std::string(loss ? words::STOCK_COUNT_LOSS : words::STOCK_COUNT_GAIN), diff,
                    log_note, std::string(DESK_STAFF)},
                   ""},
                  {"UPDATE inventory_items SET stock_qty = ?, last_updated = ? WHERE id = ?",
                   {*qty, now, item.id},
                   std::string(COUNT_FAILED)}};
    if (!db.execute_transaction(ops).ok) return R::failure(std::string(COUNT_FAILED));
    // The last field is the worth of the difference and carries no sign: 3 missing at a unit cost
    // of 20 gives 60. The sign is in diff.
    return R::success(CountChange{item.name, item.unit, old, *qty, diff, mag * cost});
}

Outcome delete_item(DatabaseManager& db, int64_t id) {
    // The log rows go before the item they refer to, in one transaction, so no log is left
    // pointing at a deleted item. Expenses booked by earlier stock-ins are not touched.
    const Ops ops{{"DELETE FROM inventory_logs WHERE item_id = ?", {id}, ""},
                  {"DELETE FROM inventory_items WHERE id = ?", {id}, ""}};
    if (!db.execute_transaction(ops).ok) return refused("❌ 刪除失敗,資料未變動");
    return Outcome::success();
}

}  // namespace tw::inventory
