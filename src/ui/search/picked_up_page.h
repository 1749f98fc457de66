#pragma once
// The picked-up orders page: orders handed back, found by pickup time, with
// returning them to pending and deleting them (both behind the admin gate).
#include "ui/search/order_list_base.h"

class QPushButton;

namespace tw::ui {

// Options of columns 1..8 of one raw row (oid, date, pickup_time, cust_name,
// phone, total, payment_method).
RowStyle picked_up_row_style(const Row& r);

class PickedUpPage : public OrderListBase {
    Q_OBJECT
public:
    PickedUpPage(QWidget* area, shell::LaundryApp& controller);

    void load_data() override;
    Snapshot make_snapshot(const Row& raw_row) const override;
    ColStyle col_render_style(int col_idx) const override;

    // Back to pending ("退回訂單") and delete ("刪除") of the ticked orders.
    void ret();
    void delete_orders();
    void show_help_dialog();

    QPushButton* btn_return = nullptr;
    QPushButton* btn_delete = nullptr;

private:
    std::vector<std::string> ticked_oids() const;
};

}  // namespace tw::ui
