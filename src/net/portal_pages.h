#pragma once
// Helpers every phone portal page uses: escaping, the common page frame,
// settings read per request, and the desk's own rules under the names the
// portal's pages call them by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/portal_route.h"
#include "store/pending_orders.h"
#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::portal {

inline constexpr std::string_view DB_MISSING = "資料庫未連線";
inline constexpr std::string_view NOT_OPEN = "此功能尚未開放,敬請期待";

// HTML escape for element text and attribute values.
std::string esc(std::string_view s);
// A text argument of a script call inside a double-quoted attribute: a JSON
// string literal (non-ASCII kept), then escaped.
std::string jsarg(std::string_view s);
// Whether `s` is a "YYYY-MM-DD" text of a real calendar day.
bool is_day(const std::string& s);
// The common page: title, a back button to "/", then `inner` (already HTML).
std::string m_page(std::string_view title, std::string_view inner);

// The settings object read now; empty when missing or unreadable.
Json read_ui_cfg();
// `shop_name` trimmed, or empty.
std::string shop_name();

std::vector<pending::PendingOrder> pending_orders(DatabaseManager& db);
int64_t order_storage_fee(DatabaseManager& db, const std::string& oid);
int64_t cash_flow(DatabaseManager& db, std::string_view d_start, std::string_view d_end);
// (rate, level name); (1.0, "") without grading or a qualifying level.
std::pair<double, std::string> member_discount(DatabaseManager& db, const std::string& cust_id);
// (final amount, rush fee before rounding) under the settings read now.
std::pair<int64_t, int64_t> price_new_order(int64_t raw_total, double rate, bool rush_checked);
std::optional<std::string> gen_oid_mobile(DatabaseManager& db);
std::string item_display(std::string_view item, std::string_view method, std::string_view c1,
                         std::string_view c2);

}  // namespace tw::net::portal
