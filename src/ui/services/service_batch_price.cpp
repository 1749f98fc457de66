/*
 * Edits the prices of one processing method for a whole category in a single window, and also
 * holds the service page's delete action. Choosing a method or category rebuilds the list from the
 * database, with one amount field per service. The fields are kept in entries_ by name and their
 * display order in order_, and save sends them in that order as one batch. Both containers must
 * always describe the rows now on screen.
 */
#include "ui/services/service_batch_price.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/service_order.h"

namespace tw::ui {

ServiceBatchPriceDialog::ServiceBatchPriceDialog(ServicePage& page, const std::vector<std::string>& methods,
                                                 const std::vector<std::string>& categories)
    : BasePopup(&page, to_q("批次定價矩陣"), 560, 700), page_(page) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* hint = new QLabel(body);
    hint->setStyleSheet(QStringLiteral("color:#6B7280;font-weight:bold;"));
    shell::ui_emoji::set_text(hint, to_q("💡 快速為大量項目統一設定特定處理方式的金額"));
    v->addWidget(hint);

    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(to_q("處理方式:"), body));
    method_ = new QComboBox(body);
    method_->setFixedWidth(120);
    for (const auto& m : methods) method_->addItem(to_q(m));
    pick->addWidget(method_);
    pick->addSpacing(12);
    pick->addWidget(new QLabel(to_q("目標分類:"), body));
    category_ = new QComboBox(body);
    category_->setFixedWidth(150);
    for (const auto& c : categories) category_->addItem(to_q(c));
    // The lookup guards against a page category that is not in the list passed in; the first entry
    // then stays selected.
    if (page.current_category && category_->findText(*page.current_category) >= 0)
        category_->setCurrentText(*page.current_category);
    pick->addWidget(category_);
    pick->addStretch(1);
    v->addLayout(pick);

    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:white;border:1px solid #E5E7EB;}"));
    list_host_ = new QWidget;
    list_host_->setObjectName(QStringLiteral("batchList"));
    list_host_->setStyleSheet(QStringLiteral("#batchList{background:white;}"));
    list_layout_ = new QVBoxLayout(list_host_);
    list_layout_->setContentsMargins(6, 6, 6, 6);
    scroll->setWidget(list_host_);
    v->addWidget(scroll, 1);

    auto* warn = new QLabel(body);
    warn->setStyleSheet(QStringLiteral("color:#DC2626;font-weight:bold;"));
    shell::ui_emoji::set_text(warn,
                              to_q("⚠️ 警告：此操作將會直接覆蓋現有設定的金額！"));
    v->addWidget(warn, 0, Qt::AlignHCenter);
    auto* save_btn = shell::make_button(
        body, to_q("儲存此頁價格"), QStringLiteral("warning"), QStringLiteral("md"), to_q("💾"),
        [this] { save(); }, 180);
    v->addWidget(save_btn, 0, Qt::AlignHCenter);

    // The signals are connected after both boxes are filled and the list layout exists. Connected
    // earlier, adding the first entry would already call rebuild_list with no layout to work on.
    // The first list is therefore built by the direct call below.
    connect(method_, &QComboBox::currentIndexChanged, this, [this] { rebuild_list(); });
    connect(category_, &QComboBox::currentIndexChanged, this, [this] { rebuild_list(); });
    rebuild_list();
}

