#pragma once
// The expense ledger: rows of `expenses` by date range, the add dialog's
// checked insert and the delete. Monthly rules live in recurring_expenses.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::expenses {

inline constexpr std::string_view BAD_AMOUNT = "金額必須為數字";
inline constexpr std::string_view BAD_DATE = "日期格式錯誤,請輸入如 2024-05-03 的日期";
inline constexpr std::string_view NO_STAFF = "系統/管理員";
inline constexpr std::string_view NO_CATEGORY = "未分類";

struct Expense {
    int64_t id = 0;
    std::string date, category;
    int64_t amount = 0;
    std::string note, staff, timestamp;
};

// Rows whose date lies from `start` to the end of `end` ("%Y-%m-%d").
int64_t count_in_range(DatabaseManager& db, const std::string& start, const std::string& end);
// Those rows, most recently recorded first; limit -1 reads them all.
std::vector<Expense> list_in_range(DatabaseManager& db, const std::string& start, const std::string& end,
                                   int limit = -1, int offset = 0);

// Decimal digits (full-width ones too), an optional leading "-"; none otherwise.
std::optional<int64_t> parse_amount(std::string_view text);
// "$1,234", "-$50".
std::string format_amount(int64_t amount);

// Category of the most recently recorded expense that has one.
std::optional<std::string> last_category(DatabaseManager& db);
// Names of staff at work, as the store returns them; "系統/管理員" alone when none.
std::vector<std::string> handler_names(DatabaseManager& db);

struct NewExpense {
    std::string date, category, amount, note, staff;
};
// Checks the date (read as a date, stored "%Y-%m-%d") and the amount, then
// inserts.
Outcome add_expense(DatabaseManager& db, const NewExpense& in);
Outcome delete_expense(DatabaseManager& db, int64_t id);

}  // namespace tw::expenses
