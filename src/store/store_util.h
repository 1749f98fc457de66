#pragma once
// Small schema look-ups shared by the store's own operations.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::store_util {

// Column names of a table in definition order (empty for a missing table);
// none when the read failed.
std::optional<std::vector<std::string>> table_columns(DatabaseManager& db, std::string_view table);
// None when the read failed.
std::optional<bool> table_exists(DatabaseManager& db, std::string_view table);

}  // namespace tw::store_util
