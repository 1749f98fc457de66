/*
 * Shows the stock list a page at a time below its totals and opens the popups that work on it.
 * load_inventory renews the figures, the pager, rows_ and the table in one go. Selecting a row
 * copies its item into inv_selected_data, which the editor, the movement log and the delete take
 * as their subject; a reload empties it, so an item has to be picked again. Saving in the editor
 * and deleting both end in load_inventory.
 */
#include "ui/backoffice/inventory_tab.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/flow_layout.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/backoffice.h"
#include "store/config.h"
#include "store/money.h"
#include "ui/backoffice/category_manager_popup.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/stock_popups.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

// Shared by the low-stock figure and the text of low rows, so that the two match.
constexpr const char* LOW_RED = "#D32F2F";

QLabel* separator(QWidget* parent) {
    return plain_label_q(parent, QStringLiteral("|"), QStringLiteral("color:#BDBDBD;font-size:14pt;"));
}

}  // namespace

// Builds the widgets and reads no stock; the figures show zero and the table is empty until
// load_inventory runs.
InventoryTab::InventoryTab(QWidget* parent, DatabaseManager& db, ListPager* pager)
    : QWidget(parent), db_(db), pager_(pager) {
    setObjectName(QStringLiteral("inventory_tab"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);

    // Rows of tools and figures go on to another line in groups when the
    // window is too narrow for one.
    action_bar = new QWidget(this);
    auto* bar_flow = new shell::FlowLayout(action_bar, 6);
    bar_flow->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* bar = bar_flow->add_group();
    // Captures bar by reference, so a button goes into whichever group bar points to when the call
    // is made. Setting bar to a new group redirects the calls after it.
    auto button = [&](const char* name, const char* text, const char* kind, const char* emoji,
                      std::function<void()> fn) {
        auto* b = shell::make_button(action_bar, QString::fromUtf8(text), QString::fromUtf8(kind),
                                     QStringLiteral("md"), QString::fromUtf8(emoji), std::move(fn));
        b->setObjectName(QString::fromUtf8(name));
        bar->addWidget(b);
        return b;
    };
    button("btn_item_edit", "新增/編輯品項", "add", "➕", [this] { manage_item_dialog(); });
    bar = bar_flow->add_group();
    // The separator belongs to the group it introduces, so it moves to the next line together with
    // its buttons.
    bar->addWidget(separator(action_bar));
    button("btn_stock_in", "進貨入庫", "default", "📥", [this] { stock_in_dialog(); });
    button("btn_stock_out", "耗用出庫", "default", "📤", [this] { stock_out_dialog(); });
    button("btn_stock_count", "電腦盤點", "default", "💻", [this] { stock_count_dialog(); });
    button("btn_mobile_sync", "手機行動盤點", "primary", "📱", [this] { open_mobile_sync(); });
    bar = bar_flow->add_group();
    bar->addWidget(separator(action_bar));
    button("btn_item_delete", "刪除", "delete", "❌", [this] { delete_inventory_item(); });
    bar = bar_flow->add_group();
    bar->addStretch(1);
    button("btn_reminder", "提醒設定", "default", "⏱️", [this] { reminder_settings_dialog(); });
    lay->addWidget(action_bar);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("inventory_figures"));
    strip->setStyleSheet(QStringLiteral("QFrame#inventory_figures{background:white;border-radius:8px;}"));
    auto* strip_flow = new shell::FlowLayout(strip, 10);
    strip_flow->setContentsMargins(14, 8, 14, 8);
    QHBoxLayout* fig = strip_flow->add_group();
    fig->setSpacing(24);
    value_label = new QLabel(strip);
    value_label->setObjectName(QStringLiteral("inv_value"));
    value_label->setStyleSheet(QStringLiteral("color:#1565C0;font-size:14pt;font-weight:bold;"));
    fig->addWidget(value_label);
    count_label = plain_label_q(strip, QStringLiteral("品項 0 項"), QStringLiteral("font-size:13pt;"));
    count_label->setObjectName(QStringLiteral("inv_count"));
    fig->addWidget(count_label);
    low_label = plain_label_q(
        strip, QStringLiteral("● 需叫貨 0 項"),
        QStringLiteral("color:%1;font-size:13pt;font-weight:bold;").arg(QString::fromUtf8(LOW_RED)));
    low_label->setObjectName(QStringLiteral("inv_low"));
    fig->addWidget(low_label);
    fig->addStretch(1);
    fig = strip_flow->add_group();
    fig->addStretch(1);
    // The handlers are pointers to members, called on this tab. fn is captured by value because
    // the list of tuples is gone once the loop ends, long before a click.
    for (const auto& [name, text, emoji, fn] :
         {std::tuple{"btn_reorder", "需叫貨清單", "🛒", &InventoryTab::show_reorder_list},
          std::tuple{"btn_movement_log", "異動紀錄", "📜", &InventoryTab::show_item_logs}}) {
        auto* b =
            shell::make_button(strip, QString::fromUtf8(text), QStringLiteral("default"),
                               QStringLiteral("sm"), QString::fromUtf8(emoji), [this, fn] { (this->*fn)(); });
        b->setObjectName(QString::fromUtf8(name));
        fig->addWidget(b);
    }
    lay->addWidget(strip);

    // The nine columns have the same order in the headings, the widths and the cells of
    // load_inventory. Column 1, the name, is also picked out by number there for its alignment.
    model = new QStandardItemModel(0, 9, this);
    const QStringList heads{
        QStringLiteral("編號"),     QStringLiteral("品項名稱"), QStringLiteral("類別"),
        QStringLiteral("庫存"),     QStringLiteral("單位"),     QStringLiteral("單價"),
        QStringLiteral("安全水位"), QStringLiteral("狀態"),     QStringLiteral("最後異動")};
    model->setHorizontalHeaderLabels(heads);
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("inventory_grid"));
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, which is why on_inv_select looks at the front of the selection and no
    // further.
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->verticalHeader()->hide();
    const int widths[] = {60, 160, 110, 70, 60, 80, 90, 110, 195};
    for (int c = 0; c < 9; ++c) grid->setColumnWidth(c, widths[c]);
    // Has to come after setModel, which gives the view a new selection model. Setting another
    // model later would leave this connection on the old one.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { on_inv_select(); });
    lay->addWidget(grid, 1);
    shell::ui_emoji::set_text_with_image(value_label, QStringLiteral(" 庫存總值 $0"),
                                         shell::get_local_emoji(QStringLiteral("📦"), QSize(18, 18)));
}

