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

// `text` for a LIKE pattern with ESCAPE '\\': its own % _ and \\ match literally.
std::string escape_like(std::string_view text);
// A LIKE pattern (ESCAPE '\\') matching `text` anywhere.
inline std::string like_contains(std::string_view text) {
    return "%" + escape_like(text) + "%";
}

}  // namespace tw::store_util
