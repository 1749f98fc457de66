/*
 * Leads staff through returning or deleting picked-up orders. return_orders asks its questions in
 * turn and gathers the answers in one shared ReturnFlow; a yes to the platform refund runs that
 * first and hands its outcomes to finish_return, otherwise finish_return gets empty outcomes at
 * once. finish_return commits through the caller's Runner, then shows the toast, refreshes the
 * list and reports refunds that went wrong. delete_orders only supplies texts and callbacks and
 * leaves the sequence to the shared delete flow.
 */
#include "ui/order_lists/picked_up_flow.h"

#include <QPointer>
#include <algorithm>
#include <memory>
#include <set>

#include "shell/delete_flow.h"
#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "shell/refund_dialog.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/order_return.h"
#include "store/payment_ledger.h"
#include "ui/order_lists/picked_up_actions.h"

namespace tw::ui::picked_up {

namespace rf = shell::refund_flow;

namespace {

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? std::string(sep) : "") + v[i];
    return s;
}

// Held by shared_ptr in the callbacks, so the answers outlive return_orders, which ends before the
// refund and the commit have answered. The parent is a QPointer because the window may close
// meanwhile; it then reads as null.
struct ReturnFlow {
    QPointer<QWidget> parent;
    shell::ControllerRef controller;
    std::vector<std::string> oids;
    rf::Plan plan;
    bool refund_sv = false;
    int64_t fee = 0;
    std::string operator_name;
    std::function<void()> refresh;
    Runner run;
};

// Runs whether or not the commit succeeded, since the platform's outcomes stand either way. Up to
// three warnings follow each other: refused refunds, unknown results, then orders refunded only in
// part.
void report_results(const std::shared_ptr<ReturnFlow>& f, const rf::ApiOutcomes& out,
                    const ReturnOutcome& r) {
    QWidget* parent = f->parent.data();
    if (!out.failed.empty()) {
        std::string t = "以下訂單的原路退款「沒有成功」,付款狀態已保留:\n\n";
        for (const auto& x : out.failed) t += "• " + x.oid + ":" + x.message + "\n";
        t += "\n請稍後重試退回,或至支付平台商家後台手動退款。";
        shell::show_warning(parent, QStringLiteral("部分退款失敗"), to_q(t));
    }
    if (!out.unknown.empty())
        shell::show_warning(parent, QStringLiteral("退款結果未知"), to_q(rf::unknown_message(out.unknown)));
    if (!r.partly_refunded.empty()) {
        std::string t = "以下訂單有多筆掃碼收款,其中有的沒退成功,所以「付款狀態保留」:\n\n";
        for (const auto& oid : r.partly_refunded) {
            // Read from the ledger after the commit attempt, not worked out from the plan; when
            // the read fails, the message takes the amount's place.
            const auto net = ledger::ledger_net_paid(*f->controller.db, oid);
            t += "• " + oid + ":還收著顧客 " +
                 (net ? format_dollars(*net) : std::string(payment_ledger::LEDGER_READ_FAILED_MSG)) + "\n";
        }
        t += "\n請稍後再退一次,或到支付平台商家後台處理剩下的金額。";
        shell::show_warning(parent, QStringLiteral("只退了一部分"), to_q(t));
    }
}

void finish_return(const std::shared_ptr<ReturnFlow>& f, const rf::ApiOutcomes& out) {
    // Shared by the two callables below: the first fills it, the second reads it, so the Runner
    // must finish the first before it starts the second.
    auto r = std::make_shared<ReturnOutcome>();
    f->run(
        [f, out, r] {
            *r = commit_return(*f->controller.db, f->plan, f->oids, out, f->refund_sv, f->operator_name);
        },
        [f, out, r] {
            QWidget* parent = f->parent.data();
            // The order of the tests matters: a booking of the platform part alone also has
            // committed false, and the last text would then hide that money moved.
            if (r->committed) {
                shell::show_toast(parent, to_q(return_toast(f->fee, r->sv_refunded, r->api_refunded)));
            } else if (r->platform_booked_alone) {
                shell::show_toast(parent, to_q("❌ 退回失敗，訂單未變動；線上退款 " +
                                               format_dollars(r->api_refunded) + " 已完成並已記錄"));
            } else {
                shell::show_toast(parent, QStringLiteral("❌ 退回失敗，資料未變動"));
            }
            // A refusal for a changed order leaves the list stale: show it as it stands.
            if ((r->committed || r->changed) && f->refresh) f->refresh();
            report_results(f, out, *r);
        });
}

}  // namespace

