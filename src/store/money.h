#pragma once
// The shared money rules: every screen parses, rounds and splits amounts the
// same way. Money is always whole New Taiwan dollars (int64_t).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sql_value.h"

namespace tw {

class DatabaseManager;

// Largest whole number a double (and the phone's JavaScript) holds exactly.
inline constexpr int64_t MAX_SAFE_AMOUNT = 9'007'199'254'740'991;

// The store writes no amount beyond ±MAX_MONEY_AMOUNT and no quantity beyond
// MAX_QUANTITY; anything larger is a typing slip, not a laundry bill.
inline constexpr int64_t MAX_MONEY_AMOUNT = 100'000'000;
inline constexpr int64_t MAX_QUANTITY = 999;
inline constexpr std::string_view MONEY_OUT_OF_RANGE_MSG = "金額超出範圍(上限 $100,000,000)";
inline constexpr std::string_view QUANTITY_OUT_OF_RANGE_MSG = "數量超出範圍(上限 999)";
inline constexpr std::string_view NEGATIVE_AMOUNT_MSG = "金額不可為負數";

inline constexpr bool money_in_range(int64_t v) {
    return v >= -MAX_MONEY_AMOUNT && v <= MAX_MONEY_AMOUNT;
}
inline constexpr bool quantity_in_range(int64_t q) {
    return q >= 0 && q <= MAX_QUANTITY;
}
// MONEY_OUT_OF_RANGE_MSG when any amount is out of range.
std::optional<std::string> money_refusal(std::initializer_list<int64_t> amounts);

// Sum and product that never overflow: a result beyond ±MAX_SAFE_AMOUNT stays
// at that limit, far past MAX_MONEY_AMOUNT, so the store still refuses it.
int64_t money_add(int64_t a, int64_t b);
int64_t money_sub(int64_t a, int64_t b);
int64_t money_mul(int64_t a, int64_t b);

// Amount parser of typed and imported values: full-width digits, sign, comma
// and point are folded to ASCII, "," and "$" dropped, decimals rounded with
// halves away from zero. Unreadable, infinite or beyond ±MAX_SAFE_AMOUNT gives 0.
int64_t safe_int(const Value& val);
int64_t safe_int(std::string_view text);
inline int64_t safe_int(const char* text) {
    return safe_int(std::string_view(text ? text : ""));
}
inline int64_t safe_int(const std::string& text) {
    return safe_int(std::string_view(text));
}
int64_t safe_int(double v);
int64_t safe_int(int64_t v);
inline int64_t safe_int(int v) {
    return safe_int(static_cast<int64_t>(v));
}

// True for no method, an empty one or "未付".
bool is_unpaid_pm(const std::optional<std::string>& pm);
bool is_unpaid_pm(const Value& pm);

// Member rate as a fraction (0.9 = 10 % off), computed in basis points and
// rounded down: 90 at 0.7 is 63.
int64_t apply_discount_rate(const Value& raw_total, const Value& rate);
// Percentage surcharge (15 = 15 %), rounded to the nearer dollar, halves up.
int64_t commercial_pct(const Value& base, const Value& pct);
// Cash rounding to `unit` dollars, halves up; a unit below 1 leaves the amount.
int64_t cash_round(int64_t amount, int64_t unit);

// Wallet journal types that move real cash, and notes of bonus credit.
inline const std::vector<std::string> WALLET_CASH_TYPES = {"儲值", "沖銷-儲值", "退款", "沖銷-退款"};
inline const std::vector<std::string> WALLET_BONUS_NOTES = {"儲值優惠贈點", "儲值優惠贈送金"};
// SQL condition over the wallet journal under `alias` (a program-chosen name)
// that is true for rows of real cash.
std::string wallet_cash_sql(std::string_view alias = "transaction_logs");

// One order of a pickup checkout, in the order staff ticked them.
struct ShipOrder {
    std::string oid;
    int64_t total = 0;
    std::optional<std::string> payment_method;
};
struct ShipAdjustment {
    std::map<std::string, int64_t> deltas;  // non-zero changes of order totals
    std::optional<std::string> fee_oid;
    int64_t fee_recorded = 0;  // part of the fee still booked as storage fee
    std::string warning;
};
// Spreads a pickup discount, surcharge or storage fee over the ticked orders.
ShipAdjustment allocate_ship_adjustment(
    const std::vector<ShipOrder>& orders, int64_t original_unpaid, int64_t final_total,
    const Value& storage_fee = 0, const std::string& payment_method = "",
    const std::optional<std::map<std::string, int64_t>>& remaining_due = {});

// Trade number of one scan-payment attempt: oid, "_" and 12 random hex digits.
std::string new_payment_order_id(std::string_view oid);

// Customer of a checkout: the id wins; a name-and-phone match only when unique.
std::pair<std::optional<std::string>, int64_t> resolve_customer_for_payment(
    DatabaseManager* db, const std::optional<std::string>& cust_id, const std::string& cust_name,
    const std::string& cust_phone);

// Stores one scan-payment result in payment_records. A failure is logged loudly
// and `on_fail` is called; the answer tells whether the row was stored.
bool record_payment_result(DatabaseManager* db, const std::vector<std::string>& oids,
                           const std::string& trade_no, const std::string& pm_name, const Value& amount,
                           const std::string& status, const std::string& msg,
                           const std::function<void()>& on_fail = {});
bool record_payment_result(DatabaseManager* db, const std::string& oids_joined, const std::string& trade_no,
                           const std::string& pm_name, const Value& amount, const std::string& status,
                           const std::string& msg, const std::function<void()>& on_fail = {});

// Statuses of a scan-payment record under which money may have moved: its
// order numbers stay taken.
inline const std::vector<std::string> LIVE_SCAN_STATUSES = {"success", "pending", "uncertain"};

// "1,234" style thousands separators.
std::string format_thousands(int64_t v);
// An amount as staff and customers read it: "$1,234", "$-1,200".
std::string format_dollars(int64_t v);

}  // namespace tw
