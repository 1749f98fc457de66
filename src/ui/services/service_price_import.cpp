/*
 * Brings a price list from a spreadsheet into the catalogue in stages. import_price_list reads the
 * file on a worker and posts the result back to the page's thread, where the wizard opens. The
 * wizard presets its boxes with guessed columns, previews the mapping on each change and checks it
 * in next, then closes and passes the mapping and rows to run_price_import. That function
 * validates them against a snapshot of the catalogue, asks for confirmation, and calls
 * write_import with the same snapshot and plan.
 */
#include "ui/services/service_price_import.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "sheet/import_mapping.h"
#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/catalogue.h"
#include "store/method_ops.h"
#include "store/service_admin.h"
#include "ui/services/service_page.h"

namespace tw::ui {
namespace {

namespace im = sheet::import_mapping;

// Stands at index 0 of each box. chosen tells it by its position, not its text, so a file column
// with the same heading does no harm.
constexpr const char* UNMAPPED = "(不對應)";

QLabel* plain_label(const QString& text, QWidget* parent, const char* style = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (style) l->setStyleSheet(to_q(style));
    return l;
}

// Cuts UTF-8 text after n code points without splitting one: bytes of the form 10xxxxxx continue a
// character and are not counted. For "水洗A" and n = 2, the lead bytes are at 0, 3 and 6; the third
// stops the loop at 6, leaving "水洗". Shorter text comes back whole.
std::string first_chars(const std::string& s, size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i)
        if ((s[i] & 0xC0) != 0x80 && seen++ == n) break;
    return s.substr(0, i);
}

}  // namespace

