/*
 * Runs one popup for stock-in, consumption and the desk's own count, with Kind choosing its texts,
 * fields and store call. The tab's three dialog methods open it on a copy of the selected item.
 * confirm() sends the typed text to the store unparsed and lets the store's answer decide whether
 * the popup stays open. After a successful write it closes first, then reloads the tab's grid and
 * reports there.
 */
#include "ui/backoffice/movement_popup.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/backoffice/mobile_sync.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

// What differs in appearance between the kinds. The texts are string literals, so the pointers
// stay valid for the whole run and the struct can be copied freely.
struct StockLook {
    const char* title;
    const char* heading;
    const char* emoji;
    const char* button;
    int height;
};

// The count case leaves the switch for the final return, so the function returns a value on every
// path while the compiler can still warn about a kind that was not handled.
StockLook look(MovementPopup::Kind k) {
    switch (k) {
        case MovementPopup::Kind::in:
            return {"進貨入庫", " 進貨入庫", "📥", "確認進貨", 480};
        case MovementPopup::Kind::out:
            return {"耗用出庫", " 耗用出庫", "📤", "確認出庫", 340};
        case MovementPopup::Kind::count:
            break;
    }
    return {"電腦盤點", " 電腦盤點校正", "💻", "確認盤點", 400};
}

}  // namespace

