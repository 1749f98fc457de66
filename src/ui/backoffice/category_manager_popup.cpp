/*
 * Shows the shared categories in a one-column table and lets the user add or delete one. Both
 * actions go through the backoffice functions, reload the table from the database and show the
 * returned message as a toast. The owner's callback runs only when the change succeeded, so that
 * its own category choices can follow. Deletion takes two steps: delete_selected checks and asks,
 * and delete_now does the work after confirmation.
 */
#include "ui/backoffice/category_manager_popup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/backoffice.h"
#include "store/config.h"

namespace tw::ui {

CategoryManagerPopup::CategoryManagerPopup(QWidget* parent, DatabaseManager& db,
                                           std::function<void()> callback)
    : BasePopup(parent, QStringLiteral("類別管理"), 350, 420), db_(db), callback_(std::move(callback)) {
    setObjectName(QStringLiteral("CategoryManagerPopup"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 12);
    auto* head = new QLabel(QStringLiteral(" 新增/刪除共用類別"), this);
    head->setStyleSheet(
        QStringLiteral("color:%1;font-weight:bold;font-size:14pt;").arg(to_q(config::theme().THEME_COLOR)));
    lay->addWidget(head);

    auto* row = new QHBoxLayout();
    entry = new QLineEdit(this);
    entry->setObjectName(QStringLiteral("category_entry"));
    entry->setPlaceholderText(QStringLiteral("新類別名稱"));
    row->addWidget(entry, 1);
    auto* add = shell::make_button(
        this, QStringLiteral("新增"), QStringLiteral("add"), QStringLiteral("sm"), {},
        [this] { add_category(); }, 64);
    add->setObjectName(QStringLiteral("btn_add_category"));
    row->addWidget(add);
    lay->addLayout(row);

    list = new QTableWidget(0, 1, this);
    list->setObjectName(QStringLiteral("category_list"));
    list->setHorizontalHeaderLabels({QStringLiteral("現有類別")});
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(30);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // At least six rows; the list takes whatever height the window has.
    list->setMinimumHeight(list->horizontalHeader()->sizeHint().height() + 6 * 30 + 4);
    lay->addWidget(list, 1);

    auto* del = shell::make_button(this, QStringLiteral("刪除選取類別"), QStringLiteral("delete"),
                                   QStringLiteral("md"), QStringLiteral("❌"), [this] { delete_selected(); });
    del->setObjectName(QStringLiteral("btn_delete_category"));
    lay->addWidget(del);
    // Fills the table for the first time; it needs the list widget created above.
    reload();
    shell::center_window(this, parent, 350, 420);
}

// Rebuilds every row from the database. setItem hands the item to the table, which deletes the one
// it replaces, so repeated reloads do not pile up items. With no categories the table shrinks to
// zero rows.
void CategoryManagerPopup::reload() {
    const auto names = backoffice::list_categories(db_);
    list->setRowCount(static_cast<int>(names.size()));
    int r = 0;
    for (const auto& n : names) {
        auto* item = new QTableWidgetItem(to_q(n));
        item->setTextAlignment(Qt::AlignCenter);
        list->setItem(r++, 0, item);
    }
}

// Has three outcomes. A failure without a value only shows the message; a failure with a value
// also reloads the list; a success reloads, clears the entry and runs the callback. Both failures
// leave the typed text in place so it can be corrected.
void CategoryManagerPopup::add_category() {
    const auto r = backoffice::add_category(db_, from_q(entry->text()));
    if (!r.ok && r.value.empty()) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    reload();
    if (!r.ok) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    entry->clear();
    if (callback_) callback_();
    shell::show_toast(this, to_q(r.message));
}

void CategoryManagerPopup::delete_selected() {
    // The table allows a single selected row, so the first entry is the whole selection.
    const auto rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        shell::show_toast(this, QStringLiteral("請先選擇要刪除的類別"));
        return;
    }
    const QString name = list->item(rows.front().row(), 0)->text();
    // Checked before asking, so the user is never offered a confirmation for a category that is
    // reserved.
    if (backoffice::is_reserved_category(from_q(name))) {
        shell::show_toast(this, QStringLiteral("此為系統財務拋轉專用類別，無法刪除。"));
        return;
    }
    // The dialog's answer comes later, when this popup may already be gone, so the handler holds a
    // guarded pointer. The name is copied too, and a selection changed meanwhile cannot alter
    // which category is deleted.
    QPointer<CategoryManagerPopup> self(this);
    new shell::UnifiedDialog(
        this, QStringLiteral("確認刪除"),
        QStringLiteral("確定要刪除類別「%1」嗎？\n(過去已紀錄的資料不會受影響)").arg(name),
        QStringLiteral("confirm"), [self, name] {
            // The 50 ms delay lets the dialog's handler return first, so the deletion runs from
            // the event loop and not inside that handler.
            QTimer::singleShot(50, self, [self, name] {
                if (self) self->delete_now(name);
            });
        });
}

// Reloads even after a failure, so the table shows what the database holds. It makes no
// reserved-name check of its own; delete_selected has done that beforehand.
void CategoryManagerPopup::delete_now(const QString& name) {
    const auto r = backoffice::delete_category(db_, from_q(name));
    reload();
    if (r.ok && callback_) callback_();
    shell::show_toast(this, to_q(r.message));
}

CategoryManagerPopup* manage_categories_dialog(QWidget* parent, DatabaseManager& db,
                                               std::function<void()> callback) {
    // The callback may be empty, as both places that run it test it first.
    return new CategoryManagerPopup(parent, db, std::move(callback));
}

}  // namespace tw::ui