// Returns null for a name that is not in the current list. The pointer is valid until the next
// rebuild.
QLineEdit* ServiceBatchPriceDialog::entry(const QString& name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

// Replaces the list with the rows of the chosen category and method. Amounts typed but not saved
// are lost when either choice changes.
void ServiceBatchPriceDialog::rebuild_list() {
    // takeAt hands over the layout item but not its widget, so both are released here. deleteLater
    // lets a widget finish any event it is still handling.
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Cleared at once, because the old fields are on their way to deletion and save must not read
    // them.
    entries_.clear();
    order_.clear();
    const auto rows = service_order::category_method_prices(
        *page_.controller_db(), from_q(category_->currentText()), from_q(method_->currentText()));
    // With no rows both containers stay empty, so save would pass on an empty list.
    if (rows.empty()) {
        auto* none = new QLabel(to_q("此分類尚無服務項目"), list_host_);
        none->setStyleSheet(QStringLiteral("color:#9CA3AF;"));
        list_layout_->addWidget(none, 0, Qt::AlignHCenter);
        list_layout_->addStretch(1);
        return;
    }
    auto* head = new QFrame(list_host_);
    head->setObjectName(QStringLiteral("batchHead"));
    head->setStyleSheet(QStringLiteral("#batchHead{background:#F3F4F6;}"));
    auto* hh = new QHBoxLayout(head);
    auto* h1 = new QLabel(to_q("服務項目"), head);
    h1->setFixedWidth(200);
    auto* h2 = new QLabel(to_q("金額 ($) - ") + method_->currentText(), head);
    h2->setTextFormat(Qt::PlainText);
    h2->setMinimumWidth(100);
    h2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hh->addWidget(h1);
    hh->addStretch(1);
    hh->addWidget(h2);
    list_layout_->addWidget(head);

    for (const auto& r : rows) {
        const QString name = to_q(r.name);
        auto* row = new QFrame(list_host_);
        auto* rh = new QHBoxLayout(row);
        rh->setContentsMargins(4, 2, 4, 2);
        // The label sits in a fixed 220 by 28 box without a layout, so a long name is cut off at
        // the edge and can be scrolled by the marquee helper.
        auto* clip = new QWidget(row);
        clip->setFixedSize(220, 28);
        auto* label = new QLabel(clip);
        label->setTextFormat(Qt::PlainText);
        const QString shown = to_q("[%1] %2").arg(r.item_id.empty() ? to_q("----") : to_q(r.item_id), name);
        auto* marquee = new shell::SafeSmoothMarqueeHelper(clip, label, shown, false, 12);
        // The row carries its own marquee helper as a property, which is how eventFilter finds the
        // right one. It is stored as a plain QObject pointer and cast back there.
        row->setProperty("marquee", QVariant::fromValue(static_cast<QObject*>(marquee)));
        row->installEventFilter(this);
        rh->addWidget(clip);
        rh->addStretch(1);
        auto* e = new QLineEdit(row);
        e->setFixedWidth(100);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A price of 0 is shown as a dash and 1200 as 1200. save passes this text on unchanged, so
        // an untouched dash reaches save_batch_prices as a dash.
        e->setText(r.price == 0 ? to_q("-") : QString::number(r.price));
        rh->addWidget(e);
        list_layout_->addWidget(row);
        // Keyed by name: a repeated name would replace the earlier field here while order_ listed
        // it twice, so the names in a category need to be unique.
        entries_[name] = e;
        order_.push_back(name);
    }
    list_layout_->addStretch(1);
}

// Sends every listed row, including those not edited, under the method and category now selected.
// If the save fails the window stays open with the typed amounts.
void ServiceBatchPriceDialog::save() {
    std::vector<service_order::BatchEntry> list;
    for (const auto& name : order_) list.push_back({from_q(name), from_q(entries_[name]->text())});
    const QString method = method_->currentText();
    const auto saved = service_order::save_batch_prices(
        *page_.controller_db(), from_q(category_->currentText()), from_q(method), list);
    if (!saved) {
        shell::show_toast(this, to_q(saved.message));
        return;
    }
    // The page reference is taken before close(), and method was copied above, so the steps that
    // follow do not depend on the dialog.
    ServicePage& page = page_;
    close();
    shell::show_toast(&page, to_q("✅ 已成功更新 %1 筆 %2 的價格").arg(saved.value).arg(method));
    page.load_services();
}

// Scrolls a row's name while the pointer is over it. Objects without the property give a null
// helper and are skipped, and the event is passed on to the base class either way.
bool ServiceBatchPriceDialog::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        auto* m = qobject_cast<shell::SafeSmoothMarqueeHelper*>(obj->property("marquee").value<QObject*>());
        if (m) event->type() == QEvent::Enter ? m->start() : m->stop();
    }
    return BasePopup::eventFilter(obj, event);
}

// Needs at least one method and one category, since the matrix is chosen by both. A window that is
// already open is brought forward with its own lists, not rebuilt.
void ServicePage::batch_price_dialog() {
    auto& db = *controller_db();
    const auto methods = catalogue::get_methods(db);
    const auto categories = catalogue::get_categories(db);
    if (methods.empty() || categories.empty()) {
        shell::show_toast(this, to_q("請先新增分類與處理方式"));
        return;
    }
    if (batch_price_win_) {
        batch_price_win_->raise();
        batch_price_win_->activateWindow();
        return;
    }
    batch_price_win_ = new ServiceBatchPriceDialog(*this, methods, categories);
}

// Asks first and deletes in the dialog's callback. The name is copied beforehand, so the service
// named in the question is the one deleted even if the selection moves.
void ServicePage::delete_item() {
    if (!current_service) {
        shell::show_toast(this, to_q("請先選擇要刪除的服務項目"));
        return;
    }
    const QString name = *current_service;
    new shell::UnifiedDialog(this, to_q("刪除確認"),
                             to_q("確定刪除服務項目「%1」嗎？\n(過去已建立的訂單明細不會受影響)").arg(name),
                             QStringLiteral("confirm"), [self = QPointer<ServicePage>(this), name] {
                                 if (!self) return;
                                 const auto gone =
                                     service_order::delete_service(*self->controller_db(), from_q(name));
                                 if (!gone) {
                                     shell::show_toast(self, to_q(gone.message));
                                     return;
                                 }
                                 // Renumbers here only when the delete did not already do it, so
                                 // the ranks are not worked through twice.
                                 if (!gone.value.renumbered) self->renumber_ranks(self);
                                 // The selection is dropped before the reload, because it names a
                                 // service that no longer exists.
                                 self->current_service.reset();
                                 self->reload_after_write(self->current_category);
                                 shell::show_toast(self, to_q(gone.message));
                             });
}

}  // namespace tw::ui
