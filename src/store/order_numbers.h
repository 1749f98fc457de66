#pragma once
// The daily order numbers. A deleted order keeps its money history in the
// ledger under its number, so a number once used is never issued again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::order_numbers {

inline constexpr std::string_view NEXT_ORDER_ID_FAILED_MSG = "⚠️ 無法取得新單號,請稍後再試";
// "YYYYMMDD" + four digits, above every number of the day already used.
// None when a table that exists could not be read.
std::optional<std::string> next_order_id(DatabaseManager& db,
                                         const std::optional<std::string>& day = std::nullopt);
// Whether a live or deleted order, a ledger event or a live scan-payment
// record (other than the caller's own attempts) holds the number; none
// when it could not be read.
std::optional<bool> order_number_taken(DatabaseManager& db, std::string_view oid,
                                       const std::vector<std::string>& own_trade_nos = {});

}  // namespace tw::order_numbers
