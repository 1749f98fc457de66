/*
 * Lets the user tick services, choose paper and grid, and get a PDF sheet of their barcodes. The
 * card is built in queued parts: the filter and list first, then the output panel, which connects
 * the filter and starts a delayed first load from the database. Each load fills boxes and listed_
 * in step, and ticked() pairs them by index to find the cells to print. preview_barcode_pdf opens
 * the preview dialog, whose confirmation calls execute_generate_barcode_pdf. That reads the
 * choices again, writes the file through write_barcode_pdf and opens it.
 */
#include "ui/settings/barcode_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "platform/qt/open_with.h"
#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/flow_layout.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/config.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {
namespace {

// Used both as the writer's resolution and for the millimetre scale in write_barcode_pdf; the two
// must agree or the sheet prints at the wrong size.
constexpr int PDF_DPI = 300;
// Both the filter's first entry and the value that load_barcode_services compares with to mean no
// filtering.
const char* const ALL = "全部";

QLabel* label(const QString& text, QWidget* parent) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:#374151;"));
    l->setFont(shell::shop_font(12, false));
    return l;
}

}  // namespace

BarcodeTab::BarcodeTab(SettingsPage& page) : QObject(&page), page_(page) {}

void BarcodeTab::setup_service_barcode(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("服務項目條碼表產製"),
        to_q("可自由勾選服務項目，系統將自動排版並輸出為 A4/A3 等尺寸的 PDF 條碼表，方便前台掃描使用。"));
    // A tall tab would squeeze the block below its wrapped text.
    if (auto* msg = frame->findChild<QLabel*>(QStringLiteral("info_message")))
        shell::fit_wrapped_height(msg, msg->maximumWidth());
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_layout_card(f); });
}

void BarcodeTab::build_layout_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("條碼表排版與輸出"));
    // The output panel goes below the list when the two do not fit side by side.
    auto* split = new shell::SideWrapLayout(16);
    static_cast<QVBoxLayout*>(content->layout())->addLayout(split);

    auto* left = new QVBoxLayout();
    auto* top = new QHBoxLayout();
    top->addWidget(label(to_q("分類篩選:"), content));
    filter = make_choice(content, {to_q(ALL)}, 180, QStringLiteral("bc_filter"));
    top->addWidget(filter);
    top->addStretch(1);
    auto* all = shell::make_button(
        content, to_q("全選"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
        [this] { select_all_barcodes(); }, 60);
    all->setObjectName(QStringLiteral("bc_all"));
    top->addWidget(all);
    auto* none = shell::make_button(
        content, to_q("全不選"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
        [this] { deselect_all_barcodes(); }, 60);
    none->setObjectName(QStringLiteral("bc_none"));
    top->addWidget(none);
    left->addLayout(top);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("bc_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(600);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:#FFFFFF;border:1px solid #E5E7EB;}"));
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("bc_list"));
    list_->setStyleSheet(QStringLiteral("#bc_list{background:#FFFFFF;}"));
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(10, 8, 10, 8);
    list_layout_->setSpacing(4);
    // The stretch keeps short lists at the top. load_barcode_services relies on it being the last
    // item and inserts its rows in front of it.
    list_layout_->addStretch(1);
    scroll->setWidget(list_);
    left->addWidget(scroll);
    split->set_main(left);
    // The output panel on the next part of the build.
    QFrame* in = content;
    // The content frame and the split layout are handed on by pointer, since the argument given to
    // the later build part is not used.
    page_.continue_build([this, in, split](QWidget*) { build_output_panel(in, split); });
}

