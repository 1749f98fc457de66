/*
 * Sends picked-up orders back to pending in one transaction: first the checks against what staff
 * saw, then one update per order, then the refund bookings of the caller. If the transaction
 * fails, none of that is kept, and refunds the platform has already paid are booked separately.
 * The message of the failed transaction is compared with the texts collected on the way to tell a
 * stale list from other errors.
 */
#include "store/order_return.h"

#include <spdlog/spdlog.h>

#include <set>

#include "store/ledger.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::order_return {
namespace {

std::string changed_message(const std::string& oid) {
    return "❌ 訂單 " + oid + " 已不在已取件(剛被退回或刪除),這次沒有退回";
}

std::string moved_message(const std::string& oid) {
    return "❌ 訂單 " + oid + " 剛在別處收款、修改或刪除,這次沒有退回(請重新整理後再試)";
}

std::string unmarked_message(const std::string& oid) {
    return "❌ 訂單 " + oid + " 沒有畫面上的狀態可核對,這次沒有退回(請重新整理後再試)";
}

}  // namespace

Result<Returned> return_to_pending(DatabaseManager& db, const ReturnRequest& req) {
    using R = Result<Returned>;
    const std::string pending(words::ORDER_PENDING);
    const std::string picked_up(words::ORDER_PICKED_UP);
    Ops ops;
    std::set<std::string> changed_texts;
    // First: the orders stand as staff saw them (nothing paid, refunded,
    // picked up or edited since), so the refunds and the unpaid marks below
    // still match the ledger.
    for (const auto& [oid, mark] : req.seen) {
        ops.push_back(ledger::order_unchanged_op(oid, mark, moved_message(oid)));
        changed_texts.insert(moved_message(oid));
    }
    // Only a picked-up order goes back: one deleted or already returned by
    // another writer stops the return with its refunds, as does one that
    // carries no mark to check.
    for (const auto& o : req.orders) {
        // The refusal goes to the front, ahead of the ops gathered so far. Its text is not put
        // into changed_texts, so a missing mark is not reported as a changed order.
        if (!req.seen.count(o.oid)) ops.insert(ops.begin(), refused_op(unmarked_message(o.oid)));
        changed_texts.insert(changed_message(o.oid));
        // Both updates take the storage fee off the total: 350 with a fee of 50 becomes 300 with a
        // fee of 0. SQL reads the old row on the right-hand sides, so the total still sees the fee
        // that the same statement clears.
        if (o.unpaid_again)
            ops.push_back(
                {"UPDATE orders SET status = ?, pickup_time = '', payment_method = '', paid_at = '', "
                 "total = COALESCE(total, 0) - COALESCE(storage_fee, 0), storage_fee = 0 WHERE oid = ? "
                 "AND status = ?",
                 {pending, o.oid, picked_up},
                 changed_message(o.oid)});
        else
            ops.push_back(
                {"UPDATE orders SET status = ?, pickup_time = '', "
                 "total = COALESCE(total, 0) - COALESCE(storage_fee, 0), storage_fee = 0 WHERE oid = ? "
                 "AND status = ?",
                 {pending, o.oid, picked_up},
                 changed_message(o.oid)});
    }
    append_ops(ops, req.money_ops);
    if (ops.empty()) return R::failure("沒有可退回的訂單");
    const Outcome done = db.execute_transaction(ops);
    if (done) return R::success();
    spdlog::error("退回訂單失敗: {}", done.message);
    Returned r;
    r.changed = changed_texts.count(done.message) > 0;
    // This money has already left, so it must reach the books even though the orders stay picked
    // up.
    if (!req.platform_refunds.empty()) {
        const Outcome booked = refunds::book_platform_refunds(db, req.platform_refunds, req.operator_name);
        r.platform_booked_alone = booked.ok;
        if (!booked) spdlog::error("線上退款已完成但入帳失敗,退款工作維持處理中: {}", booked.message);
    }
    return R::failure(done.message, r);
}

std::optional<int64_t> storage_fee_sum(DatabaseManager& db, const std::vector<std::string>& oids) {
    if (oids.empty()) return 0;
    std::string marks;
    Params ps;
    for (const auto& oid : oids) {
        marks += marks.empty() ? "?" : ",?";
        ps.emplace_back(oid);
    }
    const auto rows =
        db.fetch_sql("SELECT COALESCE(SUM(storage_fee), 0) FROM orders WHERE oid IN (" + marks + ")", ps);
    // An unreadable sum answers none, not 0, so it cannot pass for orders without a fee.
    if (!rows || rows->empty() || rows->front().empty()) return std::nullopt;
    return safe_int(rows->front()[0]);
}

}  // namespace tw::order_return
