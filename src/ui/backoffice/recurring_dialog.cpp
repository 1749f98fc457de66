/*
 * Lists the monthly expense rules and lets the user add or delete one. The constructor builds the
 * grid and the entry panel, then load_rules() fills the grid from the store. add_rule() and
 * delete_selected() each write through the store, reload the grid when that succeeded, and show
 * the store's message in either case. Each row carries its rule's id in its first cell, and that
 * id is what a deletion uses.
 */
#include "ui/backoffice/recurring_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/backoffice.h"
#include "store/expenses.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
RecurringExpenseDialog::RecurringExpenseDialog(QWidget* parent, DatabaseManager& db)
    : BasePopup(parent, QStringLiteral("固定支出設定 (每月自動)"), 580, 580), db_(db) {
    setObjectName(QStringLiteral("RecurringExpenseDialog"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(20, 12, 20, 12);
    lay->setSpacing(10);
    auto* intro = plain_label_q(
        this, QStringLiteral("設定每月固定支出(如租金、水電),系統會在每月指定日自動記一筆到流水帳。"),
        QStringLiteral("color:#4B5563;"));
    shell::wrap_text(intro);
    lay->addWidget(intro);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("rules_frame"));
    frame->setStyleSheet(QStringLiteral("QFrame#rules_frame{background:white;border:1px solid #B0BEC5;}"));
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    // Starts with the columns but no rows; load_rules() replaces only the rows, so the headings
    // set here stay.
    model = new QStandardItemModel(0, 4, this);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("分類"), QStringLiteral("金額"), QStringLiteral("每月幾號"), QStringLiteral("備註")});
    grid = new QTableView(frame);
    grid->setObjectName(QStringLiteral("rules_grid"));
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->verticalHeader()->hide();
    // The last width is only a starting value, as the note column is set to stretch below.
    const int widths[] = {120, 100, 110, 200};
    for (int c = 0; c < 4; ++c) grid->setColumnWidth(c, widths[c]);
    grid->horizontalHeader()->setStretchLastSection(true);
    // The note takes the room left and elides (whole in its tooltip): no sideways scrolling.
    grid->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    // Six rows high.
    grid->setFixedHeight(grid->horizontalHeader()->sizeHint().height() +
                         6 * grid->verticalHeader()->defaultSectionSize() + 4);
    fl->addWidget(grid);
    lay->addWidget(frame);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("rule_entry"));
    panel->setStyleSheet(
        QStringLiteral("QFrame#rule_entry{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* pl = new QVBoxLayout(panel);
    auto* line1 = new QHBoxLayout();
    line1->addWidget(plain_label_q(panel, QStringLiteral("分類")));
    category = new QComboBox(panel);
    category->setObjectName(QStringLiteral("rule_category"));
    QStringList names;
    for (const auto& n : backoffice::list_categories(db_)) names << to_q(n);
    // With no categories stored the box still gets one entry, so there is text for add_rule() to
    // send.
    if (names.isEmpty()) names << to_q(expenses::NO_CATEGORY);
    category->addItems(names);
    category->setCurrentIndex(0);
    line1->addWidget(category, 1);
    line1->addWidget(plain_label_q(panel, QStringLiteral("金額 $")));
    amount = new QLineEdit(panel);
    amount->setObjectName(QStringLiteral("rule_amount"));
    amount->setFixedWidth(100);
    line1->addWidget(amount);
    line1->addWidget(plain_label_q(panel, QStringLiteral("每月")));
    // A starting day that can be overwritten. The entry itself enforces no range; its text goes to
    // the store as typed.
    day = new QLineEdit(QStringLiteral("5"), panel);
    day->setObjectName(QStringLiteral("rule_day"));
    day->setAlignment(Qt::AlignCenter);
    day->setFixedWidth(44);
    line1->addWidget(day);
    line1->addWidget(plain_label_q(panel, QStringLiteral("號 (1~28)")));
    pl->addLayout(line1);
    auto* line2 = new QHBoxLayout();
    line2->addWidget(plain_label_q(panel, QStringLiteral("備註")));
    note = new QLineEdit(panel);
    note->setObjectName(QStringLiteral("rule_note"));
    line2->addWidget(note, 1);
    pl->addLayout(line2);
    lay->addWidget(panel);
    lay->addStretch(1);

    add_button_bar({shell::ButtonDef(
                        QStringLiteral("刪除選取"), [this] { delete_selected(); }, QStringLiteral("danger"),
                        QStringLiteral("❌"), 120),
                    shell::ButtonDef(
                        QStringLiteral("新增"), [this] { add_rule(); }, QStringLiteral("add"),
                        QStringLiteral("➕"), 120)});
    // Must come after the grid and model exist, as load_rules() writes straight into the model.
    load_rules();
    shell::center_window(this, parent, 580, 580);
}

// Reads the rules again and rebuilds every row, so the grid follows the store's order. Rebuilding
// also drops the selection, and after a deletion another row has to be picked before the next one.
void RecurringExpenseDialog::load_rules() {
    rules_ = recurring::list_rules(db_);
    model->setRowCount(0);
    for (const auto& r : rules_) {
        QList<QStandardItem*> row;
        // The order must match the headings set in the constructor, since cells are placed by
        // position.
        const QStringList cells{to_q(r.category), to_q(expenses::format_amount(r.amount)),
                                QStringLiteral("%1 號").arg(r.day), to_q(r.note)};
        for (int c = 0; c < 4; ++c) {
            auto* cell = new QStandardItem(cells[c]);
            // The tooltip repeats the whole text because a narrow column may cut it short.
            cell->setToolTip(cells[c]);
            cell->setTextAlignment(c == 3 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
            row.append(cell);
        }
        // The id travels on the first cell only, so delete_selected() must read column 0 whichever
        // cell was clicked.
        row[0]->setData(QVariant::fromValue<qlonglong>(r.id), Qt::UserRole);
        model->appendRow(row);
    }
}

// Passes the four entries on as text; no number is parsed here. A refusal leaves them untouched
// for correction.
void RecurringExpenseDialog::add_rule() {
    const Outcome r = recurring::add_rule(db_, from_q(category->currentText()), from_q(amount->text()),
                                          from_q(day->text()), from_q(note->text()));
    if (r.ok) {
        // Category and day are kept, which makes it quick to enter several rules for the same day.
        amount->clear();
        note->clear();
        load_rules();
    }
    shell::show_toast(this, to_q(r.message));
}

// Deletes at once, without asking first. With nothing selected it says so and leaves the store
// alone.
void RecurringExpenseDialog::delete_selected() {
    const auto sel = grid->selectionModel()->selectedRows();
    if (sel.isEmpty()) {
        shell::show_toast(this, QStringLiteral("請先選一筆"));
        return;
    }
    // Read before the deletion, because load_rules() destroys the items of the model. Single
    // selection means the front row is the only one.
    const int64_t id = model->item(sel.front().row(), 0)->data(Qt::UserRole).toLongLong();
    const Outcome r = recurring::delete_rule(db_, id);
    if (r.ok) load_rules();
    shell::show_toast(this, to_q(r.message));
}

}  // namespace tw::ui
