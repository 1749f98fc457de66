#pragma once
// New customers: the next free customer code and the plain insert.
#include <optional>
#include <string>

namespace tw {
class DatabaseManager;
}

namespace tw::customers {

std::string next_customer_code(DatabaseManager& db);
// The new code, or none when the name is blank or the insert failed.
std::optional<std::string> add_customer(DatabaseManager& db, const std::string& name,
                                        const std::string& phone, const std::string& line_uid = "",
                                        const std::string& note = "");

}  // namespace tw::customers
