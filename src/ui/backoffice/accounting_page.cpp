/*
 * Builds the back-office page from a sidebar, a header and three stacked frames, then routes
 * clicks to whichever tab is current. Switching tabs, changing the dates or stepping a pager ends
 * in a reload of one list, chosen by current_view or by the pager's key. The maps tab_frames,
 * pagers and tab_buttons share the keys of TABS, and the constructor has to fill them before a tab
 * widget is made or switch_tab runs. Exports collect their rows and ask for a path on the UI
 * thread, write the file on a worker, then post the outcome back to the UI thread.
 */
#include "ui/backoffice/accounting_page.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <filesystem>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/stock_views.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/backoffice/expense_tab.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/backoffice/list_pager.h"
#include "ui/backoffice/supplier_tab.h"

namespace tw::ui {
namespace {

// Label that restore_export_button puts back once an export ends. Apart from the leading space it
// has to match the text build_sidebar gives the button, or the label would change after the first
// export.
constexpr const char* EXPORT_TEXT = " 匯出報表 (Excel)";

}  // namespace

// The order matters: header and sidebar first, because switch_tab writes to header_title, date_bar
// and tab_buttons; then the frames, which create the pagers; then the tabs, which receive those
// pagers.
AccountingPage::AccountingPage(QWidget* area, shell::LaundryApp& controller)
    : Page(area, controller), theme_(config::theme().THEME_COLOR) {
    setObjectName(QStringLiteral("AccountingPage"));
    setStyleSheet(QStringLiteral("QFrame#AccountingPage{background:#F0F2F5;}"));
    // A failure here is only logged, and the page is still built.
    if (const Outcome made = backoffice::init_tables(*controller.db); !made)
        spdlog::warn("會計頁初始化資料表失敗: {}", made.message);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_sidebar());
    auto* main = new QVBoxLayout();
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(build_header());
    auto* stack_host = new QWidget(this);
    auto* stack = new QVBoxLayout(stack_host);
    stack->setContentsMargins(16, 16, 16, 16);
    // Built in this order; each tab's own Part fills its frame.
    for (const auto& [key, size] :
         std::vector<std::pair<std::string, int>>{{"inventory", 30}, {"expense", 50}, {"suppliers", 10}})
        stack->addWidget(build_tab_frame(key, size));
    main->addWidget(stack_host, 1);
    root->addLayout(main, 1);
    // The lookups use operator[], which would quietly insert a null frame or pager for a misspelt
    // key, so the keys here must match those given to build_tab_frame.
    inventory_tab = new InventoryTab(tab_frames["inventory"], *controller.db, pagers["inventory"]);
    inventory_tab->check_reminders = [this] { this->controller().check_global_reminders(); };
    place_tab("inventory", inventory_tab);
    // The tab gets a function and not a fixed range, so it can read the header's dates afresh
    // whenever it calls it.
    expense_tab = new ExpenseTab(tab_frames["expense"], *controller.db, pagers["expense"],
                                 [this] { return get_date_range(); });
    place_tab("expense", expense_tab);
    supplier_tab = new SupplierTab(tab_frames["suppliers"], *controller.db, pagers["suppliers"]);
    place_tab("suppliers", supplier_tab);
    // Comes last because it also loads the list through on_show, which dereferences expense_tab.
    switch_tab("expense");
}

// Relies on the layout made by build_tab_frame: item 0 is the stretch, item 1 the pager. Call it
// once per frame; a second call would drop the earlier tab's layout item but leave its widget
// alive in the frame.
void AccountingPage::place_tab(const std::string& key, QWidget* tab) {
    auto* lay = static_cast<QVBoxLayout*>(tab_frames[key]->layout());
    delete lay->takeAt(0);
    lay->insertWidget(0, tab, 1);
}

QFrame* AccountingPage::build_sidebar() {
    QFrame* side = shell::white_frame(this, "backoffice_sidebar");
    side->setFixedWidth(240);
    auto* lay = new QVBoxLayout(side);
    lay->setContentsMargins(14, 20, 14, 20);
    lay->setSpacing(8);
    auto* title = new QLabel(side);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:16pt;font-weight:bold;").arg(to_q(theme_)));
    shell::ui_emoji::set_text_with_image(title, QStringLiteral(" 進銷存與會計"),
                                         shell::get_local_emoji(QStringLiteral("💼"), QSize(22, 22)));
    lay->addWidget(title);
    lay->addSpacing(14);
    for (const auto& t : TABS) {
        // Copied into a string that the click handler captures by value, since the handler runs
        // long after this loop has ended. In a TABS row, t[0] is the key, t[1] the icon and t[2]
        // the label, which also serves as the header title.
        const std::string key = t[0];
        auto* b = shell::make_button(side, to_q(t[2]), QStringLiteral("default"), QStringLiteral("md"),
                                     to_q(t[1]), [this, key] { switch_tab(key); });
        b->setObjectName(to_q("tab_" + key));
        tab_buttons[key] = b;
        lay->addWidget(b);
    }
    lay->addStretch(1);
    btn_export =
        shell::make_button(side, QStringLiteral("匯出報表 (Excel)"), QStringLiteral("primary"),
                           QStringLiteral("md"), QStringLiteral("📤"), [this] { export_current_view(); });
    btn_export->setObjectName(QStringLiteral("btn_export"));
    lay->addWidget(btn_export);
    return side;
}

