#pragma once
// What the picked-up list works out around the store's return: the storage
// assessment of a row, the evidence check, and which orders of a return come
// back unpaid with which refund bookings.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/refund_flow.h"
#include "store/database.h"

namespace tw::ui::picked_up {

struct Assessment {
    std::string text;
    std::string color;
};
// Whole days from drop-off to pickup, dates only; "-" when either date is unreadable.
Assessment storage_assessment(std::string_view order_date, std::string_view pickup_time);

// Orders with at least one photo row whose file is gone.
std::vector<std::string> orders_lacking_evidence(DatabaseManager& db, const std::vector<std::string>& oids);

// "已退回" with the parts that apply.
std::string return_toast(int64_t fee, int64_t sv_refunded, int64_t api_refunded);

struct ReturnOutcome {
    bool committed = false;
    // The platform part was booked alone after the return itself failed.
    bool platform_booked_alone = false;
    // Refused because an order was no longer as staff saw it.
    bool changed = false;
    std::vector<std::string> returned;
    std::vector<std::string> partly_refunded;
    int64_t sv_refunded = 0;
    int64_t api_refunded = 0;
};

// The return's one transaction (order_return::return_to_pending): orders
// whose refund came back unknown stay out; the rest go back to pending,
// unpaid again when their stored value is refunded or every scan entry came
// back refunded. The plan's marks are what staff decided on: a returning
// order changed since then (paid, refunded, edited) refuses the return. When it fails
// after the platform refunded, the platform part alone is booked so no refund
// goes unrecorded.
ReturnOutcome commit_return(DatabaseManager& db, const shell::refund_flow::Plan& plan,
                            const std::vector<std::string>& oids, const shell::refund_flow::ApiOutcomes& out,
                            bool refund_sv, const std::string& operator_name);

}  // namespace tw::ui::picked_up
