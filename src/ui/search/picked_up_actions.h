#pragma once
// What the picked-up list does to the store when orders go back to pending or
// are deleted: the storage assessment of a row, the evidence check, the
// return's statements with its refunds in one transaction, and the delete
// with its archive copy.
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

// Sum of the storage fees to take back; none when the orders cannot be read.
std::optional<int64_t> storage_fee_sum(DatabaseManager& db, const std::vector<std::string>& oids);

// "已退回" with the parts that apply.
std::string return_toast(int64_t fee, int64_t sv_refunded, int64_t api_refunded);

struct ReturnOutcome {
    bool committed = false;
    // The platform part was booked alone after the return itself failed.
    bool platform_booked_alone = false;
    std::vector<std::string> returned;
    std::vector<std::string> partly_refunded;
    int64_t sv_refunded = 0;
    int64_t api_refunded = 0;
};

// The return's one transaction: orders whose refund came back unknown stay
// out; the rest go to "待出" with the storage fee taken off the total, unpaid
// again when their stored value is refunded or every scan entry came back
// refunded. When it fails after the platform refunded, the platform part
// alone is booked so no refund goes unrecorded.
ReturnOutcome commit_return(DatabaseManager& db, const shell::refund_flow::Plan& plan,
                            const std::vector<std::string>& oids, const shell::refund_flow::ApiOutcomes& out,
                            bool refund_sv, const std::string& operator_name);

inline constexpr std::string_view DELETE_REASON = "已取件頁刪除";
// Refund steps, archive copies and the deletes of orders and lines, in one
// transaction; answers whether it committed.
bool commit_delete(DatabaseManager& db, const Ops& refund_ops, const std::vector<std::string>& deletable,
                   const std::string& operator_name);

}  // namespace tw::ui::picked_up
