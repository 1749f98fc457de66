// Pickup checkout and delete of pending orders.
#include <spdlog/spdlog.h>

#include <QPointer>
#include <map>

#include "platform/core/text.h"
#include "shell/delete_flow.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/payment_dialog.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/payment_methods.h"
#include "store/pickup.h"
#include "store/stored_words.h"
#include "store/wallet.h"
#include "ui/order_lists/search_order_page.h"

namespace tw::ui {
namespace {

// As soon as one order has a customer id, only the ids count: an order with id "C1" and one
// without an id differ even if name and phone match. Name and phone decide only when both ids are
// empty.
bool same_customer(const orders::OrderRow& a, const orders::OrderRow& b) {
    if (!a.cust_id.empty() || !b.cust_id.empty()) return a.cust_id == b.cust_id;
    return a.cust_name == b.cust_name && a.phone == b.phone;
}

}  // namespace

// Works from fresh store reads, not from the rows on screen. It checks every ticked order, adds up
// what is owed, asks about a storage fee, and then either ships directly when nothing is left to
// collect or opens the payment dialog. Nothing is written before one of those two last steps.
void SearchOrderPage::ship_process() {
    if (busy()) return;
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇要出貨的訂單"));
        return;
    }
    auto& db = *controller().db;
    std::vector<orders::OrderRow> picked;
    for (const Tick& t : global_selection) {
        // Field 1 of a snapshot is the order number; the tick's own oid serves when the snapshot
        // is too short to have one.
        const std::string oid = t.snapshot.size() > 1 ? t.snapshot[1] : t.oid;
        const auto r = orders::read_order(db, oid);
        // A failed read, an order that no longer exists and one that is no longer pending are
        // treated alike. One such order stops the whole checkout, so no part of the selection
        // ships alone.
        if (!r || !r.value || r.value->status != words::ORDER_PENDING) {
            refuse_tick(oid);
            return;
        }
        picked.push_back(*r.value);
    }
    // Comparing each order with the first is enough, because orders that match the first also
    // match one another.
    for (size_t i = 1; i < picked.size(); ++i)
        if (!same_customer(picked[0], picked[i])) {
            shell::show_info(this, QStringLiteral("合併錯誤"),
                             QStringLiteral("❌ 請勿合併不同顧客的訂單！\n一次只能結帳一位顧客。"));
            return;
        }
    int64_t due = 0;
    for (const auto& o : picked) {
        // A failed read must not count as 0: the sum could then reach zero and send an unpaid
        // order down the settled path below.
        const auto d = ledger::amount_due(db, o.oid);
        if (!d) {
            shell::show_toast(this, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        due = money_add(due, *d);
    }
    std::vector<std::string> oids;
    for (const auto& o : picked) oids.push_back(o.oid);
    // A fee that cannot be worked out is not charged.
    pickup::AcceptedFee parts;
    if (auto shares = pickup::storage_fee_shares(db, oids))
        parts.shares = std::move(*shares);
    else
        spdlog::warn("保管費計算失敗,以 0 計: {}", shares.message);
    // When the shares could not be worked out the map is empty, so the fee stays 0 and the
    // question is skipped.
    int64_t fee = 0;
    for (const auto& [oid, share] : parts.shares) fee = money_add(fee, share);
    int64_t covered = 0;
    if (fee > 0) {
        // Part of the fee may already be held on the orders. Unlike the shares above, a failed
        // read stops the checkout here, since guessing 0 would ask the customer for the same money
        // twice.
        auto held = pickup::covered_fees(db, parts.shares);
        if (!held) {
            shell::show_toast(this, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        parts.covered = std::move(*held);
        for (const auto& [oid, part] : parts.covered) covered = money_add(covered, part);
        QString ask =
            QStringLiteral("此顧客有訂單已逾期。\n建議加收保管費 $%1。\n").arg(to_q(format_thousands(fee)));
        // With a fee of 300 and 100 already held, the question names 300 as the fee, then says 100
        // was taken before and 200 is still to collect.
        if (covered > 0)
            ask += QStringLiteral("其中 $%1 先前已收,本次只需再收 $%2。\n")
                       .arg(to_q(format_thousands(covered)), to_q(format_thousands(fee - covered)));
        ask += QStringLiteral("\n是否加收?(選「否」則照原價出貨)");
        if (!shell::ask_yes_no(this, QStringLiteral("逾期保管費"), ask)) {
            // Declining must clear the parts as well as the sums, because the parts travel on to
            // the store and would otherwise still book the fee.
            fee = covered = 0;
            parts = {};
        }
    }
    // What the orders already hold of the fee is booked on them, not collected.
    const int64_t rest = fee - covered;
    // Also true when a fee was accepted but is fully held already: fee 300, covered 300 and
    // nothing due gives 0. No payment dialog opens then, yet parts.covered still goes to the store
    // so the held money is booked as the fee.
    if (due + rest == 0) {
        if (!shell::ask_yes_no(
                this, QStringLiteral("確認出貨"),
                QStringLiteral("選取的 %1 筆訂單皆已付款。\n確定直接變更為「已取件」？").arg(picked.size())))
            return;
        DatabaseManager* store = &db;
        // Copied out because picked is gone by the time the result callback runs.
        const std::string cust_id = picked[0].cust_id;
        run_store_op<Outcome>(
            [store, oids, held = parts.covered] { return pickup::pickup_settled(*store, oids, held); },
            [this, cust_id](Outcome done) {
                if (!done) {
                    shell::show_toast(this, QStringLiteral("❌ 結帳出貨失敗:") + to_q(done.message));
                    return;
                }
                shipped(cust_id, QStringLiteral("✅ 已取件 (先前已結清)"));
            });
        return;
    }
    // The amount passed as the fee is the rest to collect, not the full fee. With 500 due, a fee
    // of 300 and 100 held, the dialog asks for 700, while parts keeps the full shares and the held
    // amounts for the booking.
    open_payment(oids, picked[0].cust_id, picked[0].cust_name, picked[0].phone, due, rest, parts);
}

// Runs after the store has committed the pickup. A failed cloud sync is therefore only logged; it
// can't undo the pickup and must not keep the cashier from seeing it confirmed.
void SearchOrderPage::shipped(const std::string& cust_id, const QString& toast) {
    try {
        controller().sync_booking_orders(cust_id);
    } catch (const std::exception& e) {
        spdlog::warn("取件後同步雲端待取清單失敗: {}", e.what());
    }
    shell::play_system_sound(QStringLiteral("checkout"));
    shell::show_toast(this, toast);
    clear_selection();
}

void SearchOrderPage::open_payment(const std::vector<std::string>& oids, const std::string& cust_id,
                                   const std::string& name, const std::string& phone, int64_t due,
                                   int64_t fee, const pickup::AcceptedFee& parts) {
    QPointer<SearchOrderPage> self(this);
    // show() returns at once and the callback comes later, so it holds copies of everything it
    // needs and a guarded pointer to the page. An empty customer id is passed as no id at all.
    auto* dlg = new shell::PaymentDialog(
        this, controller(), to_q(name), to_q(phone), due + fee, oids,
        [self, oids, due, fee, parts](const QString& method, int64_t final_total, const QString&,
                                      const std::optional<shell::SvDeduction>& sv) {
            if (!self) return;
            std::optional<wallet::BalanceDeduction> d;
            if (sv) d = sv->deduction();
            // final_total is the dialog's figure, while due and fee go along unchanged from when
            // the dialog was opened, so the store receives the collected total and the amounts it
            // was based on.
            self->finalize_ship(oids, from_q(method), final_total, due, d, fee, parts);
        },
        cust_id.empty() ? std::nullopt : std::optional<std::string>(cust_id));
    dlg->show();
}

void SearchOrderPage::delete_orders() {
    if (busy()) return;
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇訂單"));
        return;
    }
    QPointer<SearchOrderPage> self(this);
    // One copy of the ticks supplies the order numbers, the marks, the later check and the count
    // in the question, so all of them speak of the same orders.
    const auto ticks = global_selection;
    shell::DeleteFlow flow;
    flow.oids = tick_oids(ticks);
    flow.seen = tick_marks(ticks);
    flow.reason = order_delete::REASON_PENDING_LIST;
    // True means stop. A page that has gone also stops the delete at this point.
    flow.refuse_moved = [self, ticks] {
        return !self || self->refuse_changed_ticks(ticks, words::ORDER_PENDING);
    };
    // With three orders ticked and one of them paid, the text asks about 3 and warns about 1. The
    // hint that a refund question follows depends on refund_asks, not merely on there being paid
    // orders.
    flow.question = [n = ticks.size()](const std::vector<orders::OrderRow>& paid, bool refund_asks) {
        QString t = QStringLiteral("確定要刪除選取的 %1 筆訂單嗎？").arg(n);
        if (!paid.empty()) {
            t += QStringLiteral(
                     "\n\n⚠️ 其中 %1 筆「已收款」！刪除後這些收入紀錄將消失。")
                     .arg(paid.size());
            // Cash and transfer have nothing the program can pay back: no question follows.
            if (refund_asks) t += QStringLiteral("\n接下來會問你要不要先把錢退還給顧客。");
        }
        return t;
    };
    flow.nothing_left = QStringLiteral("沒有可刪除的訂單");
    flow.done_text = [](size_t n, bool refunded) {
        QString msg = QStringLiteral("已刪除 %1 筆").arg(n);
        if (refunded) msg += QStringLiteral("（含退款）");
        return msg;
    };
    // A delete done, or refused for an order that changed: show the list as it stands now.
    flow.answered = [self](const shell::DeleteAnswer& done) {
        // Other failures leave the ticks in place, so the user can try again without choosing the
        // orders anew.
        if (self && (done.ok || done->changed)) self->clear_selection();
    };
    // The same answer callback fills both result slots, so the flow hears back whichever one
    // run_store_op calls. Without the page, op runs directly on the calling thread.
    flow.run = [self](std::function<shell::DeleteAnswer()> op,
                      std::function<void(shell::DeleteAnswer)> answer) {
        // The page went while the refunds ran: commit here rather than lose the bookkeeping.
        if (!self) return answer(op());
        self->run_store_op<shell::DeleteAnswer>(std::move(op), answer, answer);
    };
    shell::run_delete_flow(this, controller(), std::move(flow));
}

// Copies everything into one request that the worker can read without touching the page.
// storage_fee is only what was still to collect; fee_parts holds the full shares and what the
// orders already held.
void SearchOrderPage::finalize_ship(const std::vector<std::string>& oids, const std::string& method,
                                    int64_t final_total, int64_t original_unpaid,
                                    const std::optional<wallet::BalanceDeduction>& sv_deduction,
                                    int64_t storage_fee, const pickup::AcceptedFee& fee_parts) {
    pickup::ShipRequest req;
    req.oids = oids;
    req.method = method;
    req.final_total = final_total;
    req.original_unpaid = original_unpaid;
    req.sv_deduction = sv_deduction;
    req.storage_fee = storage_fee;
    req.fee = fee_parts;
    // Read here on the UI thread, so the name booked is the one in force when the payment was
    // confirmed, even if another user signs in while the store works.
    req.operator_name = controller().last_auth_user;
    DatabaseManager* db = controller().db.get();
    run_store_op<Result<pickup::Shipped>>([db, req] { return pickup::finalize_ship(*db, req); },
                                          [this, method](Result<pickup::Shipped> done) {
                                              // The selection is kept on failure; only shipped()
                                              // clears it.
                                              if (!done) {
                                                  report_ship_failure(method, done.message);
                                                  return;
                                              }
                                              shipped(done.value.cust_id, QStringLiteral("✅ 結帳出貨成功"));
                                          });
}

// The wording depends on where the money may be. With an API method the platform may have charged
// although the local write failed, so a blocking warning tells staff not to charge again. For
// other methods a toast says that neither stored value nor orders changed.
void SearchOrderPage::report_ship_failure(const std::string& method, const std::string& reason) {
    bool is_api = false;
    // The method is looked up by name among the current payment methods; a name not found there is
    // reported like a non-API one.
    for (const auto& m : payment_methods::get_payment_methods(*controller().db))
        if (m.name == method && m.is_api) is_api = true;
    if (is_api) {
        shell::show_warning(
            this, QStringLiteral("付款待對帳"),
            to_q(reason) + QStringLiteral("\n本地出貨未完成；平台可能已扣款。\n"
                                          "請先到支付紀錄及平台核對交易，勿再次掃碼或改用其他方式收款。"));
        return;
    }
    std::string why = reason;
    // rfind with start 0 tests only the beginning of the text. A reason such as "❌ 餘額不足" loses its
    // mark and the blank after it, so the toast shows one mark instead of two. The length cut off
    // is that of the mark in bytes.
    if (why.rfind("❌", 0) == 0) why = text::trim(why.substr(std::string("❌").size()));
    shell::show_toast(
        this, QStringLiteral("❌ ") + to_q(why) + QStringLiteral("(未扣儲值也未變更訂單；已收現金請先核對)"));
}

}  // namespace tw::ui
