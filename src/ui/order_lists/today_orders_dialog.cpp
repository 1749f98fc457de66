#include "ui/order_lists/today_orders_dialog.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/order_lists.h"
#include "ui/orders/order_view_popup.h"

namespace tw::ui {

TodayOrdersDialog::TodayOrdersDialog(QWidget* parent, shell::LaundryApp& controller)
    : BasePopup(parent, QStringLiteral("今日訂單速覽"), 850, 600), controller_(controller) {
    auto* lay = new QVBoxLayout(body_frame());
    table_ = new QTableWidget(0, 6, body_frame());
    table_->setHorizontalHeaderLabels({QStringLiteral("單號"), QStringLiteral("顧客"), QStringLiteral("件數"),
                                       QStringLiteral("金額"), QStringLiteral("付款"),
                                       QStringLiteral("狀態")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    lay->addWidget(table_);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
    load();
}

void TodayOrdersDialog::load() {
    const auto rows = order_lists::todays_orders(*controller_.db, today_text());
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& r = rows[static_cast<size_t>(i)];
        const QString pay = is_unpaid_pm(std::optional<std::string>(r.payment_method))
                                ? QStringLiteral("未付")
                                : QStringLiteral("已付 (%1)").arg(to_q(r.payment_method));
        const QString cells[] = {to_q(r.oid),
                                 to_q(r.cust_name),
                                 QString::number(r.pieces),
                                 QStringLiteral("$") + to_q(format_thousands(r.total)),
                                 pay,
                                 to_q(r.status)};
        for (int c = 0; c < 6; ++c) table_->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    // Numbers and money whole; the text columns share the rest.
    shell::fit_columns(table_, {0, 3}, 1);
}

std::vector<std::string> TodayOrdersDialog::shown_oids() const {
    std::vector<std::string> out;
    for (int i = 0; i < table_->rowCount(); ++i)
        if (auto* it = table_->item(i, 0)) out.push_back(from_q(it->text()));
    return out;
}

void TodayOrdersDialog::open_row(int row) {
    auto* it = table_->item(row, 0);
    if (!it) return;
    (new ViewOrderPopup(this, controller_, from_q(it->text())))->show();
}

}  // namespace tw::ui
