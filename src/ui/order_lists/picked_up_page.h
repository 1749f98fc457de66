#pragma once
// The picked-up orders page: orders handed back, found by pickup time, with
// returning them to pending and deleting them (both behind the admin gate).
#include "ui/order_lists/order_list_base.h"
#include "ui/order_lists/picked_up_flow.h"

class QPushButton;

namespace tw::ui {

// Options of columns 1..8 of one order (number, drop-off day, pickup time,
// storage assessment, name, phone, total, payment method).
RowStyle picked_up_row_style(const orders::OrderRow& r);

class PickedUpPage : public OrderListBase {
    Q_OBJECT
public:
    PickedUpPage(QWidget* area, shell::LaundryApp& controller);

    void load_data() override;
    Snapshot make_snapshot(const orders::OrderRow& raw_row) const override;
    ColStyle col_render_style(int col_idx) const override;

    // Back to pending ("退回訂單") and delete ("刪除") of the ticked orders.
    void ret();
    void delete_orders();
    void show_help_dialog();

    QPushButton* btn_return = nullptr;
    QPushButton* btn_delete = nullptr;

private:
    // The store's transactions of a return or delete run on the page's worker.
    picked_up::Runner runner();
};

}  // namespace tw::ui