// Reads the totals first, then the page, and rebuilds the table from it. The item count from the
// figures doubles as the pager's total, so no separate count is needed.
void InventoryTab::load_inventory() {
    // Forgets the chosen item at once, since its copy may be out of date after the change that led
    // to this reload.
    inv_selected_data.reset();
    const inventory::Figures f = inventory::figures(db_);
    shell::ui_emoji::set_text_with_image(value_label,
                                         QStringLiteral(" 庫存總值 $%1").arg(to_q(format_thousands(f.value))),
                                         shell::get_local_emoji(QStringLiteral("📦"), QSize(18, 18)));
    count_label->setText(QStringLiteral("品項 %1 項").arg(f.count));
    low_label->setText(QStringLiteral("🔴 需叫貨 %1 項").arg(f.low));
    const auto win = pager_->apply(f.count);
    rows_ = inventory::page(db_, win.limit, win.offset);
    // If a row was selected, this fires selectionChanged and runs on_inv_select while rows_
    // already holds the new page. The selection is empty by then, so the handler just resets the
    // chosen item and does not pick a new one by an old row number.
    grid->selectionModel()->clearSelection();
    model->setRowCount(0);
    for (const auto& it : rows_) {
        const QStringList cells{QString::number(it.id),
                                to_q(it.name),
                                to_q(it.category),
                                QString::number(it.stock_qty),
                                to_q(it.unit),
                                QStringLiteral("$%1").arg(it.unit_cost),
                                QString::number(it.safe_stock),
                                it.low() ? QStringLiteral("● 需叫貨") : QStringLiteral("充足"),
                                to_q(it.last_updated)};
        QList<QStandardItem*> row;
        for (int c = 0; c < cells.size(); ++c) {
            auto* cell = new QStandardItem(cells[c]);
            cell->setTextAlignment(c == 1 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
            // Colour is set per cell, as a model item has no row-wide foreground. The same low()
            // decides the status text, so a red row is one marked as needing an order.
            if (it.low()) cell->setForeground(QColor(QString::fromUtf8(LOW_RED)));
            row.append(cell);
        }
        model->appendRow(row);
    }
}

// Keeps a copy of the item, not a pointer into rows_, which the next load replaces. An empty
// selection, or a row beyond the loaded page, leaves no item chosen.
void InventoryTab::on_inv_select() {
    const auto sel = grid->selectionModel()->selectedRows();
    if (sel.isEmpty() || sel.front().row() >= static_cast<int>(rows_.size())) {
        inv_selected_data.reset();
        return;
    }
    inv_selected_data = rows_[static_cast<size_t>(sel.front().row())];
}

void InventoryTab::reminder_settings_dialog() {
    new ReminderDialog(this, check_reminders);
}

void InventoryTab::show_reorder_list() {
    new ReorderPopup(this, db_);
}

// Works without a chosen item too: the optional is passed on as it is, with no need_selection
// before it.
void InventoryTab::show_item_logs() {
    new MovementLogPopup(this, db_, inv_selected_data);
}

// Guards actions that make no sense without an item. It shows the given hint and returns false,
// and the caller is expected to stop there.
bool InventoryTab::need_selection(const char* message) {
    if (inv_selected_data) return true;
    shell::show_info(this, QStringLiteral("提示"), QString::fromUtf8(message));
    return false;
}

// The selection decides what the editor opens as: with an item chosen its fields are filled in,
// without one it starts as a blank form.
void InventoryTab::manage_item_dialog() {
    new ItemEditorPopup(this, db_, inv_selected_data);
}

void InventoryTab::delete_inventory_item() {
    if (!need_selection("請先從列表中選擇要刪除的品項")) return;
    // Copied before the question is asked, so the deletion concerns the item named in the dialog
    // even if the selection changes or the list reloads in the meantime.
    const inventory::Item item = *inv_selected_data;
    QPointer<InventoryTab> self(this);
    new shell::UnifiedDialog(
        this, QStringLiteral("刪除確認"),
        QStringLiteral("確定要刪除品項「%1」嗎？\n相關的庫存異動紀錄也將一併移除，此操作無法復原。")
            .arg(to_q(item.name)),
        QStringLiteral("confirm"), [self, item] {
            // Lets the dialog's callback return before the list is rebuilt. The tab is the timer's
            // context, so the call lapses if the tab is destroyed within the 50 ms.
            QTimer::singleShot(50, self, [self, item] {
                if (self) self->delete_now(item);
            });
        });
}

// Takes the item by value because its name is still needed for the toast after load_inventory has
// replaced rows_ and reset the chosen item. The list is reloaded after a failure as well, and the
// store's message is then shown.
void InventoryTab::delete_now(inventory::Item item) {
    const Outcome r = inventory::delete_item(db_, item.id);
    load_inventory();
    shell::show_toast(this,
                      r.ok ? QStringLiteral("已徹底刪除品項「%1」").arg(to_q(item.name)) : to_q(r.message));
}

// ------------------------------------------------------------------ item editor

ItemEditorPopup::ItemEditorPopup(InventoryTab* tab, DatabaseManager& db,
                                 const std::optional<inventory::Item>& item)
    : BasePopup(tab, QStringLiteral("庫存品項管理"), 420, 380), tab_(tab), db_(db) {
    setObjectName(QStringLiteral("ItemEditorPopup"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(20, 12, 20, 12);
    auto* head = new QLabel(this);
    head->setStyleSheet(
        QStringLiteral("color:%1;font-weight:bold;font-size:15pt;").arg(to_q(config::theme().THEME_COLOR)));
    shell::ui_emoji::set_text_with_image(head, QStringLiteral(" 新增/編輯庫存品項"),
                                         shell::get_local_emoji(QStringLiteral("📦"), QSize(20, 20)));
    lay->addWidget(head);

    auto* form = new QGridLayout();
    form->addWidget(plain_label_q(this, QStringLiteral("品項名稱:")), 0, 0);
    name = new QLineEdit(this);
    name->setObjectName(QStringLiteral("item_name"));
    form->addWidget(name, 0, 1, 1, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("類別 (共用分類):")), 1, 0);
    auto* cat_row = new QHBoxLayout();
    category = new QComboBox(this);
    category->setObjectName(QStringLiteral("item_category"));
    cat_row->addWidget(category, 1);
    // The category manager may report back after this popup has gone, so its callback tests this
    // pointer before refilling the list.
    QPointer<ItemEditorPopup> self(this);
    auto* gear = shell::make_button(
        this, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("⚙️"),
        [this, self] {
            manage_categories_dialog(this, db_, [self] {
                if (self) self->refresh_categories();
            });
        },
        32);
    gear->setObjectName(QStringLiteral("btn_categories"));
    cat_row->addWidget(gear);
    form->addLayout(cat_row, 1, 1, 1, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("單位:")), 2, 0);
    unit = new QLineEdit(this);
    unit->setObjectName(QStringLiteral("item_unit"));
    unit->setPlaceholderText(QStringLiteral("桶/箱"));
    form->addWidget(unit, 2, 1);
    form->addWidget(plain_label_q(this, QStringLiteral("單價成本($):")), 2, 2);
    cost = new QLineEdit(this);
    cost->setObjectName(QStringLiteral("item_cost"));
    cost->setPlaceholderText(QStringLiteral("金額"));
    form->addWidget(cost, 2, 3);
    form->addWidget(plain_label_q(this, QStringLiteral("安全水位:")), 3, 0);
    safe = new QLineEdit(this);
    safe->setObjectName(QStringLiteral("item_safe"));
    safe->setPlaceholderText(QStringLiteral("低於亮紅燈"));
    form->addWidget(safe, 3, 1, 1, 3);
    lay->addLayout(form);
    lay->addStretch(1);

    if (item) {
        // A category no longer in the list goes back in so that it can show.
        inventory::ensure_category(db_, item->category);
        // The list has to be filled before the item's category is looked up in it, and after
        // ensure_category so that the category is among the names read.
        refresh_categories();
        name->setText(to_q(item->name));
        const int at = category->findText(to_q(item->category));
        if (at >= 0) category->setCurrentIndex(at);
        unit->setText(to_q(item->unit));
        // Numbers are put in as plain text without a currency sign or grouping, since save reads
        // the same fields back as text.
        cost->setText(QString::number(item->unit_cost));
        safe->setText(QString::number(item->safe_stock));
    } else {
        refresh_categories();
    }
    add_button_bar(
        {shell::ButtonDef(
            QStringLiteral("儲存"), [this] { save(); }, QStringLiteral("primary"), QStringLiteral("💾"))},
        QStringLiteral("center"));
    shell::center_window(this, tab, 420, 380);
}

// Refills the box and finds the former choice by its text, as positions may have shifted. If it is
// gone, or on the first call when the box was still empty, the first entry is taken.
void ItemEditorPopup::refresh_categories() {
    const QString keep = category->currentText();
    QStringList names;
    for (const auto& n : backoffice::list_categories(db_)) names << to_q(n);
    // Without this entry an empty category list would leave nothing at index 0 to fall back on.
    if (names.isEmpty()) names << QStringLiteral("未分類");
    category->clear();
    category->addItems(names);
    const int at = category->findText(keep);
    category->setCurrentIndex(at >= 0 ? at : 0);
}

// Sends the five fields as typed and leaves checking them to the store. No item id goes along, so
// telling an edited item from a new one is up to save_item, which has just these texts to go by.
void ItemEditorPopup::save() {
    const Outcome r =
        inventory::save_item(db_, {from_q(name->text()), from_q(category->currentText()),
                                   from_q(unit->text()), from_q(cost->text()), from_q(safe->text())});
    // A refusal leaves the popup open with its input, so it can be corrected and saved again.
    if (!r.ok) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    // The pointer is copied before close() so that the rest does not read members of the popup. If
    // the tab has gone, the item is still saved and just the reload and the toast are left out.
    QPointer<InventoryTab> tab = tab_;
    close();
    if (tab) {
        tab->load_inventory();
        shell::show_toast(tab, to_q(r.message));
    }
}

}  // namespace tw::ui
