// Refund jobs, refundable scan payments, manual closing of unclear refunds
// and the correction of scan payments the platform never charged.
#include "store/refund_jobs.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw {

namespace pl = payment_ledger;

namespace payment_ledger {

bool is_job_state(std::string_view state) {
    return std::find(JOB_STATES.begin(), JOB_STATES.end(), state) != JOB_STATES.end();
}

// The queries below spell the open states out as 'pending', 'calling' and 'unknown', so a change
// to OPEN_JOB_STATES must be made in those texts as well.
bool is_open_job_state(std::string_view state) {
    return std::find(OPEN_JOB_STATES.begin(), OPEN_JOB_STATES.end(), state) != OPEN_JOB_STATES.end();
}

// Only builds the update, so a caller can close the job in the same transaction as the money rows.
// It does not test whether the job is still open; the caller has to do that before.
Ops job_close_ops(int64_t job_id, std::string_view state, std::string_view msg) {
    return {{"UPDATE refund_jobs SET state = ?, last_msg = ?, updated_ts = ? WHERE id = ?",
             {state, msg, now_text(), job_id},
             ""}};
}

// Takes the query function from outside and needs no database object. No value means the read
// failed, while an empty list means there are no open jobs; a caller must not mix the two up, or
// it could miss a refund still under way.
std::optional<std::vector<refunds::RefundJob>> open_refund_jobs(const StrictQueryFn& fetch,
                                                                const std::optional<std::string>& oid) {
    const std::string base =
        "SELECT id, oid, method, api_order_id, amount, state, last_msg, created_ts FROM refund_jobs "
        "WHERE state IN ('pending', 'calling', 'unknown')";
    // An empty order number counts as no filter and lists the open jobs of the whole shop.
    const bool one = oid && !oid->empty();
    auto rows = one ? fetch(base + " AND oid = ? ORDER BY id ASC", {Value(*oid)})
                    : fetch(base + " ORDER BY id ASC", {});
    if (!rows) return std::nullopt;
    std::vector<refunds::RefundJob> out;
    for (const auto& r : *rows) {
        // Filled by position, so the SELECT columns and the fields of RefundJob must stay in the
        // same order.
        out.push_back({r.at(0).as_int(), r.at(1).as_text(), r.at(2).as_text(), r.at(3).as_text(),
                       r.at(4).as_int(), r.at(5).as_text(), r.at(6).as_text(), r.at(7).as_text()});
    }
    return out;
}

}  // namespace payment_ledger

// The statuses correct_false_payment accepts. The voided status it writes is not listed, so a
// corrected record is turned away when someone tries again.
const std::vector<std::string> refunds::CORRECTABLE_PAYMENT_STATUSES = {
    std::string(words::SCAN_SUCCESS), std::string(words::SCAN_UNCERTAIN), std::string(words::SCAN_PENDING)};

