// Payment ledger: tables, triggers, builders and queries.
#include "store/payment_ledger.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "store/clock.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::payment_ledger {
namespace {

// Net the ledger already holds for NEW.oid.
constexpr const char* NET_OF_NEW_OID =
    "(SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE oid = NEW.oid)";

// Charges only what is still missing: with a total of 500 and 200 already in the ledger, the event
// is 300. The event is dated by paid_at when the order has one, otherwise by the local time now.
// `note` is pasted between single quotes, so it must not contain one.
std::string charge_trigger_body(const char* note) {
    return std::string(
               "BEGIN INSERT INTO payment_events (ts, kind, oid, cust_id, amount, method, is_cash, operator, "
               "note, src, created_at) VALUES ("
               "CASE WHEN IFNULL(NEW.paid_at, '') <> '' THEN NEW.paid_at ELSE datetime('now', 'localtime') "
               "END, "
               "'charge', NEW.oid, NEW.cust_id, NEW.total - ") +
           NET_OF_NEW_OID +
           ", NEW.payment_method, CASE WHEN instr(NEW.payment_method, '儲值') > 0 THEN 0 ELSE 1 END, "
           "NEW.staff, '" +
           note + "', 'live', datetime('now', 'localtime')); END";
}

// The newest successful scan payment of NEW's method that lists NEW.oid and
// whose trade number no charge or adjustment of that order carries yet.
const std::string UNCLAIMED_TRADE_NO =
    "(SELECT pr.api_order_id FROM payment_records pr "
    "WHERE pr.status = '" +
    std::string(words::SCAN_SUCCESS) +
    "' AND pr.pm_type = NEW.method AND IFNULL(pr.api_order_id, '') <> '' "
    "AND instr(',' || REPLACE(IFNULL(pr.oids, ''), ' ', '') || ',', ',' || NEW.oid || ',') > 0 "
    "AND NOT EXISTS (SELECT 1 FROM payment_events pe WHERE pe.oid = NEW.oid "
    "AND pe.kind IN ('charge', 'adjust') AND pe.api_order_id = pr.api_order_id) "
    "ORDER BY pr.id DESC LIMIT 1)";

}  // namespace

// Can run again on an existing database: tables and indexes are created only when missing, so a
// column added to the text here does not reach a table that already exists. The triggers are
// dropped and created anew, so changes to their text do take effect. The orders table must exist
// before this runs, because two triggers are attached to it.
void ensure_schema(const Cursor& cur) {
    cur("CREATE TABLE IF NOT EXISTS db_meta (key TEXT PRIMARY KEY, value TEXT)", {});
    cur("CREATE TABLE IF NOT EXISTS payment_records (id INTEGER PRIMARY KEY AUTOINCREMENT, oids TEXT, "
        "api_order_id TEXT, pm_type TEXT, amount INTEGER, status TEXT, message TEXT, timestamp TEXT)",
        {});
    cur("CREATE TABLE IF NOT EXISTS payment_events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind "
        "TEXT, "
        "oid TEXT, cust_id TEXT, amount INTEGER, method TEXT, is_cash INTEGER, api_order_id TEXT, "
        "group_id TEXT, record_id INTEGER, operator TEXT, note TEXT, src TEXT, src_id TEXT, created_at TEXT)",
        {});
    // Stops one source event from being stored twice. SQLite treats nulls as distinct in a unique
    // index, so live events without a src_id never collide.
    cur("CREATE UNIQUE INDEX IF NOT EXISTS idx_pay_ev_src ON payment_events(src, src_id)", {});
    cur("CREATE INDEX IF NOT EXISTS idx_pay_ev_oid ON payment_events(oid)", {});
    cur("CREATE INDEX IF NOT EXISTS idx_pay_ev_ts ON payment_events(ts)", {});
    cur("CREATE TABLE IF NOT EXISTS refund_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, created_ts TEXT, "
        "updated_ts TEXT, oid TEXT, method TEXT, api_order_id TEXT, amount INTEGER, state TEXT, "
        "attempts INTEGER DEFAULT 0, last_msg TEXT, operator TEXT)",
        {});
    cur("CREATE INDEX IF NOT EXISTS idx_refund_jobs_state ON refund_jobs(state)", {});
    cur("CREATE INDEX IF NOT EXISTS idx_refund_jobs_oid ON refund_jobs(oid)", {});

    // A null, empty or unpaid method means no money was taken, so such an order gets no charge.
    const std::string paid_new =
        "IFNULL(NEW.payment_method, '') NOT IN ('', '" + std::string(words::PAY_UNPAID) + "')";
    // The key is written out here and must stay equal to PAUSE_KEY, which pause_triggers_ops
    // writes; otherwise pausing would have no effect.
    const std::string not_paused = "NOT EXISTS (SELECT 1 FROM db_meta WHERE key = 'ledger_pause')";
    // An order whose recorded money already covers its total gets no event, which also rules out
    // zero or negative charges from the triggers.
    const std::string lacking = std::string("NEW.total > ") + NET_OF_NEW_OID;

    cur("DROP TRIGGER IF EXISTS trg_pay_ev_new_order", {});
    cur("CREATE TRIGGER trg_pay_ev_new_order AFTER INSERT ON orders WHEN " + paid_new + " AND " + not_paused +
            " AND " + lacking + " " + charge_trigger_body("建單時收款"),
        {});
    cur("DROP TRIGGER IF EXISTS trg_pay_ev_paid", {});
    // Fires only on the step from unpaid to paid. Changing one paid method to another, or changing
    // the total alone, records nothing here.
    cur("CREATE TRIGGER trg_pay_ev_paid AFTER UPDATE OF payment_method ON orders WHEN " + paid_new +
            " AND IFNULL(OLD.payment_method, '') IN ('', '" + std::string(words::PAY_UNPAID) + "') AND " +
            not_paused + " AND " + lacking + " " + charge_trigger_body("結帳收款"),
        {});
    cur("DROP TRIGGER IF EXISTS trg_pay_ev_stamp_txn", {});
    // Also runs for charges the two order triggers insert. It looks once, at insert time, so the
    // scan record must be written before the event to be found. Commas are put around both the
    // list and the number, so order A1 does not match a record that lists A12. The lookup is
    // repeated in the WHERE so that the row is left alone when there is no match.
    cur(std::string(
            "CREATE TRIGGER trg_pay_ev_stamp_txn AFTER INSERT ON payment_events "
            "WHEN NEW.kind IN ('charge', 'adjust') AND NEW.amount > 0 AND IFNULL(NEW.api_order_id, '') = '' "
            "BEGIN UPDATE payment_events SET api_order_id = ") +
            UNCLAIMED_TRADE_NO + " WHERE id = NEW.id AND " + UNCLAIMED_TRADE_NO + " IS NOT NULL; END",
        {});
}