QFrame* AccountingPage::build_header() {
    QFrame* head = shell::white_frame(this, "backoffice_header");
    // Taller when the date range goes on to a second line.
    head->setMinimumHeight(70);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(20, 8, 16, 8);
    header_title = new QLabel(head);
    header_title->setObjectName(QStringLiteral("header_title"));
    header_title->setStyleSheet(QStringLiteral("font-size:18pt;font-weight:bold;color:#1F2937;"));
    row->addWidget(header_title);
    row->addSpacing(20);
    date_bar = new DateRangeBar(head, to_q(theme_), [this] { date_changed(); });
    row->addWidget(date_bar);
    row->addStretch(1);
    auto* help = shell::make_button(
        head, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💡"),
        [this] { show_help_dialog(); }, 32);
    help->setObjectName(QStringLiteral("btn_help"));
    help->setFixedSize(32, 32);
    row->addWidget(help);
    return head;
}

// The frame starts with a stretch as a placeholder for place_tab and stays hidden until switch_tab
// picks it. The pager's callback carries the key, so change_page knows which list to reload.
QFrame* AccountingPage::build_tab_frame(const std::string& key, int page_size) {
    auto* f = new QFrame(this);
    f->setObjectName(to_q("frame_" + key));
    auto* lay = new QVBoxLayout(f);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addStretch(1);
    auto* pager = new ListPager(f, page_size, [this, key](int delta) { change_page(key, delta); });
    pager->setObjectName(to_q("pager_" + key));
    lay->addWidget(pager);
    pagers[key] = pager;
    tab_frames[key] = f;
    f->hide();
    return f;
}

void AccountingPage::switch_tab(const std::string& key) {
    // An unknown key changes nothing: the current view, its highlight and its list all stay.
    if (!tab_frames.contains(key)) return;
    current_view = key;
    for (const auto& t : TABS) {
        QPushButton* b = tab_buttons[t[0]];
        const bool on = key == t[0];
        b->setStyleSheet(
            on ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:8px;"
                                "text-align:left;padding-left:14px;font-weight:bold;}")
                     .arg(to_q(theme_))
               : QStringLiteral("QPushButton{background:transparent;color:#1F2937;border:none;"
                                "border-radius:8px;text-align:left;padding-left:14px;}"
                                "QPushButton:hover{background:#F3F4F6;}"));
        if (on) header_title->setText(to_q(t[2]));
    }
    for (auto& [k, f] : tab_frames) f->setVisible(k == key);
    // Only the expense list is read by date range, so the bar is hidden on the other two tabs.
    date_bar->setVisible(key == "expense");
    // Reloads even when the tab was already current, so clicking it again works as a refresh.
    on_show();
}

// Anything other than the two named views falls to expenses, which is also the initial value of
// current_view.
void AccountingPage::on_show() {
    if (current_view == "inventory")
        load_inventory();
    else if (current_view == "suppliers")
        load_suppliers();
    else
        load_expenses();
}

void AccountingPage::load_inventory() {
    inventory_tab->load_inventory();
}

void AccountingPage::load_expenses() {
    expense_tab->load_expenses();
}

void AccountingPage::load_suppliers() {
    supplier_tab->load_suppliers();
}

// Not a plain getter: the bar may rewrite the text of its date entries while working out the
// range.
std::pair<std::string, std::string> AccountingPage::get_date_range() {
    return date_bar->get_date_range();
}

void AccountingPage::date_changed() {
    // A page number from the old range may lie past the end of the new one, for instance page 4
    // when the new range fills only two. All three pagers go back to 1, though only the current
    // list is reloaded.
    for (auto& [k, p] : pagers) p->page = 1;
    on_show();
}

void AccountingPage::change_page(const std::string& module, int delta) {
    const auto it = pagers.find(module);
    // When step returns false the reload is skipped, as it is for a module without a pager.
    if (it == pagers.end() || !it->second->step(delta)) return;
    if (module == "inventory")
        load_inventory();
    else if (module == "expense")
        load_expenses();
    else
        load_suppliers();
}

void AccountingPage::export_current_view() {
    if (current_view == "inventory")
        export_inventory();
    else if (current_view == "suppliers")
        export_suppliers();
    else
        export_expenses();
}

void AccountingPage::export_expenses() {
    // Reads the entries as they stand now, so dates typed since the last query already apply to
    // the export.
    const auto [start, end] = get_date_range();
    start_background_export(expense_tab->export_job(start, end));
}

void AccountingPage::export_suppliers() {
    start_background_export(supplier_tab->export_job());
}

