#pragma once
// The pending orders page: orders waiting to be collected, with the overdue
// and not-yet-ready toggles, ready marking, pickup checkout and delete.
#include <functional>
#include <optional>

#include "store/database.h"
#include "store/home_queries.h"
#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/order_ready.h"
#include "store/pickup.h"
#include "store/wallet.h"
#include "ui/order_lists/order_list_base.h"

class QPushButton;

namespace tw::ui {

// Stagnation thresholds of the days-in-shop badge (defaults 7 and 14), as
// the home page reads them.
using StagDays = home::StagDays;
inline StagDays read_stag_days() {
    return home::read_stag_days();
}

// Options of columns 1..9 of one order (number, drop-off day, expected
// pickup, name, phone, total, payment, ready, days in the shop).
RowStyle pending_row_style(const orders::OrderRow& r, const std::string& today_str, int stag_warn_days,
                           int stag_alert_days);
// "-", "⚠️ 逾期 (MM-DD)", "⏰ 今日 (MM-DD)" or the stored date, with its colour.
std::pair<QString, QString> expected_display(const std::string& expected, const std::string& today_str);
std::pair<QString, QString> pay_status(const std::string& pm);

class SearchOrderPage : public OrderListBase {
    Q_OBJECT
public:
    SearchOrderPage(QWidget* area, shell::LaundryApp& controller);

    void load_data() override;
    Snapshot make_snapshot(const orders::OrderRow& raw_row) const override;
    ColStyle col_render_style(int col_idx) const override;

    void toggle_overdue();
    void toggle_pending_ready();
    bool overdue_only() const { return overdue_only_; }
    bool ready_filter_on() const { return ready_filter_.has_value(); }
    void open_today();
    void show_help_dialog();

    // Ready workflow.
    void mark_ready();
    void unmark_ready();
    void confirm_send_pickup(const std::vector<std::string>& oids);
    void send_pickup(const std::vector<std::string>& oids);
    void report_pickup(const std::string& err, int64_t sent, int64_t resent, int64_t no_uid, int64_t failed);
    // Pickup checkout and delete.
    void ship_process();
    void delete_orders();
    // The checkout's guarded transaction after payment, on the page's worker;
    // the toast (or the failure report) follows its answer. `storage_fee` is
    // the part of the accepted fee collected now, `fee_parts` the whole of it.
    void finalize_ship(const std::vector<std::string>& oids, const std::string& method, int64_t final_total,
                       int64_t original_unpaid, const std::optional<wallet::BalanceDeduction>& sv_deduction,
                       int64_t storage_fee, const pickup::AcceptedFee& fee_parts = {});

    QPushButton* btn_ship = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_overdue = nullptr;
    QPushButton* btn_ready_filter = nullptr;

protected:
    void update_mark_ready_btn() override;

private:
    void style_toggle(QPushButton* b, bool on, const QString& on_text, const QString& off_text,
                      const char* fg, const char* bg, const char* hover);
    void report_ship_failure(const std::string& method, const std::string& reason);
    void shipped(const std::string& cust_id, const QString& toast);
    void marked(const order_ready::ReadyMarked& m, const std::vector<std::string>& ids);
    void open_payment(const std::vector<std::string>& oids, const std::string& cust_id,
                      const std::string& name, const std::string& phone, int64_t due, int64_t fee,
                      const pickup::AcceptedFee& parts);

    bool overdue_only_ = false;
    std::optional<bool> ready_filter_;
    // The pickup notices; last member, joined before the rest of the page goes.
    shell::ThreadGroup notice_workers_;
};

}  // namespace tw::ui
