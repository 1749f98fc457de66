/*
 * Sorts the money on a set of orders by how it can go back, carries out the online refunds, and
 * builds the bookings and staff texts. plan only reads and fills a Plan, which the later steps
 * take unchanged. do_api_refunds works through its online entries and sorts the outcomes into
 * refunded, failed and unknown. build_ops then turns the stored-value entries and the refunded
 * payments into operations for the caller's transaction, while deletable_oids holds back orders
 * whose money did not clearly return.
 */
#include "shell/refund_flow.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "net/payment_gateway.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/payment_methods.h"
#include "store/refund_jobs.h"
#include "store/wallet.h"

namespace tw::shell::refund_flow {

namespace pl = payment_ledger;

// One order can land in several lists: 200 paid from stored value and 300 by scan give one sv and
// one api entry. A failed read of jobs, marks, nets or the order drops the whole plan, not just
// that order.
std::optional<Plan> plan(DatabaseManager& db, const std::vector<std::string>& oids) {
    Plan p;
    // Type and config are copied now, so the refunds later use the settings that stood when the
    // plan was made.
    for (const auto& m : payment_methods::get_payment_methods(db))
        if (m.is_api == 1) p.api_pms[m.name] = {m.api_type, m.api_config};

    for (const auto& oid : oids) {
        auto jobs = refunds::open_refund_jobs(db, oid);
        if (!jobs) return std::nullopt;
        // An open job means an earlier refund is not settled, and asking the platform again could
        // pay twice. The first job is enough to block the order.
        if (!jobs->empty()) {
            p.blocked.push_back({oid, jobs->front()});
            continue;
        }
        // Read before the nets: a payment booked after them moves the mark.
        const auto mark = ledger::order_marks(db, {oid});
        if (!mark) return std::nullopt;
        p.seen.insert(mark->begin(), mark->end());
        auto nets = ledger::ledger_net_paid_by_method(db, oid);
        if (!nets) return std::nullopt;
        if (nets->empty()) {
            p.unpaid.push_back(oid);
            continue;
        }
        std::string issue;
        // Only methods with an API and a positive net are checked, and the first issue blocks the
        // whole order.
        for (const auto& [method, net] : *nets) {
            if (net <= 0 || !p.api_pms.count(method)) continue;
            issue = refunds::refund_allocation_issue(db, oid, method);
            if (!issue.empty()) break;
        }
        if (!issue.empty()) {
            // This job is not written to the store. It lets an allocation issue travel in the same
            // BlockedEntry as a real open job.
            refunds::RefundJob job;
            job.oid = oid;
            job.state = "allocation_review";
            job.last_msg = issue;
            p.blocked.push_back({oid, job});
            continue;
        }
        const auto order = orders::read_order(db, oid);
        if (!order) return std::nullopt;
        // A failed read has already returned above, so an empty value here means the order does
        // not exist. The empty customer id then keeps the amount out of the stored-value branch.
        std::string cust_id = order.value ? order.value->cust_id : std::string();

        bool handled = false;
        for (const auto& [method, net] : *nets) {  // std::map: ascending method name
            // A method paid 500 and already refunded 500 nets to 0 and has nothing to give back.
            if (net <= 0) continue;
            // The word may stand anywhere in the method name. This test comes before the API one,
            // and it needs a customer, since the money goes back to that customer's balance.
            if (method.find("儲值") != std::string::npos && !cust_id.empty()) {
                p.sv.push_back({oid, cust_id, net});
                handled = true;
            } else if (p.api_pms.count(method)) {
                auto pays = refunds::api_refundable_payments(db, oid, method);
                // The allocation check just matched these payments to the net:
                // none now means the read failed, not that nothing was paid.
                if (pays.empty()) return std::nullopt;
                // Each payment becomes its own entry, so scans of 100 and 250 on one order lead to
                // two jobs and two platform calls.
                for (auto& pay : pays) {
                    // Exactly 60 days is still refunded online, 61 is not. A payment of unknown
                    // age is tried, and the platform's answer decides.
                    if (pay.days_ago && *pay.days_ago > REFUND_WINDOW_DAYS)
                        p.expired.push_back({oid, method, pay});
                    else
                        p.api.push_back({oid, method, pay});
                }
                handled = true;
            }
        }
        // Reached by an order paid only in cash, for example. Cash next to a scan payment is not
        // listed, because the scan already set `handled`.
        if (!handled) p.unpaid.push_back(oid);
    }
    return p;
}

bool has_refundable(const Plan& p) {
    return !p.sv.empty() || !p.api.empty();
}

// Expired payments are left out: 200 stored value, 300 online and 900 expired give 500.
int64_t total_refund(const Plan& p) {
    int64_t t = 0;
    for (const auto& s : p.sv) t += s.amount;
    for (const auto& a : p.api) t += a.pay.refund_amount;
    return t;
}

// Writes one line for each group that is not empty. The counts are entries, so an order with two
// scan payments counts as 2 in its line.
std::string describe(const Plan& p, std::string_view action) {
    std::vector<std::string> lines;
    auto head = [](size_t n) { return "• " + std::to_string(n); };
    if (!p.sv.empty()) {
        int64_t amt = 0;
        for (const auto& s : p.sv) amt += s.amount;
        lines.push_back(head(p.sv.size()) + " 筆用儲值金付款,共 $" + format_thousands(amt) +
                        " → 可退回顧客儲值餘額");
    }
    if (!p.api.empty()) {
        int64_t amt = 0;
        // The set names each method once, in sorted order, however many payments used it.
        std::set<std::string> names;
        for (const auto& a : p.api) {
            amt += a.pay.refund_amount;
            names.insert(a.method);
        }
        std::string joined;
        for (const auto& n : names) joined += (joined.empty() ? "" : "、") + n;
        lines.push_back(head(p.api.size()) + " 筆用" + joined + "收款,共 $" + format_thousands(amt) +
                        " → 可線上原路退回顧客帳戶");
    }
    if (!p.expired.empty()) {
        int64_t amt = 0;
        for (const auto& a : p.expired) amt += a.pay.refund_amount;
        lines.push_back(head(p.expired.size()) + " 筆掃碼收款共 $" + format_thousands(amt) + " 已超過 " +
                        std::to_string(REFUND_WINDOW_DAYS) + " 天退款期限,系統退不了,需現金或轉帳自行退還");
    }
    if (!p.blocked.empty())
        lines.push_back(head(p.blocked.size()) +
                        " 筆退款結果或交易分攤尚待對帳,這次不會動它們(請先到 報表 → 掃碼交易對帳 確認)");
    if (!p.unpaid.empty())
        lines.push_back(head(p.unpaid.size()) + " 筆未收款或系統無法代退(現金/轉帳)," + std::string(action) +
                        "時不涉及退款");
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

RefundStateFn gateway_refund_state() {
    return [](const std::string& t, const std::string& c, const std::string& trade, int64_t amount) {
        return net::PaymentGateway::refund_state(t, c, trade, amount);
    };
}

// Payments are handled one by one, and a bad outcome does not stop the next. Each entry ends in
// exactly one of the three lists. Without a database no job is written, but the platform is still
// asked.
ApiOutcomes do_api_refunds(const RefundStateFn& refund_state, const Plan& p, DatabaseManager* db,
                           const std::string& operator_name) {
    ApiOutcomes out;
    for (const auto& e : p.api) {
        ApiPm pm;
        if (auto it = p.api_pms.find(e.method); it != p.api_pms.end()) pm = it->second;
        std::optional<int64_t> job;
        if (db) {
            std::optional<ledger::OrderMark> seen;
            if (const auto it = p.seen.find(e.oid); it != p.seen.end()) seen = it->second;
            job = refunds::create_refund_job(*db, e.oid, e.method, e.pay.api_order_id, e.pay.refund_amount,
                                             operator_name, seen);
            if (!job) {
                out.failed.push_back({e.oid, "無法建立退款紀錄,為安全起見沒有向支付平台請求退款"});
                continue;
            }
            // Written before the call, so a program that stops in the middle leaves a record that
            // the request may have gone out.
            refunds::set_refund_job(*db, *job, "calling", "正在向支付平台請求退款", true);
        }
        net::RefundResult r;
        try {
            r = refund_state(pm.api_type, pm.api_config, e.pay.api_order_id, e.pay.refund_amount);
        } catch (const std::exception& ex) {
            spdlog::warn("原路退款出錯 oid={}: {}", e.oid, ex.what());
            // An exception does not prove that the platform did nothing, so the outcome is unknown
            // rather than failed. Treating it as failed would invite a second refund.
            r = {"unknown", std::string("退款過程出錯,結果未知: ") + ex.what()};
        } catch (...) {
            spdlog::warn("原路退款出錯 oid={}: {}", e.oid, "unknown error");
            r = {"unknown", "退款過程出錯,結果未知: unknown error"};
        }
        if (r.state == "ok") {
            // The job is not closed here. Its id travels with the entry, so that the booking can
            // refer to it.
            out.refunded.push_back({e.oid, e.method, e.pay, job, r.message});
        } else if (r.state == "unknown") {
            if (db && job) refunds::set_refund_job(*db, *job, "unknown", r.message);
            out.unknown.push_back({e.oid, r.message});
        } else {
            if (db && job) refunds::set_refund_job(*db, *job, "failed", r.message);
            out.failed.push_back({e.oid, r.message});
        }
    }
    return out;
}

// With `refund_sv` false the stored value stays untouched, but the platform refunds are booked all
// the same, since that money has already left.
Ops build_ops(DatabaseManager& db, const Plan& p, const std::vector<Refunded>& refunded, bool refund_sv,
              const std::string& operator_name, std::string_view reason) {
    Ops ops;
    if (refund_sv) {
        for (const auto& s : p.sv) {
            if (s.amount <= 0) continue;
            // The balance adjustment and the ledger's refund event belong together. In one
            // transaction, 200 returned to the balance also shows as 200 refunded on the order.
            append_ops(
                ops, wallet::build_balance_adjust_ops(db, s.cust_id, "退款-" + std::string(reason), s.amount,
                                                      std::string(reason) + "退款:" + s.oid, operator_name));
            pl::RefundExtra x;
            x.operator_name = operator_name;
            x.note = "退款-退回儲值餘額";
            x.cust_id = s.cust_id;
            append_ops(ops, pl::refund_event_ops(s.oid, s.amount, "儲值金", 0, x));
        }
    }
    append_ops(ops, refunds::platform_refund_ops(platform_refunds(refunded), operator_name));
    return ops;
}

std::vector<refunds::PlatformRefund> platform_refunds(const std::vector<Refunded>& refunded) {
    std::vector<refunds::PlatformRefund> out;
    for (const auto& r : refunded)
        out.push_back({r.oid, r.method, r.pay.api_order_id, r.pay.refund_amount, r.job_id, r.message});
    return out;
}

// Keeps the order of `oids`. With A, B, C and D, where B failed and D is in `keep`, the result is
// A and C.
std::vector<std::string> deletable_oids(const std::vector<std::string>& oids,
                                        const std::vector<OidMessage>& failed,
                                        const std::vector<OidMessage>& unknown,
                                        const std::vector<std::string>& keep) {
    std::set<std::string> out_set(keep.begin(), keep.end());
    for (const auto& f : failed) out_set.insert(f.oid);
    for (const auto& u : unknown) out_set.insert(u.oid);
    std::vector<std::string> out;
    for (const auto& o : oids)
        if (!out_set.count(o)) out.push_back(o);
    return out;
}

std::vector<std::string> unrefundable_oids(const Plan& p) {
    std::set<std::string> s;
    for (const auto& e : p.expired) s.insert(e.oid);
    return {s.begin(), s.end()};
}

std::string unknown_message(const std::vector<OidMessage>& unknown) {
    std::string t = "以下訂單的退款『結果未知』(連線中斷或逾時),訂單都保留原狀:\n";
    for (const auto& u : unknown) t += "\n• " + u.oid + ":" + u.message;
    t += "\n\n★ 請不要重複按退款 —— 平台有可能已經退了。\n"
         "請到支付平台商家後台查這筆交易,然後到「報表 → 掃碼交易對帳」把結果登記起來。";
    return t;
}

std::string blocked_warning(const std::vector<BlockedEntry>& blocked, std::string_view action) {
    std::string t = "以下訂單先前的退款『結果未知』,還沒人工對帳確認:\n";
    for (const auto& b : blocked) t += "\n• " + b.oid;
    t += "\n\n這些訂單這次不會被" + std::string(action) +
         "。請先到「報表 → 掃碼交易對帳」確認平台到底退了沒有,再回來處理。";
    return t;
}

// Counts payments, not orders: two old scans on one order are 2.
std::string no_online_refund_warning(const Plan& p) {
    return "這批訂單中有 " + std::to_string(p.expired.size()) + " 筆掃碼收款已超過 " +
           std::to_string(REFUND_WINDOW_DAYS) +
           " 天退款期限,系統無法代退。\n若要退錢給顧客,請以現金或轉帳自行退還。";
}

// The total covers only what the program can pay back, while describe also lists the rest. The two
// answers explained here must match what ask_then_delete does with Yes and No.
std::string refund_question(const Plan& p, std::string_view action) {
    const std::string a(action);
    return "這批訂單裡有已收款的單(共 $" + format_thousands(total_refund(p)) + "):\n\n" +
           describe(p, action) + "\n\n要在" + a + "前把錢退還給顧客嗎?\n「是」→ 先退款,退成功的才" + a +
           "\n「否」→ 不退款,直接" + a + "(錢留在店裡,帳面收入也會一起消失)";
}

std::string failed_warning(const std::vector<OidMessage>& failed, std::string_view action) {
    std::string t = "以下訂單退款沒有成功,因此**不會**被" + std::string(action) + "(錢還在支付平台那邊):\n";
    for (const auto& f : failed) t += "\n• " + f.oid + ":" + f.message;
    t += "\n\n請稍後重試,或到支付平台商家後台確認。";
    return t;
}

std::string expired_warning(const std::vector<std::string>& expired_oids, std::string_view action) {
    std::string t = "以下訂單還有超過 " + std::to_string(REFUND_WINDOW_DAYS) +
                    " 天退款期限的收款,系統退不了,因此**不會**被" + std::string(action) + ":\n";
    for (const auto& o : expired_oids) t += "\n• " + o;
    t += "\n\n請以現金或轉帳把這些錢退還顧客,處理完再手動刪除。";
    return t;
}

// Without platform money the text may say that no data changed. Once money went back only the
// order is unchanged, and an unbooked refund, such as 500 with `booked` false, sends staff to the
// reconciliation page.
std::string delete_failed_text(int64_t platform_refunded, bool booked) {
    if (platform_refunded <= 0) return "❌ 刪除失敗，資料未變動";
    const std::string refund = "線上退款 " + format_dollars(platform_refunded) + " 已完成";
    if (booked) return "❌ 刪除失敗，訂單未變動；" + refund + "並已記錄";
    return "❌ 刪除失敗，訂單未變動；" + refund + "，但尚未入帳，請到「報表 → 掃碼交易對帳」確認";
}

}  // namespace tw::shell::refund_flow