void return_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   ledger::OrderMarks seen, std::function<void()> refresh, Runner run) {
    // Without a database or a selection it ends silently, before any question.
    if (!controller.db || oids.empty()) return;
    DatabaseManager& db = *controller.db;
    // No value means the payments could not be read; the return stops here, with nothing asked or
    // changed.
    auto planned = rf::plan(db, oids);
    if (!planned) {
        shell::show_warning(parent, QStringLiteral("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
        return;
    }
    if (!planned->blocked.empty()) {
        std::set<std::string> blocked;
        for (const auto& b : planned->blocked) blocked.insert(b.oid);
        std::string t = "以下訂單先前的退款『結果未知』,還沒人工對帳確認,這次不會退回:\n\n";
        for (const auto& o : blocked) t += "• " + o + "\n";
        t += "\n請先到「報表 → 掃碼交易對帳」確認平台到底退了沒有。";
        shell::show_warning(parent, QStringLiteral("有退款還沒對帳完"), to_q(t));
        // The blocked orders leave the selection and the plan is made again, so the counts and
        // sums asked about below cover only the orders that remain. With three ticked and one
        // blocked, the second plan is for two; with all blocked, nothing is left to do.
        std::erase_if(oids, [&](const std::string& o) { return blocked.count(o) > 0; });
        if (oids.empty()) return;
        planned = rf::plan(db, oids);
        if (!planned) {
            shell::show_warning(parent, QStringLiteral("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
    }
    auto f = std::make_shared<ReturnFlow>();
    f->parent = parent;
    f->controller = controller;
    f->oids = oids;
    f->plan = std::move(*planned);
    // The refund jobs and the return check the orders as their rows showed
    // them, not as the plan read them.
    f->plan.seen = std::move(seen);
    f->refresh = std::move(refresh);
    f->run = std::move(run);
    // Read before the questions, so a failure stops the return while no money has moved. Here the
    // sum serves only the closing toast.
    const auto fee = order_return::storage_fee_sum(db, oids);
    if (!fee) {
        shell::show_toast(parent, QStringLiteral("❌ 退回失敗，資料未變動"));
        return;
    }
    f->fee = *fee;
    int64_t sv_amount = 0;
    std::set<std::string> sv_oids;
    for (const auto& s : f->plan.sv) {
        sv_amount += s.amount;
        sv_oids.insert(s.oid);
    }
    // Kept apart from refund_sv, which is also false when there is no stored value to ask about;
    // only a real "no" should add the line about kept payments.
    bool sv_declined = false;
    if (!f->plan.sv.empty()) {
        const std::string t = "其中 " + std::to_string(f->plan.sv.size()) + " 筆是用儲值付款(共 " +
                              format_dollars(sv_amount) + ")。\n\n是否一併把 " + format_dollars(sv_amount) +
                              " 退還到顧客儲值餘額?\n「是」→ 退款並讓訂單回到未付狀態\n"
                              "「否」→ 保留付款狀態、不退款(僅退回重處理)";
        f->refund_sv = shell::ask_yes_no(parent, QStringLiteral("退還儲值"), to_q(t));
        sv_declined = !f->refund_sv;
    }
    // Expired entries bring a notice, not a question: the return goes on. Only the entries in
    // plan.api are offered for a platform refund below.
    if (!f->plan.expired.empty()) {
        std::string t = "以下 " + std::to_string(f->plan.expired.size()) +
                        " 筆掃碼收款已超過 LINE Pay 退款期限(交易日起 60 "
                        "天),\n無法線上原路退款,系統將保留其付款狀態:\n\n";
        for (const auto& e : f->plan.expired) {
            // A missing age is shown as 0 days.
            const int64_t days = e.pay.days_ago.value_or(0);
            t += "• " + e.oid + ":" + e.pay.paid_at.substr(0, 10) + " 收款 " +
                 format_dollars(e.pay.refund_amount) + "(已 " + std::to_string(days) + " 天)\n";
        }
        t += "\n若仍要退錢給顧客,請以現金或轉帳自行退還。";
        shell::show_warning(parent, QStringLiteral("已超過退款期限"), to_q(t));
    }
    bool do_api = false, api_declined = false;
    std::set<std::string> api_oids;
    if (!f->plan.api.empty()) {
        int64_t amount = 0;
        for (const auto& e : f->plan.api) {
            amount += e.pay.refund_amount;
            // The set counts orders while plan.api counts payments: two orders, one of them paid
            // by two scans, read as 2 張單 and 3 筆.
            api_oids.insert(e.oid);
        }
        const std::string t = "其中 " + std::to_string(api_oids.size()) + " 張單、共 " +
                              std::to_string(f->plan.api.size()) + " 筆掃碼收款(合計 " +
                              format_dollars(amount) + ")。\n\n是否一併把 " + format_dollars(amount) +
                              " 原路退還到顧客的付款帳戶(如 LINE Pay)?\n"
                              "「是」→ 立即向支付平台請求退款,成功的訂單回到未付狀態\n"
                              "「否」→ 保留付款狀態、不退款(僅退回重處理)\n\n"
                              "小提醒:顧客若當初是刷信用卡,退款可能要幾天後才會出現在他的帳單;\n"
                              "用 LINE Pay 餘額付的則即時入帳。";
        do_api = shell::ask_yes_no(parent, QStringLiteral("原路退款"), to_q(t));
        api_declined = !do_api;
    }
    std::vector<std::string> note;
    if (f->refund_sv) note.push_back("儲值付款的訂單:退還儲值並回到未付");
    if (do_api) note.push_back("掃碼收款的訂單:向支付平台原路退款,成功的回到未付");
    // True when at least one order has neither a stored-value nor a refundable scan entry, such as
    // one paid in cash; its payment status stays, so the note must say so even when both refunds
    // were accepted.
    const bool some_plain = std::any_of(oids.begin(), oids.end(), [&](const std::string& o) {
        return !sv_oids.count(o) && !api_oids.count(o);
    });
    if (sv_declined || api_declined || some_plain || note.empty())
        note.push_back("其餘訂單的付款狀態保留(不退款)");

    // Checked last, so that one final confirmation is asked: with photo files missing, the
    // stronger warning replaces the usual question and its payment notes.
    const auto lacking = orders_lacking_evidence(db, oids);
    bool go;
    if (!lacking.empty()) {
        const std::string t = "⚠️ 證據遺失警告\n\n訂單 " + join(lacking, ", ") +
                              " 的影像紀錄已因超過保留期限，被系統自動清除實體檔案。\n"
                              "強行退回此訂單，將面臨無照片佐證的客訴風險！\n\n您確定要繼續強制退回嗎？";
        go = shell::ask_yes_no(parent, QStringLiteral("強制退回確認"), to_q(t));
    } else {
        const std::string t =
            "確定將 " + std::to_string(oids.size()) + " 筆訂單退回至待出貨？\n\n" + join(note, "\n");
        go = shell::ask_yes_no(parent, QStringLiteral("退回確認"), to_q(t));
    }
    // Up to this point nothing has been refunded or written, so a "no" to the final question drops
    // the whole return, whatever was answered before.
    if (!go) return;

    // Taken once, so the refunds and the booking carry the same name.
    f->operator_name = controller.auth_user();
    if (!do_api) {
        rf::Plan kept = f->plan;
        // Without a platform refund the scan entries are dropped, so commit_return sees none as
        // asked for and those orders keep their payment. The stored-value entries and the marks
        // stay in the plan.
        kept.api.clear();
        f->plan = kept;
        finish_return(f, {});
        return;
    }
    shell::show_toast(parent, QStringLiteral("原路退款處理中,請稍候..."));
    const rf::RefundStateFn refund = rf::gateway_refund_state();
    // The refund comes before the commit because only its outcomes tell which orders become unpaid
    // and what to book. Once it has run, finish_return must follow even if refunds failed, as that
    // is where the ones that succeeded are recorded.
    shell::refund_on_worker(
        [f, refund] { return rf::do_api_refunds(refund, f->plan, f->controller.db, f->operator_name); },
        [f](const rf::ApiOutcomes& out) { finish_return(f, out); });
}

void delete_orders(QWidget* parent, shell::ControllerRef controller, std::vector<std::string> oids,
                   ledger::OrderMarks seen, std::function<void()> refresh, Runner run,
                   std::function<bool()> refuse_moved) {
    shell::DeleteFlow flow;
    flow.oids = std::move(oids);
    flow.seen = std::move(seen);
    flow.reason = order_delete::REASON_PICKED_UP_LIST;
    flow.refuse_moved = std::move(refuse_moved);
    // The count is copied when the lambda is made, so it is the number ticked at the start and
    // needs nothing from flow, which is moved away below.
    flow.question = [n = flow.oids.size()](const std::vector<orders::OrderRow>& paid, bool refund_asks) {
        std::string t =
            "確定要徹底刪除選取的 " + std::to_string(n) + " 筆「已取件」訂單嗎？\n此動作無法復原！";
        if (!paid.empty()) {
            t += "\n\n⚠️ 其中 " + std::to_string(paid.size()) +
                 " 筆已收款，刪除後帳面收入將少掉這些紀錄。";
            // Cash and transfer have nothing the program can pay back: no question follows.
            if (refund_asks) t += "\n接下來會問你要不要先把錢退還給顧客。";
        }
        return to_q(t);
    };
    flow.nothing_left = QStringLiteral("沒有可刪除的訂單");
    // This n comes from the delete flow and is not the captured count used in the question.
    flow.done_text = [](size_t n, bool refunded) {
        std::string msg = "已徹底刪除 " + std::to_string(n) + " 筆";
        if (refunded) msg += "（含退款）";
        return to_q(msg);
    };
    // A refusal for a changed order leaves the list stale: show it as it stands.
    flow.answered = [refresh](const shell::DeleteAnswer& done) {
        // A failure without a changed order leaves the list as it is.
        if ((done.ok || done->changed) && refresh) refresh();
    };
    // Fits the Runner, whose callables carry no result, to a flow that expects an answer: op's
    // result is put in a shared slot, which the second callable reads after the first has
    // finished.
    flow.run = [run](std::function<shell::DeleteAnswer()> op,
                     std::function<void(shell::DeleteAnswer)> answer) {
        auto done = std::make_shared<shell::DeleteAnswer>();
        run([op, done] { *done = op(); }, [answer, done] { answer(*done); });
    };
    shell::run_delete_flow(parent, controller, std::move(flow));
}

}  // namespace tw::ui::picked_up
