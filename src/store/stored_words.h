#pragma once
// Words the shop's tables store and the code compares. Spell them from here
// only, so a typo cannot make a status no query ever finds.
#include <string_view>

namespace tw::words {

// orders.status
inline constexpr std::string_view ORDER_PENDING = "待出";      // taken in, not handed back
inline constexpr std::string_view ORDER_PICKED_UP = "已取件";  // handed back to the customer

// orders.payment_method: no money taken yet; stored value is any method
// whose name holds STORED_VALUE.
inline constexpr std::string_view PAY_UNPAID = "未付";
inline constexpr std::string_view STORED_VALUE = "儲值";

// payment_records.status of a scan payment
inline constexpr std::string_view SCAN_SUCCESS = "success";
inline constexpr std::string_view SCAN_PENDING = "pending";
inline constexpr std::string_view SCAN_UNCERTAIN = "uncertain";
inline constexpr std::string_view SCAN_FAILED = "failed";
inline constexpr std::string_view SCAN_REFUNDED = "refunded";
inline constexpr std::string_view SCAN_VOIDED = "voided";

// staff.status of someone who no longer works here
inline constexpr std::string_view STAFF_LEFT = "離職";

// inventory_logs of a stock count made on the phone
inline constexpr std::string_view STOCK_COUNT_LOSS = "count_loss";
inline constexpr std::string_view STOCK_COUNT_GAIN = "count_gain";
inline constexpr std::string_view STOCK_COUNT_STAFF = "系統/澈羽行動助手盤點";

}  // namespace tw::words
