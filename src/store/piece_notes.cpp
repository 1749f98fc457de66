/*
 * Finds a stored garment line's row id from its order number and piece id, then writes the note by
 * that id, so an edit calls find_item_id first and hands its result to set_summary.
 */
#include "store/piece_notes.h"

#include "store/database.h"

namespace tw::piece_notes {

std::optional<int64_t> find_item_id(DatabaseManager& db, const std::string& oid,
                                    const std::string& piece_uid) {
    // LIMIT 1 settles for one row should several match.
    const Rows found = db.fetch_or_empty("SELECT id FROM order_items WHERE oid=? AND piece_uid=? LIMIT 1",
                                         {Value(oid), Value(piece_uid)});
    if (found.empty() || found.front().empty()) return std::nullopt;
    return found.front().front().as_int();
}

Outcome set_summary(DatabaseManager& db, int64_t item_id, const std::string& note) {
    if (!db.execute_sql("UPDATE order_items SET summary=? WHERE id=?", {Value(note), Value(item_id)}))
        return Outcome::failure("摘要未能儲存");
    return Outcome::success();
}

}  // namespace tw::piece_notes