// Headings, widths, styles and row cells are matched by position, eight of each. The fourth
// column, for example, is 目前庫存 with width 12, number style and stock_qty; adding or moving a
// column means changing all four lists alike.
void AccountingPage::export_inventory() {
    ExportJob job;
    job.title = "《 備品庫存總表 》";
    job.sheet_name = "備品庫存總表";
    job.file_prefix = "備品庫存總表";
    job.empty_toast = "目前尚無任何庫存資料可供匯出";
    job.headings = {"編號", "品項名稱", "類別", "目前庫存", "單位", "單價成本", "安全水位", "最後異動時間"};
    job.widths = {10, 25, 15, 12, 10, 15, 12, 22};
    using S = sheet::ColumnStyle;
    job.styles = {S::centred, S::left, S::centred, S::number, S::centred, S::money, S::number, S::centred};
    // No page number is passed, so the export does not depend on where the pager stands.
    for (const auto& it : stock_views::all_items(*controller().db))
        job.rows.push_back({it.id, it.name, it.category, it.stock_qty, it.unit, it.unit_cost, it.safe_stock,
                            it.last_updated});
    start_background_export(std::move(job));
}

// Runs on the UI thread, since it shows toasts and a file dialog. An empty job ends with its own
// toast before any path is asked for.
void AccountingPage::start_background_export(ExportJob job) {
    if (job.rows.empty()) {
        shell::show_toast(this, to_q(job.empty_toast));
        return;
    }
    const std::string path = ask_export_path(this, job.file_prefix);
    // An empty path ends the export before the button is touched, so nothing has to be restored.
    if (path.empty()) return;
    // Stays disabled until report_export runs, which keeps a second export from being started with
    // this button.
    btn_export->setEnabled(false);
    shell::ui_emoji::set_text(btn_export, QStringLiteral(" 匯出中..."));
    shell::show_toast(this, QStringLiteral("專業報表渲染中，請稍候..."));
    // The closure owns its copy of the path and takes over the job, so the worker does not depend
    // on this function's locals.
    export_workers_.start([this, file = path, job = std::move(job)] { process_excel_export(file, job); });
}

void AccountingPage::process_excel_export(const std::string& file_path, const ExportJob& job) {
    const sheet::WriteOutcome out = write_export(file_path, job, theme_);
    const std::string name = std::filesystem::path(file_path).filename().string();
    // The page outlives its worker (joined when the page goes).
    QPointer<AccountingPage> self(this);
    // The queued call moves the outcome from the worker to the page's own thread, where widgets
    // may be used.
    QMetaObject::invokeMethod(
        this,
        [self, out, name] {
            if (self) self->report_export(out, name);
        },
        Qt::QueuedConnection);
}

void AccountingPage::report_export(const sheet::WriteOutcome& out, const std::string& file_name) {
    // The ui:: prefix is needed: inside the class, the plain name finds this member and hides the
    // free function.
    ui::report_export(this, out, file_name);
    // Runs whatever the outcome was, so a failed write also gives the button back.
    restore_export_button();
}

void AccountingPage::restore_export_button() {
    btn_export->setEnabled(true);
    shell::ui_emoji::set_text_with_image(btn_export, to_q(EXPORT_TEXT),
                                         shell::get_local_emoji(QStringLiteral("📤"), QSize(16, 16)));
}

void AccountingPage::show_help_dialog() {
    // help_ is a QPointer and turns null when the sheet is destroyed. An open sheet is therefore
    // brought to the front, and a new one is built only after the old one has gone.
    if (help_) {
        help_->raise();
        help_->activateWindow();
        return;
    }
    static const shell::HelpCard CARDS[] = {
        {"🧮", "什麼是「盤點」?(新手必看)",
         "系統記的庫存會因為漏記、損耗而和架上實際數量慢慢對不上。建議每月盤點一次,可用單品盤點或手機盤點;"
         "盤點只修正數量,不會動到帳務。"},
        {"💰", "帳務怎麼算(進貨基礎)",
         "進貨入庫時就記成支出,所以利潤已經扣掉進貨成本;日常領用與盤點只改數量,不會重複記帳。"},
        {"📊", "庫存總覽與需叫貨",
         "庫存表上方的三個數字是總覽;低於安全庫存的品項列在需叫貨清單,可匯出採購清單。"},
        {"📥", "進 / 出 / 盤 三個動作",
         "進貨會記一筆支出;領用只減少庫存;盤點修正差異。三者用途不同,請勿互相代替。"},
        {"📜", "異動紀錄", "選取品項後可查看它的每一筆異動,追查庫存是何時短少的。"},
        {"💸", "日常支出流水帳", "記錄訂單以外的現金支出,可依日期區間查詢並匯出 Excel。"},
        {"📞", "廠商名冊", "廠商以卡片顯示,每家可記下最多 15 項品項與價格。"},
    };
    shell::HelpSheet sheet(QStringLiteral("會計與進銷存系統說明"), QStringLiteral(" 會計與庫存核心邏輯"),
                           QStringLiteral("💡"));
    sheet.width = 520;
    sheet.height = 600;
    sheet.object_name = QStringLiteral("accounting_help");
    help_ = shell::show_help_sheet(this, sheet, CARDS);
}

}  // namespace tw::ui
