/*
 * Shows the expenses of a date range as a paged table and runs the dialogs that add to it and
 * delete from it. A load takes the range from the owner's callback, hands the row count to the
 * pager and reads the window it gets back into rows_, whose order is that of the table, so a table
 * row number is also an index into rows_. Adding and deleting both end in load_expenses, which
 * renews table and rows_ together. The export reads the store again instead of using the loaded
 * page.
 */
#include "ui/backoffice/expense_tab.h"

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
#include <algorithm>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/recurring_expenses.h"
#include "ui/backoffice/category_manager_popup.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/recurring_dialog.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
// Builds the widgets and stores the range callback without calling it. The table stays empty until
// load_expenses runs.
ExpenseTab::ExpenseTab(QWidget* parent, DatabaseManager& db, ListPager* pager, RangeFn range)
    : QWidget(parent), db_(db), pager_(pager), range_(std::move(range)) {
    setObjectName(QStringLiteral("expense_tab"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);

    auto* bar = new QHBoxLayout();
    auto* add =
        shell::make_button(this, QStringLiteral("紀錄新支出"), QStringLiteral("add"), QStringLiteral("sm"),
                           QStringLiteral("💸"), [this] { add_expense_dialog(); });
    add->setObjectName(QStringLiteral("btn_add_expense"));
    bar->addWidget(add);
    shell::ButtonOptions blue;
    blue.bg = QStringLiteral("#E8F4FD");
    blue.fg = QStringLiteral("#1565C0");
    blue.hover = QStringLiteral("#BBDEFB");
    auto* rec = shell::make_button(
        this, QStringLiteral("固定支出設定"), QStringLiteral("default"), QStringLiteral("sm"),
        QStringLiteral("🔁"), [this] { recurring_expense_dialog(); }, 0, blue);
    rec->setObjectName(QStringLiteral("btn_recurring"));
    bar->addWidget(rec);
    bar->addWidget(plain_label_q(this, QStringLiteral(" | "), QStringLiteral("color:#9CA3AF;")));
    auto* del = shell::make_button(
        this, QStringLiteral("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
        [this] { delete_expense(); }, 70);
    del->setObjectName(QStringLiteral("btn_delete_expense"));
    bar->addWidget(del);
    bar->addStretch(1);
    lay->addLayout(bar);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("expense_frame"));
    // The rule names the frame by its object name because a table view is a QFrame too; a plain
    // QFrame selector would give the grid inside a second border.
    frame->setStyleSheet(QStringLiteral("QFrame#expense_frame{background:white;border:1px solid #B0BEC5;}"));
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    // The order of the six columns is repeated in the widths below and in the cells of
    // load_expenses; a change to one has to be made in the others, and column 4, the note, is also
    // picked out by number there.
    model = new QStandardItemModel(0, 6, this);
    model->setHorizontalHeaderLabels({QStringLiteral("編號"), QStringLiteral("日期時間"),
                                      QStringLiteral("類別"), QStringLiteral("支出金額"),
                                      QStringLiteral("備註說明"), QStringLiteral("經手人")});
    grid = new QTableView(frame);
    grid->setObjectName(QStringLiteral("expense_grid"));
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->verticalHeader()->hide();
    const int widths[] = {60, 180, 120, 120, 350, 100};
    for (int c = 0; c < 6; ++c) grid->setColumnWidth(c, widths[c]);
    // The last column takes whatever space is left, so its width of 100 above gives way to the
    // stretch.
    grid->horizontalHeader()->setStretchLastSection(true);
    fl->addWidget(grid);
    lay->addWidget(frame, 1);
}

// Books the recurring expenses before anything is counted, so that entries created by this very
// load are in both the count and the page.
void ExpenseTab::load_expenses() {
    recurring::generate_recurring_expenses(db_);
    const auto [start, end] = range_();
    // The count has to come before the read, because the limit and offset of the page come out of
    // the pager's window for that count.
    const auto win = pager_->apply(expenses::count_in_range(db_, start, end));
    rows_ = expenses::list_in_range(db_, start, end, win.limit, win.offset);
    grid->selectionModel()->clearSelection();
    model->setRowCount(0);
    for (const auto& e : rows_) {
        // The same order as the header labels. The id is shown as text, but deleting takes it from
        // rows_ and not from this cell.
        const QStringList cells{QString::number(e.id), to_q(e.date),
                                to_q(e.category),      to_q(expenses::format_amount(e.amount)),
                                to_q(e.note),          to_q(e.staff)};
        QList<QStandardItem*> row;
        for (int c = 0; c < cells.size(); ++c) {
            auto* cell = new QStandardItem(cells[c]);
            cell->setTextAlignment(c == 4 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
            row.append(cell);
        }
        // The model takes ownership of the items, and the setRowCount(0) of the next load frees
        // them.
        model->appendRow(row);
    }
}

// The dialog is given this tab so that its save can call load_expenses and show the result here.
void ExpenseTab::add_expense_dialog() {
    new ExpenseDialog(this, db_);
}

void ExpenseTab::recurring_expense_dialog() {
    new RecurringExpenseDialog(this, db_);
}

// Asks before deleting one expense. Nothing is removed here: the confirmation passes the id on to
// delete_now.
void ExpenseTab::delete_expense() {
    auto sel = grid->selectionModel()->selectedRows();
    if (sel.isEmpty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請先從列表中選擇要刪除的支出紀錄"));
        return;
    }
    // The selection is not sure to come in table order, so the topmost row is searched for: with
    // row 5 clicked first and row 2 added to it, row 2 is the one offered for deletion.
    const int at = std::min_element(sel.begin(), sel.end(), [](const QModelIndex& a, const QModelIndex& b) {
                       return a.row() < b.row();
                   })->row();
    if (at >= static_cast<int>(rows_.size())) return;
    // A copy, since a reload replaces rows_. The amount and category in the question and the id to
    // delete thus come from the same record.
    const expenses::Expense e = rows_[static_cast<size_t>(at)];
    QPointer<ExpenseTab> self(this);
    new shell::UnifiedDialog(this, QStringLiteral("刪除確認"),
                             QStringLiteral("確定要刪除這筆金額為 %1 的【%2】支出紀錄嗎？\n此操作無法復原。")
                                 .arg(to_q(expenses::format_amount(e.amount)), to_q(e.category)),
                             QStringLiteral("confirm"), [self, id = e.id] {
                                 // The short delay lets the dialog's callback return before the
                                 // table is reloaded and a toast appears. With the tab as its
                                 // context, the timer is dropped if the tab is destroyed while it
                                 // waits.
                                 QTimer::singleShot(50, self, [self, id] {
                                     if (self) self->delete_now(id);
                                 });
                             });
}

// Reloads after a failure as well, so the table shows what the store now holds, for example when
// the entry had already gone. The toast carries the store's message in both cases.
void ExpenseTab::delete_now(int64_t id) {
    const Outcome r = expenses::delete_expense(db_, id);
    load_expenses();
    shell::show_toast(this, to_q(r.message));
}

// Uses the range it is given, not range_, and reads without limit or offset, so the rows are not
// cut to the page on screen. An empty range gives a job without rows; the check for that, and the
// showing of empty_toast, is left to the caller.
ExportJob ExpenseTab::export_job(const std::string& start, const std::string& end) {
    ExportJob job;
    job.title = "《 日常支出流水帳 》";
    job.sheet_name = "日常支出流水帳";
    job.file_prefix = "日常支出流水帳";
    job.empty_toast = "目前尚無任何支出資料可供匯出";
    job.headings = {"編號", "日期時間", "類別", "支出金額", "備註說明", "經手人"};
    job.widths = {10, 20, 15, 15, 40, 15};
    using S = sheet::ColumnStyle;
    // Headings, widths, styles and row values are matched by position, six of each. The amount
    // goes in as the stored value, not as the text of format_amount, and its money style does the
    // formatting.
    job.styles = {S::centred, S::centred, S::centred, S::money, S::left_wrapped, S::centred};
    for (const auto& e : expenses::list_in_range(db_, start, end))
        job.rows.push_back({e.id, e.date, e.category, e.amount, e.note, e.staff});
    return job;
}

// ------------------------------------------------------------------ add dialog

ExpenseDialog::ExpenseDialog(ExpenseTab* tab, DatabaseManager& db)
    : BasePopup(tab, QStringLiteral("日常支出登錄"), 460, 430), tab_(tab), db_(db) {
    setObjectName(QStringLiteral("ExpenseDialog"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(24, 12, 24, 12);
    lay->setSpacing(10);
    auto* head = new QLabel(this);
    head->setStyleSheet(
        QStringLiteral("color:%1;font-weight:bold;font-size:15pt;").arg(to_q(config::theme().THEME_COLOR)));
    shell::ui_emoji::set_text_with_image(head, QStringLiteral(" 紀錄日常支出"),
                                         shell::get_local_emoji(QStringLiteral("💸"), QSize(20, 20)));
    lay->addWidget(head);

    auto* form = new QGridLayout();
    form->setHorizontalSpacing(8);
    int row = 0;
    // Captures row by reference, so a label lands on the line being built. The last widget placed
    // on a line advances the counter with row++; a new line that leaves this out would put the
    // next one on top of it.
    auto label = [&](const char* text, const QString& style = {}) {
        auto* l = plain_label_q(this, QString::fromUtf8(text), style);
        l->setFixedWidth(76);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->addWidget(l, row, 0);
    };
    auto small_button = [&](const char* emoji, std::function<void()> fn) {
        auto* b = shell::make_button(this, QString(), QStringLiteral("default"), QStringLiteral("sm"),
                                     QString::fromUtf8(emoji), std::move(fn), 32);
        b->setFixedWidth(36);
        return b;
    };
    // The calendar and the category manager call back later, perhaps after this dialog has gone,
    // so their callbacks test this guarded pointer first.
    QPointer<ExpenseDialog> self(this);

    label("支出日期:");
    // Starts on today but can be typed over; save sends the text as it stands.
    date = new QLineEdit(to_q(today_text()), this);
    date->setObjectName(QStringLiteral("expense_date"));
    date->setAlignment(Qt::AlignCenter);
    form->addWidget(date, row, 1);
    auto* cal = small_button("📅", [this, self] {
        new shell::CalendarDialog(this, [self](const QString& d) {
            if (self) self->date->setText(d);
        });
    });
    cal->setObjectName(QStringLiteral("btn_calendar"));
    form->addWidget(cal, row++, 2);

    label("支出類別:");
    category = new QComboBox(this);
    category->setObjectName(QStringLiteral("expense_category"));
    form->addWidget(category, row, 1);
    auto* gear = small_button("⚙️", [this, self] {
        manage_categories_dialog(this, db_, [self] {
            if (self) self->refresh_categories();
        });
    });
    gear->setObjectName(QStringLiteral("btn_categories"));
    form->addWidget(gear, row++, 2);

    label("金額 ($):", QStringLiteral("color:#D32F2F;"));
    amount = new QLineEdit(this);
    amount->setObjectName(QStringLiteral("expense_amount"));
    amount->setAlignment(Qt::AlignCenter);
    amount->setStyleSheet(QStringLiteral("font-size:16pt;font-weight:bold;"));
    form->addWidget(amount, row++, 1);

    label("經手人:");
    staff = new QComboBox(this);
    staff->setObjectName(QStringLiteral("expense_staff"));
    for (const auto& n : expenses::handler_names(db_)) staff->addItem(to_q(n));
    // Preselects the first handler. If the store has no names the box stays empty and save sends
    // an empty handler.
    staff->setCurrentIndex(0);
    form->addWidget(staff, row++, 1);

    label("備註:");
    note = new QLineEdit(this);
    note->setObjectName(QStringLiteral("expense_note"));
    form->addWidget(note, row++, 1);
    lay->addLayout(form);
    lay->addStretch(1);
    // Has to follow the creation of the category box. The box is still empty at this point, so the
    // first call settles on the category last used.
    refresh_categories();

    add_button_bar({shell::ButtonDef(
                       QStringLiteral("確認記帳"), [this] { save(); }, QStringLiteral("danger"),
                       QStringLiteral("✅"), 150)},
                   QStringLiteral("center"));
    shell::center_window(this, tab, 460, 430);
}

// Refills the list, also after the category manager has changed it. The choice is kept by text
// because positions shift: a category at index 2 moves to 1 when one before it is removed. If the
// text is gone, the category last used is tried, then the first entry.
void ExpenseDialog::refresh_categories() {
    const QString keep = category->currentText();
    QStringList names;
    for (const auto& n : backoffice::list_categories(db_)) names << to_q(n);
    // The placeholder keeps the list from being empty, so index 0 is valid as the last resort.
    if (names.isEmpty()) names << to_q(expenses::NO_CATEGORY);
    category->clear();
    category->addItems(names);
    int at = keep.isEmpty() ? -1 : category->findText(keep);
    if (at < 0) {
        // A new dialog opens on the category last used.
        if (const auto last = expenses::last_category(db_)) at = category->findText(to_q(*last));
    }
    category->setCurrentIndex(at >= 0 ? at : 0);
}

// Hands the fields over as typed and leaves judging them to the store. When it refuses, the dialog
// stays open with the input intact, so the user can correct it.
void ExpenseDialog::save() {
    const Outcome r = expenses::add_expense(
        db_, {from_q(date->text()), from_q(category->currentText()), from_q(amount->text()),
              from_q(note->text()), from_q(staff->currentText())});
    if (!r.ok) {
        shell::show_toast(this, to_q(r.message));
        return;
    }
    // Copied to a local so that nothing after close() reads a member of this dialog. The toast
    // goes to the tab, as the dialog is closed by then.
    QPointer<ExpenseTab> tab = tab_;
    if (tab) tab->load_expenses();
    close();
    if (tab) shell::show_toast(tab, to_q(r.message));
}

}  // namespace tw::ui
