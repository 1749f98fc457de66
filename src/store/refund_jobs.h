#pragma once
// Refund jobs of the payment ledger: one online refund each, committed before
// the platform is called and moved through its states until closed; the
// refundable scan payments, manual closing of unclear refunds and the
// correction of scan payments the platform never charged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/ledger.h"
#include "store/payment_ledger.h"

namespace tw::refunds {

// What may still be refunded online of one scan transaction for one order.
struct RefundablePayment {
    int64_t record_id = 0;     // newest "success" record of the transaction
    std::string api_order_id;  // its trade number
    std::string pm_type;       // the payment method
    int64_t charged = 0;       // what the platform charged in the transaction
    int64_t refund_amount = 0;
    std::string paid_at;              // the record's time, empty when missing
    std::optional<int64_t> days_ago;  // none when the time cannot be read
};
struct RefundJob {
    int64_t id = 0;
    std::string oid, method, api_order_id;
    int64_t amount = 0;
    std::string state, last_msg, created_ts;
};
// Records that may be marked as "not charged" by hand.
extern const std::vector<std::string> CORRECTABLE_PAYMENT_STATUSES;

// Newest transaction first; empty when nothing may be refunded, when the
// order needs reconciliation, or when the ledger cannot be read.
std::vector<RefundablePayment> api_refundable_payments(DatabaseManager& db, std::string_view oid,
                                                       std::optional<std::string> pm_type = {});
// Empty text, or why no online refund of the method may be planned.
std::string refund_allocation_issue(DatabaseManager& db, std::string_view oid, std::string_view method);
// Written and committed before the platform is called; none means the
// caller must not call the platform. With `seen` (what staff saw of the order
// when they decided) it is also none once the order no longer stands there.
std::optional<int64_t> create_refund_job(DatabaseManager& db, std::string_view oid, std::string_view method,
                                         std::string_view api_order_id, int64_t amount,
                                         std::string_view operator_name = "",
                                         const std::optional<ledger::OrderMark>& seen = std::nullopt);
bool set_refund_job(DatabaseManager& db, int64_t job_id, std::string_view state, std::string_view msg = "",
                    bool bump = false);
// Open jobs, ascending id; of one order when `oid` is given and not empty.
// None when they cannot be read (callers must then refuse refunds and deletes).
std::optional<std::vector<RefundJob>> open_refund_jobs(DatabaseManager& db,
                                                       std::optional<std::string> oid = {});
// One insert of a "refunded" payment record.
Ops build_api_refund_record_ops(std::string_view oid, std::string_view api_order_id, std::string_view pm_name,
                                int64_t refund_amount, std::string_view message);
// A fully refunded order is no longer treated as paid: in the transaction of
// the refund's own ledger events (after them), once the order's net of
// `method` is 0 or less and its payment method is still that method, its
// method and paid time are cleared. A partial refund leaves it paid.
Ops unpaid_when_refunded_ops(std::string_view oid, std::string_view method);
// Staff checked the platform's back office: book the refund or not, close the job.
Outcome resolve_refund_job(DatabaseManager& db, int64_t job_id, bool refunded,
                           std::string_view operator_name = "", std::string_view note = "");
struct CorrectionResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> reverted;  // orders set back to unpaid
};
// Marks a scan payment the platform never charged as "voided" and takes its
// money out of the ledger.
CorrectionResult correct_false_payment(DatabaseManager& db, int64_t record_id,
                                       std::string_view operator_name = "", bool revert_orders = true);
// Payment line of a receipt: the method and, for a scan payment, its trade number.
std::string get_receipt_pay_info(DatabaseManager& db, std::string_view oid);

// One online refund the platform has paid back.
struct PlatformRefund {
    std::string oid, method, api_order_id;
    int64_t amount = 0;
    std::optional<int64_t> job_id;
    std::string message;  // the platform's answer
};
// Per refund: its "refunded" payment record, its ledger event and, with a
// job, the job closed as succeeded.
Ops platform_refund_ops(const std::vector<PlatformRefund>& done, std::string_view operator_name);
// Books refunds the platform has already paid back on their own, when the
// delete or return they came with was not committed; an order whose money
// went back in full reads unpaid again (unpaid_when_refunded_ops).
Outcome book_platform_refunds(DatabaseManager& db, const std::vector<PlatformRefund>& done,
                              std::string_view operator_name);

}  // namespace tw::refunds

namespace tw::payment_ledger {

inline constexpr std::array<std::string_view, 6> JOB_STATES = {"pending", "calling", "succeeded",
                                                               "failed",  "unknown", "manual"};
// An open job blocks every further refund, delete or return of its order.
inline constexpr std::array<std::string_view, 3> OPEN_JOB_STATES = {"pending", "calling", "unknown"};

bool is_job_state(std::string_view state);
bool is_open_job_state(std::string_view state);

// One operation closing (or moving) a job: state, message and update time.
Ops job_close_ops(int64_t job_id, std::string_view state, std::string_view msg = "");

// Open jobs, ascending id, of one order when `oid` is given and not empty;
// none when the query failed.
std::optional<std::vector<refunds::RefundJob>> open_refund_jobs(const StrictQueryFn& fetch,
                                                                const std::optional<std::string>& oid = {});

}  // namespace tw::payment_ledger