ServicePriceImportWizard::ServicePriceImportWizard(ServicePage& page, std::vector<std::string> cols,
                                                   sheet::Table data)
    : BasePopup(&page, to_q("價目表匯入精靈 — 欄位對應"), 1000, 720),
      page_(page),
      cols_(std::move(cols)),
      data_(std::move(data)),
      methods_(catalogue::get_methods(*page.controller_db())) {
    setObjectName(QStringLiteral("price_import_wizard"));
    std::vector<std::string> targets = methods_;
    // Added as a last target so that the price without a method can be mapped to a column like the
    // others.
    targets.push_back(service_admin::NO_METHOD);
    // Reads cols_, since the parameter cols has been moved from by now.
    const im::ServiceGuess guess = im::guess_service_mapping(cols_, targets);

    auto* v = new QVBoxLayout(body_frame());
    QWidget* body = body_frame();
    v->addWidget(plain_label(to_q("系統已自動猜測對應,請確認(下拉可改;「服務項目名稱」必填):"), body,
                             "font-weight:bold;"));
    auto make_box = [&](int width, std::optional<size_t> preset) {
        auto* b = new QComboBox(body);
        b->setFixedWidth(width);
        b->addItem(to_q(UNMAPPED));
        for (const auto& c : cols_) b->addItem(to_q(c));
        // File column n sits at box index n + 1 because of the unmapped entry: a guess of column 2
        // selects index 3, and chosen turns that back into 2.
        b->setCurrentIndex(preset ? static_cast<int>(*preset) + 1 : 0);
        // Connected after the preset is selected; otherwise setting it would call refresh_preview
        // while the preview table does not exist yet.
        connect(b, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
        return b;
    };
    // The boxes are stored in the order of SERVICE_FIELDS, and mapping reads positions 0, 1 and 2
    // as name, code and category. A change of that order has to be made in both places.
    for (const auto& f : im::SERVICE_FIELDS) {
        auto* row = new QHBoxLayout;
        auto* l = plain_label(to_q(std::string(f.label) + (f.key == "name" ? " *" : "")), body);
        l->setFixedWidth(110);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(l);
        const auto it = guess.fields.find(std::string(f.key));
        field_boxes.push_back(
            make_box(220, it == guess.fields.end() ? std::nullopt : std::optional(it->second)));
        field_boxes.back()->setObjectName(to_q("field_" + std::string(f.key)));
        row->addWidget(field_boxes.back());
        row->addStretch(1);
        v->addLayout(row);
    }
    v->addWidget(plain_label(to_q("處理方式價格對應:"), body, "font-weight:bold;"));
    auto* grid = new QGridLayout;
    for (size_t k = 0; k < targets.size(); ++k) {
        const std::string& t = targets[k];
        const auto it = guess.prices.find(t);
        auto* l = plain_label(t == service_admin::NO_METHOD ? to_q("無(不指定)") : to_q(t), body);
        auto* b = make_box(150, it == guess.prices.end() ? std::nullopt : std::optional(it->second));
        price_boxes.emplace_back(t, b);
        grid->addWidget(l, static_cast<int>(k / 3), static_cast<int>(k % 3) * 2);
        grid->addWidget(b, static_cast<int>(k / 3), static_cast<int>(k % 3) * 2 + 1);
    }
    grid->setColumnStretch(6, 1);
    v->addLayout(grid);
    if (!guess.leftover.empty()) {
        v->addWidget(plain_label(to_q("檔案還有這些欄位 — 需要的話勾選建立為新處理方式(不勾=忽略):"), body,
                                 "font-weight:bold;color:#B45309;"));
        auto* lg = new QGridLayout;
        // Offers at most twelve unmatched columns, two to a line; from the thirteenth on they get
        // no tick box and are left out of the import.
        for (size_t i = 0; i < guess.leftover.size() && i < 12; ++i) {
            const size_t col = guess.leftover[i];
            auto* tick = new QCheckBox(to_q("「" + cols_[col] + "」→ 命名"), body);
            // The heading cut to 15 characters is a suggestion that the user can edit; the text in
            // this field is what mapping uses as the method name.
            auto* name = new QLineEdit(to_q(first_chars(cols_[col], 15)), body);
            name->setFixedWidth(130);
            connect(tick, &QCheckBox::toggled, this, [this] { refresh_preview(); });
            connect(name, &QLineEdit::textEdited, this, [this] { refresh_preview(); });
            lg->addWidget(tick, static_cast<int>(i / 2), static_cast<int>(i % 2) * 2);
            lg->addWidget(name, static_cast<int>(i / 2), static_cast<int>(i % 2) * 2 + 1);
            leftovers.push_back({col, tick, name});
        }
        lg->setColumnStretch(4, 1);
        v->addLayout(lg);
    }
    v->addWidget(plain_label(to_q("預覽(前 5 筆):"), body, "font-weight:bold;"));
    preview = new QTableWidget(0, 4, body);
    preview->setHorizontalHeaderLabels(
        {to_q("服務項目名稱"), to_q("代碼"), to_q("分類"), to_q("價格(各處理方式)")});
    const int widths[] = {180, 90, 110, 380};
    for (int c = 0; c < 4; ++c) preview->setColumnWidth(c, widths[c]);
    preview->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview->verticalHeader()->hide();
    preview->setFixedHeight(preview->horizontalHeader()->sizeHint().height() + 6 * 30);
    v->addWidget(preview);
    row_count =
        plain_label(to_q("檔案共 " + std::to_string(data_.size()) + " 列資料"), body, "color:#6B7280;");
    v->addWidget(row_count);
    v->addStretch(1);
    add_button_bar({{to_q("取消"), [this] { close(); }, QStringLiteral("default"), QString(), 120},
                    {to_q("下一步:確認並匯入"), [this] { next(); }, QStringLiteral("add"), to_q("📥"), 200}},
                   QStringLiteral("center"));
    // Fills the preview for the guessed mapping, now that the boxes and the table exist.
    refresh_preview();
}

std::optional<size_t> ServicePriceImportWizard::chosen(const QComboBox* box) const {
    const int i = box->currentIndex();
    // Covers both the unmapped entry at 0 and the -1 that Qt gives for no selection.
    if (i <= 0) return std::nullopt;
    return static_cast<size_t>(i - 1);
}

// Reads the current state of the boxes anew on each call. Ticked columns are included even when
// their name is still empty: the preview skips those, and next refuses them before the mapping
// goes any further.
price_list::ImportMapping ServicePriceImportWizard::mapping() const {
    price_list::ImportMapping m;
    m.name = chosen(field_boxes[0]);
    m.code = chosen(field_boxes[1]);
    m.category = chosen(field_boxes[2]);
    for (const auto& [t, b] : price_boxes)
        if (const auto c = chosen(b)) m.prices.emplace_back(t, *c);
    for (const auto& l : leftovers)
        if (l.tick->isChecked()) m.new_methods.emplace_back(from_q(l.name->text().trimmed()), l.col);
    return m;
}

void ServicePriceImportWizard::refresh_preview() {
    const auto m = mapping();
    // An unmapped field, or a row too short to reach the column, gives an empty text instead of
    // reading past the row's end.
    auto cell = [](const sheet::Row& row, std::optional<size_t> c) {
        return c && *c < row.size() ? im::clean_cell(row[*c]) : std::string();
    };
    const int n = static_cast<int>(std::min<size_t>(5, data_.size()));
    preview->setRowCount(n);
    for (int r = 0; r < n; ++r) {
        const sheet::Row& row = data_[static_cast<size_t>(r)];
        std::string prices;
        // Joins the prices into one cell, such as "水洗:100  乾洗:200". A mapped column with an empty
        // cell still shows its method name and colon.
        auto add = [&](const std::string& t, size_t col) {
            prices += (prices.empty() ? "" : "  ") + t + ":" + cell(row, col);
        };
        for (const auto& [t, c] : m.prices) add(t, c);
        for (const auto& [t, c] : m.new_methods)
            if (!t.empty()) add(t, c);
        const std::string texts[] = {cell(row, m.name), cell(row, m.code), cell(row, m.category), prices};
        // The table owns its items and deletes the one that setItem replaces.
        for (int c = 0; c < 4; ++c) preview->setItem(r, c, new QTableWidgetItem(to_q(texts[c])));
    }
}

// Runs the checks in order; the first that fails shows a toast and returns, leaving the wizard
// open with its choices intact.
void ServicePriceImportWizard::next() {
    const auto m = mapping();
    if (!m.name) {
        shell::show_toast(this, to_q("「服務項目名稱」必填,請選對應欄位"));
        return;
    }
    std::vector<std::string> new_names;
    for (const auto& l : leftovers) {
        if (!l.tick->isChecked()) continue;
        const std::string nm = from_q(l.name->text().trimmed());
        if (nm.empty()) {
            shell::show_toast(this, to_q("勾選了「" + cols_[l.col] + "」但沒填處理方式名稱"));
            return;
        }
        // Compares with the methods read when the wizard opened. An existing one is to be mapped
        // in the boxes above, not created again.
        if (nm == service_admin::NO_METHOD ||
            std::find(methods_.begin(), methods_.end(), nm) != methods_.end()) {
            shell::show_toast(this, to_q("處理方式「" + nm + "」已存在,請直接用上方對應"));
            return;
        }
        if (std::find(new_names.begin(), new_names.end(), nm) != new_names.end()) {
            shell::show_toast(this, to_q("處理方式「" + nm + "」重複,請只勾選一欄"));
            return;
        }
        // A name whose price column would land on existing prices is refused now.
        if (const auto steps = catalogue::add_method_ops(*page_.controller_db(), nm, new_names); !steps) {
            shell::show_toast(this, to_q(steps.message));
            return;
        }
        // Added after the checks, so the next ticked column is tested against the names accepted
        // so far, both for duplicates and in add_method_ops.
        new_names.push_back(nm);
    }
    // Each use of a column raises the count, while the set keeps it once: columns 2, 3 and 2 give
    // three uses but two entries, and the mapping is refused. Existing and new methods are counted
    // together.
    std::set<size_t> used;
    size_t uses = 0;
    for (const auto& [t, c] : m.prices) used.insert(c), ++uses;
    for (const auto& [t, c] : m.new_methods) used.insert(c), ++uses;
    if (used.size() != uses) {
        shell::show_toast(this, to_q("同一個來源欄不能對應到兩個處理方式"));
        return;
    }
    // The page reference and the rows are taken into locals before close, since the window may go
    // with it; no member is touched afterwards.
    ServicePage& page = page_;
    const sheet::Table data = data_;
    close();
    run_price_import(page, m, data);
}

// Takes a mapping and rows through validation and confirmation to the write. A single validation
// message stops the whole import, so valid rows are not written on their own.
void run_price_import(ServicePage& page, const price_list::ImportMapping& map, const sheet::Table& data) {
    DatabaseManager& db = *page.controller_db();
    const auto snapshot = price_list::read_catalogue(db);
    const auto plan = price_list::validate_import(snapshot, map, data);
    if (!plan.messages.empty()) {
        std::string text = "發現以下問題，未做任何變更:\n";
        // Lists the first eight messages: with eleven, eight lines are followed by "…".
        for (size_t i = 0; i < plan.messages.size() && i < 8; ++i) text += "\n" + plan.messages[i];
        if (plan.messages.size() > 8) text += "\n…";
        new shell::UnifiedDialog(&page, to_q("匯入中止"), to_q(text), QStringLiteral("warning"));
        return;
    }
    // Reached when validation found no problem but also no row to import, so no question is asked.
    if (plan.entries.empty()) {
        shell::show_toast(&page, to_q("沒有可匯入的資料列(請確認「服務項目名稱」欄對應正確)"));
        return;
    }
    // The answer arrives after this function has returned, so the callback holds its own copies of
    // the snapshot and plan and does not refer to map or data.
    new shell::UnifiedDialog(
        &page, to_q("確認匯入"),
        to_q("即將" + plan.summary() + "\n\n匯入會直接覆蓋這些項目的價格，確定執行?"),
        QStringLiteral("confirm"), [self = QPointer<ServicePage>(&page), snapshot, plan] {
            if (!self) return;
            const auto done = price_list::write_import(*self->controller_db(), snapshot, plan);
            // A failed write ends here without a reload of the page.
            if (!done) {
                shell::show_toast(self, to_q("❌ 匯入失敗，所有變更已還原"));
                return;
            }
            // Goes through load_categories so that the category list is refreshed too; the
            // load_services call inside it rebuilds the price columns if the method list has
            // changed.
            self->timers().after(
                100, [self] { self->load_categories(); }, self);
            shell::show_toast(self, to_q("✅ 匯入完成:" + done.value));
        });
}

void ServicePage::import_price_list() {
    const QString path = shell::get_open_file_name(
        this, to_q("選擇價目表檔案 (Excel / CSV)"), QString(),
        to_q("Excel / CSV (*.xlsx *.xls *.csv);;Excel (*.xlsx *.xls);;CSV (*.csv)"));
    if (path.isEmpty()) return;
    // The page joins its workers before it goes, so `this` outlives the read.
    import_workers_.start([this, self = QPointer<ServicePage>(this), file = from_q(path)] {
        sheet::ReadResult read;
        try {
            read = sheet::read_first_sheet(file);
        } catch (const std::exception& e) {
            // Kept as text and carried to the page's thread, where it is shown, instead of letting
            // the exception leave the worker.
            read.reason = e.what();
        }
        // Widgets may be used on the GUI thread only, so the result is queued to the page's
        // thread. Qt drops the queued call if the page is destroyed before it runs.
        QMetaObject::invokeMethod(
            this,
            [self, read = std::move(read)] {
                if (!self) return;
                if (!read.ok) {
                    shell::show_toast(self, to_q("❌ 無法讀取檔案: " + read.reason));
                    return;
                }
                if (read.rows.empty()) {
                    shell::show_toast(self, to_q("檔案是空的"));
                    return;
                }
                // Splits the sheet into column headings and data rows. A sheet with headings alone
                // has nothing to map and is refused below.
                auto prepared = im::prepare_price_list(read.rows);
                if (prepared.data.empty()) {
                    shell::show_toast(self, to_q("表頭底下沒有資料列"));
                    return;
                }
                // The columns and rows are moved into the wizard, which owns them from here on.
                self->import_win_ = new ServicePriceImportWizard(*self, std::move(prepared.columns),
                                                                 std::move(prepared.data));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
