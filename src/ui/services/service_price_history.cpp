/*
 * Shows the price-change log in a window, filters it by item name and deletes picked records.
 * reload fills the table from the store and rebuilds ids_ beside it, so that table row n stands
 * for ids_[n]. delete_selected depends on that pairing to turn picked rows into record ids, and
 * reloads after the removal. The service page keeps a pointer to the window and raises it when it
 * is asked for again.
 */
#include "ui/services/service_price_history.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "shell/dialogs.h"
#include "shell/fitting_table.h"
#include "shell/qt_text.h"
#include "store/money.h"
#include "store/price_history.h"

namespace tw::ui {

ServicePriceHistoryDialog::ServicePriceHistoryDialog(ServicePage& page)
    : BasePopup(&page, to_q("定價異動紀錄"), 780, 560), page_(page) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(to_q("搜尋項目:"), body));
    search_ = new QLineEdit(body);
    search_->setFixedWidth(200);
    top->addWidget(search_);
    top->addStretch(1);
    count_ = new QLabel(body);
    count_->setStyleSheet(QStringLiteral("color:#6B7280;"));
    top->addWidget(count_);
    v->addLayout(top);

    table_ = new shell::FittingTable(0, 7, body);
    table_->setHorizontalHeaderLabels(
        {to_q("時間"), to_q("代碼"), to_q("項目"), to_q("方式"), to_q("舊價"), to_q("新價"), to_q("來源")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    const int widths[] = {150, 70, 160, 80, 70, 70, 80};
    // Column 3, the method, is the one that the resize modes below leave out.
    for (int c = 0; c < 7; ++c) table_->setColumnWidth(c, widths[c]);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Times, codes, amounts and the source are never cut.
    for (int c : {0, 1, 4, 5, 6})
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    v->addWidget(table_, 1);

    // textEdited reports typing by the user; a setText from code does not reload the table.
    connect(search_, &QLineEdit::textEdited, this, [this] { reload(); });
    add_button_bar(
        {{to_q("刪除選取"), [this] { delete_selected(); }, QStringLiteral("delete"), to_q("🗑️"), 130},
         {to_q("關閉"), [this] { close(); }, QStringLiteral("default"), QString(), 120}},
        QStringLiteral("center"));
    // The first fill comes last because reload uses search_, table_ and count_.
    reload();
}

void ServicePriceHistoryDialog::reload() {
    const auto rows = price_history::load(*page_.controller_db(), from_q(search_->text().trimmed()));
    table_->hold_fitted_columns();
    table_->clearContents();
    table_->setRowCount(static_cast<int>(rows.size()));
    // Emptied and refilled together with the rows, or a delete would hit the wrong records.
    ids_.clear();
    int i = 0;
    for (const auto& r : rows) {
        const QString cells[] = {to_q(r.changed_at),     r.item_id.empty() ? to_q("-") : to_q(r.item_id),
                                 to_q(r.item_name),      to_q(r.method),
                                 dollars_q(r.old_price), dollars_q(r.new_price),
                                 to_q(r.source)};
        for (int c = 0; c < 7; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            item->setToolTip(cells[c]);
            table_->setItem(i, c, item);
        }
        ids_.push_back(r.id);
        ++i;
    }
    table_->fit_filled_columns();
    // The first number counts the rows just loaded, so it follows the search text.
    count_->setText(to_q("共 %1 筆 (最多顯示 %2)").arg(rows.size()).arg(price_history::MAX_ROWS));
}

void ServicePriceHistoryDialog::delete_selected() {
    // Collects row numbers without duplicates and in ascending order.
    std::set<int> picked;
    for (const auto& idx : table_->selectionModel()->selectedRows()) picked.insert(idx.row());
    if (picked.empty()) {
        shell::show_toast(this, to_q("請先在清單選取要刪除的紀錄(可按住 Ctrl / Shift 多選)"));
        return;
    }
    // Rows 0 and 2 with ids_ {41, 40, 38} give {41, 38}. A row without an id is passed over, so
    // the question below names the number of ids found.
    std::vector<int64_t> ids;
    for (int row : picked)
        if (row >= 0 && static_cast<size_t>(row) < ids_.size()) ids.push_back(ids_[static_cast<size_t>(row)]);
    // The ids are copied into the callback: a search typed while the question is open replaces
    // ids_, yet the records deleted stay those that were picked. The guarded pointer covers a
    // window closed before the answer.
    new shell::UnifiedDialog(
        this, to_q("刪除調價紀錄"),
        to_q("確定刪除選取的 %1 筆?\n\n這是稽核紀錄,刪除後無法復原(不影響目前價格)。").arg(ids.size()),
        QStringLiteral("confirm"), [self = QPointer<ServicePriceHistoryDialog>(this), ids] {
            if (!self) return;
            const auto gone = price_history::remove(*self->page_.controller_db(), ids);
            // Runs whatever the outcome, so the table shows what the store now holds; the toast
            // carries the store's own message.
            self->reload();
            shell::show_toast(self, to_q(gone.message));
        });
}

void ServicePage::show_price_history() {
    // The QPointer turns null once the window is destroyed, and the next call then builds a new
    // one.
    if (history_win_) {
        history_win_->raise();
        history_win_->activateWindow();
        return;
    }
    history_win_ = new ServicePriceHistoryDialog(*this);
}

}  // namespace tw::ui
