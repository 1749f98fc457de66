// Pickup checkout and delete of pending orders.
#include <spdlog/spdlog.h>

#include <QPointer>
#include <cmath>
#include <map>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/payment_dialog.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/refund_dialog.h"
#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "ui/search/search_order_page.h"

namespace tw::ui {
namespace {

// ship_process fills this by position with total last, although its query returns total before
// payment_method, so the fields and that initialiser must change together.
struct PickOrder {
    std::string oid, cust_id, name, phone, pm, status;
    int64_t total = 0;
};

// A customer id on either side decides alone: an order with id 7 and one without an id are
// different customers even when name and phone agree. Name and phone are compared when both ids
// are empty.
bool same_customer(const PickOrder& a, const PickOrder& b) {
    if (!a.cust_id.empty() || !b.cust_id.empty()) return a.cust_id == b.cust_id;
    return a.name == b.name && a.phone == b.phone;
}

int64_t whole_setting(const Json& j, const char* key) {
    // Text is read as money; numbers drop their fraction.
    const auto it = j.find(key);
    const int64_t n =
        it != j.end() && it->is_string() ? safe_int(it->get<std::string>()) : setting_whole(j, key, 0);
    // A negative setting becomes 0, so it can neither add overdue days nor turn the daily rate
    // into a discount.
    return std::max<int64_t>(0, n);
}

}  // namespace

// Adds up the overdue storage fee of the given orders. With 30 free days at 10 a day, an order
// with reference date 2024-03-01 seen on 2024-04-05 is 35 days old, 5 of them charged, so it adds
// 50. An exception at any point drops the partial sum and returns 0.
int64_t SearchOrderPage::compute_storage_fee(const std::vector<std::string>& oids) {
    try {
        const Json s = read_ui_settings();
        if (!setting_bool(s, "storage_fee_enabled", false)) return 0;
        const int64_t free_days = whole_setting(s, "storage_free_days");
        const int64_t per_day = whole_setting(s, "storage_fee_per_day");
        if (per_day == 0) return 0;
        const std::string today = today_text();
        // The fixed offsets need text that starts with YYYY-MM-DD, and stoi throws on non-numeric
        // parts, which is why ref is validated before it is passed in.
        const auto day = [](const std::string& t) {
            return std::chrono::sys_days(std::chrono::year(std::stoi(t.substr(0, 4))) /
                                         std::stoi(t.substr(5, 2)) / std::stoi(t.substr(8, 2)));
        };
        int64_t fee = 0;
        for (const auto& oid : oids) {
            const Rows r =
                controller().db->fetch_sql("SELECT expected_date, date FROM orders WHERE oid = ?", {oid});
            if (r.empty() || r[0].size() < 2) continue;
            std::string ref = text::trim(r[0][0].as_text());
            if (ref.empty()) ref = r[0][1].as_text();
            // The length test comes first so that substr yields ten characters. An order without a
            // usable date adds no fee, and the remaining orders are still counted.
            if (ref.size() < 10 || !validate_date_format(ref.substr(0, 10))) continue;
            // Whole days from the reference midnight to now: the calendar difference of the days.
            const int64_t days = (day(today) - day(ref.substr(0, 10))).count() - free_days;
            // Orders are weighed one by one: an order inside its free days adds nothing and does
            // not offset the overdue days of another.
            if (days > 0) fee = money_add(fee, money_mul(days, per_day));
        }
        return fee;
    } catch (...) {
        return 0;
    }
}

// Re-reads the ticked orders from the database, since the selection may be stale, then checks
// status, customer and ledger balance before any money is asked for. With nothing to collect it
// marks the orders picked up here; otherwise open_payment takes over and finalize_ship does the
// writing.
void SearchOrderPage::ship_process() {
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇要出貨的訂單"));
        return;
    }
    auto& db = *controller().db;
    std::vector<PickOrder> orders;
    for (const auto& kv : global_selection) {
        // The order id is the second cell of the selected row; the map key stands in when the row
        // is too short.
        const std::string oid = kv.second.size() > 1 ? kv.second[1] : kv.first;
        const Rows r = db.fetch_sql(
            "SELECT oid, cust_id, cust_name, phone, total, payment_method, status FROM orders WHERE oid = ?",
            {oid});
        // One vanished or changed order stops the whole checkout and clears the selection, so no
        // part of the group is shipped on old data.
        if (r.empty() || r[0].size() < 7 || r[0][6].as_text() != "待出") {
            shell::show_warning(this, QStringLiteral("資料已變動"),
                                QStringLiteral("訂單 %1 已不存在或狀態已變更，\n畫面已重新整理，請重新勾選。")
                                    .arg(to_q(oid)));
            clear_selection();
            return;
        }
        orders.push_back({r[0][0].as_text(), r[0][1].as_text(), r[0][2].as_text(), r[0][3].as_text(),
                          r[0][5].as_text(), r[0][6].as_text(), r[0][4].as_int()});
    }
    // Comparing with the first order is enough, because same_customer is plain equality of ids, or
    // of name and phone.
    for (size_t i = 1; i < orders.size(); ++i)
        if (!same_customer(orders[0], orders[i])) {
            shell::show_info(this, QStringLiteral("合併錯誤"),
                             QStringLiteral("❌ 請勿合併不同顧客的訂單！\n一次只能結帳一位顧客。"));
            return;
        }
    int64_t due = 0;
    for (const auto& o : orders) {
        const auto d = db.amount_due(o.oid);
        // An unreadable ledger must not count as owing nothing, or an unpaid order could take the
        // direct path below.
        if (!d) {
            shell::show_toast(this, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        due = money_add(due, *d);
    }
    std::vector<std::string> oids;
    for (const auto& o : orders) oids.push_back(o.oid);
    int64_t fee = compute_storage_fee(oids);
    // Declining the fee sets it to 0 and the checkout goes on at the original price.
    if (fee > 0 &&
        !shell::ask_yes_no(
            this, QStringLiteral("逾期保管費"),
            QStringLiteral("此顧客有訂單已逾期。\n建議加收保管費 $%1。\n\n是否加收?(選「否」則照原價出貨)")
                .arg(to_q(format_thousands(fee)))))
        fee = 0;
    // An order that is fully paid but has an accepted storage fee does not enter here, because the
    // fee still has to be collected.
    if (due + fee == 0) {
        if (!shell::ask_yes_no(
                this, QStringLiteral("確認出貨"),
                QStringLiteral("選取的 %1 筆訂單皆已付款。\n確定直接變更為「已取件」？").arg(orders.size())))
            return;
        // One transaction: each order only while still pending and owing nothing in the ledger.
        const std::string now = format_local(Clock::now(), "%Y-%m-%d %H:%M");
        Ops ops;
        // The ledger is compared inside the UPDATE, so a change since the reads above counts: a
        // total of 300 with payments of 300 matches, while payments of 200 match no row. The order
        // id is bound twice, once for the order and once for its payments.
        for (const auto& o : orders)
            ops.push_back(
                {"UPDATE orders SET status='已取件', pickup_time=? WHERE oid=? AND status='待出' AND "
                 "COALESCE(total,0) <= (SELECT COALESCE(SUM(amount),0) FROM payment_events WHERE oid=?)",
                 {now, o.oid, o.oid},
                 "訂單狀態已變更,請重新整理後再結帳"});
        if (auto done = db.execute_transaction(ops); !done) {
            std::string why = done.message;
            if (why.empty()) why = "資料庫交易未完成";
            shell::show_toast(this, QStringLiteral("❌ 結帳出貨失敗:") + to_q(why));
            return;
        }
        // The pickup is already committed at this point, so a failed booking sync is swallowed
        // rather than reported as a failed checkout.
        try {
            controller().sync_booking_orders(orders[0].cust_id);
        } catch (...) {
        }
        shell::play_system_sound(QStringLiteral("checkout"));
        shell::show_toast(this, QStringLiteral("✅ 已取件 (先前已結清)"));
        clear_selection();
        return;
    }
    open_payment(oids, orders[0].cust_id, orders[0].name, orders[0].phone, due, fee);
}

// The dialog shows one sum, due plus fee, but the callback captures both apart: finalize_ship
// checks due against the ledger again and books the fee separately. The captures are copies
// because the callback can run after this function has returned.
void SearchOrderPage::open_payment(const std::vector<std::string>& oids, const std::string& cust_id,
                                   const std::string& name, const std::string& phone, int64_t due,
                                   int64_t fee) {
    QPointer<SearchOrderPage> self(this);
    auto* dlg = new shell::PaymentDialog(
        this, controller(), to_q(name), to_q(phone), due + fee, oids,
        [self, oids, due, fee](const QString& method, int64_t final_total, const QString&,
                               const std::optional<shell::SvDeduction>& sv) {
            // The page may have been destroyed while the dialog was open.
            if (!self) return;
            std::optional<DatabaseManager::BalanceDeduction> d;
            if (sv) d = sv->deduction();
            self->finalize_ship(oids, from_q(method), final_total, due, d, fee);
        },
        cust_id.empty() ? std::nullopt : std::optional<std::string>(cust_id));
    dlg->show();
}

// Runs as a chain of callbacks: the admin gate, the confirmation, the refund question in
// ask_then_delete, then commit_pending_delete. Steps that run later check the page pointer again,
// since the page can close in between.
void SearchOrderPage::delete_orders() {
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇訂單"));
        return;
    }
    // The ids are copied before the gate opens, so ticking other orders meanwhile does not change
    // what gets deleted.
    std::vector<std::string> oids;
    for (const auto& kv : global_selection) oids.push_back(kv.second.size() > 1 ? kv.second[1] : kv.first);
    QPointer<SearchOrderPage> self(this);
    shell::sensitive_gate(controller(), this, "order_delete", [self, oids] {
        if (!self) return;
        auto& db = *self->controller().db;
        // This count affects the wording of the confirmation and nothing else; the refund steps
        // come from ask_then_delete.
        int paid = 0;
        for (const auto& oid : oids) {
            const Rows r = db.fetch_sql("SELECT payment_method FROM orders WHERE oid = ?", {oid});
            if (!r.empty() && !r[0].empty() && !is_unpaid_pm(r[0][0])) ++paid;
        }
        QString t = QStringLiteral("確定要刪除選取的 %1 筆訂單嗎？").arg(oids.size());
        if (paid > 0)
            t += QStringLiteral(
                     "\n\n⚠️ 其中 %1 筆「已收款」！刪除後這些收入紀錄將消失。\n"
                     "接下來會問你要不要先把錢退還給顧客。")
                     .arg(paid);
        if (!shell::ask_yes_no(self, QStringLiteral("刪除確認"), t)) return;
        // The callback receives the refund steps and the orders that may be deleted, which can be
        // fewer than were ticked. Its return value tells ask_then_delete whether the delete was
        // committed.
        shell::ask_then_delete(self, self->controller(), oids,
                               [self](const Ops& extra, const std::vector<std::string>& deletable) {
                                   if (!self) return false;
                                   if (deletable.empty()) {
                                       shell::show_toast(self, QStringLiteral("沒有可刪除的訂單"));
                                       return false;
                                   }
                                   const bool ok = self->commit_pending_delete(extra, deletable);
                                   if (ok) {
                                       QString msg = QStringLiteral("已刪除 %1 筆").arg(deletable.size());
                                       if (!extra.empty()) msg += QStringLiteral("（含退款）");
                                       shell::show_toast(self, msg);
                                       self->clear_selection();
                                   } else {
                                       shell::show_toast(self, QStringLiteral("❌ 刪除失敗，資料未變動"));
                                   }
                                   return ok;
                               });
    });
}

// Puts refund steps, archive copies and deletes into one transaction, so a failure in one leaves
// no refund booked for an order that still stands.
bool SearchOrderPage::commit_pending_delete(const Ops& refund_ops,
                                            const std::vector<std::string>& deletable) {
    if (deletable.empty()) return false;
    auto& db = *controller().db;
    Ops ops = refund_ops;
    // The archive steps are queued ahead of the deletes, while the orders and their lines still
    // exist.
    append_ops(ops, db.build_void_archive_ops(deletable, controller().last_auth_user, "查詢頁刪除(待出)"));
    for (const auto& oid : deletable) {
        ops.push_back({"DELETE FROM orders WHERE oid = ?", {oid}, ""});
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {oid}, ""});
    }
    const Outcome done = db.execute_transaction(ops);
    if (!done) spdlog::error("刪除待出訂單失敗: {}", done.message);
    return done.ok;
}

