/*
 * Builds the window that edits one service item and opens it from the page. The constructor fills
 * four lists in step: index k means the same method in targets_, old_prices_, ticks_ and amounts_,
 * with NO_METHOD last. Toggling a box runs set_ticked, which opens or locks the amount beside it.
 * save() checks the name, then the ticked amounts, and hands old and new prices together to
 * service_admin. A failed check leaves the window open with its entries; on success the window
 * closes before the page reloads.
 */
#include "ui/services/service_edit_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/catalogue.h"
#include "store/money.h"
#include "ui/services/service_grid.h"
#include "ui/services/service_matrix.h"

namespace tw::ui {

ServiceEditDialog::ServiceEditDialog(ServicePage& page, const CatalogueRow& old_row,
                                     const std::string& item_id)
    : BasePopup(&page, to_q("編輯服務項目"), 620, 700), page_(page), old_(old_row) {
    auto& db = *page.controller_db();
    targets_ = catalogue::get_methods(db);
    // The old amounts as the grid showed them: one per current method, then 無.
    for (size_t k = 0; k < targets_.size(); ++k)
        old_prices_.push_back(k < old_.prices.size() ? old_.prices[k] : 0);
    // NO_METHOD is added after the loop so that it pairs with price_none instead of an entry of
    // prices. With two methods priced 100 and 0 and price_none at 50, old_prices_ ends as 100, 0,
    // 50.
    targets_.push_back(NO_METHOD);
    old_prices_.push_back(old_.price_none);

    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);

    auto* name_block = new QFrame(body);
    name_block->setObjectName(QStringLiteral("nameBlock"));
    name_block->setStyleSheet(QStringLiteral("#nameBlock{background:#E3F2FD;border-radius:8px;}"));
    auto* nv = new QVBoxLayout(name_block);
    auto* nh = new QHBoxLayout;
    auto* nl = new QLabel(to_q("服務項目名稱 (最多 20 字):"), name_block);
    nl->setStyleSheet(QStringLiteral("font-weight:bold;color:#1565C0;"));
    nh->addWidget(nl);
    name_ = new QLineEdit(to_q(old_.name), name_block);
    name_->setFixedWidth(250);
    nh->addWidget(name_);
    nh->addStretch(1);
    nv->addLayout(nh);
    auto* code = new QLabel(
        item_id.empty() ? to_q("專屬代號: (儲存時系統自動生成)") : to_q("專屬代號: %1").arg(to_q(item_id)),
        name_block);
    code->setTextFormat(Qt::PlainText);
    code->setStyleSheet(QStringLiteral("color:#6B7280;"));
    nv->addWidget(code);
    v->addWidget(name_block);

    auto* scroll = new QScrollArea(body);
    scroll->setFixedHeight(300);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea{background:white;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    auto* head = new QLabel(to_q("定價設定 (勾選代表支援此處理方式)"), inner);
    head->setStyleSheet(QStringLiteral("font-weight:bold;"));
    iv->addWidget(head);
    for (size_t k = 0; k < targets_.size(); ++k) {
        auto* row = new QHBoxLayout;
        const bool none = targets_[k] == NO_METHOD;
        auto* tick = new QCheckBox(none ? to_q("無 (純計件)") : to_q(targets_[k]), inner);
        tick->setStyleSheet(QStringLiteral("font-weight:bold;"));
        tick->setFixedWidth(180);
        row->addWidget(tick);
        row->addStretch(1);
        row->addWidget(new QLabel(to_q("金額: $"), inner));
        auto* amount = new QLineEdit(inner);
        amount->setFixedWidth(150);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(amount);
        iv->addLayout(row);
        ticks_.push_back(tick);
        amounts_.push_back(amount);
        // The toggled handler captures this copy by value, since the loop counter is gone by the
        // time a box is clicked.
        const int i = static_cast<int>(k);
        // A stored amount other than 0 or "-" starts ticked.
        const std::string shown = from_q(to_q(price_cell_text(std::to_string(old_prices_[k])))
                                             .remove(QLatin1Char('$'))
                                             .remove(QLatin1Char(',')));
        // A price of 1200 comes back from price_cell_text as "$1,200" and is shown as 1200,
        // ticked; 0 comes back as "-" and starts unticked.
        const bool on = !shown.empty() && shown != "0" && shown != "-";
        amount->setText(on ? to_q(shown) : QStringLiteral("-"));
        // Called directly because the toggled signal is connected only further down, and
        // setChecked(false) on a fresh box would emit nothing anyway.
        set_ticked(i, on);
        tick->setChecked(on);
        connect(tick, &QCheckBox::toggled, this, [this, i](bool c) { set_ticked(i, c); });
    }
    iv->addStretch(1);
    scroll->setWidget(inner);
    v->addWidget(scroll);

    auto* ch = new QHBoxLayout;
    ch->addWidget(new QLabel(to_q("所屬分類:"), body));
    category_ = new QComboBox(body);
    category_->setFixedWidth(200);
    for (const auto& c : catalogue::get_categories(db)) category_->addItem(to_q(c));
    QString preset = to_q(old_.category);
    if (preset.isEmpty()) preset = page.current_category.value_or(to_q(UNCATEGORIZED));
    // A category missing from the list is added, so that the box can show it and save() reads it
    // back unchanged.
    if (category_->findText(preset) < 0) category_->addItem(preset);
    category_->setCurrentText(preset);
    ch->addWidget(category_);
    ch->addStretch(1);
    v->addLayout(ch);
    v->addStretch(1);
    add_button_bar({{to_q("儲存"), [this] { save(); }, QStringLiteral("add"), to_q("💾"), 140}},
                   QStringLiteral("center"));
    name_->setFocus();
}

// Unticking discards the typed amount: the field goes to "-" and is disabled, so ticking again
// starts from an empty field. Ticking keeps any other text, which lets the constructor fill in the
// stored price first.
void ServiceEditDialog::set_ticked(int i, bool on) {
    auto* e = amounts_[static_cast<size_t>(i)];
    if (on) {
        if (e->text() == QStringLiteral("-")) e->clear();
        e->setEnabled(true);
        e->setStyleSheet(QStringLiteral("background:white;"));
    } else {
        e->setText(QStringLiteral("-"));
        e->setEnabled(false);
        e->setStyleSheet(QStringLiteral("background:#F5F5F5;"));
    }
}

void ServiceEditDialog::keyPressEvent(QKeyEvent* e) {
    // Return is the main key and Enter the one on the keypad; neither is passed on to BasePopup.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        save();
        return;
    }
    BasePopup::keyPressEvent(e);
}

