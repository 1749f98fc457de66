/*
 * Builds the reports page, switches between its views and runs the Excel export. The page is made
 * part by part in build_step, and switch_tab then shows one view's frame and hides the others. Tab
 * clicks, the date bar and on_show meet in reload_current, which sends the dashboard to its
 * covered load and other views to refresh_current_view. draw_header, clear_frame and kept_view let
 * some views keep their widgets from one draw to the next. An export works on a worker thread from
 * copied inputs and returns to the UI thread in finish_export.
 */
#include "ui/reports/reports_page.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/date_range.h"
#include "store/report_export.h"
#include "ui/backoffice/date_range_bar.h"

namespace tw::ui {
namespace {

constexpr const char* NAV_TEXT = "#1F2937";

}  // namespace

// Also handed to the workbook writer in process_export_thread, so a change of wording here reaches
// the exported file.
const std::map<std::string, std::string> ReportsPage::SCAN_STATUS_LABEL = {
    {"success", "✅ 收款成功"},
    {"refunded", "↩️ 已退款"},
    {"failed", "❌ 失敗(未扣款)"},
    {"pending", "⏳ 待顧客授權"},
    {"uncertain", "⚠️ 不確定(需人工核對)"},
    {"voided", "🚫 已更正(實際未扣款)"},
};
// Has the same six keys as SCAN_STATUS_LABEL, with the icon each label there begins with; a new
// status needs an entry in both.
const std::map<std::string, std::string> ReportsPage::SCAN_STATUS_ICON = {
    {"success", "✅"}, {"refunded", "↩️"},  {"failed", "❌"},
    {"pending", "⏳"}, {"uncertain", "⚠️"}, {"voided", "🚫"},
};
// A separate set of states from the scan statuses. The key pending is in both: there it waits for
// the customer's approval, here the entry is recorded but not yet sent.
const std::map<std::string, std::string> ReportsPage::STATE_TEXT = {
    {"pending", "已登記、還沒送出"},
    {"calling", "送出後程式中斷"},
    {"unknown", "連線中斷,結果未知"},
};

// Makes only the top bar when staged; the sidebar, frames and dashboard then come from build_step.
// Without staging they are all there when the constructor returns.
ReportsPage::ReportsPage(QWidget* area, shell::LaundryApp& controller, bool staged)
    : ReportsPageContract(area, controller), theme_(config::theme().THEME_COLOR) {
    setObjectName(QStringLiteral("ReportsPage"));
    setStyleSheet(QStringLiteral("QFrame#ReportsPage{background:#F0F2F5;}"));
    root_ = new QHBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    right_ = new QVBoxLayout();
    right_->setContentsMargins(0, 0, 0, 0);
    right_->setSpacing(0);
    // The date bar from the start: the home page's jump sets its range at once.
    right_->addWidget(build_top_bar());
    root_->addLayout(right_, 1);
    if (!staged) ensure_built();
}

// Builds one part per call and answers whether more are left, so the caller can spread the work
// over several turns. The order is fixed: the dashboard parts look up a frame that
// build_view_frames makes, and the chart goes into the layout init_dashboard_ui installs. A call
// after the last part does nothing and answers false.
bool ReportsPage::build_step() {
    switch (built_parts_) {
        case 0:
            // Put in at index 0 because the constructor has already added the right-hand column,
            // and the sidebar belongs to its left.
            root_->insertWidget(0, build_sidebar());
            break;
        case 1:
            build_view_frames();
            break;
        case 2:
            init_dashboard_ui(frames["dashboard"]);
            break;
        case 3:
            init_dashboard_chart(frames["dashboard"]);
            break;
        case 4:
            // Counted before the call, unlike the other parts: switch_tab and reload_current both
            // ask is_built, and with the count still behind, switch_tab would start building again
            // from inside this step.
            ++built_parts_;
            switch_tab("dashboard");
            return false;
        default:
            return false;
    }
    ++built_parts_;
    return !is_built();
}

// Every view's frame goes into one vertical layout, hidden. A hidden widget takes no room there,
// so the one frame switch_tab shows gets the whole area.
void ReportsPage::build_view_frames() {
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("view_container"));
    auto* stack = new QVBoxLayout(container);
    stack->setContentsMargins(20, 20, 20, 20);
    // In a VIEWS entry, index 0 is the key used for frames and buttons, 1 the sidebar icon and 2
    // the label, which is also the page title.
    for (const auto& v : VIEWS) {
        auto* f = new QFrame(container);
        f->setObjectName(to_q(std::string("frame_") + v[0]));
        f->hide();
        frames[v[0]] = f;
        stack->addWidget(f, 1);
    }
    right_->addWidget(container, 1);
}

