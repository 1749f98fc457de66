/*
 * Lists the day's orders in a read-only table inside a popup. The constructor builds the table and
 * calls load_data once to fill it from the database. After that the table is the only store of the
 * orders: shown_oids and open_row both take the order number back out of column 0, so that column
 * must keep holding it. A double-click passes its row to open_row, which opens the order's popup
 * and uses last_open_ to drop quick repeats.
 */
#include "ui/order_lists/today_orders_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/money.h"
#include "store/order_lists.h"
#include "ui/orders/view_order_popup.h"

namespace tw::ui {

TodayOrdersDialog::TodayOrdersDialog(QWidget* parent, shell::LaundryApp& controller)
    : BasePopup(parent, QStringLiteral("今日訂單速覽"), 850, 600), controller_(controller) {
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 4);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(body_frame());
    icon->setPixmap(shell::get_local_emoji(QStringLiteral("📊"), 20));
    head->addWidget(icon);
    auto* title = shell::plain_label(QStringLiteral(" 今日接單列表"), body_frame(),
                                     QStringLiteral("color: %1;").arg(to_q(config::theme().THEME_COLOR)));
    title->setFont(shell::shop_font(15, true));
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(shell::plain_label(QStringLiteral("* 雙擊訂單可查看明細"), body_frame(),
                                       QStringLiteral("color: #9CA3AF;")));
    lay->addLayout(head);

    table_ = new QTableWidget(0, 6, body_frame());
    table_->setHorizontalHeaderLabels({QStringLiteral("單號"), QStringLiteral("顧客"), QStringLiteral("件數"),
                                       QStringLiteral("金額"), QStringLiteral("付款狀態"),
                                       QStringLiteral("狀態")});
    // A double-click starts editing by default in Qt, which would get in the way of opening the
    // order and let the number in column 0 be changed.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // White selection text is used only when the theme's text colour is spelled exactly "#FFFFFF";
    // other values give black.
    const QString text = to_q(config::theme().TEXT_COLOR) == QStringLiteral("#FFFFFF")
                             ? QStringLiteral("white")
                             : QStringLiteral("black");
    table_->setStyleSheet(
        QStringLiteral("QTableWidget { background: white; border: 1px solid #E5E7EB; border-radius: 8px; }"
                       "QTableWidget::item:selected { background: %1; color: %2; }")
            .arg(shell::get_light_selection_color(), text));
    lay->addWidget(table_, 1);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
    add_button_bar({shell::ButtonDef(
                       QStringLiteral("關閉"), [this] { close(); }, QStringLiteral("default"), {}, 120)},
                   QStringLiteral("center"));
    load_data();
}

void TodayOrdersDialog::load_data() {
    const auto rows = order_lists::todays_orders(*controller_.db, today_text());
    // The rows have to exist first, since setItem ignores positions outside the table.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& r = rows[static_cast<size_t>(i)];
        const QString pay = is_unpaid_pm(std::optional<std::string>(r.payment_method))
                                ? QStringLiteral("未付")
                                : QStringLiteral("已付 (%1)").arg(to_q(r.payment_method));
        // Same order as the header labels; the loop below and the widths also count on six
        // entries.
        const QString cells[] = {to_q(r.oid),
                                 to_q(r.cust_name),
                                 QStringLiteral("%1 件").arg(r.pieces),
                                 QStringLiteral("$") + to_q(format_thousands(r.total)),
                                 pay,
                                 to_q(r.status)};
        for (int c = 0; c < 6; ++c) {
            auto* it = new QTableWidgetItem(cells[c]);
            it->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of the item, so nothing here deletes it.
            table_->setItem(i, c, it);
        }
    }
    const int widths[] = {120, 120, 70, 80, 120, 80};
    for (int c = 0; c < 6; ++c) table_->setColumnWidth(c, widths[c]);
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
    // Only an accepted double-click restarts the half second. One at 0 ms opens the order, one at
    // 300 ms is dropped, and one at 600 ms opens again because the dropped one left last_open_
    // alone.
    if (last_open_ && Clock::steady_now() - *last_open_ < std::chrono::milliseconds(500)) return;
    auto* it = table_->item(row, 0);
    if (!it) return;
    // Set after the cell check, so a row without an item does not hold back the next double-click.
    last_open_ = Clock::steady_now();
    (new ViewOrderPopup(this, controller_, from_q(it->text())))->show();
}

}  // namespace tw::ui
