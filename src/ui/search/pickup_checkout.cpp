// Pickup checkout and delete of pending orders.
#include <spdlog/spdlog.h>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/settings_file.h"
#include "ui/search/search_order_page.h"

namespace tw::ui {
namespace {

struct ShipOrder {
    std::string oid, cust_id, name, phone, pm, status;
    int64_t total = 0;
};

bool same_customer(const ShipOrder& a, const ShipOrder& b) {
    if (!a.cust_id.empty() || !b.cust_id.empty()) return a.cust_id == b.cust_id;
    return a.name == b.name && a.phone == b.phone;
}

int64_t whole_setting(const Json& j, const char* key) {
    if (!j.contains(key)) return 0;
    const auto& v = j[key];
    int64_t n = 0;
    if (v.is_number())
        n = static_cast<int64_t>(v.get<double>());
    else if (v.is_string())
        n = safe_int(v.get<std::string>());
    return std::max<int64_t>(0, n);
}

}  // namespace

int64_t SearchOrderPage::compute_storage_fee(const std::vector<std::string>& oids) {
    try {
        const Json s = read_ui_settings();
        if (!s.is_object() || !s.contains("storage_fee_enabled") || s["storage_fee_enabled"] != true)
            return 0;
        const int64_t free_days = whole_setting(s, "storage_free_days");
        const int64_t per_day = whole_setting(s, "storage_fee_per_day");
        if (per_day == 0) return 0;
        const std::string today = today_text();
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
            if (ref.size() < 10 || !validate_date_format(ref.substr(0, 10))) continue;
            // Whole days from the reference midnight to now: the calendar difference of the days.
            const int64_t days = (day(today) - day(ref.substr(0, 10))).count() - free_days;
            if (days > 0) fee += days * per_day;
        }
        return fee;
    } catch (...) {
        return 0;
    }
}

void SearchOrderPage::ship_process() {
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇要出貨的訂單"));
        return;
    }
    auto& db = *controller().db;
    std::vector<ShipOrder> orders;
    for (const auto& kv : global_selection) {
        const std::string oid = kv.second.size() > 1 ? kv.second[1] : kv.first;
        const Rows r = db.fetch_sql(
            "SELECT oid, cust_id, cust_name, phone, total, payment_method, status FROM orders WHERE oid = ?",
            {oid});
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
    for (size_t i = 1; i < orders.size(); ++i)
        if (!same_customer(orders[0], orders[i])) {
            shell::show_info(this, QStringLiteral("合併錯誤"),
                             QStringLiteral("❌ 請勿合併不同顧客的訂單！\n一次只能結帳一位顧客。"));
            return;
        }
    int64_t due = 0;
    for (const auto& o : orders) {
        const auto d = db.amount_due(o.oid);
        if (!d) {
            shell::show_toast(this, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        due += *d;
    }
    std::vector<std::string> oids;
    for (const auto& o : orders) oids.push_back(o.oid);
    int64_t fee = compute_storage_fee(oids);
    if (fee > 0 &&
        !shell::ask_yes_no(
            this, QStringLiteral("逾期保管費"),
            QStringLiteral("此顧客有訂單已逾期。\n建議加收保管費 $%1。\n\n是否加收?(選「否」則照原價出貨)")
                .arg(to_q(format_thousands(fee)))))
        fee = 0;
    if (due + fee == 0) {
        if (!shell::ask_yes_no(
                this, QStringLiteral("確認出貨"),
                QStringLiteral("選取的 %1 筆訂單皆已付款。\n確定直接變更為「已取件」？").arg(orders.size())))
            return;
        // One transaction: each order only while still pending and owing nothing in the ledger.
        const std::string now = format_local(Clock::now(), "%Y-%m-%d %H:%M");
        Ops ops;
        for (const auto& o : orders)
            ops.push_back(
                {"UPDATE orders SET status='已取件', pickup_time=? WHERE oid=? AND status='待出' AND "
                 "COALESCE(total,0) <= (SELECT COALESCE(SUM(amount),0) FROM payment_events WHERE oid=?)",
                 {now, o.oid, o.oid},
                 "訂單狀態已變更,請重新整理後再結帳"});
        if (!db.execute_transaction(ops)) {
            std::string why = DatabaseManager::last_transaction_error();
            if (why.empty()) why = "資料庫交易未完成";
            shell::show_toast(this, QStringLiteral("❌ 結帳出貨失敗:") + to_q(why));
            return;
        }
        try {
            controller().sync_booking_orders(orders[0].cust_id);
        } catch (...) {
        }
        shell::play_system_sound(QStringLiteral("checkout"));
        shell::show_toast(this, QStringLiteral("✅ 已取件 (先前已結清)"));
        clear_selection();
        return;
    }
    // The checkout dialog comes with the counter's payment module.
    shell::show_toast(this, QStringLiteral("收款結帳功能尚未開放"));
}

void SearchOrderPage::delete_orders() {
    shell::show_toast(this, QStringLiteral("刪除功能尚未開放"));
}

bool SearchOrderPage::finalize_ship(const std::vector<std::string>&, const std::string&, int64_t, int64_t,
                                    int64_t, int64_t) {
    return false;
}

void SearchOrderPage::report_ship_failure(const std::string&, const std::string&) {}

}  // namespace tw::ui