void BarcodeTab::build_output_panel(QWidget* content, shell::SideWrapLayout* split) {
    auto* panel = new QFrame(content);
    panel->setObjectName(QStringLiteral("bc_panel"));
    panel->setFixedWidth(320);
    panel->setStyleSheet(QStringLiteral("#bc_panel{background:#F5F7FA;border-radius:8px;}"));
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(16, 14, 16, 14);
    pl->setSpacing(8);
    auto* ptitle = shell::plain_label(to_q("排版與輸出設定"), panel, QStringLiteral("color:#1565C0;"));
    ptitle->setFont(shell::shop_font(13, true));
    pl->addWidget(ptitle);
    pl->addWidget(label(to_q("紙張尺寸:"), panel));
    // These texts are compared with the paper names in compute_barcode_layout, where an unknown
    // one turns into B5.
    paper = make_choice(
        panel, {QStringLiteral("A4"), QStringLiteral("A3"), QStringLiteral("B4"), QStringLiteral("B5")}, 0,
        QStringLiteral("bc_paper"));
    pl->addWidget(paper);
    pl->addWidget(label(to_q("排版欄列 (欄 x 列):"), panel));
    // compute_barcode_layout looks for "3 x 8" and "4 x 10" inside these texts and takes anything
    // else as 5 x 12. The words in brackets may change, but the numbers and their spacing may not.
    grid = make_choice(panel, {to_q("3 x 8 (寬鬆)"), to_q("4 x 10 (標準)"), to_q("5 x 12 (密集)")}, 0,
                       QStringLiteral("bc_grid"));
    grid->setCurrentIndex(1);
    pl->addWidget(grid);
    show_name = new QCheckBox(to_q("列印服務名稱"), panel);
    show_name->setObjectName(QStringLiteral("bc_show_name"));
    show_name->setChecked(true);
    show_name->setFont(shell::shop_font(12, false));
    pl->addWidget(show_name);
    show_price = new QCheckBox(to_q("列印參考價格"), panel);
    show_price->setObjectName(QStringLiteral("bc_show_price"));
    show_price->setChecked(true);
    show_price->setFont(shell::shop_font(12, false));
    pl->addWidget(show_price);
    pl->addStretch(1);
    auto* make = shell::make_button(
        panel, to_q("產生 PDF 條碼表"), QStringLiteral("primary"), QStringLiteral("lg"), QStringLiteral("📄"),
        [this] { preview_barcode_pdf(); }, 0, shell::ButtonOptions{{}, {}, {}, 50, {}, {}});
    make->setObjectName(QStringLiteral("bc_make"));
    pl->addWidget(make);
    split->set_side(panel, Qt::AlignTop);

    // Connected only now, after the list exists; from here on a change of category rebuilds the
    // list.
    connect(filter, &QComboBox::currentIndexChanged, this, [this] { load_barcode_services(); });
    QPointer<BarcodeTab> self(this);
    // The first load waits 500 ms after the panel is built, and the list stays empty until then.
    // The tab may be gone by that time, hence the guarded pointer.
    page_.controller().timers().after(
        500,
        [self] {
            if (self) self->init_barcode_tab();
        },
        this);
}

void BarcodeTab::init_barcode_tab() {
    if (!filter) return;
    {
        // Clearing and refilling the combo box changes its current index, which would reload the
        // list from the database in between. Signals stay blocked until the end of this scope, and
        // the single load follows it.
        const QSignalBlocker quiet(filter);
        filter->clear();
        filter->addItem(to_q(ALL));
        for (const auto& c : catalogue::get_categories(*page_.controller().db)) filter->addItem(to_q(c));
        filter->setCurrentIndex(0);
    }
    load_barcode_services();
}