namespace {

constexpr std::string_view ALLOCATION_ISSUE = "平台交易分攤不完整或不一致，請先對帳；未送出退款";
constexpr std::string_view WRITE_FAILED = "寫入失敗,資料未變動";
// The order list of a record holds `oid` as a whole element.
constexpr std::string_view OIDS_HOLD = "instr(',' || IFNULL(oids, '') || ',', ',' || ? || ',') > 0";

// A strict read failed: the caller refuses instead of guessing.
struct ReadFailed {};

// Turns a failed read into an exception, so a long calculation needs no test after each query. An
// empty result is a valid answer and passes through.
Rows must_read(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    auto rows = db.fetch_sql(sql, params);
    if (!rows) throw ReadFailed{};
    return std::move(*rows);
}

int64_t read_int(DatabaseManager& db, std::string_view sql, const Params& params) {
    Rows rows = must_read(db, sql, params);
    // Zero means no row or a zero value, never a failed read, because that has already thrown.
    // Sums of money can therefore rely on it.
    return rows.empty() ? 0 : rows.front().at(0).as_int();
}

// Gives no value for text that is not a full "YYYY-MM-DD HH:MM:SS", so an odd timestamp leaves the
// age unknown instead of wrong.
std::optional<int64_t> days_since(const std::string& ts) {
    int y, mo, d, h, mi, s;
    char tail;
    // The final %c matches only if something follows the seconds, so a count of exactly 6 means
    // the six numbers were read and nothing came after them.
    if (ts.size() != 19 ||
        std::sscanf(ts.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    // sscanf also accepts one-digit numbers and skips blanks, so the separators are checked at
    // their fixed places too.
    if (ts[4] != '-' || ts[7] != '-' || ts[10] != ' ' || ts[13] != ':' || ts[16] != ':') return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - local_time_point(y, mo, d, h, mi, s))
            .count();
    int64_t days = secs / 86400;
    // Integer division rounds toward zero, so a time one hour ahead would count as day 0; this
    // step makes it -1. Exactly one day ahead is already -1 and stays so, and 90000 seconds ago is
    // 1.
    if (secs < 0 && secs % 86400 != 0) --days;  // whole days, rounded down
    return days;
}

// Ok with an empty list means nothing is left to refund; Reconcile means the books disagree and no
// amount may be worked out from them.
enum class Allocation { Ok, Reconcile };

struct Refundable {
    Allocation outcome = Allocation::Ok;
    std::vector<refunds::RefundablePayment> list;
};

// Throws ReadFailed when the ledger cannot be read.
Refundable compute_refundable(DatabaseManager& db, const std::string& oid,
                              const std::optional<std::string>& pm_type) {
    // Takes no lock itself, so callers hold the statement lock to keep the many reads consistent.
    // For each platform transaction of the order it compares the ledger events with the platform
    // records and offers the smallest amount they all support. One contradiction gives up the
    // whole order, not just that transaction.
    Refundable out;
    // Clears what was collected so far, so a caller never sees half a plan next to a Reconcile
    // answer.
    auto reconcile = [&] {
        spdlog::warn("訂單 {} 的平台分攤需對帳，拒絕自動推算退款", oid);
        out.outcome = Allocation::Reconcile;
        out.list.clear();
        return out;
    };

    // 1. Scan money without a trade number cannot be traced to a transaction.
    Rows unmatched =
        must_read(db,
                  "SELECT method FROM payment_events WHERE oid = ? AND kind IN ('charge', 'adjust') "
                  "AND amount > 0 AND IFNULL(api_order_id, '') = ''",
                  {oid});
    if (!unmatched.empty()) {
        std::set<std::string> api_methods;
        if (!pm_type) {
            for (const auto& r :
                 must_read(db, "SELECT name FROM payment_methods WHERE IFNULL(is_api, 0) = 1"))
                api_methods.insert(r.at(0).as_text());
        }
        for (const auto& r : unmatched) {
            std::string m = r.at(0).as_text();
            // With a method given, only untraced money of that method blocks. Without one,
            // untraced money of a platform method blocks, so a cash event does not. If no method
            // is flagged as a platform one, the code cannot tell them apart and any untraced event
            // blocks.
            bool blocks = pm_type ? m == *pm_type : (api_methods.empty() || api_methods.count(m) > 0);
            if (blocks) {
                spdlog::warn("{} 有尚未標上交易號的掃碼收款事件 → 退款暫停，需先對帳", oid);
                return reconcile();
            }
        }
    }

    // 2. The order's transactions, newest first.
    Rows groups = must_read(db,
                            "SELECT api_order_id, method, SUM(amount), MAX(id) FROM payment_events "
                            "WHERE oid = ? AND IFNULL(api_order_id, '') <> '' "
                            "GROUP BY api_order_id, method ORDER BY MAX(id) DESC",
                            {oid});
    // An order with no traced transaction, such as one paid only in cash, ends as Reconcile and
    // not as an empty Ok.
    if (groups.empty()) return reconcile();

    for (const auto& g : groups) {
        const std::string txn = g.at(0).as_text();
        const std::string method = g.at(1).as_text();
        const int64_t group_net = g.at(2).as_int();
        if (pm_type && method != *pm_type) continue;
        // Nothing of this transaction remains on the order in the ledger, so it is passed over
        // without calling for reconciliation.
        if (group_net <= 0) continue;

        Rows rec = must_read(db,
                             "SELECT id, amount, timestamp FROM payment_records WHERE api_order_id = ? "
                             "AND status = '" +
                                 std::string(words::SCAN_SUCCESS) + "' ORDER BY id DESC LIMIT 1",
                             {txn});
        // Without a successful platform record there is no charged amount to check against, so the
        // ledger's claim alone is not enough to refund.
        if (rec.empty()) {
            spdlog::warn("{} 的收款事件標著交易 {},卻查不到成功的平台紀錄,不提供原路退款", oid, txn);
            return reconcile();
        }
        const int64_t record_id = rec[0].at(0).as_int();
        // This is the charge of the whole transaction, which may cover several orders, so it
        // limits their refunds together and not this order's share.
        const int64_t charged = rec[0].at(1).as_int();
        const std::string paid_at = rec[0].at(2).as_text();

        // A share rebuilt from a payment over several orders was only estimated.
        for (const auto& r : must_read(db,
                                       "SELECT pr.oids FROM payment_events pe JOIN payment_records pr "
                                       "ON pr.id = pe.record_id WHERE pe.oid = ? AND pe.api_order_id = ? "
                                       "AND pe.src = 'prec'",
                                       {oid, txn})) {
            // Counts the non-blank parts, so "A1,A2," is two orders. One order alone took the full
            // payment, and its share needed no estimate.
            int n = 0;
            for (const auto& part : text::split(r.at(0).as_text(), ','))
                if (!text::trim(part).empty()) ++n;
            if (n > 1) return reconcile();
        }

        const int64_t txn_left =
            read_int(db, "SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE api_order_id = ?", {txn});
        const int64_t gross = read_int(
            db, "SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE api_order_id = ? AND amount > 0",
            {txn});
        // The shares given to orders cannot exceed what was charged: 600 and 500 against a charge
        // of 1000 add up to 1100, so at least one share is wrong and it is unclear which.
        if (gross > charged) {
            spdlog::warn("交易 {} 的分攤合計 {} 超過實收 {} → 退款暫停，需先對帳", txn, gross, charged);
            return reconcile();
        }
        const int64_t paid_in = read_int(db,
                                         "SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE oid = ? "
                                         "AND api_order_id = ? AND amount > 0",
                                         {oid, txn});
        // Refunds are read from the platform records here, not from the ledger, and ABS makes the
        // stored sign irrelevant. The parameters follow the placeholders: trade number first, then
        // the order for OIDS_HOLD.
        const int64_t done =
            read_int(db,
                     "SELECT IFNULL(SUM(ABS(amount)), 0) FROM payment_records WHERE "
                     "api_order_id = ? AND status = '" +
                         std::string(words::SCAN_REFUNDED) + "' AND " + std::string(OIDS_HOLD),
                     {txn, oid});
        // A refund may show up in only one of the two sources, so the lower figure wins. With a
        // ledger net of 600, 600 paid in and 200 already refunded by record, 400 is left.
        const int64_t left = std::min(group_net, std::max<int64_t>(0, paid_in - done));
        if (left <= 0) continue;
        const int64_t all_refunded = read_int(db,
                                              "SELECT IFNULL(SUM(ABS(amount)), 0) FROM payment_records "
                                              "WHERE api_order_id = ? AND status = '" +
                                                  std::string(words::SCAN_REFUNDED) + "'",
                                              {txn});
        const int64_t platform_left = std::max<int64_t>(0, charged - all_refunded);
        // The order's own rest is also held to what the whole transaction still has. If 600 is
        // left here but 700 of a 1000 charge was already refunded across its orders, only 300 can
        // be offered.
        const int64_t amount = std::min({left, platform_left, txn_left});
        if (amount <= 0) continue;
        out.list.push_back({record_id, txn, method, charged, amount, paid_at, days_since(paid_at)});
    }
    return out;
}

std::string trimmed(std::string_view s) {
    return text::trim(s);
}

}  // namespace

// An empty list can mean nothing to refund, books that disagree or a failed read;
// refund_allocation_issue is the call that tells these apart. Without a method, the transactions
// of the order are considered whatever their method.
std::vector<refunds::RefundablePayment> refunds::api_refundable_payments(DatabaseManager& db,
                                                                         std::string_view oid,
                                                                         std::optional<std::string> pm_type) {
    std::lock_guard lk(db.statement_lock());
    try {
        Refundable r = compute_refundable(db, std::string(oid), pm_type);
        return r.list;
    } catch (const ReadFailed&) {
        spdlog::error("讀取收款流水失敗,不提供原路退款: {}", oid);
        return {};
    }
}

// Empty text means the refund can go ahead; anything else is the message to show staff.
std::string refunds::refund_allocation_issue(DatabaseManager& db, std::string_view oid,
                                             std::string_view method) {
    std::lock_guard lk(db.statement_lock());
    try {
        Refundable r = compute_refundable(db, std::string(oid), std::string(method));
        if (r.outcome == Allocation::Reconcile) return std::string(ALLOCATION_ISSUE);
        int64_t sum = 0;
        for (const auto& p : r.list) sum += p.refund_amount;
        auto nets = ledger::ledger_net_paid_by_method(db, oid);
        if (!nets) return std::string(pl::LEDGER_READ_FAILED_MSG);
        auto it = nets->find(std::string(method));
        const int64_t net = it == nets->end() ? 0 : it->second;
        // The refundable transactions must add up to the method's ledger net exactly. With a net
        // of 500 and only 300 refundable, the other 200 has no transaction to go back to, so the
        // split is reported as an issue.
        return sum == net ? std::string() : std::string(ALLOCATION_ISSUE);
    } catch (const ReadFailed&) {
        return std::string(pl::LEDGER_READ_FAILED_MSG);
    }
}

// Records the intent to refund and returns the new job's id; no platform is called here. Each
// refusal is answered with no value, so a caller must not start the refund without an id.
std::optional<int64_t> refunds::create_refund_job(DatabaseManager& db, std::string_view oid,
                                                  std::string_view method, std::string_view api_order_id,
                                                  int64_t amount, std::string_view operator_name,
                                                  const std::optional<ledger::OrderMark>& seen) {
    if (!money_in_range(amount)) {
        spdlog::error("退款工作未建立: 訂單 {} 金額 {} {}", oid, amount, MONEY_OUT_OF_RANGE_MSG);
        return std::nullopt;
    }
    // Refused before the schema step too, which writes.
    if (db.in_maintenance()) {
        db.log_refused_write("INSERT INTO refund_jobs");
        return std::nullopt;
    }
    if (!ledger::ensure_payment_ledger(db)) return std::nullopt;
    // Held through every check and the insert: two refunds of the same money
    // cannot both pass.
    std::lock_guard lk(db.statement_lock());
    const std::string order(oid);
    const std::string txn(api_order_id);
    try {
        // Asked again under the lock, because maintenance may have begun after the first check or
        // while waiting.
        if (db.in_maintenance()) {
            db.log_refused_write("INSERT INTO refund_jobs");
            return std::nullopt;
        }
        // Under the same lock as the insert: a pickup, payment or edit that
        // landed after staff decided stops the refund before any money moves.
        if (seen) {
            const auto now = ledger::order_marks(db, {order});
            if (!now) throw ReadFailed{};
            const auto it = now->find(order);
            // An order that has no mark any more counts as changed, just like one whose mark
            // differs.
            if (it == now->end() || it->second != *seen) {
                spdlog::warn("退款計畫已失效(訂單在決定後已變動): {} {}", order, txn);
                return std::nullopt;
            }
        }
        // One order and transaction can have a single open job. An 'unknown' job blocks as well,
        // since its money may already have gone back; it has to be closed first.
        Rows open =
            must_read(db,
                      "SELECT id, state FROM refund_jobs WHERE oid = ? AND IFNULL(api_order_id, '') = ? "
                      "AND state IN ('pending', 'calling', 'unknown') ORDER BY id LIMIT 1",
                      {order, txn});
        if (!open.empty()) {
            spdlog::warn("退款工作已開啟,不重複建立: 訂單 {} 交易 {} 工作 #{} 狀態 {}", order,
                         txn.empty() ? std::string("(無交易號)") : txn, open[0].at(0).as_int(),
                         open[0].at(1).as_text());
            return std::nullopt;
        }
        // The plan is worked out afresh instead of trusting the caller's amount, which may rest on
        // an older reading.
        Refundable plan = compute_refundable(db, order, std::string(method));
        // Points into plan.list, so the plan must stay alive and unchanged while match is used.
        const RefundablePayment* match = nullptr;
        for (const auto& p : plan.list)
            if (p.api_order_id == txn) match = &p;
        // A partial refund is allowed, but not zero, a negative amount or more than the plan
        // offers. An empty trade number finds no match, because the plan lists only transactions
        // that have one.
        if (!match || amount <= 0 || amount > match->refund_amount) {
            spdlog::warn("退款計畫已失效或分攤待確認: {} {}", order, txn);
            return std::nullopt;
        }
        const int64_t reserved = read_int(db,
                                          "SELECT IFNULL(SUM(ABS(amount)), 0) FROM refund_jobs WHERE "
                                          "api_order_id = ? AND state IN ('pending', 'calling', 'unknown')",
                                          {txn});
        const int64_t done = read_int(db,
                                      "SELECT IFNULL(SUM(ABS(amount)), 0) FROM payment_records WHERE "
                                      "api_order_id = ? AND status = '" +
                                          std::string(words::SCAN_REFUNDED) + "'",
                                      {txn});
        // Open jobs and finished refunds of the transaction count for all its orders, which the
        // check on one order and trade number cannot see. With 1000 charged, 300 reserved and 500
        // refunded, a request for 250 makes 1050 and is refused, while 200 just fits.
        if (amount + reserved + done > match->charged) {
            spdlog::warn("退款金額超過交易 {} 可退餘額(實收 {},處理中 {},已退 {}),不建立退款工作", txn,
                         match->charged, reserved, done);
            return std::nullopt;
        }
        const std::string now = now_text();
        if (!db.execute_sql(
                "INSERT INTO refund_jobs (created_ts, updated_ts, oid, method, api_order_id, amount, "
                "state, attempts, last_msg, operator) VALUES (?, ?, ?, ?, ?, ?, 'pending', 0, '', ?)",
                {now, now, order, method, txn, amount, operator_name}))
            throw std::runtime_error("insert failed");
        // SQLite keeps the last row id per connection, so the lock must still be held here;
        // another insert in between would give the wrong job id.
        return static_cast<int64_t>(sqlite3_last_insert_rowid(db.connection()));
    } catch (const ReadFailed&) {
        spdlog::error("建立退款工作失敗 oid={}: {}", order, "讀不到收款紀錄");
        return std::nullopt;
    } catch (const std::exception& e) {
        spdlog::error("建立退款工作失敗 oid={}: {}", order, e.what());
        return std::nullopt;
    }
}

// Moves a job to any known state, whatever state it is in now; bump also counts one more attempt.
// False means the new state was not confirmed as stored, and the reason is in the log.
bool refunds::set_refund_job(DatabaseManager& db, int64_t job_id, std::string_view state,
                             std::string_view msg, bool bump) {
    std::lock_guard lk(db.statement_lock());
    if (db.in_maintenance()) {
        db.log_refused_write("UPDATE refund_jobs");
        return false;
    }
    if (!pl::is_job_state(state)) {
        spdlog::error("更新退款工作失敗 #{}: {}", job_id, "unknown state");
        return false;
    }
    if (!db.connection()) {
        spdlog::error("更新退款工作失敗 #{}: {}", job_id, "Cannot operate on a closed database.");
        return false;
    }
    // SQLite is in autocommit mode only while no transaction is open. If a caller already has one,
    // the update joins it, and commit or rollback stay with that caller.
    const bool began = sqlite3_get_autocommit(db.connection()) != 0;
    try {
        // IMMEDIATE takes the write lock at the start, so a busy database fails here and not
        // halfway through.
        if (began) db.run_statement("BEGIN IMMEDIATE", {});
        int changes = 0;
        db.run_statement(
            "UPDATE refund_jobs SET state = ?, last_msg = ?, updated_ts = ?, "
            "attempts = IFNULL(attempts, 0) + ? WHERE id = ?",
            {state, msg, now_text(), bump ? 1 : 0, job_id}, &changes);
        if (began) db.run_statement("COMMIT", {});
        // An update that matches no row is no SQL error, so the count is the only sign of a wrong
        // job id.
        if (changes < 1) {
            spdlog::error("更新退款工作失敗 #{}: {}", job_id, "no such job");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Some SQLite errors end the transaction by themselves, and a ROLLBACK would then fail, so
        // it is sent only if this call's own transaction is still open.
        if (began && !sqlite3_get_autocommit(db.connection()))
            sqlite3_exec(db.connection(), "ROLLBACK", nullptr, nullptr, nullptr);
        spdlog::error("更新退款工作失敗 #{}: {}", job_id, e.what());
        return false;
    }
}

std::optional<std::vector<refunds::RefundJob>> refunds::open_refund_jobs(DatabaseManager& db,
                                                                         std::optional<std::string> oid) {
    // Hands over the strict query function, so a failed read stays distinct from an empty list.
    return pl::open_refund_jobs([&db](std::string_view sql, const Params& p) { return db.fetch_sql(sql, p); },
                                oid);
}

// Builds the platform-side record of a refund; the ledger event is a separate op, and callers add
// both. The amount is stored as positive whatever sign comes in, since the status marks it as a
// refund.
Ops refunds::build_api_refund_record_ops(std::string_view oid, std::string_view api_order_id,
                                         std::string_view pm_name, int64_t refund_amount,
                                         std::string_view message) {
    // An amount out of range yields a refused op in place of the insert, so the problem travels
    // with the list the caller is about to run.
    if (!money_in_range(refund_amount)) return {refused_op(MONEY_OUT_OF_RANGE_MSG)};
    return {
        {"INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
         "VALUES (?, ?, ?, ?, '" +
             std::string(words::SCAN_REFUNDED) + "', ?, ?)",
         {oid, api_order_id, pm_name, refund_amount < 0 ? -refund_amount : refund_amount, message,
          now_text()},
         ""}};
}

// The sum is taken when the statement runs, so this must come after the refund events in the same
// list. Of 500 paid, a refund of 200 leaves 300 and the order stays paid; a refund of 500 leaves 0
// and clears it. An order that now names another payment method is not touched.
Ops refunds::unpaid_when_refunded_ops(std::string_view oid, std::string_view method) {
    return {
        {"UPDATE orders SET payment_method = '', paid_at = '' WHERE oid = ? AND payment_method = ? AND "
         "(SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = ? AND IFNULL(method, '') = ?) "
         "<= 0",
         {oid, method, oid, method},
         ""}};
}

// Closes a job by a person's decision after looking at the platform. With refunded set, the refund
// is booked as well; without it, no money row is written and only the job changes.
Outcome refunds::resolve_refund_job(DatabaseManager& db, int64_t job_id, bool refunded,
                                    std::string_view operator_name, std::string_view note) {
    // Held from the read to the commit so two closes cannot interleave.
    std::lock_guard lk(db.statement_lock());
    try {
        Rows rows = must_read(
            db, "SELECT oid, method, api_order_id, amount, state FROM refund_jobs WHERE id = ?", {job_id});
        if (rows.empty()) return Outcome::failure("找不到這筆退款工作");
        const std::string oid = rows[0].at(0).as_text();
        const std::string method = rows[0].at(1).as_text();
        const std::string txn = rows[0].at(2).as_text();
        // The sign is dropped so that the booking below gets a positive amount however the job
        // stored it.
        const int64_t amount = std::llabs(rows[0].at(3).as_int());
        const std::string state = rows[0].at(4).as_text();
        // A second close would book the same refund twice, so only open jobs go on.
        if (!pl::is_open_job_state(state)) return Outcome::failure("這筆已經結案了(狀態:" + state + ")");

        const std::string op(operator_name);
        const std::string nt(note);
        Ops ops;
        if (refunded) {
            pl::RefundExtra extra;
            extra.api_order_id = txn;
            extra.operator_name = op;
            extra.note = "人工對帳確認已退款" + (nt.empty() ? std::string() : "(" + nt + ")");
            extra.job_id = job_id;
            append_ops(ops, pl::refund_event_ops(oid, amount, method, pl::is_cash_method(method), extra));
            // A job without a trade number has no platform transaction to record against, so it
            // gets the ledger event alone.
            if (!txn.empty())
                append_ops(ops,
                           refunds::build_api_refund_record_ops(
                               oid, txn, method, amount, trimmed("人工對帳確認已退款 by " + op + " " + nt)));
            // Read first so a ledger that cannot be read is told as such, not as a failed write.
            if (!ledger::ledger_net_paid_by_method(db, oid)) throw ReadFailed{};
            append_ops(ops, refunds::unpaid_when_refunded_ops(oid, method));
        }
        // Both answers end in the state 'manual'; only the message tells whether the money went
        // back, and it also names who decided.
        append_ops(ops, pl::job_close_ops(job_id, "manual",
                                          trimmed(std::string(refunded ? "確認已退款" : "確認未退款") +
                                                  " by " + op + " " + nt)));
        // Bookings and job state are stored together, so a failure leaves the job open and it can
        // be closed again.
        if (!db.execute_transaction(ops).ok) return Outcome::failure(std::string(WRITE_FAILED));
        return Outcome::success({}, refunded ? "已補記退款" : "已結案(未退款)");
    } catch (const ReadFailed&) {
        return Outcome::failure(std::string(pl::LEDGER_READ_FAILED_MSG));
    }
}

// Voids a payment record that staff found was never charged. With revert_orders set, it also takes
// the money off the listed orders and marks those with nothing left as unpaid. The reads come
// first and the writes run as one transaction, with the lock held from start to end so the figures
// stay current.
refunds::CorrectionResult refunds::correct_false_payment(DatabaseManager& db, int64_t record_id,
                                                         std::string_view operator_name, bool revert_orders) {
    std::lock_guard lk(db.statement_lock());
    try {
        Rows rows = must_read(
            db, "SELECT oids, pm_type, amount, status, api_order_id FROM payment_records WHERE id = ?",
            {record_id});
        if (rows.empty()) return {false, "找不到這筆紀錄", {}};
        const std::string oids_text = rows[0].at(0).as_text();
        const std::string method = rows[0].at(1).as_text();
        const int64_t amount = rows[0].at(2).as_int();
        const std::string status = rows[0].at(3).as_text();
        const std::string txn = rows[0].at(4).as_text();
        const auto& ok_states = CORRECTABLE_PAYMENT_STATUSES;
        if (std::find(ok_states.begin(), ok_states.end(), status) == ok_states.end())
            return {false, "這筆的狀態不能標記為誤判(" + status + ")", {}};

        const std::string now = now_text();
        std::string who = trimmed(operator_name);
        // The name goes into the correction text, the ledger event and the audit entry, so a blank
        // one is replaced before any of them is built.
        if (who.empty()) who = "未記名";
        const std::string correction =
            "【人工更正 " + now + " " + who + "】商家後台核對:實際未扣款(系統原判定:" + status + ")";

        Ops ops;
        // The status in the WHERE must still be the one read above, otherwise the last text here
        // is what staff see. The correction is put in front of the old message, so the earlier
        // history is kept.
        ops.push_back({"UPDATE payment_records SET status = '" + std::string(words::SCAN_VOIDED) +
                           "', message = ? || char(10) || IFNULL(message, '') "
                           "WHERE id = ? AND status = ?",
                       {correction, record_id, status},
                       "這筆紀錄剛剛已被更正過,請重新整理"});

        std::vector<std::string> reverted;
        if (revert_orders) {
            std::vector<std::string> listed;
            for (const auto& part : text::split(oids_text, ',')) {
                std::string o = trimmed(part);
                // A number listed twice is handled once; both passes would read the same net, and
                // the money would be taken off twice.
                if (!o.empty() && std::find(listed.begin(), listed.end(), o) == listed.end())
                    listed.push_back(o);
            }
            for (const auto& o : listed) {
                Rows ord = must_read(db, "SELECT payment_method FROM orders WHERE oid = ?", {o});
                // Orders paid another way meanwhile are left alone.
                if (ord.empty() || ord[0].at(0).as_text() != method) continue;
                auto nets = ledger::ledger_net_paid_by_method(db, o);
                if (!nets) throw ReadFailed{};
                auto it = nets->find(method);
                const int64_t method_net = it == nets->end() ? 0 : it->second;
                // Only the money of this transaction leaves the ledger; a genuine
                // earlier scan of the same order stays.
                int64_t take = 0;
                // The count tells "no events carry this number" from "their sum is 0", which lead
                // to different branches below. With an empty trade number the last condition is
                // false and the count is 0.
                Rows carried = must_read(db,
                                         "SELECT COUNT(*), IFNULL(SUM(amount), 0) FROM payment_events "
                                         "WHERE oid = ? AND api_order_id = ? AND ? <> ''",
                                         {o, txn, txn});
                // Another success record of the same trade number confirms the
                // charge (an unclear answer later re-checked): nothing to take.
                const int64_t confirmed =
                    read_int(db,
                             "SELECT COUNT(*) FROM payment_records WHERE id <> ? AND "
                             "status = '" +
                                 std::string(words::SCAN_SUCCESS) +
                                 "' AND api_order_id = ? AND ? <> '' AND " + std::string(OIDS_HOLD),
                             {record_id, txn, txn, o});
                // The void itself still goes ahead; only the money stays, since the other record
                // vouches for it.
                if (confirmed > 0) {
                    take = 0;
                } else if (carried[0].at(0).as_int() > 0) {
                    // Refunds already booked under this number lower the sum: 500 in and 200 back
                    // leaves 300 to take. It never goes below zero, as that would add money.
                    take = std::max<int64_t>(0, carried[0].at(1).as_int());
                } else {
                    // No event names the transaction, so the method's whole net is taken only if
                    // no other successful record of that method covers the order. If there is one,
                    // the code cannot tell whose money it is and takes nothing.
                    const int64_t others = read_int(db,
                                                    "SELECT COUNT(*) FROM payment_records WHERE id <> ? AND "
                                                    "status = '" +
                                                        std::string(words::SCAN_SUCCESS) +
                                                        "' AND pm_type = ? AND " + std::string(OIDS_HOLD),
                                                    {record_id, method, o});
                    if (others == 0) take = method_net;
                }
                // Never more than the method still holds: a sum of 500 against a net of 300 takes
                // 300, so the correction does not push the ledger below zero.
                take = std::min(take, method_net);
                if (take > 0)
                    append_ops(ops, pl::adjust_event_ops(o, -take, method, pl::is_cash_method(method), who,
                                                         "更正:實際未扣款(原判定 " + status + ")"));
                // The adjustment is not stored yet, so the rest is worked out here. A net of 800
                // less 500 leaves 300 and the order stays paid; 500 less 500 leaves 0 and it turns
                // unpaid.
                if (method_net - take <= 0) {
                    ops.push_back(
                        {"UPDATE orders SET payment_method = '', paid_at = '' WHERE oid = ? AND "
                         "payment_method = ?",
                         {o, method},
                         ""});
                    reverted.push_back(o);
                }
            }
        }

        std::string audit =
            oids_text + " " + method + " $" + std::to_string(amount) + " 標記誤判(原:" + status + ")";
        if (!reverted.empty()) audit += ";改回未付:" + text::join(reverted, ",");
        // The audit entry is part of the same transaction, so a correction is not stored without a
        // trace of who made it.
        ops.push_back({"INSERT INTO clock_logs (staff, action, ts, note) VALUES (?, '更正掃碼紀錄', ?, ?)",
                       {who, now, audit},
                       ""});
        // The failure text of a step, such as the one for a record already corrected, is passed
        // on, and the general text is used only when there is none.
        if (auto done = db.execute_transaction(ops); !done) {
            const std::string& err = done.message;
            return {false, err.empty() ? std::string(WRITE_FAILED) : err, {}};
        }
        return {true, "已標記為誤判", reverted};
    } catch (const ReadFailed&) {
        return {false, std::string(pl::LEDGER_READ_FAILED_MSG), {}};
    }
}

// Only builds the steps for refunds the platform has already made: the record, the ledger event
// and, where a job exists, its closing. It leaves the order's paid mark alone, so a caller running
// these ops itself must add unpaid_when_refunded_ops after them.
Ops refunds::platform_refund_ops(const std::vector<PlatformRefund>& done, std::string_view operator_name) {
    Ops ops;
    for (const auto& r : done) {
        const std::string msg = r.message.empty() ? std::string("退款成功") : r.message;
        append_ops(ops, build_api_refund_record_ops(r.oid, r.api_order_id, r.method, r.amount, msg));
        pl::RefundExtra x;
        x.api_order_id = r.api_order_id;
        x.operator_name = std::string(operator_name);
        x.note = "退款-原路退回";
        x.job_id = r.job_id;
        append_ops(ops, pl::refund_event_ops(r.oid, r.amount, r.method, pl::is_cash_method(r.method), x));
        // A refund made without a job has nothing to close. Where there is one, it gets the same
        // message as the payment record.
        if (r.job_id) append_ops(ops, pl::job_close_ops(*r.job_id, "succeeded", msg));
    }
    return ops;
}

Outcome refunds::book_platform_refunds(DatabaseManager& db, const std::vector<PlatformRefund>& done,
                                       std::string_view operator_name) {
    Ops ops = platform_refund_ops(done, operator_name);
    // Several refunds of one order and method need the unpaid check once, and the set lets only
    // the first through. The checks are added after the refund steps of the whole batch, so the
    // sum they read includes each of those refunds.
    std::set<std::pair<std::string, std::string>> refunded;
    for (const auto& r : done)
        if (refunded.emplace(r.oid, r.method).second)
            append_ops(ops, unpaid_when_refunded_ops(r.oid, r.method));
    return db.execute_transaction(ops);
}

// Gives the payment line for a receipt, or empty text if the order is unknown or unpaid, in which
// case the web receipt leaves the row out.
std::string refunds::get_receipt_pay_info(DatabaseManager& db, std::string_view oid) {
    Rows rows = db.fetch_or_empty("SELECT payment_method FROM orders WHERE oid = ?", {oid});
    if (rows.empty()) return {};
    const std::string pm = rows[0].at(0).as_text();
    if (pm.empty() || pm == words::PAY_UNPAID) return {};
    std::string out = "付款方式: " + pm;
    // An order can have been scanned more than once, so the newest successful record supplies the
    // trade number. Without a record or number, the line shows the method alone.
    Rows rec = db.fetch_or_empty("SELECT api_order_id FROM payment_records WHERE status = '" +
                                     std::string(words::SCAN_SUCCESS) + "' AND " + std::string(OIDS_HOLD) +
                                     " ORDER BY id DESC LIMIT 1",
                                 {oid});
    if (!rec.empty() && !rec[0].at(0).as_text().empty()) out += "  交易序號: " + rec[0].at(0).as_text();
    return out;
}

}  // namespace tw
