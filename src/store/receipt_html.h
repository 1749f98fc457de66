#pragma once
// The receipt as a web page for phones, and the shop's footer lines that the
// printed receipt shares with it. Pure: no database, only the logo file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/photos.h"
#include "store/settings_file.h"
#include "store/sql_value.h"

namespace tw::receipt {

// The order's fields the page shows.
struct HtmlReceiptOrder {
    std::string oid, cust_name, date, expected_date, status;
    int64_t total = 0;
    Value discount;  // read leniently: unreadable counts as 0
};

// Foot lines of a receipt ("電話: ...", "地址: ...", "營業: ...", policy rows);
// empty unless `receipt_show_store_info` is on.
std::vector<std::string> build_store_info_lines(const Json& settings);

// "原色 / 拼色二 / 花紋", or "無特殊特徵".
std::string receipt_features(std::string_view color, std::string_view color2, std::string_view pattern);

std::string generate_html_receipt(const HtmlReceiptOrder& order,
                                  const std::vector<photos::ItemDisplayLine>& items,
                                  std::string_view shop_name, std::string_view pay_info = "",
                                  const std::optional<std::vector<std::string>>& store_lines = std::nullopt);

}  // namespace tw::receipt