// Books the paid checkout in one transaction. It reads each order again, refuses if the amounts no
// longer match what the dialog quoted, spreads the price difference over the orders, marks them
// picked up and takes the stored value. Returns true once that transaction has committed; a
// refusal goes through report_ship_failure.
bool SearchOrderPage::finalize_ship(const std::vector<std::string>& oids, const std::string& method,
                                    int64_t final_total, int64_t original_unpaid,
                                    const std::optional<DatabaseManager::BalanceDeduction>& sv_deduction,
                                    int64_t storage_fee) {
    auto& db = *controller().db;
    const std::string pickup_time = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    const std::string paid_at = format_local(Clock::now(), "%Y-%m-%d %H:%M:%S");
    const std::string changed = "應收金額已變動,請先核對付款紀錄";

    struct Read {
        std::string oid, pm, cust_id;
        int64_t total = 0, due = 0;
    };
    std::vector<Read> found;
    std::vector<tw::ShipOrder> alloc_orders;
    std::map<std::string, int64_t> remaining;
    Ops guards;
    bool missing = false;
    for (const auto& oid : oids) {
        const auto r = db.fetch_sql_strict(
            "SELECT COALESCE(total, 0), payment_method, cust_id, "
            "(SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = orders.oid) "
            "FROM orders WHERE oid = ?",
            {oid});
        // The strict read keeps a failed query, which has no result, apart from an order that does
        // not exist, which gives an empty result.
        if (!r) {
            report_ship_failure(method, std::string(payment_ledger::LEDGER_READ_FAILED_MSG));
            return false;
        }
        if (r->empty() || (*r)[0].size() < 4) {
            missing = true;
            continue;
        }
        const Row& row = (*r)[0];
        Read o{oid, row[1].as_text(), row[2].as_text(), row[0].as_int(), 0};
        const int64_t paid = row[3].as_int();
        // An overpaid order owes 0 rather than a negative sum: total 500 with 600 paid gives 0, so
        // its surplus does not reduce what another order owes.
        o.due = std::max<int64_t>(0, money_sub(o.total, paid));
        // This UPDATE changes no value. It matches a row only while status, total, method and
        // ledger sum are as just read, which catches a payment or edit made between this read and
        // the commit.
        guards.push_back(
            {"UPDATE orders SET total = total WHERE oid = ? AND status = '待出' AND COALESCE(total, 0) = ? "
             "AND COALESCE(payment_method, '') = ? "
             "AND (SELECT COALESCE(SUM(amount), 0) FROM payment_events WHERE oid = ?) = ?",
             {oid, o.total, o.pm, oid, paid},
             "訂單金額或已收款已變動,請先核對付款紀錄"});
        // A NULL method is handed on as nullopt, because the text in o.pm no longer shows whether
        // the column was NULL or empty.
        alloc_orders.push_back({oid, o.total, row[1].is_null() ? std::nullopt : std::optional(o.pm)});
        remaining[oid] = o.due;
        found.push_back(std::move(o));
    }
    int64_t due_sum = 0;
    for (const auto& o : found) due_sum = money_add(due_sum, o.due);
    // If the dialog quoted 500 and a payment of 200 was recorded meanwhile, due_sum is 300 and the
    // checkout is refused. A stored value deduction must equal the final total, so it cannot cover
    // just a part.
    if (missing || found.empty() || due_sum != original_unpaid || final_total < 0 ||
        (sv_deduction && sv_deduction->amount != final_total)) {
        report_ship_failure(method, changed);
        return false;
    }
    if (auto why = money_refusal({final_total, original_unpaid, storage_fee})) {
        report_ship_failure(method, *why);
        return false;
    }

    const ShipAdjustment alloc =
        allocate_ship_adjustment(alloc_orders, original_unpaid, final_total, storage_fee, method, remaining);
    // The guards must run first: they compare totals as they were read, and the adjustments below
    // change those totals.
    Ops ops = std::move(guards);
    for (const auto& o : found) {
        const auto it = alloc.deltas.find(o.oid);
        if (it == alloc.deltas.end() || it->second == 0) continue;
        ops.push_back({"UPDATE orders SET total = COALESCE(total, 0) + ? WHERE oid = ? AND status = '待出'",
                       {it->second, o.oid},
                       "訂單狀態已變更,請重新整理後再結帳"});
    }
    // The fee is already part of the price adjustment; this column records how much of it was
    // storage fee, on a single order.
    if (alloc.fee_recorded > 0 && alloc.fee_oid)
        ops.push_back({"UPDATE orders SET storage_fee = COALESCE(storage_fee, 0) + ? WHERE oid = ?",
                       {alloc.fee_recorded, *alloc.fee_oid},
                       ""});
    if (!alloc.warning.empty()) spdlog::warn("合併結帳: {}", alloc.warning);

    const std::string operator_name = controller().last_auth_user;
    const bool checkout_unpaid = is_unpaid_pm(std::optional<std::string>(method));
    for (const auto& o : found) {
        const bool stored_unpaid = is_unpaid_pm(std::optional<std::string>(o.pm));
        // An order becomes paid now when its stored method was unpaid and the chosen one is not.
        // An order already paid keeps its stored method even if the extra is settled in another
        // way.
        const bool paid_now = stored_unpaid && !checkout_unpaid;
        const std::string final_pm = stored_unpaid ? method : o.pm;
        if (paid_now) {
            ops.push_back(
                {"UPDATE orders SET status = '已取件', pickup_time = ?, payment_method = ?, paid_at = ? "
                 "WHERE oid = ? AND status = '待出'",
                 {pickup_time, final_pm, paid_at, o.oid},
                 "訂單狀態已變更(可能已在別處取件),未扣款也未變更"});
            continue;
        }
        ops.push_back(
            {"UPDATE orders SET status = '已取件', pickup_time = ?, payment_method = ? "
             "WHERE oid = ? AND status = '待出'",
             {pickup_time, final_pm, o.oid},
             "訂單狀態已變更(可能已在別處取件),未扣款也未變更"});
        // For an order already marked paid, the ledger still needs the difference: 50 owing plus
        // an adjustment of 30 books 80, while nothing owing and an adjustment of -20 books a
        // return of 20.
        const auto it = alloc.deltas.find(o.oid);
        const int64_t extra = o.due + (it == alloc.deltas.end() ? 0 : it->second);
        if (extra != 0)
            append_ops(ops, payment_ledger::adjust_event_ops(
                                o.oid, extra, method, payment_ledger::is_cash_method(method), operator_name,
                                extra > 0 ? "取件時加收(保管費/加價)" : "取件時折讓退還",
                                o.cust_id.empty() ? std::nullopt : std::optional<std::string>(o.cust_id)));
    }
    // The deduction shares the transaction with the status changes, so stored value is not taken
    // for a pickup that fails.
    if (sv_deduction) append_ops(ops, db.build_balance_deduct_ops(*sv_deduction));

    if (auto done = db.execute_transaction(ops); !done) {
        std::string why = done.message;
        if (why.empty()) why = "資料庫交易未完成";
        report_ship_failure(method, "結帳出貨失敗:" + why);
        return false;
    }
    // All orders belong to one customer, so the first id is enough to find whom to sync. The
    // pickup is committed by now, and a sync failure is logged without changing the result.
    try {
        const Rows r = db.fetch_sql("SELECT cust_id FROM orders WHERE oid = ?", {oids.front()});
        if (!r.empty() && !r[0].empty()) controller().sync_booking_orders(r[0][0].as_text());
    } catch (const std::exception& e) {
        spdlog::warn("取件後同步雲端待取清單失敗: {}", e.what());
    }
    shell::play_system_sound(QStringLiteral("checkout"));
    shell::show_toast(this, QStringLiteral("✅ 結帳出貨成功"));
    clear_selection();
    return true;
}

// Picks the message by payment method. With an API method the platform may already have charged
// the customer, so a warning tells staff to check before collecting again; other methods get a
// toast.
void SearchOrderPage::report_ship_failure(const std::string& method, const std::string& reason) {
    bool is_api = false;
    for (const auto& m : controller().db->get_payment_methods())
        if (m.name == method && m.is_api) is_api = true;
    if (is_api) {
        shell::show_warning(
            this, QStringLiteral("付款待對帳"),
            to_q(reason) + QStringLiteral("\n本地出貨未完成；平台可能已扣款。\n"
                                          "請先到支付紀錄及平台核對交易，勿再次掃碼或改用其他方式收款。"));
        return;
    }
    std::string why = reason;
    // Strips a leading mark from the reason, since the toast adds its own and would show two.
    if (why.rfind("❌", 0) == 0) why = text::trim(why.substr(std::string("❌").size()));
    shell::show_toast(
        this, QStringLiteral("❌ ") + to_q(why) + QStringLiteral("(未扣儲值也未變更訂單；已收現金請先核對)"));
}

}  // namespace tw::ui
