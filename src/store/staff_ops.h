#pragma once
// The staff register: list, detail figures over the orders a staff member
// signed (by full or short name), and the checked writes of the staff page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/clock.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::staff_ops {

struct ListRow {
    std::string id, name, phone, status;
};
// Staff whose name, short name or phone contains `search` (all when blank),
// in the table's order.
std::vector<ListRow> list_staff(DatabaseManager& db, const std::string& search);

struct StaffRecord {
    std::string id, name, short_name, role, phone, hire_date, password, status;
    std::string line_uid;
    bool notify_booking = false;
};
std::optional<StaffRecord> read_staff(DatabaseManager& db, const std::string& id);

// "29 天", "1 個月", "1 年"; "未知" when the hire date is not "%Y-%m-%d".
std::string tenure_text(const std::string& hire_date, TimePoint now);

struct SignedOrder {
    std::string oid, date, cust_name, status;
    int64_t total = 0;
};
struct Figures {
    int64_t total = 0;
    int64_t this_month = 0;           // dated in `month` ("%Y-%m")
    std::string latest;               // latest order date, "" when none
    std::vector<SignedOrder> recent;  // newest order number first, at most 20
};
Figures read_figures(DatabaseManager& db, const std::string& name, const std::string& short_name,
                     const std::string& month);
// Orders signed with either name.
int64_t count_signed(DatabaseManager& db, const std::string& name, const std::string& short_name);

struct StaffForm {
    std::string id, name, short_name, role, phone;  // trimmed by the store
};
inline constexpr const char* NAMES_REQUIRED_MSG = "姓名與簡稱必填";
// The id of a new staff member at `now`: "%y%m%d%H%M%S", then "01", "02" …
// appended while taken.
std::string next_staff_id(DatabaseManager& db, TimePoint now);
// Inserts a working staff member hired today; the value is the new id.
Result<std::string> add_staff(DatabaseManager& db, StaffForm form);
Outcome update_staff(DatabaseManager& db, StaffForm form);
// Flips "在職" and "離職"; the value is the new status.
Result<std::string> toggle_status(DatabaseManager& db, const std::string& id);
// The staff row and its permission rows in one transaction.
Outcome delete_staff(DatabaseManager& db, const std::string& id);

}  // namespace tw::staff_ops
