/*
 * Turns a list of counted quantities into journal rows and stock updates. For each entry, apply
 * reads the stored stock, works out the difference and queues two statements, without writing
 * inside the loop. One transaction at the end then writes the whole batch. The returned changes
 * describe the entries that differed.
 */
#include "store/stock_count.h"

#include <mutex>

#include "store/clock.h"
#include "store/database.h"
#include "store/stored_words.h"

namespace tw::stock_count {

std::vector<Item> items(DatabaseManager& db) {
    std::vector<Item> out;
    for (const Row& r : db.fetch_or_empty("SELECT id, IFNULL(name,''), IFNULL(unit,''), IFNULL(stock_qty,0) "
                                          "FROM inventory_items ORDER BY category, id"))
        out.push_back({r[0].as_int(), r[1].as_text(), r[2].as_text(), r[3].as_int()});
    return out;
}

Result<std::vector<Change>> apply(DatabaseManager& db, const std::vector<Entry>& entries) {
    std::lock_guard lk(db.statement_lock());
    // Taken once, so the journal rows and the items of one count carry the same time.
    const std::string ts = now_text();
    Ops ops;
    std::vector<Change> changes;
    for (const Entry& e : entries) {
        const auto rows = db.fetch_sql(
            "SELECT name, IFNULL(stock_qty,0), unit, IFNULL(unit_cost,0) FROM inventory_items WHERE id = ?",
            {e.id});
        // Nothing has been written yet at this point, so a failed read drops the whole count.
        if (!rows) return Result<std::vector<Change>>::failure(WRITE_FAILED);
        if (rows->empty()) continue;
        const Row& r = (*rows)[0];
        const int64_t old = r[1].as_int();
        // Stock 10 counted as 7 gives diff -3: a loss with mag 3, and at unit cost 50 a fin of
        // 150. A count of 12 gives a gain of 2.
        const int64_t diff = e.qty - old;
        if (diff == 0) continue;
        const bool loss = diff < 0;
        const int64_t mag = loss ? -diff : diff;
        const std::string note =
            std::string("行動端盤點校正 (") + (loss ? "消耗 " : "盤盈 ") + std::to_string(mag) + ")";
        ops.push_back(
            {"INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {e.id, ts, std::string(loss ? words::STOCK_COUNT_LOSS : words::STOCK_COUNT_GAIN), diff, note,
              std::string(words::STOCK_COUNT_STAFF)},
             ""});
        ops.push_back({"UPDATE inventory_items SET stock_qty = ?, last_updated = ? WHERE id = ?",
                       {e.qty, ts, e.id},
                       WRITE_FAILED});
        changes.push_back({r[0].as_text(), r[2].as_text(), old, e.qty, diff, mag * r[3].as_int()});
    }
    // With no differences the transaction is skipped and the result is a success with an empty
    // list.
    if (!ops.empty() && !db.execute_transaction(ops).ok)
        return Result<std::vector<Change>>::failure(WRITE_FAILED);
    return Result<std::vector<Change>>::success(std::move(changes));
}

}  // namespace tw::stock_count
