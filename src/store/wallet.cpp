// The stored-value wallet's journal: balance changes as operation lists,
// and the reversal of one journal entry under the statement lock.
#include "store/wallet.h"

#include <algorithm>
#include <mutex>

#include "store/clock.h"
#include "store/database.h"
#include "store/money.h"

namespace tw {

Ops wallet::build_balance_adjust_ops(DatabaseManager&, const std::string& cust_id,
                                     const std::string& trans_type, int64_t amount, const std::string& note,
                                     const std::string& staff, std::optional<int64_t> min_balance_after) {
    if (!money_in_range(amount)) return {refused_op(MONEY_OUT_OF_RANGE_MSG)};
    Ops ops;
    // The new balance is always the stored one plus the change, so changes
    // from the counter and the phones add up whatever their order.
    if (min_balance_after) {
        ops.push_back(
            {"UPDATE customers SET balance = IFNULL(balance, 0) + ? WHERE id = ? AND IFNULL(balance, 0) + ? "
             ">= ?",
             {amount, cust_id, amount, *min_balance_after},
             "餘額不足,已取消(帳務未變動)"});
    } else {
        // A customer deleted meanwhile must not get a journal row without a balance.
        ops.push_back({"UPDATE customers SET balance = IFNULL(balance, 0) + ? WHERE id = ?",
                       {amount, cust_id},
                       "找不到這位顧客,已取消(帳務未變動)"});
    }
    ops.push_back(
        {"INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date, note, staff) "
         "SELECT ?, ?, ?, IFNULL(balance, 0), ?, ?, ? FROM customers WHERE id = ?",
         {cust_id, trans_type, amount, now_text(), note, staff, cust_id},
         ""});
    return ops;
}

Ops wallet::build_balance_deduct_ops(DatabaseManager&, const BalanceDeduction& d) {
    // A negative deduction would credit the wallet.
    if (d.amount < 0) return {refused_op(NEGATIVE_AMOUNT_MSG)};
    if (!money_in_range(d.amount)) return {refused_op(MONEY_OUT_OF_RANGE_MSG)};
    Ops ops;
    ops.push_back(
        {"UPDATE customers SET balance = IFNULL(balance, 0) - ? WHERE id = ? AND IFNULL(balance, 0) >= ?",
         {d.amount, d.cust_id, d.amount},
         "儲值金餘額不足,已取消(未扣款)"});
    ops.push_back(
        {"INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date, note, staff) "
         "SELECT ?, '消費', ?, IFNULL(balance, 0), ?, ?, '' FROM customers WHERE id = ?",
         {d.cust_id, -d.amount, now_text(), d.note, d.cust_id},
         ""});
    return ops;
}

std::string wallet::reversal_note(int64_t trans_id) {
    return std::string(REVERSAL_NOTE_PREFIX) + std::to_string(trans_id);
}

bool wallet::is_transaction_reversed(DatabaseManager& db, const std::string& cust_id, int64_t trans_id) {
    return !db.fetch_or_empty("SELECT 1 FROM transaction_logs WHERE cust_id = ? AND note = ? LIMIT 1",
                              {cust_id, wallet::reversal_note(trans_id)})
                .empty();
}

Outcome wallet::reverse_balance_transaction(DatabaseManager& db, const std::string& cust_id, int64_t trans_id,
                                            const std::string& trans_type, int64_t amount,
                                            const std::string& staff) {
    if (!money_in_range(amount)) return Outcome::failure(std::string(MONEY_OUT_OF_RANGE_MSG));
    std::lock_guard lk(db.statement_lock());  // the check and the reversal as one step
    if (wallet::is_transaction_reversed(db, cust_id, trans_id))
        return Outcome::failure("這筆交易已經沖銷過了,不能重複沖銷");
    // No floor: a reversal may take the balance below zero.
    Ops ops = wallet::build_balance_adjust_ops(db, cust_id, "沖銷-" + trans_type, -amount,
                                               wallet::reversal_note(trans_id), staff);
    // Checked again inside the transaction, once the customer is known to be
    // there: another store may have reversed it since the check above.
    ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(1, ops.size())),
               {"UPDATE customers SET id = id WHERE id = ? AND NOT EXISTS (SELECT 1 FROM transaction_logs "
                "WHERE cust_id = ? AND note = ?)",
                {cust_id, cust_id, wallet::reversal_note(trans_id)},
                "這筆交易已經沖銷過了,不能重複沖銷"});
    const Outcome done = db.execute_transaction(ops);
    if (done) return Outcome::success({}, "已沖銷該筆交易");
    return Outcome::failure(done.message.empty() ? "沖銷失敗,帳務未變動" : done.message);
}

}  // namespace tw
