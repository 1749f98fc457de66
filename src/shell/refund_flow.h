#pragma once
// The money decision before orders are deleted or returned: what each order
// holds (stored value, scan payments, money the program cannot return), the
// online refunds through refund jobs, and the operations that book them in the
// caller's own transaction. Plain steps here; the dialog flow is
// ask_then_delete (refund_dialog.h).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/line_pay.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/refund_jobs.h"

namespace tw::shell::refund_flow {

// A scan payment older than this many whole days is not refunded online.
inline constexpr int64_t REFUND_WINDOW_DAYS = 60;

struct SvEntry {
    std::string oid, cust_id;
    int64_t amount = 0;
};
struct ApiEntry {
    std::string oid, method;
    refunds::RefundablePayment pay;
};
struct BlockedEntry {
    std::string oid;
    refunds::RefundJob job;  // an open job, or state "allocation_review" with the issue
};
struct ApiPm {
    std::string api_type, api_config;
};

struct Plan {
    std::vector<SvEntry> sv;
    std::vector<ApiEntry> api;
    std::vector<ApiEntry> expired;
    std::map<std::string, ApiPm> api_pms;
    std::vector<std::string> unpaid;
    std::vector<BlockedEntry> blocked;
    // What each planned order stood at when planned (an order that does not
    // exist has none); a caller that kept its rows' marks puts them here
    // instead. The refund jobs are created, and the caller's delete or
    // return written, only while an order still stands there.
    ledger::OrderMarks seen{};
};

struct Refunded {
    std::string oid, method;
    refunds::RefundablePayment pay;
    std::optional<int64_t> job_id;
    std::string message;
};
struct OidMessage {
    std::string oid, message;
};
struct ApiOutcomes {
    std::vector<Refunded> refunded;
    std::vector<OidMessage> failed;
    std::vector<OidMessage> unknown;
};

// Reads only. None when the ledger or the refund jobs cannot be read: the
// caller then refuses the delete or return (never treats a paid order as
// unpaid).
std::optional<Plan> plan(DatabaseManager& db, const std::vector<std::string>& oids);

// True when the plan holds something the program can pay back: the refund
// question follows.
bool has_refundable(const Plan& p);
int64_t total_refund(const Plan& p);
std::string describe(const Plan& p, std::string_view action = "刪除");

// refund_state of the payment gateway, or a test's stand-in.
using RefundStateFn = std::function<net::RefundResult(
    const std::string& api_type, const std::string& api_config, const std::string& trade_no, int64_t amount)>;
RefundStateFn gateway_refund_state();

// One refund job per payment, committed before its platform call; a job is
// refused, and the platform not called, once its order left the plan's mark.
ApiOutcomes do_api_refunds(const RefundStateFn& gateway_refund_state, const Plan& p,
                           DatabaseManager* db = nullptr, const std::string& operator_name = "");

// The refund bookings for the caller's transaction, which checks the orders'
// marks (Plan::seen) as its first step: order_delete and order_return do.
Ops build_ops(DatabaseManager& db, const Plan& p, const std::vector<Refunded>& refunded, bool refund_sv,
              const std::string& operator_name, std::string_view reason = "取消訂單");
// What the platform paid back, for booking it on its own.
std::vector<refunds::PlatformRefund> platform_refunds(const std::vector<Refunded>& refunded);

std::vector<std::string> deletable_oids(const std::vector<std::string>& oids,
                                        const std::vector<OidMessage>& failed,
                                        const std::vector<OidMessage>& unknown,
                                        const std::vector<std::string>& keep);
// Sorted, distinct.
std::vector<std::string> unrefundable_oids(const Plan& p);

std::string unknown_message(const std::vector<OidMessage>& unknown);

// ---- texts of the dialog flow ----
std::string blocked_warning(const std::vector<BlockedEntry>& blocked, std::string_view action);
std::string no_online_refund_warning(const Plan& p);
std::string refund_question(const Plan& p, std::string_view action);
std::string failed_warning(const std::vector<OidMessage>& failed, std::string_view action);
std::string expired_warning(const std::vector<std::string>& expired_oids, std::string_view action);
// The delete entries' failure toast: with money the platform already paid
// back, that it went back and whether it is on the books.
std::string delete_failed_text(int64_t platform_refunded, bool booked);

}  // namespace tw::shell::refund_flow
