// One-time rebuild of the payment ledger from the history an older database
// kept in order states, scan-payment records and the wallet journal. Every
// source row yields at most one event under the key (src, src_id), so a rerun
// adds nothing twice.
#include "store/ledger_backfill.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <tuple>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/payment_ledger.h"
#include "store/stored_words.h"

namespace tw::payment_ledger {
namespace {

// Rounds toward negative infinity, where plain C++ division cuts toward zero: -7 / 2 gives q = -3
// with a remainder, the signs differ, so the result is -4. allocate relies on this so that its
// rounding always errs in one direction. The divisor must not be 0; allocate passes a count or a
// pool above 0.
int64_t floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int64_t>(q);
}

// Time of a rebuilt event: the paid time, else the intake time; a bare day
// gets midnight. A full time is kept as it is (an intake time is a full time).
std::string ts_of(std::string_view paid_at, std::string_view date) {
    for (std::string_view raw : {paid_at, date}) {
        const std::string t = text::trim(raw);
        if (t.empty()) continue;
        return t.size() > 10 ? t : t + " 00:00:00";
    }
    // Both texts were blank. inferred_charges takes this empty result as the sign to use the
    // refund's own time instead.
    return {};
}

// Order number in a wallet refund's note: the text after its last colon.
std::string oid_from_note(const std::string& note) {
    // The half-width colon is tried first, and the full-width one counts only when the note has no
    // half-width colon at all. A note without either gives an empty order number; its refund is
    // still planned, but inferred_charges passes over it.
    for (std::string_view colon : {std::string_view(":"), std::string_view("：")}) {
        const auto pos = note.rfind(colon);
        // The full-width colon takes several bytes in UTF-8, so the cut moves on by the colon's
        // own size, not by 1.
        if (pos != std::string::npos) return text::trim(std::string_view(note).substr(pos + colon.size()));
    }
    return {};
}

// Blank pieces are dropped, so "A1, ,A2" gives A1 and A2, and a text of commas alone gives an
// empty list, which the callers report and skip.
std::vector<std::string> split_oids(const std::string& oids) {
    std::vector<std::string> out;
    for (const auto& piece : text::split(oids, ',')) {
        std::string t = text::trim(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

using RefundKey = std::tuple<std::string, std::string, int64_t>;

// Working state of one planning run. The steps append to `plan.events` and leave facts for later
// ones: `charged`, `existing_net` and `existing_refunds` describe the ledger before the run,
// `covered` grows as scan payments are handled. `fetch` is a reference, so the caller's function
// must outlive the planner.
struct Planner {
    const QueryFn& fetch;
    BackfillPlan plan;
    std::set<std::string> orders_cols, records_cols, tlog_cols;
    std::set<std::string> charged;  // orders with a charge already in the ledger
    std::map<std::string, int64_t> existing_net;
    // How many refund events the ledger already holds per order, method and absolute amount;
    // matching a source refund uses one up.
    std::map<RefundKey, int64_t> existing_refunds;
    std::set<std::string> covered;

    // Field 1 of a table_info row is the column name. A table that does not exist yields no rows,
    // so an empty set doubles as the test for a missing table in plan_backfill.
    std::set<std::string> columns(std::string_view table) {
        std::set<std::string> cols;
        for (const auto& r : fetch("PRAGMA table_info(" + quote_ident(table) + ")", {}))
            cols.insert(r.at(1).as_text());
        return cols;
    }
    // An optional column that is missing reads as an empty text of its own name.
    static std::string opt_col(const std::set<std::string>& cols, const char* name) {
        // The substitute keeps the number and order of the selected columns the same, so the
        // r.at(n) positions hold for old and new schemas alike.
        return cols.count(name) ? std::string(name) : std::string("'' AS ") + name;
    }
    bool table_exists(std::string_view name) {
        return !fetch("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).empty();
    }
    void note(std::string n) { plan.notes.push_back(std::move(n)); }

    // Has to run before the planning steps: without this picture of the ledger, they would plan
    // charges and refunds again that it already holds under other keys.
    void read_existing() {
        if (!table_exists("payment_events")) return;
        for (const auto& r : fetch("SELECT DISTINCT oid FROM payment_events WHERE kind = 'charge'", {}))
            charged.insert(r.at(0).as_text());
        // Refunds are stored as negative amounts, so the plain sum is what an order has paid net.
        for (const auto& r : fetch("SELECT oid, SUM(amount) FROM payment_events GROUP BY oid", {}))
            existing_net[r.at(0).as_text()] = r.at(1).as_int();
        for (const auto& r : fetch("SELECT IFNULL(oid, ''), IFNULL(method, ''), ABS(amount), COUNT(*) "
                                   "FROM payment_events WHERE kind = 'refund' GROUP BY 1, 2, 3",
                                   {}))
            existing_refunds[{r.at(0).as_text(), r.at(1).as_text(), r.at(2).as_int()}] = r.at(3).as_int();
    }
    // Uses up one existing refund event with this key, when one is left.
    bool take_existing_refund(const RefundKey& key) {
        auto it = existing_refunds.find(key);
        if (it == existing_refunds.end() || it->second <= 0) return false;
        // Counting down, not just testing for presence, matches equal refunds one for one. With
        // one refund of 100 in the ledger and two such source rows, the first row is skipped and
        // the second is planned.
        --it->second;
        return true;
    }

    // Plans one charge per order of each successful scan payment, sharing the amount out by the
    // orders' present totals. It must run before paid_orders, which leaves out the orders marked
    // `covered` here.
    void success_records() {
        const std::string cust = opt_col(orders_cols, "cust_id");
        for (const auto& rec : fetch("SELECT id, IFNULL(oids, ''), api_order_id, pm_type, amount, timestamp "
                                     "FROM payment_records WHERE status = '" +
                                         std::string(words::SCAN_SUCCESS) + "' ORDER BY id",
                                     {})) {
            const int64_t rid = rec.at(0).as_int();
            const auto oids = split_oids(rec.at(1).as_text());
            if (oids.empty()) {
                note("掃碼收款紀錄 #" + std::to_string(rid) + " 沒有訂單號,已略過");
                continue;
            }
            // One charged order is enough to treat the whole payment as recorded. If a payment
            // covers A1 and A2 and only A1 has a charge, nothing is planned, and both are marked
            // covered so that paid_orders does not charge A2 again.
            if (std::any_of(oids.begin(), oids.end(),
                            [&](const std::string& o) { return charged.count(o) > 0; })) {
                covered.insert(oids.begin(), oids.end());
                continue;
            }
            std::vector<int64_t> shares;
            std::vector<Value> custs;
            std::vector<std::string> gone;
            for (const auto& o : oids) {
                auto found = fetch("SELECT IFNULL(total, 0), " + cust + " FROM orders WHERE oid = ?", {o});
                if (!found.empty()) {
                    shares.push_back(found.front().at(0).as_int());
                    custs.push_back(found.front().at(1));
                    continue;
                }
                // A deleted order: what was refunded of this payment is the best trace of its share.
                auto rf = fetch(
                    "SELECT IFNULL(SUM(ABS(amount)), 0) FROM payment_records WHERE status = '" +
                        std::string(words::SCAN_REFUNDED) +
                        "' "
                        "AND api_order_id = ? AND instr(',' || REPLACE(IFNULL(oids, ''), ' ', '') || ',', "
                        "',' || ? || ',') > 0",
                    {rec.at(2), o});
                // The query strips spaces and puts commas around both the list and the order
                // number, so A1 is not found inside A12. A refund record covering several orders
                // counts here with its whole amount.
                const int64_t refunded = rf.empty() ? 0 : rf.front().at(0).as_int();
                shares.push_back(refunded);
                // An empty customer keeps `custs` in step with `oids` and `shares`; the loop below
                // reads them by the same index.
                custs.emplace_back();
                gone.push_back(refunded > 0 ? o + "(退款 " + std::to_string(refunded) + ")" : o);
            }
            if (oids.size() > 1)
                note("掃碼收款紀錄 #" + std::to_string(rid) + " 涵蓋 " + std::to_string(oids.size()) +
                     " 張單(" + text::join(oids, ",") + "),回填只能依『目前』各單金額分攤");
            if (!gone.empty())
                note("掃碼收款紀錄 #" + std::to_string(rid) + " 的訂單已刪除:" + text::join(gone, "、") +
                     ",依退款金額反推當初的收款(查不到退款就算 0)");
            // The parts add up to the recorded amount even if order totals have changed since, so
            // the ledger shows what was really paid. When all shares are 0 the amount is split
            // evenly.
            const auto parts = allocate(rec.at(4).as_int(), shares);
            for (size_t i = 0; i < oids.size(); ++i) {
                covered.insert(oids[i]);
                PlannedEvent ev;
                ev.ts = rec.at(5);
                ev.kind = std::string(CHARGE);
                ev.oid = oids[i];
                ev.cust_id = custs[i];
                ev.amount = parts[i];
                ev.method = rec.at(3);
                ev.is_cash = 1;
                ev.api_order_id = rec.at(2);
                ev.record_id = rid;
                // Shared by all charges of one payment, so they can be recognised as belonging
                // together.
                ev.group_id = "prec" + std::to_string(rid);
                ev.note = "回填:掃碼收款";
                ev.src = "prec";
                // The record id alone would not be unique, since one record can yield several
                // events: record 7 for A1 and A2 gives "7:A1" and "7:A2".
                ev.src_id = std::to_string(rid) + ":" + oids[i];
                plan.events.push_back(std::move(ev));
            }
        }
    }

    // Plans a charge for each order whose state says paid but which has no scan payment behind it
    // and no charge in the ledger. The amount is the order's present total, as no other figure is
    // read here.
    void paid_orders() {
        if (!orders_cols.count("payment_method")) {
            note("這個資料庫的 orders 沒有付款方式欄位(很舊的版本),只能從掃碼紀錄回填");
            return;
        }
        const std::string sql = "SELECT oid, " + opt_col(orders_cols, "cust_id") + ", IFNULL(total, 0), " +
                                "payment_method, staff, " + opt_col(orders_cols, "paid_at") + ", " +
                                opt_col(orders_cols, "date") +
                                " FROM orders WHERE IFNULL(payment_method, '') NOT IN ('', '" +
                                std::string(words::PAY_UNPAID) + "') ORDER BY oid";
        for (const auto& r : fetch(sql, {})) {
            const std::string oid = r.at(0).as_text();
            // Either set means the money is already accounted for; a charge from the order state
            // would count it twice.
            if (covered.count(oid) || charged.count(oid)) continue;
            PlannedEvent ev;
            ev.ts = ts_of(r.at(5).as_text(), r.at(6).as_text());
            ev.kind = std::string(CHARGE);
            ev.oid = oid;
            ev.cust_id = r.at(1);
            ev.amount = r.at(2).as_int();
            ev.method = r.at(3);
            ev.is_cash = is_cash_method(r.at(3).as_text());
            ev.operator_name = r.at(4);
            ev.note = "回填:訂單收款狀態";
            ev.src = "order";
            ev.src_id = oid;
            plan.events.push_back(std::move(ev));
        }
    }

    // Plans a negative event per order of each scan refund. No customer is looked up, so `cust_id`
    // stays unset, also in a charge later inferred from such a refund.
    void refunded_records() {
        for (const auto& rec : fetch("SELECT id, IFNULL(oids, ''), api_order_id, pm_type, amount, timestamp "
                                     "FROM payment_records WHERE status = '" +
                                         std::string(words::SCAN_REFUNDED) + "' ORDER BY id",
                                     {})) {
            const int64_t rid = rec.at(0).as_int();
            const auto oids = split_oids(rec.at(1).as_text());
            if (oids.empty()) {
                note("退款紀錄 #" + std::to_string(rid) + " 沒有訂單號,已略過");
                continue;
            }
            // Zero shares make allocate split evenly, with the remainder on the first order: 100
            // over three orders gives 34, 33 and 33.
            const auto parts = allocate(rec.at(4).as_int(), std::vector<int64_t>(oids.size(), 0));
            for (size_t i = 0; i < oids.size(); ++i) {
                // The absolute value accepts records stored with either sign; the event below is
                // always written as minus this part. It also matches the ABS(amount) in the keys
                // of `existing_refunds`.
                const int64_t part = std::llabs(parts[i]);
                if (take_existing_refund({oids[i], rec.at(3).as_text(), part})) continue;
                PlannedEvent ev;
                ev.ts = rec.at(5);
                ev.kind = std::string(REFUND);
                ev.oid = oids[i];
                ev.amount = -part;
                ev.method = rec.at(3);
                ev.is_cash = 1;
                ev.api_order_id = rec.at(2);
                ev.record_id = rid;
                ev.note = "回填:原路退款";
                ev.src = "prec_rf";
                ev.src_id = std::to_string(rid) + ":" + oids[i];
                plan.events.push_back(std::move(ev));
            }
        }
    }

    // Money that went back into a wallet (amount above 0); counter cash-outs
    // of the wallet carry a negative amount and are no refund of an order.
    void wallet_refunds() {
        const std::string sql = "SELECT id, cust_id, amount, date, IFNULL(note, ''), " +
                                opt_col(tlog_cols, "staff") +
                                " FROM transaction_logs WHERE substr(IFNULL(trans_type, ''), 1, 2) = '退款' "
                                "AND amount > 0 ORDER BY id";
        for (const auto& r : fetch(sql, {})) {
            // The journal has no order column in this query, so the order number comes from the
            // note.
            const std::string oid = oid_from_note(r.at(4).as_text());
            const int64_t amount = std::llabs(r.at(2).as_int());
            // The method text must equal the one stored in the event below, or a rerun would not
            // recognise its own refunds here.
            if (take_existing_refund({oid, "儲值金", amount})) continue;
            PlannedEvent ev;
            ev.ts = ts_of(r.at(3).as_text(), "");
            ev.kind = std::string(REFUND);
            ev.oid = oid;
            ev.cust_id = r.at(1);
            ev.amount = -amount;
            ev.method = "儲值金";
            ev.is_cash = 0;
            ev.operator_name = r.at(5);
            ev.note = "回填:退回儲值餘額";
            ev.src = "tlog";
            // A journal row yields at most one event, so its id is enough as a key.
            ev.src_id = r.at(0).as_text();
            plan.events.push_back(std::move(ev));
        }
    }

    // Older versions cleared an order's payment state when refunding it, so
    // the refund may be the only trace of the charge.
    void inferred_charges() {
        // Must run last, because it weighs all planned events of an order against its ledger net.
        // The map holds pointers into `plan.events`, so that vector must not grow while they are
        // in use.
        std::map<std::string, std::vector<const PlannedEvent*>> by_order;
        for (const auto& ev : plan.events)
            if (!ev.oid.as_text().empty()) by_order[ev.oid.as_text()].push_back(&ev);
        std::vector<PlannedEvent> added;
        for (const auto& [oid, evs] : by_order) {
            // With nothing in the ledger, a planned charge of 200 and a refund of 300 give a net
            // of -100, so a charge of 100 is added and the order ends at 0.
            int64_t net = existing_net.count(oid) ? existing_net[oid] : 0;
            for (const auto* ev : evs) net += ev->amount;
            if (net >= 0) continue;
            const int64_t missing = -net;
            // The first refund lends its method, customer and cash flag. Scan refunds are planned
            // before wallet refunds, so a scan refund is preferred when an order has both.
            const PlannedEvent* sample = nullptr;
            for (const auto* ev : evs)
                if (ev->kind.as_text() == REFUND) {
                    sample = ev;
                    break;
                }
            // The shortfall may come from the ledger alone, with no planned refund to copy a
            // method from; such an order is left as it is.
            if (!sample) continue;
            std::string ts;
            auto found = fetch("SELECT " + opt_col(orders_cols, "paid_at") + ", " +
                                   opt_col(orders_cols, "date") + " FROM orders WHERE oid = ?",
                               {oid});
            if (!found.empty()) ts = ts_of(found.front().at(0).as_text(), found.front().at(1).as_text());
            PlannedEvent ev;
            // An order that is gone or has no usable date takes the time of the refund.
            ev.ts = ts.empty() ? sample->ts : Value(ts);
            ev.kind = std::string(CHARGE);
            ev.oid = oid;
            ev.cust_id = sample->cust_id;
            ev.amount = missing;
            ev.method = sample->method;
            ev.is_cash = sample->is_cash;
            ev.api_order_id = sample->api_order_id;
            ev.note = "回填:由退款反推當初的收款";
            ev.src = "rev";
            // The missing amount is part of the key, so a different shortfall found by a later run
            // is not ignored as a duplicate of this one.
            ev.src_id = oid + ":" + std::to_string(missing);
            added.push_back(std::move(ev));
            note("訂單 " + oid + " 只有退款紀錄,補記一筆 " + std::to_string(missing) +
                 " 元的收款(方式取自退款),當初實際收的可能是別的方式");
        }
        // Appended only now, since growing `plan.events` inside the loop could move its elements
        // and leave the pointers in `by_order` dangling.
        for (auto& ev : added) plan.events.push_back(std::move(ev));
    }
};

}  // namespace

// Splits `total` in proportion to `shares` so that the parts add up to it exactly; no shares give
// no parts. For 100 over 200, 100 and 0, the floors are 66, 33 and 0, and the unit left over goes
// to the largest share: 67, 33, 0.
std::vector<int64_t> allocate(int64_t total, const std::vector<int64_t>& shares) {
    const size_t n = shares.size();
    if (n == 0) return {};
    // The type of the start value decides the type of the sum, so the shares are added in 128 bits
    // and cannot overflow.
    const __int128 pool = std::accumulate(shares.begin(), shares.end(), static_cast<__int128>(0));
    std::vector<int64_t> parts(n);
    if (pool <= 0) {
        const int64_t each = floor_div(total, static_cast<__int128>(n));
        std::fill(parts.begin(), parts.end(), each);
        // The first part takes the remainder. For -100 over three, the floor is -34 each, and the
        // first becomes -32.
        parts[0] += total - each * static_cast<int64_t>(n);
        return parts;
    }
    int64_t given = 0;
    for (size_t i = 0; i < n; ++i) {
        // Widened before multiplying, because amount times share may not fit in 64 bits.
        parts[i] = floor_div(static_cast<__int128>(total) * shares[i], pool);
        given += parts[i];
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Largest share first; the stable sort keeps equal shares in their given order, so the same
    // input always gives the same split.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shares[a] > shares[b]; });
    int64_t left = total - given;
    // Each floor drops less than one unit, so fewer than n units are left and one round through
    // the parts hands them out.
    for (size_t k = 0; left != 0; k = (k + 1) % n) {
        const int64_t step = left > 0 ? 1 : -1;
        parts[order[k]] += step;
        left -= step;
    }
    return parts;
}

// Only reads, through `fetch`, and returns the events to insert with notes for the log. The order
// of the steps matters: ledger state first, scan payments before order states, refunds next,
// inferred charges last.
BackfillPlan plan_backfill(const QueryFn& fetch) {
    // Positional initialisation: the braces follow the order in which Planner declares its
    // members, so a change there must be matched here.
    Planner p{fetch, {}, {}, {}, {}, {}, {}, {}, {}};
    p.orders_cols = p.columns("orders");
    if (p.orders_cols.empty()) {
        p.note("找不到 orders 資料表,沒有東西可以回填");
        return std::move(p.plan);
    }
    p.records_cols = p.columns("payment_records");
    p.tlog_cols = p.columns("transaction_logs");
    p.read_existing();
    if (!p.records_cols.empty()) p.success_records();
    p.paid_orders();
    if (!p.records_cols.empty()) p.refunded_records();
    if (!p.tlog_cols.empty()) p.wallet_refunds();
    p.inferred_charges();
    return std::move(p.plan);
}

// Builds one insert per event. OR IGNORE makes a row whose key is already stored a silent no-op,
// which is what allows a rerun.
Ops insert_ops(const std::vector<PlannedEvent>& events) {
    std::string sql = "INSERT OR IGNORE INTO payment_events (";
    for (auto c : EVENT_COLS) sql += std::string(c) + ", ";
    sql += "created_at) VALUES (?";
    // One placeholder is already in the text, so this loop brings them to one per event column
    // plus `created_at`. The values below must stay in the order of EVENT_COLS.
    for (size_t i = 0; i < EVENT_COLS.size(); ++i) sql += ", ?";
    sql += ")";
    const std::string now = now_text();
    Ops ops;
    ops.reserve(events.size());
    for (const auto& ev : events)
        ops.push_back({sql,
                       {ev.ts, ev.kind, ev.oid, ev.cust_id, ev.amount, ev.method, ev.is_cash, ev.api_order_id,
                        ev.group_id, ev.record_id, ev.operator_name, ev.note, ev.src, ev.src_id, now},
                       ""});
    return ops;
}

void log_backfill_notes(const std::vector<std::string>& notes) {
    for (const auto& n : notes) spdlog::info("[payment_ledger] {}", n);
}

}  // namespace tw::payment_ledger

namespace tw {

Result<ledger_backfill::BackfillRun> ledger_backfill::backfill_payment_events(DatabaseManager& db) {
    namespace pl = payment_ledger;
    using Answer = Result<BackfillRun>;
    if (!ledger::ensure_payment_ledger(db)) return Answer::failure("資料表建立失敗,未回填");
    // A source that could not be read must not be taken for an empty one: the
    // flag would then keep that history out of the ledger for good.
    bool read_failed = false;
    auto plan = pl::plan_backfill([&](std::string_view sql, const Params& p) {
        auto rows = db.fetch_sql(sql, p);
        // The planner gets no rows and runs on to its end; the failure is remembered here and
        // judged once planning is over, before anything is inserted.
        if (!rows) read_failed = true;
        return rows ? std::move(*rows) : Rows{};
    });
    pl::log_backfill_notes(plan.notes);
    if (read_failed) return Answer::failure("讀取舊資料失敗,未回填", {0, std::move(plan.notes)});
    const int64_t before = ledger::ledger_event_count(db);
    if (!plan.events.empty() && !db.execute_transaction(pl::insert_ops(plan.events)).ok)
        return Answer::failure("寫入失敗,事件流水未變動", {0, std::move(plan.notes)});
    // The difference in row counts is reported, not the number of planned events, because ignored
    // duplicates add no row.
    return Answer::success({ledger::ledger_event_count(db) - before, std::move(plan.notes)});
}

// Returns true only when this call carried out the backfill; false means either that the flag was
// already set or that the run failed.
bool ledger_backfill::ensure_ledger_backfilled(DatabaseManager& db) {
    if (!db.fetch_or_empty("SELECT 1 FROM db_meta WHERE key = ?", {LEDGER_BACKFILL_FLAG}).empty())
        return false;
    auto result = ledger_backfill::backfill_payment_events(db);
    // Without the flag the next call tries again from the start.
    if (!result.ok) {
        spdlog::error("收款事件回填失敗,暫不設旗標(下次開機再試): {}", result.message);
        return false;
    }
    // Written only after the events are stored. Should the program stop between the two, the next
    // run repeats the work and the event keys keep out duplicates.
    db.execute_sql("INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, ?)",
                   {LEDGER_BACKFILL_FLAG, now_text()});
    if (result->added > 0 || !result->notes.empty())
        spdlog::info("收款事件回填完成:新增 {} 筆,{} 則備註請留意", result->added, result->notes.size());
    return true;
}

}  // namespace tw