// The look of the view buttons hangs on the tw_nav_on property, which switch_tab sets; the
// selectors here and the property name there must stay the same.
QFrame* ReportsPage::build_sidebar() {
    QFrame* side = shell::white_frame(this, "reports_sidebar");
    // The views' buttons take their looks from the sidebar's one sheet by
    // their on/off mark: switching re-polishes the two that change, rather
    // than parsing a sheet of each button's own. Their labels are in the
    // settings sidebar's size.
    side->setStyleSheet(
        side->styleSheet() +
        QStringLiteral(
            "QPushButton[tw_nav_on=\"true\"]{background:%1;color:white;border:none;border-radius:6px;"
            "text-align:left;padding-left:12px;font-weight:bold;font-size:%3pt;}"
            "QPushButton[tw_nav_on=\"false\"]{background:transparent;color:%2;border:none;"
            "border-radius:6px;text-align:left;padding-left:12px;font-weight:bold;font-size:%3pt;}"
            "QPushButton[tw_nav_on=\"false\"]:hover{background:#E0E0E0;}")
            .arg(to_q(theme_), QString::fromUtf8(NAV_TEXT), QString::number(shell::FONT_M.size)));
    // The 15 px margins on both sides leave 210 px for the buttons.
    side->setFixedWidth(240);
    auto* lay = new QVBoxLayout(side);
    lay->setContentsMargins(15, 30, 15, 30);
    lay->setSpacing(5);
    auto* title = new QLabel(side);
    title->setObjectName(QStringLiteral("reports_title"));
    title->setStyleSheet(QStringLiteral("color:%1;font-size:22pt;font-weight:bold;").arg(to_q(theme_)));
    shell::ui_emoji::set_text_with_image(title, QStringLiteral(" 報表中心"),
                                         shell::get_local_emoji(QStringLiteral("📈"), QSize(26, 26)));
    lay->addWidget(title);
    lay->addSpacing(30);
    for (const auto& v : VIEWS) {
        const std::string key = v[0];
        auto* b = new QPushButton(side);
        b->setObjectName(to_q("nav_" + key));
        // All start off, so the first switch_tab finds just one button whose mark differs and
        // polishes that one.
        b->setProperty("tw_nav_on", false);
        b->setFixedHeight(45);
        b->setCursor(Qt::PointingHandCursor);
        shell::ui_emoji::set_text_with_image(b, to_q(std::string(" ") + v[2]),
                                             shell::get_local_emoji(to_q(v[1]), QSize(20, 20)));
        b->setIconSize(QSize(20, 20));
        // The key is captured by value, since the loop's own copy is gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, key] { switch_tab(key); });
        nav_btns[key] = b;
        lay->addWidget(b);
    }
    lay->addStretch(1);
    // 12 pt keeps the whole label inside the 210 px the sidebar leaves.
    shell::ButtonOptions export_opts;
    export_opts.font_pt = 12;
    btn_export = shell::make_button(
        side, QStringLiteral("匯出專業報表 (Excel)"), QStringLiteral("add"), QStringLiteral("md"),
        QStringLiteral("📤"), [this] { export_current_view(); }, 0, export_opts);
    btn_export->setObjectName(QStringLiteral("btn_export"));
    // Added after the sheet make_button set, so its colours stay and only the border and weight
    // are laid over them.
    btn_export->setStyleSheet(btn_export->styleSheet() +
                              QStringLiteral("QPushButton{border:1px solid #2E7D32;font-weight:bold;}"));
    btn_export->setFixedHeight(45);
    lay->addWidget(btn_export);
    return side;
}

