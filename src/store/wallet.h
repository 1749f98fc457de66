/*
 * Pairs each balance change with a journal row. The builders return operations for the caller to
 * run as one transaction, while the reversal runs its own and adds a new entry whose note names
 * the old one.
 */
#pragma once
// The stored-value wallet's journal: balance changes as operation lists and
// the reversal of one journal entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/database.h"

namespace tw::wallet {

// Stored in notes and matched exactly, so changing it would hide earlier reversals.
inline constexpr std::string_view REVERSAL_NOTE_PREFIX = "撤銷ID:";

struct BalanceDeduction {
    std::string cust_id;
    int64_t amount = 0;  // positive
    std::string note;
};

// With a floor of 0, a balance of 100 refuses an amount of -150.
Ops build_balance_adjust_ops(DatabaseManager& db, const std::string& cust_id, const std::string& trans_type,
                             int64_t amount, const std::string& note = "", const std::string& staff = "",
                             std::optional<int64_t> min_balance_after = std::nullopt);
Ops build_balance_deduct_ops(DatabaseManager& db, const BalanceDeduction& deduction);
std::string reversal_note(int64_t trans_id);
bool is_transaction_reversed(DatabaseManager& db, const std::string& cust_id, int64_t trans_id);
Outcome reverse_balance_transaction(DatabaseManager& db, const std::string& cust_id, int64_t trans_id,
                                    const std::string& trans_type, int64_t amount, const std::string& staff);

}  // namespace tw::wallet
