/*
 * Builds the staff screen and turns each user action into a store call followed by a redraw.
 * Selection drives the right side: a row's id goes into current_sid, the record and its figures
 * are read, and the detail panel is rebuilt from nothing, so the switch pointers are only good
 * until the next rebuild. Reloading the list keeps the selected person but never triggers that
 * chain, so code that changes a record must redraw the panel itself. Status, notice, unbind and
 * delete actions end by pushing the booking-notice list, whose failure is reported later, when the
 * page may already be gone.
 */
#include "ui/staff/staff_page.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/shell_setup.h"
#include "shell/table_style.h"
#include "store/clock.h"
#include "store/line_identity.h"
#include "store/money.h"
#include "ui/common/detail_panel.h"
#include "ui/orders/view_order_popup.h"

namespace tw::ui {
namespace {

// Compared with the status text held in the store as well as shown, so it can't be reworded or
// translated as a mere label: stored records would stop matching.
constexpr const char* WORKING = "在職";
// load_data() adds this to the name in the list and delete_item() cuts it off again; both must use
// the same text, leading space included.
constexpr const char* LEFT_SUFFIX = " (離職)";

std::string or_dash(const std::string& s) {
    return s.empty() ? "-" : s;
}

}  // namespace

// The order matters at the end: render_empty() gives `detail` its first panel, and load_data()
// needs both the search entry and the list to exist.
StaffPage::StaffPage(QWidget* area, shell::LaundryApp& controller) : StaffPageContract(area, controller) {
    setObjectName(QStringLiteral("StaffPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(10);
    search = create_search_bar(this, [this] { load_data(); });
    search.row->addStretch(1);
    auto* help = shell::make_button(
        search.frame, QString(), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("💡"),
        [this] { show_help_dialog(); }, 28);
    help->setObjectName(QStringLiteral("btn_help"));
    help->setFixedSize(28, 28);
    search.row->addWidget(help);
    auto* add = shell::make_button(
        search.frame, QStringLiteral("新增員工"), QStringLiteral("add"), QStringLiteral("sm"),
        QStringLiteral("➕"), [this] { add_dialog(); }, 100);
    add->setObjectName(QStringLiteral("btn_add"));
    search.row->addWidget(add);
    auto* del = shell::make_button(
        search.frame, QStringLiteral("刪除員工"), QStringLiteral("delete"), QStringLiteral("sm"),
        QStringLiteral("❌"), [this] { delete_item(); }, 100);
    del->setObjectName(QStringLiteral("btn_delete"));
    search.row->addWidget(del);

    auto* cols = new QHBoxLayout();
    cols->setSpacing(10);
    root->addLayout(cols, 1);
    QFrame* left = white_card(this, QStringLiteral("list_card"));
    auto* ll = new QVBoxLayout(left);
    auto* title = new QHBoxLayout();
    title->addWidget(emoji_label(left, "📋", 20));
    title->addWidget(plain_label(left, "員工名單", QStringLiteral("color:#6B7280;font-weight:bold;")), 1);
    ll->addLayout(title);
    list = new QTreeWidget(left);
    list->setObjectName(QStringLiteral("staff_list"));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderLabels({QStringLiteral("代碼"), QStringLiteral("姓名"), QStringLiteral("電話")});
    for (int i = 0; i < 3; ++i) {
        list->setColumnWidth(i, 100);
        list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
    }
    // Fires for user clicks and for changes made in code alike, which is why load_data() has to
    // silence the list while it refills it.
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { on_select(); });
    ll->addWidget(list, 1);
    // Stretch 4 here against 6 for the detail area. On a page 1000 pixels wide, margins take 20
    // and the gap 10, so the remaining 970 split into about 388 and 582, as far as minimum sizes
    // allow.
    cols->addWidget(left, 4);

    detail_area = new QScrollArea(this);
    detail_area->setObjectName(QStringLiteral("detail_area"));
    detail_area->setWidgetResizable(true);
    detail_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selector names this one object, so the white rounded background doesn't spread to the
    // widgets inside it; it depends on the object name set above.
    detail_area->setStyleSheet(
        QStringLiteral("QScrollArea#detail_area{background:white;border-radius:12px;}"));
    cols->addWidget(detail_area, 6);
    render_empty();
    load_data();
}

// Rereads only the list. The detail panel keeps what it showed, since a reload doesn't run
// on_select().
void StaffPage::on_show() {
    load_data();
}

// Refills the list from the store with the search text as filter and puts the selection back on
// current_sid. If the filter hides that person, no row is selected, yet current_sid and the detail
// panel stay, and a later reload that finds the row selects it again.
void StaffPage::load_data() {
    const auto rows = staff_ops::list_staff(*controller().db, from_q(search.entry->text()));
    // Clearing the list drops its selection. Without the block, on_select() would see nothing
    // selected, forget current_sid and empty the panel in the middle of the reload; restoring the
    // row would then count as a new choice.
    list->blockSignals(true);
    list->clear();
    QTreeWidgetItem* again = nullptr;
    for (const auto& r : rows) {
        const std::string name = r.status == WORKING ? r.name : r.name + LEFT_SUFFIX;
        auto* item = new QTreeWidgetItem(list, {to_q(r.id), to_q(name), to_q(r.phone)});
        for (int i = 0; i < 3; ++i) item->setTextAlignment(i, Qt::AlignCenter);
        if (!current_sid.empty() && r.id == current_sid) again = item;
    }
    if (again) {
        list->setCurrentItem(again);
        again->setSelected(true);
    }
    list->blockSignals(false);
    // Ids (up to 14 digits) and phones whole; the name takes the room left.
    shell::fit_columns(list, {0, 2}, 1);
}

// An empty selection resets the page to its prompt; a new one is recorded in current_sid before
// its details load, so that later refreshes address the same person.
void StaffPage::on_select() {
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) {
        current_sid.clear();
        render_empty();
        return;
    }
    // Column 0 holds the bare id, the key for all store calls, and must stay free of decoration,
    // unlike the name in column 1.
    const std::string id = from_q(selected.front()->text(0));
    // The panel already belongs to this person; rebuilding it would only repeat the queries and
    // lose its scroll position.
    if (id == current_sid) return;
    current_sid = id;
    load_staff_details(id);
}

// Replaces the detail panel and hands back its layout for filling. The three pointers are reset
// first because their widgets belong to the panel being replaced; notify_switch stays null for
// anyone without a LINE binding.
QVBoxLayout* StaffPage::fresh_detail() {
    status_switch = nullptr;
    notify_switch = nullptr;
    recent = nullptr;
    detail = fresh_detail_panel(detail_area);
    // The cast is unchecked: it relies on fresh_detail_panel() giving the panel a QVBoxLayout.
    return static_cast<QVBoxLayout*>(detail->layout());
}

// Leaves current_sid alone, so a caller dropping the selection clears it first, as on_select() and
// perform_delete() do.
void StaffPage::render_empty() {
    fresh_detail();
    show_pick_prompt(detail, " 請從左側選擇員工");
}

// Redraws the selected person, or does nothing without one. An exception from the store is logged
// and goes no further; as the reads come before the panel is replaced, the old details then remain
// visible.
void StaffPage::refresh_current_detail() {
    try {
        if (!current_sid.empty()) load_staff_details(current_sid);
    } catch (const std::exception& e) {
        spdlog::warn("重新整理員工詳情失敗: {}", e.what());
    }
}

// Does all its store reads before fresh_detail(), so a missing record or a failed query leaves the
// current panel in place instead of a half-built one.
void StaffPage::load_staff_details(const std::string& sid) {
    DatabaseManager& db = *controller().db;
    const auto found = staff_ops::read_staff(db, sid);
    if (!found) return;
    const staff_ops::StaffRecord s = *found;
    const TimePoint now = Clock::now();
    // Signed orders are looked up by name and short name, not by id. The last argument picks the
    // month for the monthly figure: a moment in March 2025 gives "2025-03".
    const auto f = staff_ops::read_figures(db, s.name, s.short_name, format_local(now, "%Y-%m"));
    // An empty stored status is shown as working, in the badge and the switch alike.
    const std::string status = s.status.empty() ? WORKING : s.status;
    const bool working = status == WORKING;
    QVBoxLayout* lay = fresh_detail();

    // Header card.
    QFrame* head = white_card(detail, QStringLiteral("head_card"));
    auto* hl = new QVBoxLayout(head);
    auto* top = new QHBoxLayout();
    top->addWidget(plain_label(head, s.name, QStringLiteral("color:#1565C0;font-size:26pt;font-weight:bold;"),
                               QStringLiteral("staff_name")));
    if (!s.role.empty())
        top->addWidget(plain_label(
            head, s.role,
            QStringLiteral("color:#374151;background:#F3F4F6;border-radius:10px;padding:2px 10px;")));
    top->addWidget(plain_label(
        head, "● " + status,
        working ? QStringLiteral("color:#2E7D32;background:#E8F5E9;border-radius:10px;padding:2px 10px;")
                : QStringLiteral("color:#6B7280;background:#F3F4F6;border-radius:10px;padding:2px 10px;"),
        QStringLiteral("status_badge")));
    top->addStretch(1);
    status_switch = new QCheckBox(QStringLiteral("設為在職"), head);
    status_switch->setObjectName(QStringLiteral("status_switch"));
    status_switch->setChecked(working);
    // `clicked` comes from the user, not from setChecked(), so drawing the stored state never
    // writes it back. The id is copied because `s` is gone once this method returns.
    connect(status_switch, &QCheckBox::clicked, this, [this, id = s.id] { toggle_status(id); });
    top->addWidget(status_switch);
    hl->addLayout(top);
    hl->addWidget(plain_label(
        head, "ID " + or_dash(s.id) + "　·　簡稱 " + or_dash(s.short_name) + "　·　☎ " + or_dash(s.phone),
        QStringLiteral("color:#6B7280;"), QStringLiteral("id_line")));
    lay->addWidget(head);

    // Figure cards.
    struct Fig {
        const char* emoji;
        const char* label;
        std::string value, sub;
    };
    const Fig figs[] = {
        {"📅", "服務年資", staff_ops::tenure_text(s.hire_date, now), " "},
        {"📝", "累計經手", format_thousands(f.total), "單"},
        {"📆", "本月經手", format_thousands(f.this_month), "單"},
        {"🕒", "最近活躍", f.latest.empty() ? "無紀錄" : f.latest, " "},
    };
    auto* grid = new QGridLayout();
    for (int i = 0; i < 4; ++i) {
        auto* tile = new QFrame(detail);
        tile->setObjectName(QStringLiteral("figure"));
        tile->setStyleSheet(QStringLiteral("QFrame#figure{background:#F9FAFB;border-radius:10px;}"));
        auto* tl = new QVBoxLayout(tile);
        auto* lr = new QHBoxLayout();
        lr->addWidget(emoji_label(tile, figs[i].emoji, 16));
        lr->addWidget(plain_label(tile, figs[i].label, QStringLiteral("color:#6B7280;")), 1);
        tl->addLayout(lr);
        tl->addWidget(plain_label(tile, figs[i].value,
                                  QStringLiteral("font-size:18pt;font-weight:bold;color:#1F2937;"),
                                  QStringLiteral("figure_value")));
        tl->addWidget(plain_label(tile, figs[i].sub, QStringLiteral("color:#9CA3AF;")));
        // Fills two columns row by row: tile 1 lands at row 0, column 1, and tile 2 at row 1,
        // column 0.
        grid->addWidget(tile, i / 2, i % 2);
    }
    lay->addLayout(grid);

    // The lambda holds its own copy of the record, so the edit window starts from the values read
    // when this panel was drawn.
    auto* edit = shell::make_button(detail, QStringLiteral("編輯檔案"), QStringLiteral("primary"),
                                    QStringLiteral("md"), QStringLiteral("✏️"),
                                    [this, s] { edit_popup("編輯員工", s); });
    edit->setObjectName(QStringLiteral("btn_edit"));
    lay->addWidget(edit);

    section_heading(lay, detail, "ℹ️", " 基本資料");
    QFrame* info = white_card(detail, QStringLiteral("info_card"));
    auto* il = new QVBoxLayout(info);
    const std::pair<const char*, std::string> rows[] = {
        {"員工代碼", s.id}, {"聯絡電話", s.phone}, {"任職日期", s.hire_date}};
    for (const auto& [label, value] : rows) {
        auto* r = new QHBoxLayout();
        auto* l = plain_label(info, label, QStringLiteral("color:#6B7280;"));
        l->setFixedWidth(92);
        r->addWidget(l);
        r->addWidget(plain_label(info, or_dash(value), QStringLiteral("font-weight:bold;")), 1);
        il->addLayout(r);
    }
    lay->addWidget(info);

    section_heading(lay, detail, "🔔", " LINE 預約通知");
    QFrame* line = white_card(detail, QStringLiteral("line_card"));
    auto* lnl = new QVBoxLayout(line);
    // The notice switch and the unbind button exist only for a bound account; otherwise the card
    // explains how to bind one.
    if (!s.line_uid.empty()) {
        lnl->addWidget(plain_label(line, "📱 已綁定 LINE", QStringLiteral("color:#059669;font-weight:bold;")));
        auto* row = new QHBoxLayout();
        notify_switch = new QCheckBox(QStringLiteral("接收新預約通知"), line);
        notify_switch->setObjectName(QStringLiteral("notify_switch"));
        notify_switch->setChecked(s.notify_booking);
        connect(notify_switch, &QCheckBox::clicked, this,
                [this, id = s.id](bool on) { toggle_staff_notify(id, on); });
        row->addWidget(notify_switch);
        row->addStretch(1);
        auto* unbind = shell::make_button(
            line, QStringLiteral("解除 LINE 綁定"), QStringLiteral("default"), QStringLiteral("sm"), {},
            [this, id = s.id] { unbind_staff_line(id); }, 0,
            shell::ButtonOptions{
                QStringLiteral("white"), QStringLiteral("#C62828"), QStringLiteral("#FEE2E2"), {}, {}, {}});
        unbind->setObjectName(QStringLiteral("btn_unbind"));
        row->addWidget(unbind);
        lnl->addLayout(row);
    } else {
        lnl->addWidget(plain_label(line,
                                   "尚未綁定 LINE。請該員工用本人手機掃「來店登記 QR」並 LINE 登入,\n"
                                   "櫃檯會跳窗詢問是否接收預約通知(需這位員工的手機號碼已填在上面)。",
                                   QStringLiteral("color:#9CA3AF;")));
    }
    lay->addWidget(line);

    section_heading(lay, detail, "📋", " 近期經手紀錄 (最新 20 筆)");
    recent = new QTreeWidget(detail);
    recent->setObjectName(QStringLiteral("recent_orders"));
    recent->setRootIsDecorated(false);
    recent->setHeaderLabels({QStringLiteral("單號"), QStringLiteral("日期"), QStringLiteral("顧客"),
                             QStringLiteral("金額"), QStringLiteral("狀態")});
    const int widths[] = {100, 100, 100, 80, 80};
    for (int i = 0; i < 5; ++i) recent->setColumnWidth(i, widths[i]);
    // The order id must stay in column 0, since the double-click handler below reads it back from
    // there to open the order.
    for (const auto& o : f.recent)
        new QTreeWidgetItem(
            recent, {to_q(o.oid), to_q(o.date), to_q(o.cust_name), QString::number(o.total), to_q(o.status)});
    recent->setMinimumHeight(260);
    connect(recent, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item) new ViewOrderPopup(this, controller(), from_q(item->text(0)));
    });
    lay->addWidget(recent);
    lay->addStretch(1);
}

