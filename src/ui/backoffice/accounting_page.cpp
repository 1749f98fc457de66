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
#include "store/backoffice.h"
#include "store/clock.h"
#include "store/config.h"
#include "ui/backoffice/date_range_bar.h"
#include "ui/backoffice/inventory_tab.h"
#include "ui/backoffice/list_pager.h"

namespace tw::ui {
namespace {

constexpr const char* EXPORT_TEXT = " 匯出報表 (Excel)";
constexpr const char* NOT_YET = "此功能尚未開放,敬請期待";

QFrame* white_frame(QWidget* parent, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromUtf8(name));
    f->setStyleSheet(QStringLiteral("QFrame#%1{background:white;}").arg(QString::fromUtf8(name)));
    return f;
}

}  // namespace

AccountingPage::AccountingPage(QWidget* area, shell::LaundryApp& controller)
    : Page(area, controller), theme_(config::theme().THEME_COLOR) {
    setObjectName(QStringLiteral("AccountingPage"));
    setStyleSheet(QStringLiteral("QFrame#AccountingPage{background:#F0F2F5;}"));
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
    // The supplies tab takes the place of its frame's stretch, above its pager.
    auto* inv_lay = static_cast<QVBoxLayout*>(tab_frames["inventory"]->layout());
    delete inv_lay->takeAt(0);
    inventory_tab = new InventoryTab(tab_frames["inventory"], *controller.db, pagers["inventory"]);
    inv_lay->insertWidget(0, inventory_tab, 1);
    switch_tab("expense");
}

QFrame* AccountingPage::build_sidebar() {
    QFrame* side = white_frame(this, "backoffice_sidebar");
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
    QFrame* head = white_frame(this, "backoffice_header");
    head->setFixedHeight(70);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(20, 0, 16, 0);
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
    date_bar->setVisible(key == "expense");
    on_show();
}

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
    // The expense list reads its range on every load, which also puts the
    // entries right.
    get_date_range();
    pagers["expense"]->apply(0);
}

void AccountingPage::load_suppliers() {
    pagers["suppliers"]->apply(0);
}

std::pair<std::string, std::string> AccountingPage::get_date_range() {
    return date_bar->get_date_range();
}

void AccountingPage::date_changed() {
    for (auto& [k, p] : pagers) p->page = 1;
    on_show();
}

void AccountingPage::change_page(const std::string& module, int delta) {
    const auto it = pagers.find(module);
    if (it == pagers.end() || !it->second->step(delta)) return;
    if (module == "inventory")
        load_inventory();
    else if (module == "expense")
        load_expenses();
    else
        load_suppliers();
}

void AccountingPage::export_current_view() {
    // The inventory, expense and supplier exports come with their tabs.
    shell::show_toast(this, to_q(NOT_YET));
}

void AccountingPage::start_background_export(ExportJob job) {
    if (job.rows.empty()) {
        shell::show_toast(this, to_q(job.empty_toast));
        return;
    }
    const QString suggested = to_q(job.file_prefix + "_" + format_local(Clock::now(), "%Y%m%d") + ".xlsx");
    QString path = shell::get_save_file_name(this, QStringLiteral("匯出報表"), suggested,
                                             QStringLiteral("Excel Files (*.xlsx)"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    btn_export->setEnabled(false);
    shell::ui_emoji::set_text(btn_export, QStringLiteral(" 匯出中..."));
    shell::show_toast(this, QStringLiteral("專業報表渲染中，請稍候..."));
    export_workers_.start(
        [this, file = from_q(path), job = std::move(job)] { _process_excel_export(file, job); });
}

void AccountingPage::_process_excel_export(const std::string& file_path, const ExportJob& job) {
    sheet::StyledSheet s;
    s.file = file_path;
    s.title = job.title;
    s.sheet_name = job.sheet_name;
    s.headings = job.headings;
    s.rows = job.rows;
    s.widths = job.widths;
    s.styles = job.styles;
    s.base_color = theme_;
    s.stamp = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    sheet::WriteOutcome out;
    try {
        out = sheet::write_styled_sheet(s);
    } catch (const std::exception& e) {
        out = {false, false, e.what()};
    }
    const std::string name = std::filesystem::path(file_path).filename().string();
    // The page outlives its worker (joined when the page goes).
    QPointer<AccountingPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, out, name] {
            if (self) self->report_export(out, name);
        },
        Qt::QueuedConnection);
}

void AccountingPage::report_export(const sheet::WriteOutcome& out, const std::string& file_name) {
    if (out.ok) {
        shell::show_toast(this, to_q("✅ 報表匯出成功\n已儲存至：" + file_name), 3500);
    } else if (out.access_refused) {
        new shell::UnifiedDialog(
            this, QStringLiteral("寫入被拒絕"),
            QStringLiteral("無法覆寫檔案。\n請確認該 Excel 檔案是否正在被其他程式開啟中！"),
            QStringLiteral("warning"));
    } else {
        spdlog::error("報表匯出失敗: {}", out.error);
        new shell::UnifiedDialog(this, QStringLiteral("錯誤"), to_q("匯出失敗: " + out.error),
                                 QStringLiteral("error"));
    }
    restore_export_button();
}

void AccountingPage::restore_export_button() {
    btn_export->setEnabled(true);
    shell::ui_emoji::set_text_with_image(btn_export, to_q(EXPORT_TEXT),
                                         shell::get_local_emoji(QStringLiteral("📤"), QSize(16, 16)));
}

void AccountingPage::show_help_dialog() {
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
