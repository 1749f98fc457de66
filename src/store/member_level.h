#pragma once
// Member levels: which level a customer qualifies for by lifetime order total
// and order count. One rule for the intake page, the customer page and the
// phone portal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/settings_file.h"

namespace tw {

class DatabaseManager;

struct MemberLevel {
    std::string name;
    double discount = 1.0;  // fraction of the full price that is paid
    bool amount_enabled = false;
    int64_t amount = 0;  // lifetime order total, whole dollars
    bool count_enabled = false;
    int64_t count = 0;  // number of orders
};

struct GradingSystem {
    bool enabled = false;
    std::vector<MemberLevel> levels;  // setting order
};

// `grading_system` of the settings object; missing or malformed parts read as
// their defaults (no levels, switched off).
GradingSystem parse_grading_system(const Json& settings);

// The qualifying level with the lowest rate strictly below 1.0; the earlier
// level on equal rates. A level qualifies by its switched-on thresholds
// (either one when both are on); with none on it never does.
std::optional<MemberLevel> best_member_level(const std::vector<MemberLevel>& levels, int64_t lifetime_total,
                                             int64_t order_count);

// "免費", "9折", "8折", "85折", "88折".
std::string member_rate_text(double rate);

// Lifetime total and number of the customer's orders of any status.
struct CustomerOrderStats {
    int64_t total = 0;
    int64_t count = 0;
};
CustomerOrderStats customer_order_stats(DatabaseManager& db, const std::string& cust_id);

// The level in force for a customer under the given settings; none when
// grading is off or no level qualifies.
std::optional<MemberLevel> member_level_for_customer(DatabaseManager& db, const std::string& cust_id,
                                                     const Json& settings);

}  // namespace tw
