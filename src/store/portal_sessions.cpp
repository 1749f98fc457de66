/*
 * Keeps one db_meta row per signed-out session, its key built from a shared prefix and the session
 * id, its value the expiry; the row's presence alone answers whether the session ended.
 */
#include "store/portal_sessions.h"

#include "store/clock.h"
#include "store/database.h"

namespace tw::portal_sessions {
namespace {

constexpr std::string_view PREFIX = "portal_signout:";

std::string key_of(const std::string& id) {
    return std::string(PREFIX) + id;
}

}  // namespace

Outcome end_session(DatabaseManager& db, const std::string& id, int64_t expires_at) {
    // The expiry is written as a number, so the clean-up compares numbers.
    const Ops ops{
        {"DELETE FROM db_meta WHERE substr(key, 1, ?) = ? AND CAST(value AS INTEGER) < ?",
         {static_cast<int64_t>(PREFIX.size()), std::string(PREFIX), epoch_seconds()},
         ""},
        {"INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, ?)",
         {key_of(id), std::to_string(expires_at)},
         ""},
    };
    return db.execute_transaction(ops);
}

Result<bool> is_ended(DatabaseManager& db, const std::string& id) {
    const auto rows = db.fetch_sql("SELECT 1 FROM db_meta WHERE key = ?", {key_of(id)});
    if (!rows) return Result<bool>::failure(rows.message.empty() ? "讀取登入狀態失敗" : rows.message);
    return Result<bool>::success(!rows->empty());
}

}  // namespace tw::portal_sessions
