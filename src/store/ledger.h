#pragma once
// The store's reads of the payment ledger: the schema on demand, what an
// order has paid and still owes, and the money reports with their
// order-based fallback for a ledger not yet filled.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/payment_ledger.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::ledger {

// Creates the ledger's tables when missing; false (logged) on failure.
bool ensure_payment_ledger(DatabaseManager& db);
// Money reads that decide what a customer pays or gets back answer none
// when the ledger cannot be read; callers then refuse the action with
// payment_ledger::LEDGER_READ_FAILED_MSG.
std::optional<int64_t> ledger_net_paid(DatabaseManager& db, std::string_view oid);
// Net per method, positive nets only (what may still be refunded).
std::optional<std::map<std::string, int64_t>> ledger_net_paid_by_method(DatabaseManager& db,
                                                                        std::string_view oid);
// What staff saw of an order when they decided on it: its place in the
// ledger and the fields a phone or another desk may change meanwhile. An
// action that asked before it writes carries it, and its transaction checks
// it first (order_unchanged_op), so a pickup, payment, fee or void between
// the question and the answer refuses the action instead of riding on it.
struct OrderMark {
    int64_t ledger = 0;
    std::string status;
    int64_t total = 0;
    int64_t storage_fee = 0;
    std::string payment_method;
    bool operator==(const OrderMark&) const = default;
};
using OrderMarks = std::map<std::string, OrderMark>;
// The marks of the orders as they stand; an order that does not exist has
// no entry. None when one cannot be read.
std::optional<OrderMarks> order_marks(DatabaseManager& db, const std::vector<std::string>& oids);
// A step that stops its transaction with `why` unless the order still exists
// and stands exactly at `mark`.
TransactionOp order_unchanged_op(std::string_view oid, const OrderMark& mark, std::string why);
// Total minus net paid, never below 0; 0 for an order that does not exist.
std::optional<int64_t> amount_due(DatabaseManager& db, std::string_view oid);
// Takings from day s to day e (both "YYYY-MM-DD", included); from the
// orders themselves while the ledger is not ready. The money reads below
// fail with the database's reason when any of their queries failed.
Result<int64_t> paid_cash_between(DatabaseManager& db, std::string_view s, std::string_view e);
Result<std::map<std::string, int64_t>> paid_cash_daily(DatabaseManager& db, std::string_view s,
                                                       std::string_view e);
// Both of the above from one read: the span's total is the sum of its days.
struct CashIncome {
    int64_t total = 0;
    std::map<std::string, int64_t> daily;
};
Result<CashIncome> paid_cash_income(DatabaseManager& db, std::string_view s, std::string_view e);
// (method, number of events, sum), stored value included.
Result<std::vector<std::tuple<std::string, int64_t, int64_t>>> paid_by_method_between(DatabaseManager& db,
                                                                                      std::string_view s,
                                                                                      std::string_view e);
// Takings and the split by method over one span, as the income reports show
// them: one readiness check and one read.
Result<payment_ledger::Income> income_between(DatabaseManager& db, std::string_view s, std::string_view e);
int64_t ledger_event_count(DatabaseManager& db);
// The ledger can answer the reports: it holds a row, or no order is paid yet
// (false, logged, when that cannot be read).
bool ledger_ready(DatabaseManager& db);

}  // namespace tw::ledger