// ---- switches and the notice list ----

void StaffPage::clear_staff_cache() {
    // Overwrites the entry with an empty value.
    controller().cache["staff"] = {};
}

// Flips the stored status by id, without looking at the checkbox. After a success the panel is
// redrawn for the badge and switch, and the list for the suffix behind the name; load_data() alone
// wouldn't touch the panel.
void StaffPage::toggle_status(const std::string& staff_id) {
    const auto done = staff_ops::toggle_status(*controller().db, staff_id);
    if (!done) {
        shell::show_toast(this, QStringLiteral("更新失敗"));
        refresh_current_detail();  // the switch shows the stored state again
        return;
    }
    clear_staff_cache();
    load_staff_details(staff_id);
    load_data();
    shell::show_toast(this, to_q(done.message));
    // Who left stops receiving customers' names and phones.
    sync_booking_notify();
}

// Takes the wanted state from the click, unlike toggle_status(). On success nothing is redrawn, as
// the checkbox already shows the new state; on failure the redraw puts it back to the stored one.
void StaffPage::toggle_staff_notify(const std::string& staff_id, bool on) {
    if (!line_identity::set_staff_notify_booking(*controller().db, staff_id, on)) {
        shell::show_toast(this, QStringLiteral("更新失敗"));
        refresh_current_detail();
        return;
    }
    sync_booking_notify();
    shell::show_toast(this, on ? QStringLiteral("已開啟接收預約通知") : QStringLiteral("已關閉接收預約通知"));
}