// Made in the constructor, before the other parts, so date_bar can be used on a page still being
// built.
QFrame* ReportsPage::build_top_bar() {
    QFrame* bar = shell::white_frame(this, "reports_top_bar");
    // Taller when the date range goes on to a second line.
    bar->setMinimumHeight(70);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(30, 8, 20, 8);
    page_title = new QLabel(QStringLiteral("營運儀表板"), bar);
    page_title->setObjectName(QStringLiteral("page_title"));
    page_title->setStyleSheet(QStringLiteral("font-size:20pt;font-weight:bold;color:#333;"));
    row->addWidget(page_title);
    row->addStretch(1);
    // The bar calls back whenever it wants the view reloaded; until the page is built,
    // reload_current returns at once.
    date_bar = new DateRangeBar(
        bar, to_q(theme_), [this] { reload_current(); }, 30);
    row->addWidget(date_bar);
    row->addSpacing(10);
    auto* help = shell::make_button(
        bar, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💡"),
        [this] { show_help_dialog(); }, 28);
    help->setObjectName(QStringLiteral("btn_help"));
    help->setFixedSize(28, 28);
    row->addWidget(help);
    return bar;
}

// The window is watched before the reload, so the width on record is the one staff had, not one a
// newly drawn view has forced.
void ReportsPage::on_show() {
    watch_window();
    reload_current();
}

// Finds the window the page is in and notes its width. Called on each show, as the page may have
// no window of its own when it is constructed.
void ReportsPage::watch_window() {
    QWidget* w = window();
    // window() answers the widget itself when it is not inside another window, and then there is
    // nothing to watch. The same window again keeps its filter and the width on record.
    if (w == this || w == watched_window_) return;
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = w;
    staff_width_ = w->width();
    w->installEventFilter(this);
}

// Records widths only and passes the event on. With a minimum of 1200, a resize to 1400 is
// recorded, while one to exactly 1200 is taken as the layout's doing and leaves the earlier width
// in place.
bool ReportsPage::eventFilter(QObject* watched, QEvent* event) {
    // A width the layout forced sits at the window's minimum; any other is staff's.
    if (watched == watched_window_ && event->type() == QEvent::Resize &&
        watched_window_->width() > watched_window_->minimumWidth())
        staff_width_ = watched_window_->width();
    return ReportsPageContract::eventFilter(watched, event);
}

// Undoes a widening that a wide view forced, and never makes the window wider. If staff had 1280
// and the window now stands at 1500, a view needing 1100 brings it back to 1280, and one needing
// 1350 brings it to 1350.
void ReportsPage::give_back_width() {
    QWidget* w = watched_window_;
    if (!w || staff_width_ <= 0 || w->width() <= staff_width_ || !w->layout()) return;
    // A maximized or full-screen window takes its size from the screen, so it is left alone.
    if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    // The minimum of what is shown now, not of the view drawn before.
    w->layout()->activate();
    const int width = std::max(staff_width_, w->minimumWidth());
    if (width < w->width()) w->resize(width, w->height());
}

// The one way to reload whatever view is current, for the date bar, the quick ranges, tab switches
// and showing the page.
void ReportsPage::reload_current() {
    // A range set while the page is still being built is read by its first view.
    if (!is_built()) return;
    if (current_view == "dashboard")
        reload_dashboard_with_loading();
    else
        refresh_current_view();
}

