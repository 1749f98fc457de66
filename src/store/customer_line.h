#pragma once
// Binding customers to their LINE account from the customer page: the
// unbound customers, the customers of a phone, and the checked binding that
// names the customer already holding an id.
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::customer_line {

inline constexpr int UNBOUND_LIMIT = 50;

struct CustomerRow {
    std::string id, name, phone;
};
// Customers without a LINE id whose name or phone contains `search` (all
// when blank), newest first, at most `limit`.
std::vector<CustomerRow> unbound_customers(DatabaseManager& db, const std::string& search,
                                           int limit = UNBOUND_LIMIT);
// Customers whose phone is exactly `phone` (none for a blank phone).
std::vector<CustomerRow> customers_with_phone(DatabaseManager& db, const std::string& phone);

enum class BindOutcome { bound, conflict, failed };
struct BindDone {
    BindOutcome outcome = BindOutcome::failed;
    std::string holder_name;   // conflict: the customer who holds the id
    std::string replaced_uid;  // bound: the id the customer had before, if another
};
// Writes `line_uid` only (not `updated_at`), refused when another customer
// holds the id; the check and the write are one step under the store's lock.
Result<BindDone> bind_uid(DatabaseManager& db, const std::string& cust_id, const std::string& uid);

}  // namespace tw::customer_line