void StaffPage::unbind_staff_line(const std::string& staff_id) {
    if (!line_identity::unbind_staff_line(*controller().db, staff_id)) {
        shell::show_toast(this, QStringLiteral("解除失敗"));
        // No redraw is needed here: a button, unlike a switch, shows no state that would have to
        // be put back.
        return;
    }
    sync_booking_notify();
    shell::show_toast(this, QStringLiteral("已解除 LINE 綁定"));
    // The LINE card has to change to its unbound form, which drops the notice switch and this
    // button.
    load_staff_details(staff_id);
}

// Hands the notice list to the shell's push hook and returns; without a hook it does nothing. The
// local change is already stored by then, so a failed push only leads to a log line and a toast.
void StaffPage::sync_booking_notify() {
    const auto& push = controller().hooks().push_notify_staff;
    if (!push) return;
    // The answer may come after the page is destroyed; a QPointer turns null then, where a plain
    // `this` would dangle.
    QPointer<StaffPage> self(this);
    push(controller(), [self](const std::string& error) {
        spdlog::warn("同步員工通知名單到雲端失敗: {}", error);
        // Queued on the application object, so the page test and the toast run in its thread,
        // whichever thread reports the error. Both must happen together there, because a page
        // found alive earlier could be gone by the time the toast is shown.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    shell::show_toast(
                        self, QStringLiteral("本機已更新,但雲端同步失敗(網路?),連上網後會自動補送"), 3000);
            },
            Qt::QueuedConnection);
    });
}

