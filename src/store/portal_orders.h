#pragma once
// What the phone portal does to one existing order: the pickup with cash and
// storage fee, the edit of its dates and staff, and the void. Each write
// re-checks inside its transaction what the phone's page was built from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::portal_orders {

inline constexpr std::string_view CHANGED_MSG = "訂單或已收款已變動,請重新核對";
inline constexpr std::string_view ALREADY_PICKED_MSG = "此單已取件";
inline constexpr std::string_view OPEN_REFUND_MSG = "此單有退款還沒對帳完，請到電腦端處理";
inline constexpr std::string_view HELD_MONEY_MSG = "此單以儲值金或掃碼付款，請到電腦端刪除才會退款";
inline constexpr std::string_view PHONE_OPERATOR = "手機";
inline constexpr std::string_view PHONE_FEE_NOTE = "手機取件加收保管費";
inline constexpr std::string_view PHONE_VOID_REASON = "手機端作廢";

// The order as the pickup page reads it, with what the ledger holds.
struct PickupView {
    std::string oid, cust_id, cust_name, phone, status, pickup_time, payment_method;
    int64_t total = 0;
    int64_t net_paid = 0;
    int64_t due = 0;  // never below 0
    bool paid() const { return due == 0; }
};
// None in value for an unknown order; not ok when the order or its ledger
// could not be read (never read as nothing paid).
Result<std::optional<PickupView>> read_pickup(DatabaseManager& db, const std::string& oid);

// Hands the order back, taking the amount due plus the part of `fee` the
// order does not already hold (pickup::covered_fee) in cash, as one
// transaction guarded by what `seen` holds; the total and the storage fee
// grow by the whole fee. The value is the amount taken.
Result<int64_t> phone_pickup(DatabaseManager& db, const PickupView& seen, int64_t fee);

struct EditView {
    std::string oid, cust_name, date, expected_date, staff;
    int64_t total = 0;
};
std::optional<EditView> read_edit(DatabaseManager& db, const std::string& oid);
// Names of the staff still employed, by name.
std::vector<std::string> staff_names(DatabaseManager& db);
// Order date, expected date and staff in one statement.
bool update_order_dates(DatabaseManager& db, const std::string& oid, const std::string& date,
                        const std::string& expected_date, const std::string& staff);

enum class VoidOutcome { voided, missing, open_refund, held_money, failed };
struct VoidAnswer {
    VoidOutcome outcome = VoidOutcome::failed;
    std::string cust_name;
};
// Archives and deletes the order with its lines and photo rows, then drops
// its photo folder. Refused, nothing written, while a refund job of it is
// open or stored-value or scan-to-pay money is held for it (only the
// desktop's delete gives that back); a failed read refuses too.
VoidAnswer phone_void(DatabaseManager& db, const std::string& oid, const std::string& operator_name);

}  // namespace tw::portal_orders