void ServiceEditDialog::save() {
    auto& db = *page_.controller_db();
    const QString n = name_->text().trimmed();
    if (n.isEmpty()) {
        shell::show_toast(this, to_q("請輸入項目名稱！"));
        return;
    }
    // Counted in code points, so that a character taking two UTF-16 units still counts as one.
    if (n.toUcs4().size() > MAX_SERVICE_NAME_CHARS) {
        shell::show_toast(this, to_q("項目名稱最多 20 字"));
        return;
    }
    const std::string name = from_q(n);
    // The lookup is skipped for an unchanged name, as the item would otherwise be reported as its
    // own duplicate.
    if (name != old_.name && service_admin::service_exists(db, name)) {
        shell::show_toast(this, to_q("❌ 已存在同名項目「%1」，請改用其他名稱").arg(n));
        return;
    }
    // The empty list at the end is new_prices, filled below in the order of targets_.
    service_admin::ServiceEdit edit{old_.name, name,        from_q(category_->currentText()),
                                    targets_,  old_prices_, {}};
    for (size_t k = 0; k < targets_.size(); ++k) {
        // An unticked method is saved as 0, the value that opens unticked next time. A ticked
        // amount of 0 or less is refused for the same reason: the tick would be lost on reopening.
        int64_t v = 0;
        if (ticks_[k]->isChecked()) {
            v = safe_int(from_q(amounts_[k]->text()));
            if (v <= 0) {
                shell::show_toast(
                    this, to_q("「%1」已勾選，請輸入大於 0 的金額，或取消勾選").arg(to_q(targets_[k])));
                return;
            }
        }
        edit.new_prices.push_back(v);
    }
    // The first write of the method; each return above leaves the stored item as it was.
    const Outcome saved = service_admin::save_service_edit(db, edit);
    if (!saved) {
        shell::show_toast(this, to_q(saved.message));
        return;
    }
    // The page and the category are put in locals first, so that nothing after close() reads a
    // member of this window.
    ServicePage& page = page_;
    const QString category = to_q(edit.category);
    close();
    page.reload_after_write(category);
    shell::show_toast(&page, to_q(saved.message));
    page.renumber_ranks(&page);
}

// ---- the page's entry point ----

void ServicePage::edit_dialog() {
    if (!current_category) {
        shell::show_toast(this, to_q("請先從左側選擇分類"));
        return;
    }
    // The selected key must still be in svc_data_map, or at() further down would throw.
    if (!current_service || !svc_data_map.count(*current_service)) {
        shell::show_toast(this, to_q("請先從右側列表中點選要編輯的項目"));
        return;
    }
    // An open window is brought forward with its entries, even when another item has been selected
    // since.
    if (edit_svc_win_) {
        edit_svc_win_->raise();
        edit_svc_win_->activateWindow();
        return;
    }
    const CatalogueRow row = svc_data_map.at(*current_service);
    edit_svc_win_ =
        new ServiceEditDialog(*this, row, service_admin::service_item_id(*controller_db(), row.name));
}

}  // namespace tw::ui
