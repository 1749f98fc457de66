/*
 * Works out storage fees and closes orders at pickup. storage_fee_shares gives a fee per order,
 * and covered_fees tells how much of it is paid by money already in the ledger. pickup_settled
 * closes orders that owe nothing; finalize_ship takes a checkout's figures, reads the orders
 * again, refuses when the figures differ, and otherwise builds a list of statements. Both closing
 * paths run their list as one transaction, whose guard texts stop it when an order has changed
 * meanwhile, so the order of the steps matters.
 */
#include "store/pickup.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/stored_words.h"
#include "store/wallet.h"

namespace tw::pickup {
namespace {

namespace pl = payment_ledger;

const std::string PENDING(words::ORDER_PENDING);
const std::string PICKED_UP(words::ORDER_PICKED_UP);

constexpr std::string_view STATUS_CHANGED = "訂單狀態已變更,請重新整理後再結帳";
constexpr std::string_view PICKED_ELSEWHERE = "訂單狀態已變更(可能已在別處取件),未扣款也未變更";
constexpr std::string_view PAID_CHANGED = "訂單金額或已收款已變動,請先核對付款紀錄";
constexpr std::string_view TRANSACTION_UNFINISHED = "資料庫交易未完成";
constexpr std::string_view LEDGER_SUM = "(SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = ?)";

int64_t whole_setting(const Json& j, const settings::WholeKey& key) {
    // Text is read as money; numbers drop their fraction.
    const auto it = j.find(key.name);
    const int64_t n =
        it != j.end() && it->is_string() ? safe_int(it->get<std::string>()) : settings::get(j, key);
    return std::max<int64_t>(0, n);
}

// Columns of ORDER_COLUMNS, so the extra columns after them are found by place.
constexpr size_t column_count(std::string_view cols) {
    // Counts commas at compile time: "oid, total, date" has two and gives 3. A column expression
    // with a comma inside it, such as IFNULL(x,''), would throw the count off.
    size_t n = 1;
    for (char c : cols)
        if (c == ',') ++n;
    return n;
}

std::string failed(const Outcome& done) {
    return done.message.empty() ? std::string(TRANSACTION_UNFINISHED) : done.message;
}

}  // namespace

Result<FeeParts> storage_fee_shares(DatabaseManager& db, const std::vector<std::string>& oids) {
    using R = Result<FeeParts>;
    try {
        const Json s = read_ui_settings();
        if (!settings::get(s, settings::STORAGE_FEE_ENABLED)) return R::success({});
        const int64_t free_days = whole_setting(s, settings::STORAGE_FREE_DAYS);
        const int64_t per_day = whole_setting(s, settings::STORAGE_FEE_PER_DAY);
        if (per_day == 0) return R::success({});
        const auto today = day_of(today_text());
        if (!today) return R::failure("今天的日期無法判讀");
        FeeParts shares;
        for (const auto& oid : oids) {
            const auto o = orders::read_order(db, oid);
            if (!o) return R::failure(o.message);
            if (!o.value) continue;
            std::string ref = text::trim(o.value->expected_date);
            // The order's own date stands in for a blank expected date only; an expected date that
            // does not parse gives no fee.
            if (ref.empty()) ref = o.value->date;
            const auto from = day_of(ref);
            if (!from) continue;
            // Whole days from the reference midnight to now: the calendar difference of the days.
            const int64_t days = (*today - *from).count() - free_days;
            // With 7 free days and 10 a day, a reference of March 1 and a today of March 11 give
            // 10 - 7 = 3 days and a share of 30. Orders within the free days get no entry.
            if (days > 0) shares[oid] = money_add(shares[oid], money_mul(days, per_day));
        }
        return R::success(std::move(shares));
    } catch (const std::exception& e) {
        return R::failure(e.what());
    }
}

Result<int64_t> compute_storage_fee(DatabaseManager& db, const std::vector<std::string>& oids) {
    const auto shares = storage_fee_shares(db, oids);
    if (!shares) return Result<int64_t>::failure(shares.message);
    int64_t fee = 0;
    for (const auto& [oid, share] : *shares) fee = money_add(fee, share);
    return Result<int64_t>::success(fee);
}

// With a total of 500 and 560 paid the surplus is 60, so a share of 100 has 60 covered and a share
// of 40 has 40. With 450 paid the surplus is floored at 0 and nothing is covered.
int64_t covered_fee(int64_t total, int64_t net_paid, int64_t share) {
    const int64_t surplus = std::max<int64_t>(0, money_sub(net_paid, total));
    return std::min(surplus, std::max<int64_t>(0, share));
}

Result<FeeParts> covered_fees(DatabaseManager& db, const FeeParts& shares) {
    using R = Result<FeeParts>;
    FeeParts covered;
    for (const auto& [oid, share] : shares) {
        const auto r = db.fetch_sql(
            "SELECT COALESCE(total, 0), " + std::string(LEDGER_SUM) + " FROM orders WHERE oid = ?",
            {oid, oid});
        if (!r) return R::failure(std::string(pl::LEDGER_READ_FAILED_MSG));
        if (r->empty()) continue;
        const Row& row = r->front();
        // Orders with nothing covered get no entry; finalize_ship fills its own map by the same
        // rule, so the two can be compared whole.
        if (const int64_t c = covered_fee(safe_int(row[0]), row[1].as_int(), share); c > 0) covered[oid] = c;
    }
    return R::success(std::move(covered));
}

// An order's ledger must reach its total, fee included: with a total of 500, a covered part of 60
// and 560 in the ledger, the fee step raises the total to 560 and the status step finds 560 <=
// 560. With 550 in the ledger the fee step matches no row and the transaction fails.
Outcome pickup_settled(DatabaseManager& db, const std::vector<std::string>& oids, const FeeParts& covered) {
    const std::string now = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    Ops ops;
    // The fee an order holds is booked before the status steps, each only while its ledger still holds it.
    for (const auto& oid : oids) {
        const auto it = covered.find(oid);
        if (it == covered.end() || it->second <= 0) continue;
        const int64_t part = it->second;
        if (auto why = money_refusal({part})) return Outcome::failure(*why);
        ops.push_back(
            {"UPDATE orders SET total = COALESCE(total, 0) + ?, storage_fee = COALESCE(storage_fee, 0) + ? "
             "WHERE oid = ? AND status = ? AND COALESCE(total, 0) + ? <= " +
                 std::string(LEDGER_SUM),
             {part, part, oid, PENDING, part, oid},
             std::string(PAID_CHANGED)});
    }
    // These steps must follow the fee steps, which match orders still pending; this update ends
    // that state.
    for (const auto& oid : oids)
        ops.push_back(
            {"UPDATE orders SET status = ?, pickup_time = ? WHERE oid = ? AND status = ? AND "
             "COALESCE(total,0) <= (SELECT COALESCE(SUM(amount),0) FROM payment_events WHERE oid = ?)",
             {PICKED_UP, now, oid, PENDING, oid},
             std::string(STATUS_CHANGED)});
    if (auto done = db.execute_transaction(ops); !done) return Outcome::failure(failed(done));
    return Outcome::success();
}

Result<Shipped> finalize_ship(DatabaseManager& db, const ShipRequest& req) {
    using R = Result<Shipped>;
    // The retention clean-up in photo_space parses this form later; a pickup time it cannot read
    // would keep the order's photos.
    const std::string pickup_time = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    const std::string paid_at = format_local(Clock::now(), "%Y-%m-%d %H:%M:%S");

    struct Read {
        orders::OrderRow row;
        int64_t due = 0;
    };
    std::vector<Read> found;
    std::vector<ShipOrder> alloc_orders;
    std::map<std::string, int64_t> remaining;
    FeeParts covered;
    Ops guards;
    bool missing = false;
    for (const auto& oid : req.oids) {
        const auto r =
            db.fetch_sql("SELECT " + std::string(orders::ORDER_COLUMNS) +
                             ", payment_method IS NULL, "
                             "(SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = orders.oid) "
                             "FROM orders WHERE oid = ?",
                         {oid});
        if (!r) return R::failure(std::string(pl::LEDGER_READ_FAILED_MSG));
        if (r->empty()) {
            missing = true;
            continue;
        }
        const Row& raw = r->front();
        // The two extra columns sit at n and n + 1, so they must stay right behind ORDER_COLUMNS
        // and in this order.
        constexpr size_t n = column_count(orders::ORDER_COLUMNS);
        Read o{orders::order_row_from(raw), 0};
        const bool pm_null = raw[n].as_int() != 0;
        const int64_t paid = raw[n + 1].as_int();
        // An order paid beyond its total owes 0, so its surplus does not lower what the others
        // owe.
        o.due = std::max<int64_t>(0, money_sub(o.row.total, paid));
        // Changes no value; it matches only while status, total, payment method and ledger sum are
        // as read here. Any difference trips the guard and fails the transaction.
        guards.push_back(
            {"UPDATE orders SET total = total WHERE oid = ? AND status = ? AND COALESCE(total, 0) = ? "
             "AND COALESCE(payment_method, '') = ? "
             "AND (SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = ?) = ?",
             {oid, PENDING, o.row.total, o.row.payment_method, oid, paid},
             std::string(PAID_CHANGED)});
        alloc_orders.push_back(
            {oid, o.row.total, pm_null ? std::nullopt : std::optional(o.row.payment_method)});
        remaining[oid] = o.due;
        if (const auto share = req.fee.shares.find(oid); share != req.fee.shares.end())
            if (const int64_t c = covered_fee(o.row.total, paid, share->second); c > 0) covered[oid] = c;
        found.push_back(std::move(o));
    }
    int64_t due_sum = 0;
    for (const auto& o : found) due_sum = money_add(due_sum, o.due);
    // The request's figures are compared with fresh ones before any step is built: orders owing
    // 100 and 50 need an original_unpaid of 150, the covered parts must match order by order, and
    // a wallet deduction must equal the final total.
    if (missing || found.empty() || due_sum != req.original_unpaid || covered != req.fee.covered ||
        req.final_total < 0 || (req.sv_deduction && req.sv_deduction->amount != req.final_total))
        return R::failure(std::string(AMOUNT_CHANGED_MSG));
    if (auto why = money_refusal({req.final_total, req.original_unpaid, req.storage_fee}))
        return R::failure(*why);
    for (const auto& [oid, part] : covered)
        if (auto why = money_refusal({part})) return R::failure(*why);

    const ShipAdjustment alloc = allocate_ship_adjustment(alloc_orders, req.original_unpaid, req.final_total,
                                                          req.storage_fee, req.method, remaining);
    // The guards go first because the steps after them alter the very values they compare.
    Ops ops = std::move(guards);
    for (const auto& o : found) {
        const auto it = alloc.deltas.find(o.row.oid);
        if (it == alloc.deltas.end() || it->second == 0) continue;
        ops.push_back({"UPDATE orders SET total = COALESCE(total, 0) + ? WHERE oid = ? AND status = ?",
                       {it->second, o.row.oid, PENDING},
                       std::string(STATUS_CHANGED)});
    }
    if (alloc.fee_recorded > 0 && alloc.fee_oid)
        ops.push_back({"UPDATE orders SET storage_fee = COALESCE(storage_fee, 0) + ? WHERE oid = ?",
                       {alloc.fee_recorded, *alloc.fee_oid},
                       ""});
    // The part of the fee an order already holds: booked on it with no money and no ledger row, before
    // the status steps whose trigger reads the total.
    for (const auto& o : found) {
        const auto it = covered.find(o.row.oid);
        if (it == covered.end()) continue;
        ops.push_back(
            {"UPDATE orders SET total = COALESCE(total, 0) + ?, storage_fee = COALESCE(storage_fee, 0) + ? "
             "WHERE oid = ? AND status = ?",
             {it->second, it->second, o.row.oid, PENDING},
             std::string(STATUS_CHANGED)});
    }
    if (!alloc.warning.empty()) spdlog::warn("合併結帳: {}", alloc.warning);

    const bool checkout_unpaid = is_unpaid_pm(std::optional<std::string>(req.method));
    for (const auto& o : found) {
        const bool stored_unpaid = is_unpaid_pm(std::optional<std::string>(o.row.payment_method));
        // An order stored as unpaid turns paid when the checkout's method is a paying one, and
        // takes that method. One already paid keeps its stored method, whatever this checkout
        // uses.
        const bool paid_now = stored_unpaid && !checkout_unpaid;
        const std::string final_pm = stored_unpaid ? req.method : o.row.payment_method;
        if (paid_now) {
            // The ledger's trigger books the charge of an order turning paid.
            ops.push_back(
                {"UPDATE orders SET status = ?, pickup_time = ?, payment_method = ?, paid_at = ? "
                 "WHERE oid = ? AND status = ?",
                 {PICKED_UP, pickup_time, final_pm, paid_at, o.row.oid, PENDING},
                 std::string(PICKED_ELSEWHERE)});
            continue;
        }
        ops.push_back(
            {"UPDATE orders SET status = ?, pickup_time = ?, payment_method = ? "
             "WHERE oid = ? AND status = ?",
             {PICKED_UP, pickup_time, final_pm, o.row.oid, PENDING},
             std::string(PICKED_ELSEWHERE)});
        const auto it = alloc.deltas.find(o.row.oid);
        // What is booked for this order now: 100 due and a delta of 50 book 150, nothing due and a
        // delta of -30 book a return of 30, and 100 due with -100 books nothing. The covered fee
        // is left out because its money is already in the ledger.
        const int64_t extra = o.due + (it == alloc.deltas.end() ? 0 : it->second);
        if (extra != 0)
            append_ops(ops,
                       pl::adjust_event_ops(
                           o.row.oid, extra, req.method, pl::is_cash_method(req.method), req.operator_name,
                           extra > 0 ? "取件時加收(保管費/加價)" : "取件時折讓退還",
                           o.row.cust_id.empty() ? std::nullopt : std::optional<std::string>(o.row.cust_id)));
    }
    // Last: the wallet is only charged when every order step held.
    if (req.sv_deduction) append_ops(ops, wallet::build_balance_deduct_ops(db, *req.sv_deduction));

    // One transaction holds all the steps, so a failed guard leaves orders, ledger and wallet as
    // they were.
    if (auto done = db.execute_transaction(ops); !done)
        return R::failure(std::string(SHIP_FAILED_PREFIX) + failed(done));
    // found cannot be empty here, as the check above refused that; the customer is that of the
    // first order read.
    return R::success({found.front().row.cust_id});
}

}  // namespace tw::pickup
