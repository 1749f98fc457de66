/*
 * Finds the orders whose customers can be told over LINE that they are ready, reads the lines for
 * the message text, and keeps the records of what was sent. Both target queries share one SELECT,
 * one condition and one row reader, so a single order is judged by the same rule as the full list.
 * Reads return a Result in which a failure stays distinct from finding nothing, and writes go
 * through one helper that turns exceptions into failures. The sent-record functions expect their
 * table to exist, so ensure_sent_table has to come before them.
 */
#include "store/line_notices.h"

#include <exception>

#include "store/clock.h"
#include "store/database.h"
#include "store/order_recipient.h"
#include "store/stored_words.h"

namespace tw::line_notices {

namespace {

// The text stops after ON because ORDER_RECIPIENT_JOIN_SQL supplies the join condition. The
// aliases o and c are used by the pieces added later, and the column order is the one target_from
// reads.
constexpr const char* TARGET_SQL =
    "SELECT o.oid, c.line_uid, IFNULL(c.name, ''), IFNULL(o.expected_date, ''), o.total "
    "FROM orders o JOIN customers c ON ";
// This holds the first placeholder, so the status must be bound before the parameters of any
// condition added after it.
constexpr const char* TARGET_COND = " WHERE o.status = ? AND o.is_ready = 1 AND IFNULL(c.line_uid, '') <> ''";

NoticeTarget target_from(const Row& r) {
    NoticeTarget t{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), std::nullopt};
    // A NULL total stays empty, so a message can tell an order without a total from one that costs
    // 0.
    if (!r[4].is_null()) t.total = r[4].as_int();
    return t;
}

// execute_sql reports through its bool; anything thrown on the way still
// becomes a refusal with its reason.
Outcome run_write(DatabaseManager& db, const char* sql, const Params& params, const std::string& failed) {
    try {
        if (db.execute_sql(sql, params)) return Outcome::success();
        return Outcome::failure(failed);
    } catch (const std::exception& e) {
        return Outcome::failure(failed + ": " + e.what());
    }
}

}  // namespace

Result<std::vector<NoticeLine>> order_lines(DatabaseManager& db, const std::string& oid) {
    using R = Result<std::vector<NoticeLine>>;
    auto rows = db.fetch_sql(
        "SELECT IFNULL(summary, ''), IFNULL(item, ''), IFNULL(method, ''), IFNULL(color, ''), "
        "IFNULL(color2, ''), IFNULL(pattern, ''), IFNULL(qty, 0), IFNULL(subtotal, 0) "
        "FROM order_items WHERE oid = ? ORDER BY id",
        {oid});
    // An order without lines, or an unknown oid, is a success with an empty list; only a failed
    // read is a failure.
    if (!rows) return R::failure(rows.message);
    std::vector<NoticeLine> out;
    for (const Row& r : *rows)
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                       r[5].as_text(), r[6].as_int(), r[7].as_int()});
    return R::success(std::move(out));
}

Result<std::vector<NoticeTarget>> ready_targets(DatabaseManager& db,
                                                const std::optional<std::string>& due_by) {
    using R = Result<std::vector<NoticeTarget>>;
    std::string sql = std::string(TARGET_SQL) + std::string(ORDER_RECIPIENT_JOIN_SQL) + TARGET_COND;
    Params params{std::string(words::ORDER_PENDING)};
    if (due_by) {
        // Ten characters reduce "2024-06-03 15:00" to its day, which compares as text with a
        // due_by of "2024-06-05" and is included. Empty dates are excluded first, because '' sorts
        // before every date and would always count as due.
        sql += " AND IFNULL(o.expected_date, '') <> '' AND substr(o.expected_date, 1, 10) <= ?";
        params.emplace_back(*due_by);
    }
    sql += " ORDER BY o.rowid";
    auto rows = db.fetch_sql(sql, params);
    if (!rows) return R::failure(rows.message);
    std::vector<NoticeTarget> out;
    for (const Row& r : *rows) out.push_back(target_from(r));
    return R::success(std::move(out));
}

Result<std::optional<NoticeTarget>> ready_target(DatabaseManager& db, const std::string& oid) {
    using R = Result<std::optional<NoticeTarget>>;
    const std::string sql = std::string(TARGET_SQL) + std::string(ORDER_RECIPIENT_JOIN_SQL) + TARGET_COND +
                            " AND o.oid = ? LIMIT 1";
    auto rows = db.fetch_sql(sql, {std::string(words::ORDER_PENDING), oid});
    if (!rows) return R::failure(rows.message);
    // An order that exists but is not pending, not ready or has no LINE id ends here too, just
    // like an unknown oid.
    if (rows->empty()) return R::success(std::nullopt);
    return R::success(target_from(rows->front()));
}

Outcome ensure_sent_table(DatabaseManager& db) {
    return run_write(db,
                     "CREATE TABLE IF NOT EXISTS auto_notify_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "ntype TEXT, ref TEXT, sent_at TEXT)",
                     {}, "去重表 auto_notify_sent 建立失敗");
}

Result<std::optional<std::string>> last_sent_at(DatabaseManager& db, const std::string& ntype,
                                                const std::string& ref) {
    using R = Result<std::optional<std::string>>;
    // Notices recorded with the same time are separated by id, so the one entered last wins.
    auto rows = db.fetch_sql(
        "SELECT sent_at FROM auto_notify_sent WHERE ntype = ? AND ref = ? ORDER BY sent_at DESC, id DESC "
        "LIMIT 1",
        {ntype, ref});
    if (!rows) return R::failure(rows.message);
    if (rows->empty()) return R::success(std::nullopt);
    return R::success(rows->front()[0].as_text());
}

Outcome record_sent(DatabaseManager& db, const std::string& ntype, const std::string& ref) {
    // Each sending adds a row instead of replacing the previous one, so earlier sendings stay on
    // record and last_sent_at picks the newest.
    return run_write(db, "INSERT INTO auto_notify_sent (ntype, ref, sent_at) VALUES (?, ?, ?)",
                     {ntype, ref, now_text()}, "去重紀錄寫入失敗");
}

Outcome log_message(DatabaseManager& db, const std::string& tag, const std::string& text) {
    return run_write(db, "INSERT INTO message_logs (phone, sent_at, message) VALUES (?, ?, ?)",
                     {tag, now_text(), text}, "訊息紀錄寫入失敗");
}

}  // namespace tw::line_notices
