#pragma once
// The back office's own tables: the shared category list of expenses,
// recurring expenses and supplies, and the supplier directory's table, with
// the checked writes of the category list.
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::backoffice {

// Seeded into an empty list, in this order.
inline constexpr std::string_view SEED_CATEGORIES[] = {
    "進貨採購", "水電瓦斯", "店面租金", "人事薪資", "維修保養", "行銷廣告", "庫存盤損",
    "庫存盤盈", "雜支",     "洗劑",     "包材",     "文具",     "耗材",
};
// The two names the stock count books under: never deleted, put back at start.
inline constexpr std::string_view STOCK_LOSS = "庫存盤損";
inline constexpr std::string_view STOCK_GAIN = "庫存盤盈";
inline constexpr std::string_view WRITE_REFUSED = "❌ 寫入失敗,資料未變動";

// Creates and migrates the page's tables, in order: the category list (seeded
// when empty, else the two reserved names; then every category of a supply),
// `unit_cost` of the supplies, the supplier table and its later columns.
// Stops at the first failure and answers its reason.
Outcome init_tables(DatabaseManager& db);

// Every category, sorted by character code.
std::vector<std::string> list_categories(DatabaseManager& db);
// Adds the name without surrounding blanks (a name already there adds no
// row); answers the name as added.
Result<std::string> add_category(DatabaseManager& db, std::string_view name);
// Deletes the name; the reserved names are refused.
Outcome delete_category(DatabaseManager& db, std::string_view name);
inline bool is_reserved_category(std::string_view name) {
    return name == STOCK_LOSS || name == STOCK_GAIN;
}

}  // namespace tw::backoffice
