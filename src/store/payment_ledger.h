#pragma once
// The append-only payment ledger: schema and triggers, builders of operation
// lists, money queries and the one-time rebuild of older history. Plain
// functions; the store's methods wrap them.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/sql_value.h"

namespace tw::payment_ledger {

inline constexpr std::string_view CHARGE = "charge";
inline constexpr std::string_view REFUND = "refund";
inline constexpr std::string_view ADJUST = "adjust";
inline constexpr std::string_view PAUSE_KEY = "ledger_pause";
// Columns a planned event carries, in insert order.
inline constexpr std::array<std::string_view, 14> EVENT_COLS = {
    "ts",           "kind",     "oid",       "cust_id",  "amount", "method", "is_cash",
    "api_order_id", "group_id", "record_id", "operator", "note",   "src",    "src_id"};

// What a caller shows when the paid amount of an order cannot be read: never
// charge the whole total again or treat a paid order as unpaid.
inline constexpr std::string_view LEDGER_READ_FAILED_MSG =
    "❌ 讀不到這張單的收款紀錄,為安全起見未繼續(請稍後再試)";

// Runs one statement and throws on error (the schema step's cursor).
using Cursor = std::function<Rows(std::string_view sql, const Params& params)>;
// Answers no rows on a failed query (fetch_or_empty).
using QueryFn = std::function<Rows(std::string_view sql, const Params& params)>;
// The rows, or the reason when the query failed (fetch_sql).
using StrictQueryFn = std::function<Result<Rows>(std::string_view sql, const Params& params)>;

// Creates the ledger's tables and indexes when missing and re-creates the
// three triggers. The caller commits.
void ensure_schema(const Cursor& cur);

// (pause operations, resume operations): inserts put between them in one
// transaction get no charge from the order triggers.
std::pair<Ops, Ops> pause_triggers_ops();

// 0 for a stored-value method, 1 for real money.
int is_cash_method(std::optional<std::string_view> method);

struct RefundExtra {
    std::string api_order_id{};
    std::string operator_name{};
    std::string note = "退款";
    std::optional<std::string> cust_id{};
    std::optional<std::string> ts{};
    std::optional<int64_t> job_id{};
    std::optional<std::string> group_id{};
};
// One refund event; the amount is stored negative whatever sign it is given.
Ops refund_event_ops(std::string_view oid, int64_t amount, std::string_view method, int is_cash,
                     const RefundExtra& extra = {});
// One adjustment, with the sign as given.
Ops adjust_event_ops(std::string_view oid, int64_t amount, std::string_view method, int is_cash,
                     std::string_view operator_name = "", std::string_view note = "調整",
                     std::optional<std::string> cust_id = std::nullopt);

// Sum of the order's events; none when the ledger cannot be read.
std::optional<int64_t> net_paid(const StrictQueryFn& fetch, std::string_view oid);
// Net per method, positive nets only; none when the ledger cannot be read.
std::optional<std::map<std::string, int64_t>> net_paid_by_method(const StrictQueryFn& fetch,
                                                                 std::string_view oid);

// Real money taken from day s to day e ("YYYY-MM-DD", both included).
int64_t cash_between(const QueryFn& fetch, std::string_view s, std::string_view e);
std::map<std::string, int64_t> cash_daily(const QueryFn& fetch, std::string_view s, std::string_view e);
// (method, number of events, sum of amounts), stored value included.
std::vector<std::tuple<std::string, int64_t, int64_t>> by_method_between(const QueryFn& fetch,
                                                                         std::string_view s,
                                                                         std::string_view e);
// Both of the above from one read: the real money taken and the split by method.
struct Income {
    int64_t cash = 0;
    std::vector<std::tuple<std::string, int64_t, int64_t>> by_method;
};
Income income_between(const QueryFn& fetch, std::string_view s, std::string_view e);

// ---- rebuilding history from before the ledger ----

// Whole parts of `total`, one per share, adding up to the total.
std::vector<int64_t> allocate(int64_t total, const std::vector<int64_t>& shares);

// One event to insert; unset columns are null.
struct PlannedEvent {
    Value ts, kind, oid, cust_id;
    int64_t amount = 0;
    Value method, is_cash, api_order_id, group_id, record_id, operator_name, note, src, src_id;
};
struct BackfillPlan {
    std::vector<PlannedEvent> events;
    std::vector<std::string> notes;
};
BackfillPlan plan_backfill(const QueryFn& fetch);
// Insert-or-ignore per event, one created_at for the batch.
Ops insert_ops(const std::vector<PlannedEvent>& events);
void log_backfill_notes(const std::vector<std::string>& notes);

}  // namespace tw::payment_ledger
