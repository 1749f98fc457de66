#pragma once
// Customer tags: the shop's tag library and the tags written on customers.
// A customer's tags are one comma-joined text, so every write here rebuilds
// that text from what is stored at the moment of writing, under the store's
// lock: two windows never undo each other's changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::customer_tags {

inline constexpr size_t MAX_TAG_CHARS = 10;
inline constexpr std::string_view COMMA_MSG = "標籤名稱不可包含逗號 (儲存格式使用逗號分隔)";
inline constexpr std::string_view TOO_LONG_MSG = "標籤名稱最多 10 字";

// The tag names of a stored text: split at commas, trimmed, blanks dropped.
std::vector<std::string> split_tags(std::string_view text);
// Why a (trimmed, non-empty) name cannot be a tag, or none. Length counts
// characters, not bytes.
std::optional<std::string> check_tag_name(std::string_view name);

// Checks the trimmed name and adds it to the library; a name already there is
// a success too (one library row stays).
Outcome define_global_tag(DatabaseManager& db, const std::string& name);
// Takes the tag out of the library and off every customer holding exactly
// that tag (`updated_at` left as it was); the value is how many customers
// were cleaned.
Result<int64_t> delete_global_tag(DatabaseManager& db, const std::string& name);

enum class Change { put, take };
// Puts the tag on (appended at the end) or takes its first occurrence off
// each customer; only customers whose text changes are written (with
// `updated_at`) and counted in the value.
Result<int64_t> change_tag(DatabaseManager& db, const std::vector<std::string>& cust_ids,
                           const std::string& tag, Change change);

struct CustomerRow {
    std::string id, name, phone;
};
// The first `limit` customers whose name or phone contains `search` (every
// customer when empty), in the order they were stored.
std::vector<CustomerRow> search_customers(DatabaseManager& db, const std::string& search, int limit = 100);

}  // namespace tw::customer_tags
