/*
 * Supplies the new-order page's choices and photo rows, and remembers submits so that a repeated
 * request can be answered from the first one. A submit is first looked up with remembered_submit;
 * if nothing is found, the steps from remember_submit_ops join the order's own transaction. Both
 * make sure of the table through ensure_submit_table, which also brings an older table up to the
 * present columns.
 */
#include "store/portal_neworder.h"

#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/photos.h"

namespace tw::portal_neworder {

// The hex is trimmed before the test, so a value of blanks alone also becomes white.
std::vector<Colour> colours(DatabaseManager& db) {
    std::vector<Colour> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT name, IFNULL(hex, '') FROM default_colors ORDER BY rowid")) {
        std::string hex = text::trim(r[1].as_text());
        out.push_back({r[0].as_text(), hex.empty() ? std::string("#FFFFFF") : hex});
    }
    return out;
}

std::vector<std::string> patterns(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const Row& r : db.fetch_or_empty("SELECT name FROM default_patterns ORDER BY rowid"))
        out.push_back(r[0].as_text());
    // A "無" already in the table keeps its place in the list; an empty table still gives this one
    // choice.
    if (std::find(out.begin(), out.end(), "無") == out.end()) out.insert(out.begin(), "無");
    return out;
}

std::vector<std::pair<int64_t, std::string>> piece_photos(DatabaseManager& db, const std::string& oid,
                                                          const std::string& uid) {
    // The photo tables must exist before the query below names them.
    photos::ensure_photo_tables(db);
    std::vector<std::pair<int64_t, std::string>> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT id, file_name FROM order_photos WHERE oid = ? AND item_name = ? ORDER BY id",
             {oid, uid}))
        out.emplace_back(r[0].as_int(), r[1].as_text());
    return out;
}

// Uses fetch_sql where piece_photos uses fetch_or_empty, so a failed read stays distinct from a
// count of 0.
std::optional<int64_t> count_piece_photos(DatabaseManager& db, const std::string& oid,
                                          const std::string& uid) {
    const auto rows =
        db.fetch_sql("SELECT COUNT(*) FROM order_photos WHERE oid = ? AND item_name = ?", {oid, uid});
    if (!rows || rows->empty()) return std::nullopt;
    return (*rows)[0][0].as_int();
}

namespace {
constexpr const char* SUBMITS_TABLE = "portal_submits";
}  // namespace

// Makes the table, or adds the digest column to one that lacks it. Errors are logged and not
// passed on, so a caller learns of a missing table from its own statement failing.
void ensure_submit_table(DatabaseManager& db) {
    std::lock_guard lk(db.statement_lock());
    try {
        if (db.in_maintenance()) return;  // no schema writes while an update is staged
        // An unreadable answer is treated as no table; IF NOT EXISTS then leaves a table that is
        // there after all untouched.
        if (!db.has_table(SUBMITS_TABLE).value_or(false)) {
            db.run_statement(
                "CREATE TABLE IF NOT EXISTS portal_submits (request_id TEXT PRIMARY KEY, answer TEXT NOT "
                "NULL, "
                "saved_at TEXT NOT NULL, order_digest TEXT NOT NULL DEFAULT '')",
                {});
            return;
        }
        // A table made before digests were kept, or brought back by a restore.
        for (const Row& r : db.run_statement("PRAGMA table_info(portal_submits)", {}))
            if (r.at(1).as_text() == "order_digest") return;
        // SQLite accepts a new NOT NULL column only with a non-null default, which the rows
        // already there take on.
        db.run_statement("ALTER TABLE portal_submits ADD COLUMN order_digest TEXT NOT NULL DEFAULT ''", {});
    } catch (const std::exception& e) {
        spdlog::error("建立手機開單送出紀錄表失敗: {}", e.what());
    }
}

// The character ranges are spelled out, so the result does not depend on the locale and non-ASCII
// letters are refused.
bool is_request_id(std::string_view id) {
    return id.size() >= 16 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '_';
           });
}

Result<std::optional<RememberedSubmit>> remembered_submit(DatabaseManager& db, const std::string& id) {
    using R = Result<std::optional<RememberedSubmit>>;
    // The table is looked for before it is ensured, so a mere lookup does not create it. Once it
    // exists, ensure_submit_table adds the digest column if needed, since the query below selects
    // it.
    const auto present = db.has_table(SUBMITS_TABLE);
    if (!present) return R::failure("資料庫無法讀取");
    if (!*present) return R::success(std::nullopt);  // nothing remembered yet
    ensure_submit_table(db);
    const auto rows =
        db.fetch_sql("SELECT answer, order_digest FROM portal_submits WHERE request_id = ?", {id});
    if (!rows) return R::failure(rows.message.empty() ? std::string("資料庫無法讀取") : rows.message);
    if (rows->empty()) return R::success(std::nullopt);
    return R::success(RememberedSubmit{(*rows)[0][0].as_text(), (*rows)[0][1].as_text()});
}

// The table is prepared here, ahead of the returned steps. The cutoff is written year first so
// that comparing text follows time: with 7 days kept, on the 10th at 09:00 it is the 3rd at 09:00.
// The delete comes first, so an expired row under the same id does not block the insert.
Ops remember_submit_ops(DatabaseManager& db, const std::string& id, const std::string& answer,
                        const std::string& order_digest) {
    ensure_submit_table(db);
    const std::string cutoff =
        format_local(Clock::now() - std::chrono::days(SUBMIT_KEEP_DAYS), "%Y-%m-%d %H:%M:%S");
    return {
        {"DELETE FROM portal_submits WHERE saved_at < ?", {cutoff}, ""},
        {"INSERT INTO portal_submits (request_id, answer, saved_at, order_digest) VALUES (?, ?, ?, ?)",
         {id, answer, now_text(), order_digest},
         ""},
    };
}

std::string sha256_hex(std::string_view text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof d);
    // Each byte gives two digits, high half first, so 0x3A becomes "3a" and the 32 bytes give 64
    // characters.
    for (const unsigned char c : d) {
        out += HEX[c >> 4];
        out += HEX[c & 0x0F];
    }
    return out;
}

}  // namespace tw::portal_neworder