// The base class is initialised before the members, so the title reads the item's name before the
// item is moved into item_. From then on the body must use item_, because the parameter has been
// moved from.
MovementPopup::MovementPopup(InventoryTab* tab, DatabaseManager& db, Kind kind, inventory::Item item)
    : BasePopup(tab, QStringLiteral("%1 - %2").arg(QString::fromUtf8(look(kind).title), to_q(item.name)), 420,
                look(kind).height),
      tab_(tab),
      db_(db),
      kind_(kind),
      item_(std::move(item)) {
    const StockLook lk = look(kind);
    setObjectName(QStringLiteral("MovementPopup"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(20, 12, 20, 12);
    lay->setSpacing(6);
    auto* head = new QLabel(this);
    const QString colour = kind == Kind::out ? QStringLiteral("#5E35B1") : to_q(config::theme().THEME_COLOR);
    head->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;font-size:15pt;").arg(colour));
    shell::ui_emoji::set_text_with_image(head, QString::fromUtf8(lk.heading),
                                         shell::get_local_emoji(QString::fromUtf8(lk.emoji), QSize(20, 20)));
    lay->addWidget(head);
    const QString unit = to_q(item_.unit);
    // Creates the quantity entry with its unit beside it and stores it in qty. Each kind calls
    // this exactly once, which the focus call at the end and confirm() rely on. The count puts the
    // row in its tinted box, the others straight in the popup.
    auto qty_row = [&](QLayout* into, const QString& style) {
        auto* row = new QHBoxLayout();
        qty = new QLineEdit(this);
        qty->setObjectName(QStringLiteral("movement_qty"));
        if (!style.isEmpty()) qty->setStyleSheet(style);
        row->addWidget(qty, 1);
        row->addWidget(plain_label_q(this, unit));
        if (auto* box = qobject_cast<QBoxLayout*>(into)) box->addLayout(row);
    };
    if (kind == Kind::count) {
        lay->addWidget(plain_label_q(this, QStringLiteral("系統目前帳面庫存: %1 %2 (單價: $%3)")
                                               .arg(item_.stock_qty)
                                               .arg(unit)
                                               .arg(item_.unit_cost)));
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("count_box"));
        box->setStyleSheet(QStringLiteral("QFrame#count_box{background:#FFF8E1;border-radius:8px;}"));
        auto* bl = new QVBoxLayout(box);
        bl->addWidget(
            plain_label_q(box, QStringLiteral("架上真實剩餘數量:"), QStringLiteral("font-weight:bold;")));
        qty_row(bl, QStringLiteral("font-size:20pt;"));
        lay->addWidget(box);
    } else {
        lay->addWidget(plain_label_q(this, QStringLiteral("目前庫存: %1 %2").arg(item_.stock_qty).arg(unit)));
        lay->addWidget(plain_label_q(
            this, kind == Kind::in ? QStringLiteral("進貨數量:") : QStringLiteral("耗用數量:")));
        qty_row(lay, {});
    }
    // Only stock-in creates these two entries; for the other kinds supplier and price stay null.
    if (kind == Kind::in) {
        lay->addWidget(plain_label_q(this, QStringLiteral("廠商 (選填):")));
        supplier = new QComboBox(this);
        supplier->setObjectName(QStringLiteral("movement_supplier"));
        // Comes first and is therefore the preselected entry, so a purchase can be saved without
        // choosing a supplier.
        supplier->addItem(to_q(inventory::NO_SUPPLIER));
        for (const auto& n : inventory::supplier_names(db_)) supplier->addItem(to_q(n));
        lay->addWidget(supplier);
        lay->addWidget(plain_label_q(this, QStringLiteral("本次進貨單價 (選填,填了會更新品項單價):")));
        price = new QLineEdit(this);
        price->setObjectName(QStringLiteral("movement_price"));
        // The current price is only a placeholder: an untouched entry still hands an empty text to
        // the store.
        price->setPlaceholderText(QStringLiteral("目前 $%1").arg(item_.unit_cost));
        lay->addWidget(price);
    }
    lay->addWidget(plain_label_q(
        this, kind == Kind::out ? QStringLiteral("用途 / 備註 (選填):") : QStringLiteral("備註 (選填):")));
    note = new QLineEdit(this);
    note->setObjectName(QStringLiteral("movement_note"));
    lay->addWidget(note);
    lay->addStretch(1);
    add_button_bar({shell::ButtonDef(
                       QString::fromUtf8(lk.button), [this] { confirm(); }, QStringLiteral("primary"),
                       QStringLiteral("✅"), 140)},
                   QStringLiteral("center"));
    shell::center_window(this, tab, 420, lk.height);
    qty->setFocus();
}

// Shared by all three kinds. The count has its own branch because its result carries a value for
// the summary, while the other two answer with only a message.
void MovementPopup::confirm() {
    if (kind_ == Kind::count) {
        const auto r = inventory::stock_count(db_, item_, from_q(qty->text()), from_q(note->text()));
        // Only this answer keeps the count popup open, so the number can be corrected. Any other
        // failure closes it and is reported on the tab.
        if (!r.ok && r.message == inventory::COUNT_BAD) {
            shell::show_toast(this, to_q(r.message));
            return;
        }
        // Copied to a local before close(), since the popup and its members may be gone
        // afterwards. The same holds for the copy further down.
        QPointer<InventoryTab> tab = tab_;
        close();
        if (!tab) return;
        if (r.ok && r.value) tab->load_inventory();
        // An answer that is ok but carries no value has nothing to summarise, so its message is
        // shown as a toast.
        if (r.ok && r.value) {
            const auto& c = *r.value;
            show_mobile_sync_summary(tab, {{c.name, c.unit, c.old, c.new_qty, c.diff, c.fin}});
        } else {
            shell::show_toast(tab, to_q(r.message));
        }
        return;
    }
    // The conditional evaluates just one side, so the null supplier and price of a consumption
    // popup are not touched.
    const Outcome r = kind_ == Kind::in
                          ? inventory::stock_in(db_, item_,
                                                {from_q(qty->text()), from_q(supplier->currentText()),
                                                 from_q(price->text()), from_q(note->text())})
                          : inventory::stock_out(db_, item_, from_q(qty->text()), from_q(note->text()));
    // The popup stays open with everything typed still in place.
    if (!r.ok) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    QPointer<InventoryTab> tab = tab_;
    close();
    if (tab) {
        tab->load_inventory();
        shell::show_toast(tab, to_q(r.message));
    }
}

// The popup gets its own copy of the item, so selecting another row later does not change what it
// writes to.
void InventoryTab::stock_in_dialog() {
    if (need_selection("請先從列表中選擇要進貨的品項"))
        new MovementPopup(this, db_, MovementPopup::Kind::in, *inv_selected_data);
}

void InventoryTab::stock_out_dialog() {
    if (need_selection("請先從列表中選擇要出庫的品項"))
        new MovementPopup(this, db_, MovementPopup::Kind::out, *inv_selected_data);
}

void InventoryTab::stock_count_dialog() {
    if (need_selection("請先從列表中選擇要盤點的品項"))
        new MovementPopup(this, db_, MovementPopup::Kind::count, *inv_selected_data);
}

}  // namespace tw::ui
