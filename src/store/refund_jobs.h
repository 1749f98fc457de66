#pragma once
// Refund jobs of the payment ledger: one online refund each, committed before
// the platform is called and moved through its states until closed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/payment_ledger.h"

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
std::optional<std::vector<DatabaseManager::RefundJob>> open_refund_jobs(
    const StrictQueryFn& fetch, const std::optional<std::string>& oid = {});

}  // namespace tw::payment_ledger
