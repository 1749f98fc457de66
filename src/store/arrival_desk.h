#pragma once
// The arrival desk's one write: what a customer typed at registration taken
// into their record, name and/or phone only.
#include <optional>
#include <string>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::arrival_desk {

// Not ok (nothing written) when the customer is gone or the write failed.
Outcome adopt_contact(DatabaseManager& db, const std::string& cust_id, const std::optional<std::string>& name,
                      const std::optional<std::string>& phone);

}  // namespace tw::arrival_desk