void BarcodeTab::load_barcode_services() {
    if (!list_) return;
    // Takes rows from the front until only the closing stretch is left.
    while (list_layout_->count() > 1) {
        QLayoutItem* item = list_layout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden and detached, the widget leaves the list at once, while its destruction waits
            // for the event loop.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    // Both lists are emptied together because ticked() matches them by index. Ticks are lost with
    // the old boxes, so changing the filter starts a new selection.
    boxes.clear();
    listed_.clear();
    const auto services = service_codes::all_services(*page_.controller().db);
    // A missing result and an empty list get the same notice.
    if (!services || services->empty()) {
        auto* empty =
            shell::plain_label(to_q("資料庫中尚無服務項目"), list_, QStringLiteral("color:#9CA3AF;"));
        empty->setObjectName(QStringLiteral("bc_empty"));
        list_layout_->insertWidget(0, empty);
        return;
    }
    const std::string chosen = filter ? from_q(filter->currentText()) : std::string(ALL);
    // Optional rather than an empty string, so that a first service without a category still gets
    // a heading.
    std::optional<std::string> last_category;
    int at = 0;
    for (const auto& s : *services) {
        // The trimmed code is what gets shown and printed; a service whose code is blank cannot
        // have a barcode and is left out.
        const std::string code = text::trim(s.item_id);
        if (code.empty()) continue;
        if (chosen != ALL && s.category != chosen) continue;
        // A heading appears whenever the category differs from the one listed before: A, A, B
        // gives two headings. Services of one category must therefore come together, or its
        // heading repeats.
        if (last_category != s.category) {
            auto* head = shell::plain_label(to_q("📂 " + s.category), list_, QStringLiteral("color:#1565C0;"));
            head->setFont(shell::shop_font(12, true));
            list_layout_->insertWidget(at++, head);
            last_category = s.category;
        }
        auto* box = new QCheckBox(to_q("[" + code + "] " + s.name), list_);
        box->setObjectName(to_q("bc_item:" + code));
        box->setFont(shell::shop_font(12, false));
        list_layout_->insertWidget(at++, box);
        // Box and cell are added as a pair, keeping their indexes equal; headings go into neither
        // list.
        boxes.emplace_back(box);
        listed_.push_back({code, s.name, s.reference_price});
    }
}

void BarcodeTab::select_all_barcodes() {
    // Reaches just the services listed under the current filter, as the others have no box.
    for (auto& b : boxes)
        if (b) b->setChecked(true);
}

void BarcodeTab::deselect_all_barcodes() {
    for (auto& b : boxes)
        if (b) b->setChecked(false);
}

std::vector<BarcodeCell> BarcodeTab::ticked() const {
    std::vector<BarcodeCell> out;
    // Cells come out in list order, which is also their order on the sheet.
    for (size_t i = 0; i < boxes.size() && i < listed_.size(); ++i)
        if (boxes[i] && boxes[i]->isChecked()) out.push_back(listed_[i]);
    return out;
}

BarcodeLayout BarcodeTab::chosen_layout() const {
    // Without the combo boxes the empty texts lead to B5 with 5 x 12.
    return compute_barcode_layout(paper ? paper->currentText() : QString(),
                                  grid ? grid->currentText() : QString());
}

void BarcodeTab::preview_barcode_pdf() {
    const BarcodeLayout layout = chosen_layout();
    auto cells = ticked();
    if (cells.empty()) {
        shell::show_toast(&page_, to_q("請至少從左側勾選一項服務項目！"));
        return;
    }
    SheetOptions o;
    o.show_name = show_name && show_name->isChecked();
    o.show_price = show_price && show_price->isChecked();
    QPointer<BarcodeTab> self(this);
    // The dialog gets these cells for drawing only. On confirmation the ticks and options are read
    // again from the tab, not taken from here.
    new BarcodePreviewDialog(&page_, layout, o, std::move(cells), [self] {
        if (self) self->execute_generate_barcode_pdf();
    });
}

bool write_barcode_pdf(const std::filesystem::path& path, const BarcodeLayout& layout,
                       const std::vector<BarcodeCell>& cells, const SheetOptions& options) {
    // Written under a temporary name beside the target and renamed when whole.
    QSaveFile file(to_q(path.string()));
    if (!file.open(QIODevice::WriteOnly)) {
        spdlog::error("barcode pdf failed: {}", from_q(file.errorString()));
        return false;
    }
    bool drawn = false;
    {
        // The inner scope destroys the writer before the file is committed or cancelled, so it no
        // longer holds the device by then.
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Tidewick"));
        pdf.setTitle(QStringLiteral("Service Barcodes"));
        pdf.setResolution(PDF_DPI);
        // No page margins here: the layout carries its own, and the drawing counts from the
        // paper's corner.
        pdf.setPageLayout(QPageLayout(QPageSize(layout.page_size), QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        QPainter p;
        if (p.begin(&pdf)) {
            const double k = PDF_DPI / 25.4;
            const size_t per_page = static_cast<size_t>(layout.per_page());
            SheetOptions o = options;
            // Forced off so that empty cells get no outline, whatever the caller passed.
            o.preview = false;
            // With 40 cells a page, 100 cells start pages at 0, 40 and 80, the last holding 20.
            // The writer begins on its first page, so newPage is called only for later ones. An
            // empty list leaves one blank page.
            for (size_t start = 0; start < cells.size(); start += per_page) {
                if (start > 0) pdf.newPage();
                const std::vector<BarcodeCell> page(
                    cells.begin() + static_cast<std::ptrdiff_t>(start),
                    cells.begin() + static_cast<std::ptrdiff_t>(std::min(cells.size(), start + per_page)));
                draw_barcode_page(p, k, layout, page, o);
            }
            // drawn stays false when begin fails, so a painter that never started counts as a
            // failure too.
            drawn = p.end();
        }
    }
    if (!drawn) {
        spdlog::error("barcode pdf failed: the PDF could not be drawn");
        // Drops the temporary file; a file already at the target path stays as it was.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        spdlog::error("barcode pdf failed: {}", from_q(file.errorString()));
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> BarcodeTab::execute_generate_barcode_pdf() {
    const auto cells = ticked();
    if (cells.empty()) return std::nullopt;
    const BarcodeLayout layout = chosen_layout();
    SheetOptions o;
    o.show_name = show_name && show_name->isChecked();
    o.show_price = show_price && show_price->isChecked();
    const std::filesystem::path dir = config::BASE_DIR() / "Barcodes";
    std::error_code ec;
    // A folder that already exists is no error; a real failure lands in ec and stops the writing
    // below.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path =
        dir / ("Service_Barcodes_" + format_local(Clock::now(), "%Y%m%d_%H%M%S") + ".pdf");
    shell::show_toast(&page_, to_q("正在繪製 PDF，請稍候..."), 1500);
    bool ok = false;
    // An exception while drawing ends in the same failure message as a false result, and the tab
    // stays usable for another try.
    try {
        ok = !ec && write_barcode_pdf(path, layout, cells, o);
        if (ec) spdlog::error("barcode pdf failed: {}", ec.message());
    } catch (const std::exception& e) {
        spdlog::error("barcode pdf failed: {}", e.what());
    }
    if (!ok) {
        shell::show_toast(&page_, to_q("❌ 條碼表產生失敗,請重試"), 2500);
        return std::nullopt;
    }
    shell::show_toast(&page_, to_q("✅ 條碼表 PDF 建立成功！"));
    // The sheet is already saved here, so the path is returned whether or not a viewer opens.
    platform::open_with_default_app(to_q(path.string()));
    return path;
}

}  // namespace tw::ui
