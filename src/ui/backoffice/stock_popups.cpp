/*
 * Three popups around stock keeping: the reminder cycle, the list of items to reorder with its
 * export, and the log of movements. The reminder popup loads and saves one value in the UI
 * settings and then runs the callback it was given. The reorder popup reads its rows once and uses
 * them for both the grid and the exported sheet. The log popup reads from the database again on
 * each query, by item and date range. Both grids are built by the same two helpers.
 */
#include "ui/backoffice/stock_popups.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/date_range.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/stock_reminder.h"
#include "ui/backoffice/export_job.h"
#include "ui/common/detail_panel.h"

namespace tw::ui {
namespace {

// Common setup of both grids: read-only, whole rows selected, last column stretched. Column widths
// are left to the caller, who can also turn the stretching off again. The grid does not own the
// model; that belongs to the parent it was created with.
QTableView* make_grid(QWidget* parent, QStandardItemModel* model, const char* name) {
    auto* g = new QTableView(parent);
    g->setObjectName(QString::fromUtf8(name));
    g->setModel(model);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// Adds one row with a cell per text. Columns are centred unless their index is in left_cols, so
// {1, 4} sets the second and fifth to the left. The tooltip holds the full text for cells that are
// cut short.
void append_row(QStandardItemModel* model, const QStringList& cells, const std::vector<int>& left_cols) {
    QList<QStandardItem*> row;
    for (int c = 0; c < cells.size(); ++c) {
        auto* cell = new QStandardItem(cells[c]);
        cell->setToolTip(cells[c]);
        const bool left = std::find(left_cols.begin(), left_cols.end(), c) != left_cols.end();
        cell->setTextAlignment(left ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
        row.append(cell);
    }
    model->appendRow(row);
}

// Counts back in whole calendar days and returns the date as year-month-day text. Working on a day
// count takes care of month ends and leap years: 5 days before 5 March is 28 February, or 29
// February in a leap year.
std::string days_before_today(int days) {
    const auto today = day_of(today_text());
    // If today's text cannot be read as a day it is returned unchanged, so the caller still gets a
    // text for its entry.
    if (!today) return today_text();
    const std::chrono::year_month_day d{*today - std::chrono::days(days)};
    // Ten characters and the closing null fit with room to spare, and snprintf would cut a longer
    // text instead of overrunning.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

}  // namespace

// ------------------------------------------------------------------ reminder cycle

ReminderDialog::ReminderDialog(QWidget* page, std::function<void()> after_save)
    : BasePopup(page, QStringLiteral("盤點提醒設定"), 420, 280),
      page_(page),
      after_save_(std::move(after_save)) {
    setObjectName(QStringLiteral("ReminderDialog"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(24, 16, 24, 12);
    lay->setSpacing(14);
    lay->addWidget(plain_label_q(
        this, QStringLiteral("設定系統盤點提醒週期"),
        QStringLiteral("color:%1;font-size:15pt;font-weight:bold;").arg(to_q(config::theme().THEME_COLOR))));
    auto* row = new QHBoxLayout();
    row->addWidget(plain_label_q(this, QStringLiteral("頻率:")));
    freq = new QComboBox(this);
    freq->setObjectName(QStringLiteral("reminder_freq"));
    for (const auto& f : stock_reminder::FREQUENCIES) freq->addItem(to_q(f));
    row->addWidget(freq, 1);
    detail = new QComboBox(this);
    detail->setObjectName(QStringLiteral("reminder_detail"));
    row->addWidget(detail, 1);
    lay->addLayout(row);
    lay->addStretch(1);

    // Restores the saved cycle in a fixed order: the frequency first, then the details that belong
    // to it, then the saved detail. Setting the detail earlier would have no effect, because its
    // box is still empty and setCurrentText() selects only an entry that exists.
    const auto stored =
        stock_reminder::from_stored(settings::get(read_ui_settings(), settings::INV_REMINDER_CYCLE));
    freq->setCurrentText(to_q(stored.freq));
    frequency_changed();
    detail->setCurrentText(to_q(stored.detail));
    // Connected after the restore, so setting the stored frequency above does not trigger a second
    // refill.
    connect(freq, &QComboBox::currentTextChanged, this, [this] { frequency_changed(); });
    add_button_bar({shell::ButtonDef(
                       QStringLiteral("儲存設定"), [this] { save(); }, QStringLiteral("primary"),
                       QStringLiteral("💾"), 140)},
                   QStringLiteral("center"));
    shell::center_window(this, page, 420, 280);
}

// Refills the detail box for the chosen frequency. The constructor calls it once directly, and
// later it follows each change of the frequency box.
void ReminderDialog::frequency_changed() {
    const std::string f = from_q(freq->currentText());
    // Worked out before the box is cleared, since it starts from the detail that is selected now.
    const std::string keep = stock_reminder::fit_detail(f, from_q(detail->currentText()));
    // Clearing and filling would otherwise send a change signal for each passing state of the box.
    detail->blockSignals(true);
    detail->clear();
    for (const auto& d : stock_reminder::details_for(f)) detail->addItem(to_q(d));
    detail->setCurrentText(to_q(keep));
    detail->blockSignals(false);
    // Only the weekly and monthly frequencies leave a detail to choose; for others the box is
    // shown but locked.
    detail->setEnabled(f == "每週" || f == "每月");
}

// Joins both choices into the stored text and writes it to the UI settings. That same text is
// shown in the confirming toast.
void ReminderDialog::save() {
    const std::string value =
        stock_reminder::to_stored({from_q(freq->currentText()), from_q(detail->currentText())});
    const bool stored =
        update_ui_settings([&](Json& s) { settings::set(s, settings::INV_REMINDER_CYCLE, value); });
    // The popup stays open with the choices intact, and the callback is not run, since the old
    // cycle is still in force.
    if (!stored) {
        shell::show_toast(this, QStringLiteral("❌ 設定存檔失敗,盤點提醒未變更"));
        return;
    }
    // Page and callback are copied to locals before close(), as the popup's members may be gone
    // after it.
    QPointer<QWidget> page = page_;
    auto after = after_save_;
    close();
    if (page) shell::show_toast(page, QStringLiteral("已將盤點提醒設為：%1").arg(to_q(value)));
    if (after) after();
}

// ------------------------------------------------------------------ reorder list

ReorderPopup::ReorderPopup(QWidget* page, DatabaseManager& db)
    : BasePopup(page, QStringLiteral("需叫貨清單"), 900, 560), page_(page) {
    setObjectName(QStringLiteral("ReorderPopup"));
    // Read once, when the popup opens. The count line, the grid and the export share these rows,
    // so the exported file matches what is on screen even if the stock has changed since.
    rows_ = stock_views::reorder_list(db);
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 12);
    count_line =
        plain_label_q(this, QStringLiteral("以下 %1 項庫存已達或低於安全水位,建議補貨:").arg(rows_.size()),
                      QStringLiteral("color:#E65100;font-weight:bold;"));
    count_line->setObjectName(QStringLiteral("reorder_count"));
    lay->addWidget(count_line);
    model = new QStandardItemModel(0, 7, this);
    model->setHorizontalHeaderLabels({QStringLiteral("品項名稱"), QStringLiteral("類別"),
                                      QStringLiteral("現有庫存"), QStringLiteral("安全水位"),
                                      QStringLiteral("低於水位量"), QStringLiteral("單位"),
                                      QStringLiteral("建議廠商(參考價)")});
    grid = make_grid(this, model, "reorder_grid");
    const int widths[] = {140, 80, 100, 100, 120, 60, 200};
    for (int c = 0; c < 7; ++c) grid->setColumnWidth(c, widths[c]);
    for (const auto& r : rows_)
        append_row(model,
                   {to_q(r.name), to_q(r.category), QString::number(r.stock), QString::number(r.safe),
                    QString::number(r.gap), to_q(r.unit), to_q(r.suggestion)},
                   {});
    lay->addWidget(grid, 1);
    all_fine = plain_label_q(this, QStringLiteral("目前所有品項庫存都在安全水位以上"),
                             QStringLiteral("color:#2E7D32;font-weight:bold;"));
    all_fine->setObjectName(QStringLiteral("reorder_all_fine"));
    // An empty list keeps the grid with its headings and adds this line, so it does not look like
    // a failed load.
    all_fine->setVisible(rows_.empty());
    lay->addWidget(all_fine);
    add_button_bar({shell::ButtonDef(
        QStringLiteral("匯出採購清單"), [this] { export_purchase_list(); }, QStringLiteral("primary"),
        QStringLiteral("📤"), 150)});
    shell::center_window(this, page, 900, 560);
}

// Writes the rows to a file the user picks. Nothing to order ends it before the file dialog is
// opened, with a toast on the page behind the popup.
void ReorderPopup::export_purchase_list() {
    if (rows_.empty()) {
        if (page_) shell::show_toast(page_, QStringLiteral("沒有需叫貨的品項"));
        return;
    }
    ExportJob job;
    job.title = "需叫貨採購清單";
    job.sheet_name = "採購清單";
    // Headings, widths, styles and the cells of each row are matched by position. A new column has
    // to be added to all four, in the same place, seven entries each today.
    job.headings = {"品項名稱", "類別", "現有庫存", "安全水位", "低於水位量", "單位", "建議廠商(參考價)"};
    job.widths = {22, 14, 12, 12, 14, 8, 24};
    using S = sheet::ColumnStyle;
    job.styles = {S::left, S::centred, S::centred, S::centred, S::centred, S::centred, S::left};
    // Stock, safe level and gap go in as they were read, not as the text made for the grid.
    for (const auto& r : rows_)
        job.rows.push_back({r.name, r.category, r.stock, r.safe, r.gap, r.unit, r.suggestion});
    const std::string path = ask_export_path(this, "需叫貨採購清單");
    // An empty path means no file was chosen, so the export ends without a message.
    if (path.empty()) return;
    // A short list: written here, on the UI thread.
    const auto out = write_export(path, job, config::theme().THEME_COLOR);
    // Only the file name is passed to the report, without its folder.
    report_export(this, out, std::filesystem::path(path).filename().string());
}

// ------------------------------------------------------------------ movement log

MovementLogPopup::MovementLogPopup(QWidget* page, DatabaseManager& db,
                                   const std::optional<inventory::Item>& selected)
    : BasePopup(page, QStringLiteral("庫存異動紀錄"), 860, 580), db_(db) {
    setObjectName(QStringLiteral("MovementLogPopup"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 12);
    auto* filter = new QHBoxLayout();
    filter->addWidget(plain_label_q(this, QStringLiteral("品項:")));
    item = new QComboBox(this);
    item->setObjectName(QStringLiteral("log_item"));
    // Id 0 stands for all items. query() passes the current entry's id on as it is, so this entry
    // needs no case of its own there.
    item->addItem(QStringLiteral("全部品項"), QVariant::fromValue<qlonglong>(0));
    auto items = stock_views::all_items(db_);
    // A plain comparison of the stored text, not an alphabetical order for the user's language.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& it : items) item->addItem(to_q(it.name), QVariant::fromValue<qlonglong>(it.id));
    // Opens on the item selected in the tab. If that item is not in the list, findData() answers
    // -1 and the box stays on all items.
    if (selected) {
        const int at = item->findData(QVariant::fromValue<qlonglong>(selected->id));
        if (at >= 0) item->setCurrentIndex(at);
    }
    filter->addWidget(item, 1);
    filter->addWidget(plain_label_q(this, QStringLiteral("從")));
    // The range first shown runs from 90 days ago to today; both ends can be edited.
    from = new QLineEdit(to_q(days_before_today(90)), this);
    from->setObjectName(QStringLiteral("log_from"));
    from->setFixedWidth(110);
    filter->addWidget(from);
    filter->addWidget(plain_label_q(this, QStringLiteral("到")));
    to = new QLineEdit(to_q(today_text()), this);
    to->setObjectName(QStringLiteral("log_to"));
    to->setFixedWidth(110);
    filter->addWidget(to);
    lay->addLayout(filter);

    count_line = plain_label_q(this, QString(), QStringLiteral("font-weight:bold;"));
    count_line->setObjectName(QStringLiteral("log_count"));
    lay->addWidget(count_line);
    model = new QStandardItemModel(0, 6, this);
    model->setHorizontalHeaderLabels({QStringLiteral("時間"), QStringLiteral("品項"), QStringLiteral("類型"),
                                      QStringLiteral("數量變化"), QStringLiteral("備註"),
                                      QStringLiteral("經手人")});
    grid = make_grid(this, model, "log_grid");
    // Undoes the stretching set by make_grid(), because here the note in column 4 takes the spare
    // room and not the last column.
    grid->horizontalHeader()->setStretchLastSection(false);
    const int widths[] = {160, 140, 90, 100, 180, 100};
    for (int c = 0; c < 6; ++c) grid->setColumnWidth(c, widths[c]);
    grid->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    // Times, quantities and who did it stay whole; the note elides (its whole
    // text in the tooltip).
    for (int c : {0, 3, 5}) grid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    lay->addWidget(grid, 1);

    // Connected only now that the item has been preselected and the model exists. Connected
    // earlier, the preselection would run query() while model and count_line are still null. The
    // date entries start a query on Enter, not on each key.
    connect(item, &QComboBox::currentIndexChanged, this, [this] { query(); });
    connect(from, &QLineEdit::returnPressed, this, [this] { query(); });
    connect(to, &QLineEdit::returnPressed, this, [this] { query(); });
    add_button_bar(
        {shell::ButtonDef(
             QStringLiteral("查詢"), [this] { query(); }, QStringLiteral("primary"), QStringLiteral("🔍")),
         shell::ButtonDef(
             QStringLiteral("關閉"), [this] { close(); }, QStringLiteral("default"),
             QStringLiteral("✖️"))});
    // Fills the grid before the popup is first used, with the item and range set above.
    query();
    shell::center_window(this, page, 860, 580);
}

// Reads the three filters, fetches the matching movements and rebuilds the grid. It is called by
// the constructor, the item box, both date entries and the search button, so it must not rely on
// which of them changed.
void MovementLogPopup::query() {
    // Dates as on the date bars: an unreadable one becomes today in its entry.
    auto read = [](QLineEdit* e) {
        // The text is replaced only when it was not valid, so the entry shows the date that was
        // really used for the search.
        const auto d = date_range::sanitize_date(from_q(e->text()));
        if (!d.valid) e->setText(to_q(d.date));
        return d.date;
    };
    const std::string start = read(from);
    const std::string end = read(to);
    const auto rows = stock_views::movement_log(db_, item->currentData().toLongLong(), start, end);
    fit_.hold(grid);
    // Removes the rows but keeps the column headings.
    model->setRowCount(0);
    for (const auto& r : rows)
        append_row(model,
                   {to_q(r.date), to_q(r.item), to_q(r.kind), to_q(r.change), to_q(r.note), to_q(r.staff)},
                   {1, 4});
    // The message sits in the wide note column as a row of its own. The count below is taken from
    // the result and not from the model, so it still says 0.
    if (rows.empty()) append_row(model, {{}, {}, {}, {}, QStringLiteral("此區間查無異動紀錄"), {}}, {1, 4});
    count_line->setText(QStringLiteral("共 %1 筆異動 (最新在上):").arg(rows.size()));
    fit_.fit_all(grid);
    if (grid->columnWidth(0) < 160) grid->setColumnWidth(0, 160);
}

}  // namespace tw::ui
