/*
 * Builds the settings card that switches the desk's bag-wash shortcut on or off and edits the list
 * of bag types. The switch works on the page's bag_wash_mode and is saved through the page, while
 * bag types go straight to the catalogue in the controller's database. The table is only a view:
 * adding or deleting writes to the catalogue first and then refills the table from it.
 * setup_order_bag queues the card as a later build part, so the widget pointers stay null until
 * build_bag_card has run. Deleting passes through a confirmation dialog and a short timer before
 * the catalogue is touched.
 */
#include "ui/settings/bag_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

std::optional<int64_t> parse_bag_price(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    int64_t value = 0;
    for (const QChar c : text) {
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - u'0';
        else if (c >= QChar(0xFF10) && c <= QChar(0xFF19))
            d = c.unicode() - 0xFF10;
        // A sign, a decimal point or an inner space refuses the whole text, so "-5" and "12.5"
        // give none rather than part of a number.
        if (d < 0) return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined. With 922337203685477580
        // so far, a 7 still fits and gives exactly the int64 maximum, while an 8 lowers the limit
        // to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

BagTab::BagTab(SettingsPage& page) : QObject(&page), page_(page) {}

void BagTab::setup_order_bag(QWidget* frame) {
    page_.create_info_block(frame, to_q("袋洗模組"), to_q("管理袋洗模式，於收銀台啟用袋洗快捷按鈕。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_bag_card(f); });
}

void BagTab::build_bag_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("袋洗模組"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(10);
    bag_switch = make_switch(content, to_q("於收銀台啟用袋洗快捷按鈕"), QStringLiteral("#333"),
                             QStringLiteral("bag_wash_switch"));
    bag_switch->setChecked(page_.bag_wash_mode);
    // The page's value is changed first because save_order_tab_settings takes no argument. When it
    // reports failure the old value goes back, so the page does not keep a mode that was not
    // stored.
    save_on_click(bag_switch, this, [this] {
        const bool was = page_.bag_wash_mode;
        page_.bag_wash_mode = bag_switch->isChecked();
        if (page_.save_order_tab_settings()) return true;
        page_.bag_wash_mode = was;
        return false;
    });
    lay->addWidget(bag_switch);

    table = new QTableWidget(0, 2, content);
    table->setObjectName(QStringLiteral("bag_table"));
    table->setHorizontalHeaderLabels({to_q("規格名稱"), to_q("設定金額")});
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Heights at 100%: the header's is measured in the font of the scale
    // in use, which the scale of the whole would take again.
    const int head = static_cast<int>(
        std::lround(table->horizontalHeader()->sizeHint().height() / shell::live_scale_factor()));
    // Room for four rows of 32 and 4 spare pixels: a header of 30 gives 30 + 128 + 4 = 162.
    // Further rows scroll.
    table->setFixedHeight(head + 4 * 32 + 4);
    table->verticalHeader()->setDefaultSectionSize(32);
    lay->addWidget(table);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    name_entry = new QLineEdit(content);
    name_entry->setObjectName(QStringLiteral("bag_name"));
    name_entry->setPlaceholderText(to_q("名稱 (如:小資袋)"));
    name_entry->setFixedWidth(150);
    name_entry->setFont(shell::shop_font(13, false));
    row->addWidget(name_entry);
    price_entry = new QLineEdit(content);
    price_entry->setObjectName(QStringLiteral("bag_price"));
    price_entry->setPlaceholderText(to_q("金額"));
    price_entry->setFixedWidth(80);
    price_entry->setFont(shell::shop_font(13, false));
    row->addWidget(price_entry);
    auto* add = shell::make_button(
        content, to_q("新增規格"), QStringLiteral("add"), QStringLiteral("sm"), QStringLiteral("➕"),
        [this] { add_bag_type(); }, 110);
    add->setObjectName(QStringLiteral("bag_add"));
    row->addWidget(add);
    auto* del = shell::make_button(
        content, to_q("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
        [this] { del_bag_type(); }, 80);
    del->setObjectName(QStringLiteral("bag_delete"));
    row->addWidget(del);
    row->addStretch(1);
    lay->addLayout(row);
}

void BagTab::load_switch() {
    if (bag_switch) bag_switch->setChecked(page_.bag_wash_mode);
}

void BagTab::refresh_bag_types() {
    if (!table) return;
    // The old rows go first, so a repeated refresh does not double the list.
    table->setRowCount(0);
    for (const auto& [name, price] : catalogue::get_bag_types(*page_.controller().db)) {
        const int r = table->rowCount();
        table->insertRow(r);
        auto* n = new QTableWidgetItem(to_q(name));
        auto* p = new QTableWidgetItem(QString::number(price));
        n->setTextAlignment(Qt::AlignCenter);
        p->setTextAlignment(Qt::AlignCenter);
        table->setItem(r, 0, n);
        table->setItem(r, 1, p);
    }
}

void BagTab::add_bag_type() {
    const QString name = name_entry->text().trimmed();
    const auto price = parse_bag_price(price_entry->text().trimmed());
    // The price test asks whether a number was parsed, not whether it is zero: a price of 0 is
    // accepted. On a refusal both entries keep their text for correction.
    if (name.isEmpty() || !price) {
        shell::show_toast(&page_, to_q("輸入錯誤"));
        return;
    }
    catalogue::add_bag_type(*page_.controller().db, from_q(name), *price);
    name_entry->clear();
    price_entry->clear();
    refresh_bag_types();
}

void BagTab::del_bag_type() {
    if (!table) return;
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The name in the first column is the key for the deletion. It is copied here, so a table
    // refilled while the dialog is open does not change what gets deleted.
    const QString name = table->item(rows.first().row(), 0)->text();
    QPointer<BagTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("刪除確認"),
                             to_q("確定刪除袋洗規格「") + name + to_q("」？\n此操作無法復原。"),
                             QStringLiteral("confirm"), [self, name] {
                                 if (!self) return;
                                 // The deletion leaves the dialog's callback and runs from a timer
                                 // 50 ms later. The tab may be gone at either moment, so both
                                 // lambdas test the guarded pointer.
                                 self->page_.controller().timers().after(
                                     50,
                                     [self, name] {
                                         if (self) self->perform_del_bag(name);
                                     },
                                     self);
                             });
}

void BagTab::perform_del_bag(const QString& name) {
    catalogue::delete_bag_type(*page_.controller().db, from_q(name));
    refresh_bag_types();
    shell::show_toast(&page_, to_q("已刪除"));
}

}  // namespace tw::ui
