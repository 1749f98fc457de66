// The store's side of the payment ledger: schema on demand, net paid,
// amount due and the money reports with their order-based fallback.
#include <spdlog/spdlog.h>

#include "store/database.h"
#include "store/ledger.h"
#include "store/payment_ledger.h"
#include "store/stored_words.h"

namespace tw {
namespace {
namespace pl = payment_ledger;
}  // namespace

// The statement lock is taken before the connection check and held until return, so BEGIN, the
// schema work and COMMIT stay together against other users of that lock. A closed database and a
// failed schema step both end as false, with the reason in the log only.
bool ledger::ensure_payment_ledger(DatabaseManager& db) {
    std::lock_guard lk(db.statement_lock());
    if (!db.connection()) {
        spdlog::error("建立收款流水資料表失敗: {}", "Cannot operate on a closed database.");
        return false;
    }
    // A nonzero autocommit means no transaction is open. SQLite does not nest BEGIN, so when the
    // caller already has a transaction the schema work joins it, and the COMMIT is left to the
    // caller.
    const bool began = sqlite3_get_autocommit(db.connection()) != 0;
    try {
        if (began) db.run_statement("BEGIN", {});
        pl::ensure_schema([&db](std::string_view sql, const Params& p) { return db.run_statement(sql, p); });
        if (began) db.run_statement("COMMIT", {});
        return true;
    } catch (const std::exception& e) {
        // SQLite can roll a transaction back by itself on some errors, so autocommit is read
        // again: a ROLLBACK with nothing open would be an error of its own. A transaction opened
        // by the caller is left as it is.
        if (began && !sqlite3_get_autocommit(db.connection()))
            sqlite3_exec(db.connection(), "ROLLBACK", nullptr, nullptr, nullptr);
        spdlog::error("建立收款流水資料表失敗: {}", e.what());
        return false;
    }
}

// The sum is made by payment_ledger, which reads through the lambda and so needs no knowledge of
// DatabaseManager. An empty result is passed on unchanged, and amount_due below treats it as a
// failed read, not as zero paid.
std::optional<int64_t> ledger::ledger_net_paid(DatabaseManager& db, std::string_view oid) {
    return pl::net_paid([&db](std::string_view sql, const Params& p) { return db.fetch_sql(sql, p); }, oid);
}

std::optional<std::map<std::string, int64_t>> ledger::ledger_net_paid_by_method(DatabaseManager& db,
                                                                                std::string_view oid) {
    return pl::net_paid_by_method(
        [&db](std::string_view sql, const Params& p) { return db.fetch_sql(sql, p); }, oid);
}

// Takes a snapshot of each order that order_unchanged_op can later test inside a write. An unknown
// oid is simply absent from the map, while one failed read drops the whole result, so the caller
// never gets a partial map.
std::optional<ledger::OrderMarks> ledger::order_marks(DatabaseManager& db,
                                                      const std::vector<std::string>& oids) {
    OrderMarks marks;
    for (const auto& oid : oids) {
        // NULLs are folded to '' or 0 exactly as in order_unchanged_op. If the two differed, an
        // untouched order holding a NULL would not match its own mark.
        const auto rows = db.fetch_sql(
            "SELECT IFNULL(status, ''), IFNULL(total, 0), IFNULL(storage_fee, 0), "
            "IFNULL(payment_method, ''), "
            "(SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE payment_events.oid = orders.oid) "
            "FROM orders WHERE oid = ?",
            {oid});
        if (!rows) return std::nullopt;
        if (rows->empty()) continue;
        const auto& r = rows->front();
        // The newest event id comes first in the mark although it is the fifth column. With ids
        // growing as events are added, an order marked at event 17 stops matching once event 18 is
        // recorded for it.
        marks[oid] = OrderMark{r.at(4).as_int(), r.at(0).as_text(), r.at(1).as_int(), r.at(2).as_int(),
                               r.at(3).as_text()};
    }
    return marks;
}

// Setting oid to itself alters no data, yet the UPDATE matches one row while the order still
// equals its mark and none once a marked value has changed. The row count is therefore the test,
// and `why` travels with the operation as its message. The oid is bound twice, for the order and
// for its events.
TransactionOp ledger::order_unchanged_op(std::string_view oid, const OrderMark& mark, std::string why) {
    return {
        "UPDATE orders SET oid = oid WHERE oid = ? AND IFNULL(status, '') = ? AND IFNULL(total, 0) = ? "
        "AND IFNULL(storage_fee, 0) = ? AND IFNULL(payment_method, '') = ? "
        "AND (SELECT IFNULL(MAX(id), 0) FROM payment_events WHERE oid = ?) = ?",
        {std::string(oid), mark.status, mark.total, mark.storage_fee, mark.payment_method, std::string(oid),
         mark.ledger},
        std::move(why)};
}

// A total of 500 with 200 paid gives 300; with 650 paid the difference is -150 and the result is
// held at 0. An unknown order also gives 0, so 0 alone does not prove that the order exists. Empty
// means that one of the two reads failed.
std::optional<int64_t> ledger::amount_due(DatabaseManager& db, std::string_view oid) {
    auto rows = db.fetch_sql("SELECT IFNULL(total, 0) FROM orders WHERE oid = ?", {oid});
    if (!rows) return std::nullopt;
    if (rows->empty()) return 0;
    const int64_t total = rows->front().at(0).as_int();
    auto net = ledger::ledger_net_paid(db, oid);
    if (!net) return std::nullopt;
    return std::max<int64_t>(0, total - *net);
}

// COUNT(*) returns a row even for an empty table, so having no rows means the read gave no answer.
// That case is reported as 0 too.
int64_t ledger::ledger_event_count(DatabaseManager& db) {
    auto rows = db.fetch_or_empty("SELECT COUNT(*) FROM payment_events");
    return rows.empty() ? 0 : rows.front().at(0).as_int();
}

namespace {
// Whether the ledger can answer the reports; the reason when that read failed.
Result<bool> read_ready(DatabaseManager& db) {
    // Ready when the ledger holds a row or no order is paid yet: one read.
    static const std::string sql =
        "SELECT EXISTS (SELECT 1 FROM payment_events) OR NOT EXISTS (SELECT 1 FROM orders WHERE " +
        std::string(PAID_CASH_COND_SQL) + ")";
    // Three outcomes leave here: a failure with its message, true, and false. An empty ledger
    // still counts as ready when no order meets the paid-cash condition, which is the normal state
    // of a new shop.
    const auto rows = db.fetch_sql(sql);
    if (!rows) return Result<bool>::failure(rows.message);
    if (!rows->empty() && rows->front().at(0).as_int() == 1) return Result<bool>::success(true);
    spdlog::error(
        "收款事件流水是空的,但有已收款的訂單 → 報表暫時改用舊口徑(請檢查 ensure_ledger_backfilled 是否失敗)");
    return Result<bool>::success(false);
}

}  // namespace

// A failed read gives false, the same as a ledger that is not ready. The reports below call
// read_ready themselves, so that they can return the failure message instead of falling back to
// the orders.
bool ledger::ledger_ready(DatabaseManager& db) {
    const auto ready = read_ready(db);
    if (!ready) {
        spdlog::error(
            "收款事件流水是空的,但有已收款的訂單 → 報表暫時改用舊口徑(請檢查 ensure_ledger_backfilled "
            "是否失敗)");
        return false;
    }
    return *ready;
}

namespace {
// A paid order whose method is not empty and not "未付" (stored value included).
const std::string PAID_ANY_COND =
    "(IFNULL(payment_method, '') <> '' AND payment_method <> '" + std::string(words::PAY_UNPAID) + "')";

// The reports' answers from the orders themselves, while the ledger is not ready.
int64_t orders_cash_between(ReadGroup& db, std::string_view s, std::string_view e) {
    // Dates are compared as text. The added time keeps the last day whole: "2024-05-31 18:20:00"
    // sorts after "2024-05-31" but before "2024-05-31 23:59:59". The start needs no time, since a
    // bare date sorts before every time on that day.
    const std::string d(PAID_DATE_SQL);
    auto rows = db.fetch("SELECT IFNULL(SUM(total), 0) FROM orders WHERE " + std::string(PAID_CASH_COND_SQL) +
                             " AND " + d + " >= ? AND " + d + " <= ?",
                         {s, std::string(e) + " 23:59:59"});
    return rows.empty() ? 0 : rows.front().at(0).as_int();
}

// Each tuple is the method, the number of orders and the sum of their totals, sorted by method
// text. The range includes the whole end day, as in orders_cash_between.
std::vector<std::tuple<std::string, int64_t, int64_t>> orders_by_method_between(ReadGroup& db,
                                                                                std::string_view s,
                                                                                std::string_view e) {
    const std::string d(PAID_DATE_SQL);
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    for (const auto& r :
         db.fetch("SELECT payment_method, COUNT(*), IFNULL(SUM(total), 0) FROM orders WHERE " +
                      std::string(PAID_ANY_COND) + " AND " + d + " >= ? AND " + d +
                      " <= ? GROUP BY payment_method ORDER BY 1",
                  {s, std::string(e) + " 23:59:59"}))
        out.emplace_back(r.at(0).as_text(), r.at(1).as_int(), r.at(2).as_int());
    return out;
}

}  // namespace

// Readiness is settled before the group is opened, so one report draws on one source and never
// mixes ledger and orders. The query runs while the argument of answer is being built, so its
// reads are over when answer is entered.
Result<int64_t> ledger::paid_cash_between(DatabaseManager& db, std::string_view s, std::string_view e) {
    const auto ready = read_ready(db);
    if (!ready) return Result<int64_t>::failure(ready.message);
    ReadGroup reads(db);
    return reads.answer(*ready ? pl::cash_between(reads.fn(), s, e) : orders_cash_between(reads, s, e));
}

Result<std::map<std::string, int64_t>> ledger::paid_cash_daily(DatabaseManager& db, std::string_view s,
                                                               std::string_view e) {
    using R = Result<std::map<std::string, int64_t>>;
    const auto ready = read_ready(db);
    if (!ready) return R::failure(ready.message);
    ReadGroup reads(db);
    if (*ready) return reads.answer(pl::cash_daily(reads.fn(), s, e));
    const std::string d(PAID_DATE_SQL);
    std::map<std::string, int64_t> out;
    // The first ten characters of the paid date form the day, so "2024-05-31 18:20:00" is added
    // under "2024-05-31". A day without a matching order has no entry, not a zero.
    for (const auto& r : reads.fetch(
             "SELECT substr(" + d + ", 1, 10) AS day, IFNULL(SUM(total), 0) FROM orders WHERE " +
                 std::string(PAID_CASH_COND_SQL) + " AND " + d + " >= ? AND " + d + " <= ? GROUP BY day",
             {s, std::string(e) + " 23:59:59"}))
        out[r.at(0).as_text()] = r.at(1).as_int();
    return reads.answer(std::move(out));
}

// The total is added up from the daily figures instead of being queried again, so the two cannot
// disagree: days of 300 and 200 give 500. An empty range gives an empty map and 0.
Result<ledger::CashIncome> ledger::paid_cash_income(DatabaseManager& db, std::string_view s,
                                                    std::string_view e) {
    auto daily = paid_cash_daily(db, s, e);
    if (!daily) return Result<CashIncome>::failure(daily.message);
    CashIncome out;
    out.daily = std::move(*daily);
    for (const auto& [day, amount] : out.daily) out.total += amount;
    return Result<CashIncome>::success(std::move(out));
}

Result<std::vector<std::tuple<std::string, int64_t, int64_t>>> ledger::paid_by_method_between(
    DatabaseManager& db, std::string_view s, std::string_view e) {
    using R = Result<std::vector<std::tuple<std::string, int64_t, int64_t>>>;
    const auto ready = read_ready(db);
    if (!ready) return R::failure(ready.message);
    ReadGroup reads(db);
    return reads.answer(*ready ? pl::by_method_between(reads.fn(), s, e)
                               : orders_by_method_between(reads, s, e));
}

Result<pl::Income> ledger::income_between(DatabaseManager& db, std::string_view s, std::string_view e) {
    const auto ready = read_ready(db);
    if (!ready) return Result<pl::Income>::failure(ready.message);
    ReadGroup reads(db);
    if (*ready) return reads.answer(pl::income_between(reads.fn(), s, e));
    // Both halves go through the same group, so a single answer covers the two reads. They filter
    // by different conditions, PAID_CASH_COND_SQL and PAID_ANY_COND, so the amounts by method need
    // not add up to the cash figure.
    pl::Income out{orders_cash_between(reads, s, e), orders_by_method_between(reads, s, e)};
    return reads.answer(std::move(out));
}

}  // namespace tw
