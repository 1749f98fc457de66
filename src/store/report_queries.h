#pragma once
// The report centre's reads. The views and the report workbooks call the same
// functions, so a sheet always agrees with the screen. Ranges are two
// "YYYY-MM-DD" days, both included. Each read fails with the database's
// reason when any of its queries failed; the value then holds what was read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::reports {

// Every calendar day from s to e, in order; empty when either is no date or
// s is after e.
std::vector<std::string> days_between(std::string_view s, std::string_view e);

// Orders taken in the range (the order-day clock).
struct OrderTotals {
    int64_t count = 0;
    int64_t total = 0;
    int64_t unpaid = 0;  // payment method empty or "未付"
};
Result<OrderTotals> order_totals(DatabaseManager& db, std::string_view s, std::string_view e);
// Net real cash through wallets: top-ups and refunds in cash, no bonus.
Result<int64_t> wallet_cash(DatabaseManager& db, std::string_view s, std::string_view e);

// The overview's figures and its series, one entry per day of the range.
struct Overview {
    OrderTotals orders;
    int64_t ledger_cash = 0;
    int64_t wallet_cash = 0;
    std::vector<std::string> days;
    std::vector<int64_t> order_value;  // by order day
    std::vector<int64_t> real_cash;    // ledger plus wallet cash, by the day money moved
    int64_t collected() const { return ledger_cash + wallet_cash; }
};
Result<Overview> overview(DatabaseManager& db, std::string_view s, std::string_view e);

struct IncomeRow {
    std::string oid, date, cust_name, staff;
    int64_t total = 0;
    std::string status, payment_method;
};
inline constexpr int64_t INCOME_DISPLAY_LIMIT = 1000;
// Newest first (date, then number), at most `limit` rows; oldest first and
// unlimited for the workbook.
Result<std::vector<IncomeRow>> income_rows(DatabaseManager& db, std::string_view s, std::string_view e,
                                           std::optional<int64_t> limit = INCOME_DISPLAY_LIMIT,
                                           bool newest_first = true);

struct ItemGroup {
    std::string item;
    int64_t qty = 0;
    int64_t subtotal = 0;
};
// Per service item, most pieces first.
Result<std::vector<ItemGroup>> item_groups(DatabaseManager& db, std::string_view s, std::string_view e);

struct CustomerGroup {
    std::string name;  // grouped by the name text, as stored on the orders
    int64_t count = 0;
    int64_t total = 0;
};
inline constexpr std::size_t CUSTOMER_DISPLAY_LIMIT = 1000;
// Largest total first, every group.
Result<std::vector<CustomerGroup>> customer_groups(DatabaseManager& db, std::string_view s,
                                                   std::string_view e);

struct PayLine {
    std::string method;
    int64_t count = 0;
    int64_t amount = 0;
};
struct PaySummary {
    std::vector<PayLine> rows;  // largest amount first, "未付" last among equals
    int64_t topup_count = 0;
    int64_t topup_sum = 0;
};
inline constexpr std::string_view UNPAID = "未付";
Result<PaySummary> pay_summary_data(DatabaseManager& db, std::string_view s, std::string_view e);

struct ExpenseGroup {
    std::string category;
    int64_t count = 0;
    int64_t sum = 0;
};
struct PlData {
    int64_t revenue = 0;  // ledger cash plus wallet cash
    std::vector<ExpenseGroup> groups;
    int64_t total_expenses = 0;
    int64_t profit() const { return revenue - total_expenses; }
};
Result<PlData> pl_data(DatabaseManager& db, std::string_view s, std::string_view e);

struct ScanRecord {
    int64_t id = 0;
    std::string timestamp, oids, pm_type;
    int64_t amount = 0;
    std::string status, api_order_id, message;
};
// Scan-to-pay records of the range, newest first.
Result<std::vector<ScanRecord>> scan_data(DatabaseManager& db, std::string_view s, std::string_view e);

}  // namespace tw::reports
