// The order lookup popup.
#include "ui/orders/order_search_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "shell/utils.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"

namespace tw::ui {

// Builds the search row, the result tree and the hint, wires the ways to search and to pick, then
// runs one search so the list reflects an empty keyword from the start. The controller is kept by
// reference, so it must outlive the popup.
OrderSearchPopup::OrderSearchPopup(QWidget* parent, shell::LaundryApp& controller,
                                   std::function<void(const std::string&)> on_select_callback)
    : BasePopup(parent, QString::fromUtf8("進階訂單查詢"), 800, 600),
      controller_(controller),
      callback_(std::move(on_select_callback)) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(QString::fromUtf8("關鍵字搜尋:"), body));
    e_key_ = new QLineEdit(body);
    e_key_->setFixedWidth(300);
    e_key_->setPlaceholderText(QString::fromUtf8("輸入姓名、電話、單號或日期..."));
    top->addWidget(e_key_);
    top->addWidget(shell::make_button(
        body, QString::fromUtf8("搜尋"), QStringLiteral("primary"), QStringLiteral("sm"),
        QString::fromUtf8("🔍"), [this] { do_search(); }, 80));
    top->addStretch(1);
    v->addLayout(top);
    tree_ = new QTreeWidget(body);
    tree_->setRootIsDecorated(false);
    tree_->setHeaderLabels({QString::fromUtf8("單號"), QString::fromUtf8("日期"), QString::fromUtf8("顧客"),
                            QString::fromUtf8("電話"), QString::fromUtf8("金額"), QString::fromUtf8("狀態")});
    const int widths[] = {120, 100, 100, 120, 80, 80};
    for (int i = 0; i < 6; ++i) {
        tree_->setColumnWidth(i, widths[i]);
        tree_->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    // White theme text is taken as the sign of a dark theme. The selected row then keeps white
    // text, and black otherwise, so it stays readable on the selection colour.
    const bool dark = QString::fromStdString(config::theme().TEXT_COLOR)
                          .compare(QStringLiteral("#FFFFFF"), Qt::CaseInsensitive) == 0;
    tree_->setStyleSheet(QStringLiteral("QTreeWidget::item:selected{background:%1;color:%2;}")
                             .arg(shell::get_light_selection_color(),
                                  dark ? QStringLiteral("white") : QStringLiteral("black")));
    v->addWidget(tree_, 1);
    auto* hint = new QLabel(QString::fromUtf8("* 雙擊項目即可載入訂單 *"), body);
    hint->setStyleSheet(QStringLiteral("color:#6B7280;"));
    hint->setAlignment(Qt::AlignCenter);
    v->addWidget(hint);
    connect(e_key_, &QLineEdit::returnPressed, this, [this] { do_search(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { on_select(); });
    // This must come after e_key_ and tree_ are created, because do_search reads the one and fills
    // the other.
    do_search();
    e_key_->setFocus();
}

// Rebuilds the whole list from the trimmed keyword. Clearing first drops the old rows and any
// selection, so an order from an earlier search cannot be picked.
void OrderSearchPopup::do_search() {
    const std::string key = from_q(e_key_->text().trimmed());
    tree_->clear();
    for (const auto& h : intake::search_orders(*controller_.db, key)) {
        // The values follow the order of the header labels. The order number must stay in column
        // 0, where on_select reads it back.
        auto* it = new QTreeWidgetItem(QStringList{to_q(h.oid), to_q(h.date), to_q(h.cust_name),
                                                   to_q(shell::format_phone(h.phone)),
                                                   to_q("$" + std::to_string(h.total)), to_q(h.status)});
        for (int i = 0; i < 6; ++i) it->setTextAlignment(i, Qt::AlignCenter);
        tree_->addTopLevelItem(it);
    }
    // Numbers, dates, phones and money whole; the status takes the room left.
    shell::fit_columns(tree_, {0, 1, 3, 4}, 5);
    // Brings the last row into view; an empty result has no last row to scroll to.
    if (tree_->topLevelItemCount() > 0)
        tree_->scrollToItem(tree_->topLevelItem(tree_->topLevelItemCount() - 1));
}

void OrderSearchPopup::on_select() {
    const auto s = tree_->selectedItems();
    // chosen_ lets only the first pick through, so further double-clicks before the popup is gone
    // do not call the callback again.
    if (s.isEmpty() || chosen_) return;
    chosen_ = true;
    const std::string oid = from_q(s.front()->text(0));
    // An empty std::function would throw when called, hence the test.
    if (callback_) callback_(oid);
    close();
}

}  // namespace tw::ui
