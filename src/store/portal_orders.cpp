/*
 * Handles a stored order from the phone: pickup with payment, editing its dates and staff, and
 * voiding it. Pickup and void both read first and write later, so what was read travels into the
 * write as guard steps at the head of the transaction, and a change in between makes the whole
 * transaction fail. read_pickup produces the view that phone_pickup checks and charges from.
 * phone_void turns down orders with open refunds or returnable money before it hands the deletion
 * to order_delete.
 */
#include "store/portal_orders.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/payment_ledger.h"
#include "store/payment_methods.h"
#include "store/pickup.h"
#include "store/refund_jobs.h"
#include "store/stored_words.h"

namespace tw::portal_orders {
namespace {

const std::string PICKED_UP(words::ORDER_PICKED_UP);
// Carries its own placeholder, so a statement that includes it must bind the order number once
// more at that position.
constexpr std::string_view LEDGER_SUM = "(SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = ?)";
// Scan payments pending or uncertain that may name the order (the caller
// matches the number exactly).
constexpr const char* OPEN_SCANS = "status IN (?, ?) AND instr(IFNULL(oids, ''), ?) > 0";

}  // namespace

Result<std::optional<PickupView>> read_pickup(DatabaseManager& db, const std::string& oid) {
    using R = Result<std::optional<PickupView>>;
    const auto rows = db.fetch_sql(
        "SELECT oid, IFNULL(cust_id, ''), IFNULL(cust_name, ''), IFNULL(phone, ''), IFNULL(status, ''), "
        "IFNULL(pickup_time, ''), IFNULL(payment_method, ''), COALESCE(total, 0), " +
            std::string(LEDGER_SUM) + " FROM orders WHERE oid = ?",
        {oid, oid});
    if (!rows) return R::failure(rows.message);
    if (rows->empty()) return R::success(std::nullopt);
    const Row& r = rows->front();
    PickupView v{r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                 r[5].as_text(), r[6].as_text(), safe_int(r[7]), r[8].as_int()};
    // A surplus in the ledger gives 0 and not a negative amount: total 500 with 200 paid leaves
    // 300 due, with 650 paid 0.
    v.due = std::max<int64_t>(0, money_sub(v.total, v.net_paid));
    return R::success(v);
}

// Returns the amount to take now. With total 500, ledger net 530 and fee 100, nothing is due and
// the order already holds 30 of the fee, so 70 is taken; total and ledger then both stand at 600.
// `seen` must be the view the customer's amount was shown from, because the first step compares
// the stored order with it.
Result<int64_t> phone_pickup(DatabaseManager& db, const PickupView& seen, int64_t fee) {
    using R = Result<int64_t>;
    fee = std::max<int64_t>(0, fee);
    // The fee goes on the order whole; what the order already holds of it is not taken again.
    const int64_t taken =
        money_add(seen.due, money_sub(fee, pickup::covered_fee(seen.total, seen.net_paid, fee)));
    // Both the amount taken and the raised total are checked before any step is built.
    if (auto why = money_refusal({taken, money_add(seen.total, fee)})) return R::failure(*why);
    // The first step below sets total to itself: it changes no value and serves to fail the
    // transaction when no row matches. An order already picked up when it was read passes that
    // step, and the status condition of the next one refuses it.
    const std::string pickup_time = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    // First: everything the page and the amount came from still holds.
    Ops ops{
        {"UPDATE orders SET total = total WHERE oid = ? AND COALESCE(total, 0) = ? AND "
         "COALESCE(payment_method, '') = ? AND IFNULL(status, '') = ? AND " +
             std::string(LEDGER_SUM) + " = ?",
         {seen.oid, seen.total, seen.payment_method, seen.status, seen.oid, seen.net_paid},
         std::string(CHANGED_MSG)}};
    // An unpaid order changes its payment method and paid time along with its status. No ledger
    // event is appended in this branch, since the trigger books the charge and a second entry
    // would count the money twice.
    if (is_unpaid_pm(std::optional<std::string>(seen.payment_method))) {
        // The ledger's trigger books the cash charge of the order turning paid.
        ops.push_back(
            {"UPDATE orders SET status = ?, pickup_time = ?, payment_method = '現金', paid_at = ?, "
             "total = COALESCE(total, 0) + ?, storage_fee = COALESCE(storage_fee, 0) + ? "
             "WHERE oid = ? AND IFNULL(status, '') <> ?",
             {PICKED_UP, pickup_time, now_text(), fee, fee, seen.oid, PICKED_UP},
             std::string(ALREADY_PICKED_MSG)});
    } else {
        // An order already paid keeps its payment method and paid time; money taken now is booked
        // as a separate cash event.
        ops.push_back(
            {"UPDATE orders SET status = ?, pickup_time = ?, total = COALESCE(total, 0) + ?, "
             "storage_fee = COALESCE(storage_fee, 0) + ? WHERE oid = ? AND IFNULL(status, '') <> ?",
             {PICKED_UP, pickup_time, fee, fee, seen.oid, PICKED_UP},
             std::string(ALREADY_PICKED_MSG)});
        // A fee the order holds in full needs no event: with total 500, net 600 and fee 100, the
        // total rises to 600 and already matches the ledger.
        if (taken > 0)
            append_ops(ops, payment_ledger::adjust_event_ops(seen.oid, taken, "現金", 1, PHONE_OPERATOR,
                                                             PHONE_FEE_NOTE));
    }
    if (auto done = db.execute_transaction(ops); !done) {
        platform::log_cause(spdlog::level::warn, "手機取件未完成: " + done.message, Clock::steady_now());
        return R::failure(done.message);
    }
    return R::success(taken);
}

std::optional<EditView> read_edit(DatabaseManager& db, const std::string& oid) {
    const auto rows = db.fetch_or_empty(
        "SELECT oid, IFNULL(cust_name, ''), IFNULL(date, ''), IFNULL(expected_date, ''), IFNULL(staff, ''), "
        "COALESCE(total, 0) FROM orders WHERE oid = ?",
        {oid});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    return EditView{r[0].as_text(), r[1].as_text(), r[2].as_text(),
                    r[3].as_text(), r[4].as_text(), safe_int(r[5])};
}

// The null test is needed because in SQL a null status compared with <> is not true, which would
// drop those staff from the list.
std::vector<std::string> staff_names(DatabaseManager& db) {
    std::vector<std::string> out;
    for (const auto& r :
         db.fetch_or_empty("SELECT name FROM staff WHERE status IS NULL OR status <> ? ORDER BY name",
                           {std::string(words::STAFF_LEFT)}))
        out.push_back(r[0].as_text());
    return out;
}

// Overwrites all three fields, so the caller must also send the ones that did not change. An
// unknown order number fails the step and gives false.
bool update_order_dates(DatabaseManager& db, const std::string& oid, const std::string& date,
                        const std::string& expected_date, const std::string& staff) {
    return db
        .execute_transaction({{"UPDATE orders SET date = ?, expected_date = ?, staff = ? WHERE oid = ?",
                               {date, expected_date, staff, oid},
                               "查無此單號"}})
        .ok;
}

namespace {

// Whether money sits on the order that only the desktop's delete can give
// back: stored value or a scan payment taken, pending or uncertain. None when
// it cannot be read.
std::optional<bool> holds_returnable_money(DatabaseManager& db, const std::string& oid) {
    // Works on the net per method, so a payment since refunded down to 0 does not hold the order
    // back.
    const auto nets = ledger::ledger_net_paid_by_method(db, oid);
    if (!nets) return std::nullopt;
    std::vector<std::string> scan_methods;
    for (const auto& m : payment_methods::get_payment_methods(db))
        if (m.is_api == 1) scan_methods.push_back(m.name);
    for (const auto& [method, net] : *nets) {
        if (net <= 0) continue;
        // Looks for the word inside the method name, so a method that merely contains it counts
        // too.
        if (method.find(words::STORED_VALUE) != std::string::npos) return true;
        if (std::find(scan_methods.begin(), scan_methods.end(), method) != scan_methods.end()) return true;
    }
    const auto recs =
        db.fetch_sql(std::string("SELECT IFNULL(oids, '') FROM payment_records WHERE ") + OPEN_SCANS,
                     {std::string(words::SCAN_PENDING), std::string(words::SCAN_UNCERTAIN), oid});
    if (!recs) return std::nullopt;
    // The SQL finds the number anywhere in the text, so order 12 also turns up "112,30". Splitting
    // at the commas and comparing whole parts drops such rows.
    for (const Row& r : *recs)
        for (const auto& part : text::split(r[0].as_text(), ','))
            if (text::trim(part) == oid) return true;
    return false;
}

}  // namespace

// The checks run from missing order to open refund to held money, and the first that applies
// decides the outcome. When a read fails, the answer goes back with the outcome it was created
// with, and nothing is deleted.
VoidAnswer phone_void(DatabaseManager& db, const std::string& oid, const std::string& operator_name) {
    VoidAnswer a;
    const auto name = db.fetch_sql("SELECT IFNULL(cust_name, '') FROM orders WHERE oid = ?", {oid});
    if (!name) return a;
    if (name->empty()) {
        a.outcome = VoidOutcome::missing;
        return a;
    }
    a.cust_name = name->front()[0].as_text();
    const auto jobs = refunds::open_refund_jobs(db, oid);
    if (!jobs) return a;
    if (!jobs->empty()) {
        a.outcome = VoidOutcome::open_refund;
        return a;
    }
    // Read before the money check: a payment booked or begun after it moves
    // these, and the void's first steps then refuse.
    const auto mark = ledger::order_marks(db, {oid});
    // This count uses the loose text match and may include another order's scan. That does no
    // harm, because the guard step below counts with the same condition and compares like with
    // like; whether a scan really names this order is decided by holds_returnable_money.
    const auto scans =
        db.fetch_sql(std::string("SELECT COUNT(*) FROM payment_records WHERE ") + OPEN_SCANS,
                     {std::string(words::SCAN_PENDING), std::string(words::SCAN_UNCERTAIN), oid});
    if (!mark || !scans || scans->empty()) return a;
    const int64_t open_scans = scans->front().at(0).as_int();
    const auto held = holds_returnable_money(db, oid);
    if (!held) return a;
    if (*held) {
        a.outcome = VoidOutcome::held_money;
        return a;
    }
    // Builds one placeholder per open state and appends its value in the same pass, so the two
    // stay in step. The order number comes first twice, for the outer condition and for the
    // subquery.
    std::string open_states;
    Params guard_params{oid, oid};
    for (const auto s : payment_ledger::OPEN_JOB_STATES) {
        open_states += open_states.empty() ? "?" : ", ?";
        guard_params.emplace_back(std::string(s));
    }
    order_delete::DeleteRequest req;
    // A refund job opened on the desktop since the check above stops the void.
    req.refund_ops = {
        {"UPDATE orders SET oid = oid WHERE oid = ? AND NOT EXISTS (SELECT 1 FROM refund_jobs "
         "WHERE oid = ? AND state IN (" +
             open_states + "))",
         guard_params, std::string(OPEN_REFUND_MSG)},
        {std::string(
             "UPDATE orders SET oid = oid WHERE oid = ? AND (SELECT COUNT(*) FROM payment_records WHERE ") +
             OPEN_SCANS + ") = ?",
         {oid, std::string(words::SCAN_PENDING), std::string(words::SCAN_UNCERTAIN), oid, open_scans},
         std::string(HELD_MONEY_MSG)}};
    req.oids = {oid};
    // Passes on the marks taken before the money check, so a payment booked since then is noticed
    // by the delete.
    req.seen = *mark;
    req.operator_name = operator_name;
    req.reason = std::string(PHONE_VOID_REASON);
    req.with_photo_rows = true;
    const auto done = order_delete::delete_orders(db, req);
    if (!done) {
        // The guard steps fail with these exact messages, which is how a late refusal is told
        // apart from another failure. Changing a step's message means changing this comparison
        // too.
        a.outcome = done.message == OPEN_REFUND_MSG  ? VoidOutcome::open_refund
                    : done.message == HELD_MONEY_MSG ? VoidOutcome::held_money
                                                     : VoidOutcome::failed;
        return a;
    }
    // Files cannot be rolled back, so the folder goes only after the deletion has succeeded.
    order_delete::remove_photo_folder(oid);
    a.outcome = VoidOutcome::voided;
    return a;
}

}  // namespace tw::portal_orders