// The triggers test only that the key exists, not its value. Both lists belong in one transaction:
// a rollback then removes the pause as well, while a pause committed without its resume would keep
// the order triggers silent until the key is deleted.
std::pair<Ops, Ops> pause_triggers_ops() {
    Ops pause{{"INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, 'restore')", {PAUSE_KEY}, ""}};
    Ops resume{{"DELETE FROM db_meta WHERE key = ?", {PAUSE_KEY}, ""}};
    return {pause, resume};
}

// Looks for the word anywhere in the name, the same test the charge trigger makes in SQL, so the
// two must change together. A missing method counts as real money.
int is_cash_method(std::optional<std::string_view> method) {
    if (!method) return 1;
    return method->find("儲值") == std::string_view::npos ? 1 : 0;
}

Ops refund_event_ops(std::string_view oid, int64_t amount, std::string_view method, int is_cash,
                     const RefundExtra& extra) {
    // An amount out of range puts a single refused step in place of the insert, so the caller's
    // list is not silently empty.
    if (!money_in_range(amount)) return {refused_op(MONEY_OUT_OF_RANGE_MSG)};
    const std::string now = now_text();
    // Job 12 gives "job12". Together with src 'live' this falls under the unique index, so a
    // second refund event for the same job is rejected; refunds without a job have no such guard.
    Value src_id = extra.job_id ? Value("job" + std::to_string(*extra.job_id)) : Value();
    // Both 300 and -300 are stored as -300, so a refund cannot raise the order's net. Any nonzero
    // is_cash becomes 1, the value the cash queries compare with.
    return {
        {"INSERT INTO payment_events (ts, kind, oid, cust_id, amount, method, is_cash, api_order_id, "
         "group_id, "
         "operator, note, src, src_id, created_at) VALUES (?, 'refund', ?, ?, ?, ?, ?, ?, ?, ?, ?, 'live', "
         "?, ?)",
         {extra.ts ? Value(*extra.ts) : Value(now), oid, extra.cust_id ? Value(*extra.cust_id) : Value(),
          -std::llabs(amount), method, is_cash ? 1 : 0, extra.api_order_id,
          extra.group_id ? Value(*extra.group_id) : Value(), extra.operator_name, extra.note, src_id, now},
         ""}};
}

