/*
 * Works out and stores what happens when picked-up orders are sent back or deleted, and supplies
 * the figures and texts shown around those steps. Both commit functions collect order changes and
 * money entries into one list of statements and hand it to a single transaction call. A return
 * takes the online refund results as input, so that money has already moved before anything is
 * written here.
 */
#include "ui/search/picked_up_actions.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "store/money.h"

namespace tw::ui::picked_up {

namespace rf = shell::refund_flow;

namespace {

// Reads only the first ten characters, so a time after the date is ignored. The length check must
// come first, since fixed positions are indexed after it; ok() then rejects days such as February
// 30.
std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    const std::string_view d = text.substr(0, 10);
    if (d[4] != '-' || d[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (d[i] - '0');
        return v;
    };
    const std::chrono::year_month_day ymd{std::chrono::year(num(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(num(8, 2)))};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

std::string placeholders(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

}  // namespace

Assessment storage_assessment(std::string_view order_date, std::string_view pickup_time) {
    const auto a = parse_day(order_date);
    const auto b = parse_day(pickup_time);
    if (!a || !b) return {"-", "black"};
    // Whole calendar days, with a pickup dated before the order counted as 0. Three days is still
    // the first band, four to seven the second, eight the third.
    const auto days = std::max<int64_t>(0, (*b - *a).count());
    const std::string n = std::to_string(days);
    if (days <= 3) return {"✨ 一般 (" + n + "天)", "#2E7D32"};
    if (days <= 7) return {"⚠️ 久放 (" + n + "天)", "#F57C00"};
    return {"🚨 嚴重 (" + n + "天)", "#D32F2F"};
}

// Lists an order once, at its first recorded photo whose file is not found. An error while
// checking counts as not found, and an order without photo records is not listed.
std::vector<std::string> orders_lacking_evidence(DatabaseManager& db, const std::vector<std::string>& oids) {
    std::vector<std::string> out;
    for (const auto& oid : oids) {
        for (const auto& p : db.get_order_photos(oid)) {
            std::error_code ec;
            if (!std::filesystem::exists(p.full_path, ec)) {
                out.push_back(oid);
                break;
            }
        }
    }
    return out;
}

// nullopt means the sum could not be read, which callers must keep apart from a real 0. An empty
// list answers 0 without a query, as it would leave the IN list empty.
std::optional<int64_t> storage_fee_sum(DatabaseManager& db, const std::vector<std::string>& oids) {
    if (oids.empty()) return 0;
    Params ps(oids.begin(), oids.end());
    const auto rows = db.fetch_sql_strict(
        "SELECT COALESCE(SUM(storage_fee), 0) FROM orders WHERE oid IN (" + placeholders(oids.size()) + ")",
        ps);
    if (!rows || rows->empty() || rows->front().empty()) return std::nullopt;
    return safe_int(rows->front()[0]);
}

// Names only the non-zero amounts: a fee of 50 and stored value of 300 give "已退回 (扣回保管費 $50、退還儲值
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

// Orders with an unknown online outcome stay as they are, while the rest go back to '待出'. The
// result lists and sums are filled before the transaction runs, so they describe a completed
// return only when `committed` is true.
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
        // The stored value of an order that stays picked up must not be given back.
        if (unknown.count(s.oid)) continue;
        sv_plan.sv.push_back(s);
        if (refund_sv) {
            sv_oids.insert(s.oid);
            r.sv_refunded += s.amount;
        }
    }

    Ops ops;
    for (const auto& oid : oids) {
        if (unknown.count(oid)) continue;
        r.returned.push_back(oid);
        const auto it = api_count.find(oid);
        // Two entries asked and two refunded is full; two asked and one refunded is partial, and
        // the order is reported in partly_refunded.
        const bool fully =
            it != api_count.end() && it->second.first > 0 && it->second.second == it->second.first;
        if (it != api_count.end() && it->second.second > 0 && !fully) r.partly_refunded.push_back(oid);
        // Payment details are cleared only when stored value is given back or every online entry
        // was refunded. Otherwise the order keeps its payment method and paid time. Both branches
        // take the storage fee out of the total: 500 with a fee of 50 becomes 450.
        if (sv_oids.count(oid) || fully) {
            ops.push_back(
                {"UPDATE orders SET status = '待出', pickup_time = '', payment_method = '', paid_at = '', "
                 "total = COALESCE(total, 0) - COALESCE(storage_fee, 0), storage_fee = 0 WHERE oid = ?",
                 {oid},
                 ""});
        } else {
            ops.push_back(
                {"UPDATE orders SET status = '待出', pickup_time = '', "
                 "total = COALESCE(total, 0) - COALESCE(storage_fee, 0), storage_fee = 0 WHERE oid = ?",
                 {oid},
                 ""});
        }
    }
    const Ops money = rf::build_ops(db, sv_plan, refunded, refund_sv, operator_name, "退回訂單");
    ops.insert(ops.end(), money.begin(), money.end());
    if (ops.empty()) return r;
    const Outcome done = db.execute_transaction(ops);
    r.committed = done.ok;
    if (!r.committed) {
        spdlog::error("退回訂單失敗: {}", done.message);
        // The online refunds have already happened, so they are booked again without the order
        // changes and stored-value entries that failed with them.
        if (!refunded.empty()) {
            const Ops platform = rf::build_ops(db, {}, refunded, false, operator_name, "退回訂單");
            const Outcome booked = db.execute_transaction(platform);
            r.platform_booked_alone = booked.ok;
            if (!r.platform_booked_alone)
                spdlog::error("線上退款已完成但入帳失敗,退款工作維持處理中: {}", booked.message);
        }
    }
    return r;
}

// An empty `deletable` answers false and leaves `refund_ops` unexecuted. The archive statements go
// ahead of the deletes so that they run while the orders still exist, and each order's items are
// deleted before the order itself.
bool commit_delete(DatabaseManager& db, const Ops& refund_ops, const std::vector<std::string>& deletable,
                   const std::string& operator_name) {
    if (deletable.empty()) return false;
    Ops ops = refund_ops;
    const Ops archive = db.build_void_archive_ops(deletable, operator_name, std::string(DELETE_REASON));
    ops.insert(ops.end(), archive.begin(), archive.end());
    for (const auto& oid : deletable) {
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {oid}, ""});
        ops.push_back({"DELETE FROM orders WHERE oid = ?", {oid}, ""});
    }
    const Outcome done = db.execute_transaction(ops);
    if (!done) spdlog::error("刪除已取件訂單失敗: {}", done.message);
    return done.ok;
}

}  // namespace tw::ui::picked_up
