/*
 * Builds the window that maps the columns of a read sheet to customer fields and turns its rows
 * into records. The constructor fills one drop-down per target field with a guessed column, and a
 * change in a drop-down redraws the preview. Preview and import both take their mapping from
 * current_choice, so the first rows on show are mapped the same way as the rows handed over.
 * start_import checks the mapping, maps all rows, closes the window and then calls the callback
 * given at construction; the window itself writes nothing to the store.
 */
#include "ui/customers/import_wizard.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/fitting_table.h"
#include "shell/qt_text.h"

namespace tw::ui {
namespace {

namespace im = sheet::import_mapping;

// The first entry of every drop-down. current_choice knows it by its index 0, not by its text, so
// it has to stay first.
constexpr const char* NOT_IMPORTED = "(不匯入)";
constexpr int PREVIEW_ROWS = 5;
// Read by column index for each entry of TARGET_FIELDS, so it needs at least as many widths as
// there are fields, in the same order.
constexpr int PREVIEW_WIDTHS[] = {90, 130, 150, 120, 100, 180, 90};

QLabel* bold_line(QWidget* parent, const char* text) {
    auto* l = new QLabel(to_q(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-weight:bold;"));
    return l;
}

}  // namespace

CustomerImportWizard::CustomerImportWizard(QWidget* parent, std::vector<std::string> columns,
                                           sheet::Table data, std::function<void(Records)> on_start)
    : BasePopup(parent, QStringLiteral("轉店匯入精靈 — 欄位對應"), 980, 660),
      columns_(std::move(columns)),
      data_(std::move(data)),
      on_start_(std::move(on_start)) {
    setObjectName(QStringLiteral("CustomerImportWizard"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 8);
    lay->addWidget(bold_line(this, "系統已自動猜測欄位對應,請確認(可用下拉修改;帶 * 為必填):"));

    const auto guess = im::guess_mapping(columns_);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    int i = 0;
    for (const auto& f : im::TARGET_FIELDS) {
        // Two fields share a grid row, each taking a label and a box column. The fourth field has
        // i = 3, which gives row 1 and col 2: its label sits in column 2 and its box in column 3.
        const int row = i / 2;
        const int col = (i % 2) * 2;
        ++i;
        auto* label = new QLabel(to_q(std::string(f.label) + (f.required ? " *" : "")), this);
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(90);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* box = new QComboBox(this);
        box->setObjectName(to_q("map_" + std::string(f.key)));
        box->setEditable(false);
        box->setFixedWidth(200);
        box->addItem(to_q(NOT_IMPORTED));
        for (const auto& c : columns_) box->addItem(to_q(c));
        if (auto g = guess.find(std::string(f.key)); g != guess.end()) box->setCurrentText(to_q(g->second));
        // Connected after the guess is set: refresh_preview uses preview_ and count_, which are
        // created further down, so an earlier signal would reach null pointers. The call at the
        // end of the constructor draws the first preview.
        connect(box, &QComboBox::currentIndexChanged, this, [this](int) { refresh_preview(); });
        boxes_[std::string(f.key)] = box;
        grid->addWidget(label, row, col);
        grid->addWidget(box, row, col + 1, Qt::AlignLeft);
    }
    lay->addLayout(grid);

    lay->addSpacing(8);
    lay->addWidget(bold_line(this, "預覽(依上方對應顯示前 5 筆):"));
    preview_ = new shell::FittingTable(PREVIEW_ROWS, static_cast<int>(im::TARGET_FIELDS.size()), this);
    preview_->setObjectName(QStringLiteral("import_preview"));
    QStringList heads;
    for (const auto& f : im::TARGET_FIELDS) heads << to_q(f.label);
    preview_->setHorizontalHeaderLabels(heads);
    for (int c = 0; c < preview_->columnCount(); ++c) preview_->setColumnWidth(c, PREVIEW_WIDTHS[c]);
    // Phones and birthdays are never cut.
    for (int c : {1, 4}) preview_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    preview_->verticalHeader()->hide();
    preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_->setSelectionMode(QAbstractItemView::NoSelection);
    // Six rows high: the header and five records.
    preview_->setFixedHeight(preview_->horizontalHeader()->sizeHint().height() + 6 * 30);
    preview_->verticalHeader()->setDefaultSectionSize(30);
    lay->addWidget(preview_);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("import_count"));
    count_->setTextFormat(Qt::PlainText);
    count_->setStyleSheet(QStringLiteral("color:#6B7280;"));
    lay->addWidget(count_);
    lay->addStretch(1);

    add_button_bar({shell::ButtonDef(QStringLiteral("取消"), [this] { close(); }),
                    shell::ButtonDef(
                        QStringLiteral("開始匯入"), [this] { start_import(); }, QStringLiteral("add"),
                        QStringLiteral("📥"))});
    refresh_preview();
    shell::center_window(this, parent, 980, 660);
}

// Returns null for a key that is not a target field.
QComboBox* CustomerImportWizard::choice_box(const std::string& key) const {
    const auto it = boxes_.find(key);
    return it == boxes_.end() ? nullptr : it->second;
}

im::ColumnChoice CustomerImportWizard::current_choice() const {
    im::ColumnChoice choice;
    // Index 0 is the "not imported" entry, so the column is one less than the box index: index 3
    // means column 2 of the file. Fields left at 0 get no entry at all, which is what start_import
    // tests for.
    for (const auto& [key, box] : boxes_)
        if (box->currentIndex() > 0) choice[key] = static_cast<size_t>(box->currentIndex() - 1);
    return choice;
}

void CustomerImportWizard::refresh_preview() {
    const auto choice = current_choice();
    preview_->hold_fitted_columns();
    for (int r = 0; r < PREVIEW_ROWS; ++r) {
        const bool have = static_cast<size_t>(r) < data_.size();
        // A file with fewer than five rows fills the rest of the preview from an empty record.
        // With two data rows, rows 2 to 4 are drawn this way, which also replaces what an earlier
        // mapping showed there.
        const im::MappedRecord rec =
            have ? im::map_row(data_[static_cast<size_t>(r)], choice) : im::MappedRecord{};
        int c = 0;
        for (const auto& f : im::TARGET_FIELDS) {
            auto* item = new QTableWidgetItem(to_q(im::field_of(rec, f.key)));
            item->setTextAlignment(Qt::AlignCenter);
            // The table owns the item and deletes the one it replaces, so redrawing leaves no old
            // items behind.
            preview_->setItem(r, c++, item);
        }
    }
    preview_->fit_filled_columns();
    count_->setText(QStringLiteral("檔案共 %1 列資料").arg(data_.size()));
}

// The star on a label comes from the field's required flag, but the check here names its two keys.
// A further required field has to be added in both places.
void CustomerImportWizard::start_import() {
    const auto choice = current_choice();
    const auto name = choice.find("name");
    const auto phone = choice.find("phone");
    if (name == choice.end() || phone == choice.end()) {
        shell::show_toast(this, QStringLiteral("「姓名」與「電話」為必填,請先選擇對應欄位"));
        return;
    }
    // Compares column numbers, not headings: with both boxes at index 2 each choice is column 1,
    // and the import is refused.
    if (name->second == phone->second) {
        shell::show_toast(this, QStringLiteral("「姓名」與「電話」不能對應到同一欄"));
        return;
    }
    // Records and callback are taken into locals before close(), so nothing after it reads a
    // member of the closing window.
    Records records = im::map_rows(data_, choice);
    auto start = std::move(on_start_);
    close();
    if (start) start(std::move(records));
}

}  // namespace tw::ui