// Carries no src_id, so running the list twice stores two adjustments. It carries no trade number
// either, so a positive amount is open to the stamping trigger, which may attach an unclaimed scan
// payment of the same order and method.
Ops adjust_event_ops(std::string_view oid, int64_t amount, std::string_view method, int is_cash,
                     std::string_view operator_name, std::string_view note,
                     std::optional<std::string> cust_id) {
    if (!money_in_range(amount)) return {refused_op(MONEY_OUT_OF_RANGE_MSG)};
    const std::string now = now_text();
    return {
        {"INSERT INTO payment_events (ts, kind, oid, cust_id, amount, method, is_cash, operator, note, src, "
         "created_at) VALUES (?, 'adjust', ?, ?, ?, ?, ?, ?, ?, 'live', ?)",
         {now, oid, cust_id ? Value(*cust_id) : Value(), amount, method, is_cash ? 1 : 0, operator_name, note,
          now},
         ""}};
}

}  // namespace tw::payment_ledger

namespace tw::payment_ledger {
namespace {

// Times are compared as text, and an event at 14:30 on the last day sorts after the bare day.
// Without the suffix the whole last day would fall out of the range.
std::string day_end(std::string_view e) {
    return std::string(e) + " 23:59:59";
}

}  // namespace

// A charge of 500 and a refund of -200 give 300. An order without events gives 0, which is a
// different answer from none.
std::optional<int64_t> net_paid(const StrictQueryFn& fetch, std::string_view oid) {
    auto rows = fetch("SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE oid = ?", {oid});
    if (!rows) return std::nullopt;
    return rows->empty() ? 0 : rows->front().at(0).as_int();
}

std::optional<std::map<std::string, int64_t>> net_paid_by_method(const StrictQueryFn& fetch,
                                                                 std::string_view oid) {
    auto rows = fetch(
        "SELECT IFNULL(method, ''), SUM(amount) FROM payment_events WHERE oid = ? "
        "GROUP BY IFNULL(method, '')",
        {oid});
    if (!rows) return std::nullopt;
    std::map<std::string, int64_t> out;
    for (const auto& r : *rows) {
        const int64_t net = r.at(1).as_int();
        // A method refunded in full gets no entry. Because negative nets are left out too, the
        // entries can add up to more than net_paid: 300 on one method and -100 on another list
        // 300, while the net is 200.
        if (net > 0) out[r.at(0).as_text()] = net;
    }
    return out;
}

// Refunds are negative and lower the sum. A failed query reads as 0 here, the same as a period
// without cash.
int64_t cash_between(const QueryFn& fetch, std::string_view s, std::string_view e) {
    auto rows =
        fetch("SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE is_cash = 1 AND ts >= ? AND ts <= ?",
              {s, day_end(e)});
    return rows.empty() ? 0 : rows.front().at(0).as_int();
}

// The first ten characters of ts are the day. A day without cash events has no entry, so a caller
// that needs every day must fill in the zeros.
std::map<std::string, int64_t> cash_daily(const QueryFn& fetch, std::string_view s, std::string_view e) {
    std::map<std::string, int64_t> out;
    for (const auto& r : fetch("SELECT substr(ts, 1, 10) AS d, SUM(amount) FROM payment_events "
                               "WHERE is_cash = 1 AND ts >= ? AND ts <= ? GROUP BY d",
                               {s, day_end(e)}))
        out[r.at(0).as_text()] = r.at(1).as_int();
    return out;
}

// Refunds and adjustments count as events as well: a charge of 500 and a refund of 200 on one
// method give a count of 2 and a sum of 300. A null method is grouped with the empty one.
std::vector<std::tuple<std::string, int64_t, int64_t>> by_method_between(const QueryFn& fetch,
                                                                         std::string_view s,
                                                                         std::string_view e) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    for (const auto& r :
         fetch("SELECT IFNULL(method, ''), COUNT(*), IFNULL(SUM(amount), 0) FROM payment_events "
               "WHERE ts >= ? AND ts <= ? GROUP BY IFNULL(method, '') ORDER BY 1",
               {s, day_end(e)}))
        out.emplace_back(r.at(0).as_text(), r.at(1).as_int(), r.at(2).as_int());
    return out;
}

// One statement serves both figures, so no write can land between them and make them disagree.
// Cash follows each event's is_cash flag and not the method name; a group with no cash events sums
// to null, which becomes 0.
Income income_between(const QueryFn& fetch, std::string_view s, std::string_view e) {
    Income out;
    for (const auto& r : fetch("SELECT IFNULL(method, ''), COUNT(*), IFNULL(SUM(amount), 0), "
                               "IFNULL(SUM(CASE WHEN is_cash = 1 THEN amount END), 0) FROM payment_events "
                               "WHERE ts >= ? AND ts <= ? GROUP BY IFNULL(method, '') ORDER BY 1",
                               {s, day_end(e)})) {
        out.by_method.emplace_back(r.at(0).as_text(), r.at(1).as_int(), r.at(2).as_int());
        out.cash += r.at(3).as_int();
    }
    return out;
}

}  // namespace tw::payment_ledger
