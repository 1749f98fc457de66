#pragma once
// A customer's wallet journal and order history as the customer page shows
// them, and the two hand changes of the balance: reversing one journal row
// and a manual correction. Both change the balance relatively, with their
// journal row in one transaction and no lower limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::customer_wallet {

inline constexpr std::string_view CORRECTION_TYPE = "校正/退款";
inline constexpr std::string_view BAD_AMOUNT_MSG = "金額格式錯誤";
inline constexpr std::string_view ZERO_AMOUNT_MSG = "金額不可為 0";
inline constexpr std::string_view NOT_REVERSIBLE_MSG = "此類型紀錄無法自動沖銷，請使用手動校正";

struct JournalRow {
    int64_t id = 0;
    std::string date, trans_type;
    int64_t amount = 0;
    int64_t balance_after = 0;
    std::string note, staff;
};
// Every journal row of the customer, newest first.
std::vector<JournalRow> read_journal(DatabaseManager& db, const std::string& cust_id);

struct HistoryOrder {
    std::string oid, date;
    int64_t total = 0;
    std::string payment_method, status;
};
// Every order of the customer, latest date first.
std::vector<HistoryOrder> read_order_history(DatabaseManager& db, const std::string& cust_id);

// Corrections and reversals are typed by hand, not derived from a row.
bool is_reversible_type(std::string_view trans_type);

// Reverses journal row `trans_id` of the customer as read from the store now;
// refused for corrections, reversals and rows already reversed.
Outcome reverse_entry(DatabaseManager& db, const std::string& cust_id, int64_t trans_id,
                      const std::string& staff);

// A whole number with an optional sign and blanks around it; none for
// anything else, or a number beyond 64 bits.
std::optional<int64_t> parse_correction_amount(std::string_view text);
// Checks the typed amount, then changes the balance by it with a journal row
// "校正/退款". The value is the balance after.
Result<int64_t> correct_balance(DatabaseManager& db, const std::string& cust_id, std::string_view amount_text,
                                const std::string& note, const std::string& staff);

}  // namespace tw::customer_wallet