// Shows a view and loads it afresh. A click on the view already shown changes no button but still
// reloads, as the last call does not depend on the key.
void ReportsPage::switch_tab(const std::string& key) {
    if (!is_built()) ensure_built();
    // Tested before current_view is set, so an unknown key leaves the page as it was.
    if (!frames.contains(key)) return;
    current_view = key;
    for (const auto& v : VIEWS) {
        QPushButton* b = nav_btns[v[0]];
        const bool on = key == v[0];
        if (on) page_title->setText(to_q(v[2]));
        // Only the two that change are polished again.
        if (b->property("tw_nav_on").toBool() == on) continue;
        b->setProperty("tw_nav_on", on);
        // Qt does not apply a sheet's property selectors again when a property changes; taking the
        // style off and putting it back makes it match the new value.
        b->style()->unpolish(b);
        b->style()->polish(b);
        b->update();
    }
    for (auto& [k, f] : frames) f->setVisible(k == key);
    reload_current();
}

// Draws any view but the dashboard, whose key matches no branch here. Reads still under way are
// cancelled first, so that a late answer for the earlier view or range is not drawn over this one.
void ReportsPage::refresh_current_view() {
    cancel_reads();
    const auto [s, e] = get_date_range();
    if (current_view == "income")
        render_income_table(s, e);
    else if (current_view == "pay")
        render_payment_summary(s, e);
    else if (current_view == "scan")
        render_scan_records(s, e);
    else if (current_view == "pl")
        render_pl_summary(s, e);
    else if (current_view == "items")
        render_item_analysis(s, e);
    else if (current_view == "rank")
        render_customer_rank(s, e);
    else if (current_view == "void")
        render_void_archive(s, e);
}

std::pair<std::string, std::string> ReportsPage::get_date_range() {
    return date_bar->get_date_range();
}

// Sets both ends of the range and then reloads once. The button is marked active by its text, so
// btn_text must be the text the date bar knows it by.
void ReportsPage::quick_date_filter(int mode, const QString& btn_text) {
    date_bar->active_date_btn = btn_text;
    update_date_btn_style();
    auto [start, end] = date_range::quick_range(mode);
    // Another mode leaves the start empty; the next read makes it today.
    if (mode != 0 && mode != 7 && mode != 30 && mode != 365) start.clear();
    date_bar->start_entry->setText(to_q(start));
    date_bar->end_entry->setText(to_q(end));
    reload_current();
}

void ReportsPage::manual_refresh() {
    date_bar->manual_refresh();
}

void ReportsPage::update_date_btn_style() {
    date_bar->update_date_btn_style();
}

// Answers the heading row of a view, with its date range and an optional warning. A view with a
// kept header gets the same row again with new texts; its title stays as first built, since the
// title argument is read only for a new row. header_range and header_warning are set on both
// paths, so they point into the view drawn last.
QFrame* ReportsPage::draw_header(QWidget* parent, const QString& title, const std::string& s,
                                 const std::string& e, const QString& warning_text) {
    const QString range = to_q(" (" + s + " ~ " + e + ")");
    // A line of its own that may wrap: beside the title it made the view
    // wider than a windowed 1280 px screen.
    const auto add_warning = [](QFrame* row) {
        auto* w = new QLabel(row);
        w->setObjectName(QStringLiteral("header_warning"));
        w->setStyleSheet(QStringLiteral("font-size:14pt;color:#D32F2F;"));
        shell::wrap_text(w);
        static_cast<QVBoxLayout*>(row->layout())->addWidget(w);
        return w;
    };
    KeptView* kept = kept_view();
    // The row is used again only if it still sits in the frame being drawn; otherwise a new one is
    // built and takes its place in the record.
    if (kept && kept->header && kept->header->parentWidget() == parent) {
        QFrame* row = kept->header;
        // Found by object name, so the names given where the row is built below must match these.
        header_range = row->findChild<QLabel*>(QStringLiteral("header_range"));
        header_range->setText(range);
        auto* w = row->findChild<QLabel*>(QStringLiteral("header_warning"));
        // Stays null when there is no warning, even if a hidden label from an earlier draw is
        // still in the row. That label is found and shown again when a warning returns.
        header_warning = nullptr;
        if (!warning_text.isEmpty()) {
            if (!w) w = add_warning(row);
            w->setText(warning_text);
            w->show();
            header_warning = w;
        } else if (w) {
            w->hide();
        }
        row->show();
        return row;
    }
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("view_header"));
    row->setStyleSheet(QStringLiteral("QFrame#view_header{background:transparent;}"));
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(0, 0, 0, 10);
    col->setSpacing(4);
    auto* lay = new QHBoxLayout();
    lay->setSpacing(0);
    auto* t = new QLabel(title, row);
    t->setObjectName(QStringLiteral("header_title"));
    t->setStyleSheet(QStringLiteral("font-size:20pt;font-weight:bold;color:#333;"));
    lay->addWidget(t);
    header_range = new QLabel(range, row);
    header_range->setObjectName(QStringLiteral("header_range"));
    header_range->setStyleSheet(
        QStringLiteral("font-family:Arial;font-size:20pt;font-weight:bold;color:%1;").arg(to_q(theme_)));
    lay->addWidget(header_range);
    lay->addStretch(1);
    col->addLayout(lay);
    header_warning = nullptr;
    if (!warning_text.isEmpty()) {
        header_warning = add_warning(row);
        header_warning->setText(warning_text);
    }
    // Remembered for the next draw; clear_frame also looks here to decide which widgets to spare.
    if (kept) kept->header = row;
    return row;
}

