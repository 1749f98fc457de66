#pragma once
// The price list workbook: the whole catalogue, category by category, one
// price column per processing method and "無".
#include <filesystem>
#include <string>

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

}  // namespace tw::price_list
