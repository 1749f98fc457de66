#pragma once
// The price list workbook: the whole catalogue, category by category, one
// price column per processing method and "無".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/reader.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::price_list {

inline constexpr const char* SHEET_NAME = "價目表";

// "價目表_YYYYMMDD.xlsx" for the clock's today.
std::string default_file_name();

// Writes the workbook; answers the number of items written, or the error's
// text.
Result<int> export_price_list(DatabaseManager& db, const std::filesystem::path& file,
                              const std::string& theme_color);

// ---- import ----

// A price cell: "$" and "," dropped; empty or "-" is 0; a decimal keeps its
// whole part; a negative number or text that is no number is 0.
int64_t import_amount(std::string_view cell);

// The catalogue as validation reads it, once.
struct CatalogueSnapshot {
    struct Item {
        std::string name, item_id, category;
        std::map<std::string, int64_t> prices;  // method or "無" -> amount
    };
    std::vector<Item> items;
    std::vector<std::string> categories;
    std::vector<std::string> methods;  // processing methods in order
};
CatalogueSnapshot read_catalogue(DatabaseManager& db);

struct ImportMapping {
    std::optional<size_t> name, code, category;               // file columns
    std::vector<std::pair<std::string, size_t>> prices;       // existing method or "無" -> column
    std::vector<std::pair<std::string, size_t>> new_methods;  // new method -> column
};
struct PlanEntry {
    std::string name;
    std::optional<size_t> existing;  // index into the snapshot's items
    std::string category;
    std::vector<std::pair<std::string, int64_t>> amounts;  // target -> amount
};
struct ImportPlan {
    std::vector<std::string> messages;  // any: nothing may be written
    std::vector<PlanEntry> entries;
    std::vector<std::string> new_categories;  // in order of first appearance
    std::vector<std::string> new_methods;
    int n_new = 0, n_upd = 0;
    // "新增 1 筆、更新 2 筆、自動建立分類 1 個、新增處理方式 1 個(蒸洗)"
    std::string summary() const;
};
// Every data row checked against one snapshot; nothing is read or written.
ImportPlan validate_import(const CatalogueSnapshot& cat, const ImportMapping& map, const sheet::Table& data);

// Writes the plan in one transaction: the new methods and their price
// columns, the new categories, the items and a history row per changed
// amount. Answers the summary.
Result<std::string> write_import(DatabaseManager& db, const CatalogueSnapshot& cat, const ImportPlan& plan);

}  // namespace tw::price_list
