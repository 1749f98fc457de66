#pragma once
// Monthly recurring expenses: the rules and the generator that books each
// live rule once a month, from its day on, whenever the expense list loads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::recurring {

inline constexpr std::string_view NOTE_MARK = " [固定支出]";
inline constexpr std::string_view AUTO_STAFF = "系統自動";

bool ensure_recurring_table(DatabaseManager& db);

// Books this month's expense of every live rule whose day has come (today
// from the store clock); answers how many were booked.
int generate_recurring_expenses(DatabaseManager& db);

struct Rule {
    int64_t id = 0;
    std::string category;
    int64_t amount = 0;
    int64_t day = 1;
    std::string note;
};
// Live rules by day.
std::vector<Rule> list_rules(DatabaseManager& db);

// Amount and day read leniently ("1,500", "5.5"); amount above 0, day 1 to 28.
Outcome add_rule(DatabaseManager& db, const std::string& category, std::string_view amount_text,
                 std::string_view day_text, std::string_view note);
// The rule stops; what it booked stays.
Outcome delete_rule(DatabaseManager& db, int64_t id);

}  // namespace tw::recurring