// Empties a view's frame before it is drawn again. The layout goes first, as a widget takes no new
// one while it has one; deleting the layout's items leaves the widgets alive. The direct children
// are then deleted, except the cards, headers and tables recorded in kept_, which are hidden until
// they are used again.
void ReportsPage::clear_frame(QFrame* frame) {
    if (!frame) return;
    if (QLayout* old = frame->layout()) {
        while (QLayoutItem* it = old->takeAt(0)) delete it;
        delete old;
    }
    // findChildren answers a list of its own, so deleting children inside the loop does not
    // disturb it.
    for (QWidget* w : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool kept = std::any_of(kept_.begin(), kept_.end(), [w](const auto& k) {
            return k.second.cards == w || k.second.header == w || k.second.table == w;
        });
        if (!kept) {
            delete w;
            continue;
        }
        // A kept table's rows go now, while the reading shows; its columns stay.
        w->hide();
        if (auto* t = w->findChild<QTableWidget*>(QStringLiteral("view_table"))) t->setRowCount(0);
    }
}

// Answers the record for the view being drawn, or null for views that are built anew each time, so
// callers must test it. The first request makes an empty record, which is why draw_header also
// tests for a header.
ReportsPage::KeptView* ReportsPage::kept_view() {
    static const std::set<std::string> KEPT = {"income", "items", "rank"};
    return KEPT.contains(drawing_view_) ? &kept_[drawing_view_] : nullptr;
}

// One sheet at a time: while help is open, another press brings it to the front.
void ReportsPage::show_help_dialog() {
    if (help_) {
        help_->raise();
        help_->activateWindow();
        return;
    }
    static const shell::HelpCard CARDS[] = {
        {"📊", "營運儀表板",
         "以趨勢圖呈現期間的接單產值與真實現金流(實收加淨儲值),一眼看出店務健康度與尚未收回的帳款。"},
        {"💰", "業績報表", "把洗衣營收與會員儲值嚴格分開,並提供應收與已收的對帳。"},
        {"👕", "品項分析", "統計數量與營收最高的服務項目,作為促銷與定價的參考(ABC 分析)。"},
        {"🏆", "顧客排行", "列出期間消費最多的顧客與平均客單價,作為會員行銷的依據。"},
        {"📤", "專業報表匯出",
         "把目前的報表以店家主題色匯出成含合計列的 Excel;匯出內容不受畫面顯示筆數的限制。"},
    };
    shell::HelpSheet sheet(QStringLiteral("報表中心操作說明"), QStringLiteral(" 報表與財務分析"),
                           QStringLiteral("💡"));
    sheet.width = 480;
    sheet.height = 550;
    sheet.object_name = QStringLiteral("reports_help");
    help_ = shell::show_help_sheet(this, sheet, CARDS);
}

