#pragma once
// Picked-up orders going back to pending: the storage fee comes off the
// total, refunded orders become unpaid again, and the refund bookings the
// caller brings go in the same transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/ledger.h"
#include "store/refund_jobs.h"
#include "store/result.h"

namespace tw::order_return {

struct ReturnOrder {
    std::string oid;
    bool unpaid_again = false;  // its money went back in full: method and paid time are cleared
};
struct ReturnRequest {
    std::vector<ReturnOrder> orders;
    Ops money_ops;  // the refund bookings of the returning orders
    // Money the platform already paid back, booked alone when the return fails
    // (refunds::book_platform_refunds), by `operator_name`.
    std::vector<refunds::PlatformRefund> platform_refunds;
    std::string operator_name;
    // What staff saw of each order they decided on (the mark of its row),
    // also of orders left out whose refunds ride along: an order to return
    // without one, or any of them changed since, refuses the whole return.
    ledger::OrderMarks seen{};
};
struct Returned {
    // The return failed and the platform part alone was booked.
    bool platform_booked_alone = false;
    // Refused because an order was not as staff saw it (or no longer picked
    // up): their list is stale.
    bool changed = false;
};
// Not ok when the return was not written (value says whether the platform
// part was booked alone), also when there was nothing to write or an order
// changed since it was decided.
Result<Returned> return_to_pending(DatabaseManager& db, const ReturnRequest& req);

// Sum of the storage fees of the orders; none when they cannot be read.
std::optional<int64_t> storage_fee_sum(DatabaseManager& db, const std::vector<std::string>& oids);

}  // namespace tw::order_return