// ---- add, edit, delete ----

void StaffPage::add_dialog() {
    edit_popup("新增員工", std::nullopt);
}

// Without `data` the window adds a person, with it the given record is edited. One window at a
// time: while one is visible, a request for another record only brings the open one forward.
void StaffPage::edit_popup(const std::string& title, const std::optional<staff_ops::StaffRecord>& data) {
    // A window closed a moment ago is still there until its deletion runs.
    if (edit_ && edit_->isVisible()) {
        edit_->raise();
        edit_->activateWindow();
        return;
    }
    edit_ = new StaffEditPopup(this, controller(), title, data);
}

void StaffPage::delete_item() {
    const auto selected = list->selectedItems();
    if (selected.isEmpty()) return;
    std::string name = from_q(selected.front()->text(1));
    // Both sizes are in bytes, not characters. In UTF-8 the suffix takes 9 (space, two brackets,
    // two characters of 3 bytes), so "Amy (離職)" shrinks from 12 bytes to 3, leaving "Amy".
    if (text::ends_with(name, LEFT_SUFFIX)) name.resize(name.size() - std::string_view(LEFT_SUFFIX).size());
    perform_delete(from_q(selected.front()->text(0)), name);
}

// Asks first and deletes only from the dialog's callback. The question depends on how many orders
// the person signed: with none it is a plain confirmation, otherwise it gives the number and
// suggests switching the status instead.
void StaffPage::perform_delete(const std::string& sid, const std::string& name) {
    DatabaseManager& db = *controller().db;
    // Read again because counting needs the short name, which the list doesn't carry. If the
    // record is gone, the count is 0 and the plain question appears.
    const auto s = staff_ops::read_staff(db, sid);
    const int64_t n = s ? staff_ops::count_signed(db, s->name, s->short_name) : 0;
    const std::string msg = n == 0 ? "確定刪除員工 " + name + "？\n訂單上的經手紀錄將保留原名。"
                                   : "員工 " + name + " 有 " + std::to_string(n) +
                                         " 筆歷史經手紀錄！\n\n建議改用右側的「在職/離職」開關保留檔案。\n"
                                         "仍要刪除嗎？(訂單上的經手紀錄將保留原名)";
    QPointer<StaffPage> self(this);
    // The callback runs after this method may have returned, so it keeps its own copy of the id
    // and tests whether the page still exists.
    new shell::UnifiedDialog(this, QStringLiteral("刪除"), to_q(msg), QStringLiteral("confirm"), [self, sid] {
        if (!self) return;
        const Outcome done = staff_ops::delete_staff(*self->controller().db, sid);
        if (!done) {
            shell::show_toast(self, to_q(done.message));
            return;
        }
        self->clear_staff_cache();
        // The reload below doesn't run on_select(), so the deleted person's panel has to be
        // emptied here. When someone else is selected, their details stay.
        if (self->current_sid == sid) {
            self->current_sid.clear();
            self->render_empty();
        }
        self->load_data();
        shell::show_toast(self, to_q(done.message));
        self->sync_booking_notify();
    });
}

void StaffPage::show_help_dialog() {
    // `help_` turns null by itself once the sheet is destroyed, so a second request raises the
    // existing sheet and a later one builds a new one.
    if (help_) {
        help_->raise();
        help_->activateWindow();
        return;
    }
    static const shell::HelpCard CARDS[] = {
        {"✏️", "員工建檔", "在此建立員工基本資料與聯絡方式，系統將自動追蹤每位員工經手的訂單與績效。"},
        {"🔔", "LINE 預約通知",
         "員工用本人手機掃「來店登記 QR」並 LINE 登入,即可接收線上預約通知(需已填手機);可在員工詳情頁開關。"},
        {"💼", "在職狀態切換",
         "員工離職後，可將狀態切換為『離職』。離職員工將無法登入系統，但其過往的歷史經手紀錄仍會完整保留。"},
    };
    shell::HelpSheet sheet(QStringLiteral("員工管理操作說明"), QStringLiteral("員工與權限管理"));
    sheet.object_name = QStringLiteral("staff_help");
    help_ = shell::show_help_sheet(this, sheet, CARDS);
}

}  // namespace tw::ui