// Asks for a file on the UI thread, then hands the work to a worker. Cancelling the file dialog
// returns before anything is marked as running, so the button stays usable.
void ReportsPage::export_current_view() {
    if (is_exporting) return;
    const auto [s, e] = get_date_range();
    const QString suggested = to_q(tw::reports::export_prefix(current_view) + "_" +
                                   format_local(Clock::now(), "%Y%m%d%H%M") + ".xlsx");
    QString path = shell::get_save_file_name(this, QStringLiteral("匯出專業報表"), suggested,
                                             QStringLiteral("Excel Files (*.xlsx)"));
    if (path.isEmpty()) return;
    // A name typed without the ending gets it: sales becomes sales.xlsx, while sales.XLSX is left
    // as it is.
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    // Set together with the disabled button; finish_export takes both back, so each export started
    // must end there.
    is_exporting = true;
    btn_export->setEnabled(false);
    shell::ui_emoji::set_text(btn_export, QStringLiteral("匯出中..."));
    shell::show_toast(this, QStringLiteral("專業報表渲染中，請稍候..."));
    // The range, the view and the archive search are fixed here.
    export_workers_.start([this, s = s, e = e, file = from_q(path), view = current_view, kw = void_kw_] {
        process_export_thread(s, e, file, view, kw);
    });
}

// Runs on the worker thread and touches no widget. Its inputs are the copies made at the start, so
// changing the view or dates meanwhile does not alter the file being written.
void ReportsPage::process_export_thread(const std::string& s, const std::string& e,
                                        const std::string& file_path, const std::string& view_mode,
                                        const std::string& void_kw) {
    sheet::WriteOutcome out;
    try {
        tw::reports::WorkbookRequest q;
        q.file = file_path;
        q.view = view_mode;
        q.start = s;
        q.end = e;
        q.void_keyword = void_kw;
        q.base_color = theme_;
        q.scan_labels = SCAN_STATUS_LABEL;
        out = tw::reports::write_report_workbook(*controller().db, q);
    } catch (const std::exception& ex) {
        // An exception becomes an ordinary failed outcome, neither ok nor refused, with its text
        // as the error. Without this the page would not be told, and the button would stay
        // disabled.
        out = {false, false, ex.what()};
    }
    const std::string name = std::filesystem::path(file_path).filename().string();
    QPointer<ReportsPage> self(this);
    // Widgets may be used only on the UI thread, so the outcome is copied into a call queued
    // there.
    QMetaObject::invokeMethod(
        this,
        [self, out, name] {
            if (self) self->finish_export(out.ok, out.access_refused, out.error, name);
        },
        Qt::QueuedConnection);
}

// Ends an export on the UI thread with one of three messages. Refused access is kept apart from
// other errors because staff can put it right themselves by closing the file; only the other
// errors are logged.
void ReportsPage::finish_export(bool ok, bool access_refused, const std::string& error,
                                const std::string& file_name) {
    if (ok) {
        shell::show_toast(this, to_q("✅ 專業報表匯出成功\n已儲存至：" + file_name), 3500);
    } else if (access_refused) {
        new shell::UnifiedDialog(
            this, QStringLiteral("寫入被拒絕"),
            QStringLiteral("無法覆寫檔案。\n請確認該 Excel 檔案是否正在被其他程式開啟中！"),
            QStringLiteral("warning"));
    } else {
        spdlog::error("報表匯出失敗: {}", error);
        new shell::UnifiedDialog(this, QStringLiteral("錯誤"), to_q("匯出失敗: " + error),
                                 QStringLiteral("error"));
    }
    // Reached after success, refusal and error alike, so that another export can be started.
    is_exporting = false;
    btn_export->setEnabled(true);
    // The running text replaced the label, so both the words and the icon are put back.
    shell::ui_emoji::set_text_with_image(btn_export, QStringLiteral(" 匯出專業報表 (Excel)"),
                                         shell::get_local_emoji(QStringLiteral("📤"), QSize(16, 16)));
}

}  // namespace tw::ui
