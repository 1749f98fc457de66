/*
 * Works out what the picked-up list shows and books around a return to pending. The storage
 * assessment, the photo check and the toast text stand alone, while commit_return turns the refund
 * plan and the platform's outcomes into one request for order_return::return_to_pending. That step
 * runs after the platform has answered, because the outcomes decide which orders return, which
 * become unpaid and which refunds are booked.
 */
#include "ui/order_lists/picked_up_actions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "store/clock.h"
#include "store/money.h"
#include "store/order_return.h"
#include "store/photos.h"

namespace tw::ui::picked_up {

namespace rf = shell::refund_flow;

// Dropped off on the 1st and picked up on the 9th gives 8 days, the red level; 3 still counts as
// normal and 7 as long. A pickup dated before the drop-off counts as 0 days.
Assessment storage_assessment(std::string_view order_date, std::string_view pickup_time) {
    const auto a = day_of(order_date);
    const auto b = day_of(pickup_time);
    if (!a || !b) return {"-", "black"};
    const auto days = std::max<int64_t>(0, (*b - *a).count());
    const std::string n = std::to_string(days);
    if (days <= 3) return {"✨ 一般 (" + n + "天)", "#2E7D32"};
    if (days <= 7) return {"⚠️ 久放 (" + n + "天)", "#F57C00"};
    return {"🚨 嚴重 (" + n + "天)", "#D32F2F"};
}

// An order without photo rows is not listed, since there is no file to miss.
std::vector<std::string> orders_lacking_evidence(DatabaseManager& db, const std::vector<std::string>& oids) {
    std::vector<std::string> out;
    for (const auto& oid : oids) {
        for (const auto& p : photos::get_order_photos(db, oid)) {
            std::error_code ec;
            // The error_code overload doesn't throw; a path that can't be checked counts as
            // missing.
            if (!std::filesystem::exists(p.full_path, ec)) {
                out.push_back(oid);
                break;
            }
        }
    }
    return out;
}

// Zero amounts are left out: fee 50, stored value 0 and platform 300 give "已退回 (扣回保管費 $50、原路退款
// $300)".
std::string return_toast(int64_t fee, int64_t sv_refunded, int64_t api_refunded) {
    std::vector<std::string> parts;
    if (fee != 0) parts.push_back("扣回保管費 $" + format_thousands(fee));
    if (sv_refunded != 0) parts.push_back("退還儲值 $" + format_thousands(sv_refunded));
    if (api_refunded != 0) parts.push_back("原路退款 $" + format_thousands(api_refunded));
    std::string s = "已退回";
    if (parts.empty()) return s;
    s += " (";
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "、" : "") + parts[i];
    return s + ")";
}

ReturnOutcome commit_return(DatabaseManager& db, const rf::Plan& plan, const std::vector<std::string>& oids,
                            const rf::ApiOutcomes& out, bool refund_sv, const std::string& operator_name) {
    ReturnOutcome r;
    std::set<std::string> unknown;
    for (const auto& u : out.unknown) unknown.insert(u.oid);
    // Per order: how many scan entries were asked, how many came back refunded.
    std::map<std::string, std::pair<int, int>> api_count;
    for (const auto& e : plan.api) ++api_count[e.oid].first;
    std::vector<rf::Refunded> refunded;
    for (const auto& x : out.refunded) {
        ++api_count[x.oid].second;
        refunded.push_back(x);  // booked even for an order left out: the money went back
        r.api_refunded += x.pay.refund_amount;
    }
    std::set<std::string> sv_oids;
    rf::Plan sv_plan;  // the stored-value entries of the orders that return
    for (const auto& s : plan.sv) {
        // An order with an unknown platform result keeps its stored value too, as it doesn't
        // return now.
        if (unknown.count(s.oid)) continue;
        sv_plan.sv.push_back(s);
        if (refund_sv) {
            sv_oids.insert(s.oid);
            r.sv_refunded += s.amount;
        }
    }

    order_return::ReturnRequest req;
    for (const auto& oid : oids) {
        if (unknown.count(oid)) continue;
        r.returned.push_back(oid);
        const auto it = api_count.find(oid);
        // Two scan entries asked and one refunded is partly refunded: the order returns but stays
        // paid unless its stored value is refunded. Two of two makes it unpaid.
        const bool fully =
            it != api_count.end() && it->second.first > 0 && it->second.second == it->second.first;
        if (it != api_count.end() && it->second.second > 0 && !fully) r.partly_refunded.push_back(oid);
        req.orders.push_back({oid, sv_oids.count(oid) > 0 || fully});
    }
    // What staff decided on: the returning orders, and those left out whose
    // platform refund is booked with them.
    std::set<std::string> decided(r.returned.begin(), r.returned.end());
    for (const auto& x : refunded) decided.insert(x.oid);
    // An order without a mark in the plan gets no entry in the request.
    for (const auto& oid : decided)
        if (const auto mark = plan.seen.find(oid); mark != plan.seen.end()) req.seen[oid] = mark->second;
    req.money_ops = rf::build_ops(db, sv_plan, refunded, refund_sv, operator_name, "退回訂單");
    req.platform_refunds = rf::platform_refunds(refunded);
    req.operator_name = operator_name;
    const auto done = order_return::return_to_pending(db, req);
    r.committed = done.ok;
    r.platform_booked_alone = done.value.platform_booked_alone;
    r.changed = done.value.changed;
    return r;
}

}  // namespace tw::ui::picked_up
