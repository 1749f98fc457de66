/*
 * Lists orders that were already handed back and starts their return to pending or their deletion.
 * One query feeds load_data, which draws the rows on the pooled widgets, while make_snapshot turns
 * the same order into plain text that a tick carries along. Both actions work on a copy of the
 * ticks, so the selection may change while questions are open. They compare that copy with the
 * store before going on, then hand order numbers, marks, a refresh callback and a Runner to the
 * picked_up flow. The Runner decides, when the transaction is due, whether the page still exists
 * to run it on its worker.
 */
#include "ui/order_lists/picked_up_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/sensitive_gate.h"
#include "shell/utils.h"
#include "store/money.h"
#include "store/stored_words.h"
#include "ui/order_lists/picked_up_actions.h"
#include "ui/order_lists/picked_up_flow.h"

namespace tw::ui {
namespace {

// Cuts by bytes, not characters, which suits the ASCII date text given here: "2024-05-01 14:30:00"
// becomes "2024-05-01" for 10 and "2024-05-01 14:30" for 16. Shorter or empty text comes back
// whole.
std::string head(const std::string& s, size_t n) {
    return s.substr(0, std::min(n, s.size()));
}

// A method made only of blanks counts as not recorded, because the emptiness test runs on the
// trimmed text.
QString pay_text(const std::string& pm) {
    const std::string t = text::trim(pm);
    return t.empty() ? QStringLiteral("未記錄") : to_q(t);
}

// The optional handed over is always filled, so an empty method reaches the store's rule as empty
// text and not as a missing value.
bool unpaid(const std::string& pm) {
    return is_unpaid_pm(std::optional<std::string>(pm));
}

}  // namespace

// The leading numbers are positions in cols_def; column 0, the tick box, gets no entry. Text and
// colour of the payment column are worked out separately: the text from the trimmed method, the
// colour from the store's unpaid rule.
RowStyle picked_up_row_style(const orders::OrderRow& r) {
    const QString black = QStringLiteral("black");
    const auto a = picked_up::storage_assessment(r.date, r.pickup_time);
    RowStyle out;
    out.push_back({1, {to_q(r.oid), black, {}, {}}});
    out.push_back({2, {to_q(head(r.date, 10)), black, {}, {}}});
    out.push_back({3, {to_q(head(r.pickup_time, 16)), black, {}, {}}});
    out.push_back({4, {to_q(a.text), to_q(a.color), {}, {}}});
    out.push_back({5, {to_q(r.cust_name), black, {}, {}}});
    out.push_back({6, {to_q(shell::format_phone(r.phone)), black, {}, {}}});
    out.push_back({7, {QStringLiteral("$%1").arg(r.total), black, {}, {}}});
    // Green marks a paid order; what counts as paid is the store's one rule.
    out.push_back({8,
                   {pay_text(r.payment_method),
                    unpaid(r.payment_method) ? QStringLiteral("gray") : QStringLiteral("#2E7D32"),
                    {},
                    {}}});
    return out;
}

PickedUpPage::PickedUpPage(QWidget* area, shell::LaundryApp& controller) : OrderListBase(area, controller) {
    setObjectName(QStringLiteral("PickedUpPage"));
    // The position in this list is the column number used by picked_up_row_style and
    // col_render_style, and make_snapshot fills its fields in the same order. Moving or inserting
    // a column means changing all four together.
    cols_def = {{"chk", QStringLiteral("選取"), 1},         {"oid", QStringLiteral("單號"), 2},
                {"date", QStringLiteral("送件日"), 2},      {"pick", QStringLiteral("取件時間"), 2},
                {"storage", QStringLiteral("存放評估"), 2}, {"name", QStringLiteral("顧客"), 2},
                {"phone", QStringLiteral("電話"), 2},       {"total", QStringLiteral("金額"), 1},
                {"pay", QStringLiteral("付款方式"), 2}};
    auto* lay = new QVBoxLayout(this);

    // The base's date bar, rearranged: quick ranges first, then the custom range.
    auto* date_bar = build_date_bar(this);
    // The cast is unchecked, so build_date_bar must keep giving the bar a QHBoxLayout.
    auto* dl = static_cast<QHBoxLayout*>(date_bar->layout());
    std::vector<QWidget*> w;
    // Taking an item out and deleting it frees only the layout's wrapper; the widget stays a child
    // of date_bar and can be placed again. Items without a widget, such as stretches, are dropped
    // here.
    while (QLayoutItem* it = dl->takeAt(0)) {
        if (it->widget()) w.push_back(it->widget());
        delete it;
    }
    // w: start, its calendar, "~", end, its calendar, 7 days, 30 days, this month, clear, advanced.
    auto* divider = new QFrame(date_bar);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color:#B0BEC5;"));
    dl->addWidget(new QLabel(QStringLiteral("日期區間:"), date_bar));
    // Widgets are picked by their place in the base's bar, so a widget added or moved in
    // build_date_bar shifts these indexes and the ones below, up to w[9].
    for (size_t i : {5, 6, 7}) dl->addWidget(w[i]);
    dl->addWidget(divider);
    dl->addWidget(new QLabel(QStringLiteral("自訂:"), date_bar));
    for (size_t i : {0, 1, 2, 3, 4}) dl->addWidget(w[i]);
    dl->addWidget(shell::make_button(date_bar, QStringLiteral("套用"), QStringLiteral("default"),
                                     QStringLiteral("sm"), {}, [this] { do_search(); }));
    dl->addWidget(w[8]);
    dl->addWidget(shell::make_button(date_bar, QString(), QStringLiteral("default"), QStringLiteral("sm"),
                                     QStringLiteral("💡"), [this] { show_help_dialog(); }));
    dl->addStretch(1);
    lay->addWidget(date_bar);

    auto* sbar = build_keyword_row();
    // The advanced button leaves the date bar for the keyword row, which belongs to the page's own
    // layout, so the page becomes its parent.
    w[9]->setParent(this);
    sbar->addWidget(w[9]);
    sbar->addStretch(1);
    btn_return = shell::make_button(
        this, QStringLiteral(" 退回訂單"), QStringLiteral("delete"), QStringLiteral("sm"),
        QStringLiteral("↩️"), [this] { ret(); }, 110);
    sbar->addWidget(btn_return);
    lay->addLayout(sbar);
    build_list_area(lay);
    // The selection counter and its clear button sit in the search bar here.
    sbar->addWidget(lbl_sel_count);
    sbar->addWidget(btn_clear_sel);
    add_action_button(btn_return);
    btn_delete = add_edit_and_delete(sbar, [this] { delete_orders(); });
}

// Bold goes to the storage assessment (4) and the total (7); both numbers follow cols_def.
ColStyle PickedUpPage::col_render_style(int c) const {
    if (c == 4 || c == 7) return {QStringLiteral("text"), shell::FONT_BOLD};
    return {QStringLiteral("text"), shell::FONT_M};
}

void PickedUpPage::load_data() {
    // Ten years of picked-up orders take longer to count than a frame: the
    // page is read on the page's worker.
    read_page_then(list_query(order_lists::ListKind::picked_up), [this](const std::vector<ListRow>& rows) {
        render_row_pool(rows, picked_up_row_style);
        finish_load();
    });
}

// Field 0 is the tick mark and field 1 the order number, in step with the columns. Payment is
// worded differently from the row: an unpaid order reads "未付", and one paid with "現金" reads "已付
// (現金)". The assessment is computed from the same two dates as in the row, so both agree.
Snapshot PickedUpPage::make_snapshot(const orders::OrderRow& r) const {
    const auto a = picked_up::storage_assessment(r.date, r.pickup_time);
    return {"☑",
            r.oid,
            head(r.date, 10),
            head(r.pickup_time, 16),
            a.text,
            r.cust_name,
            shell::format_phone(r.phone),
            "$" + std::to_string(r.total),
            unpaid(r.payment_method) ? std::string("未付") : "已付 (" + r.payment_method + ")"};
}

picked_up::Runner PickedUpPage::runner() {
    // The Runner can outlive the page, since refunds may take a while between its creation and its
    // call. It therefore holds a QPointer and tests it at the call, not here.
    QPointer<PickedUpPage> self(this);
    return [self](std::function<void()> work, std::function<void()> done) {
        if (!self) {
            // The page went while the refunds ran: commit here rather than lose the bookkeeping.
            work();
            done();
            return;
        }
        // The bool carries no news: it only gives run_store_op a result type. The same callback
        // fills both slots, so the flow's done() follows whichever of them is called; the flow
        // learns the outcome from what its own work recorded.
        const auto finish = [done](bool) { done(); };
        self->run_store_op<bool>(
            [work] {
                work();
                return true;
            },
            finish, finish);
    };
}

void PickedUpPage::ret() {
    if (busy()) return;
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請先選擇要退回的訂單"));
        return;
    }
    QPointer<PickedUpPage> self(this);
    // The ticks are copied into the callback when the gate opens, so the return concerns the
    // orders ticked at the click even if the selection changes while the gate is up.
    shell::sensitive_gate(controller(), this, "order_return", [self, ticks = global_selection] {
        if (!self) return;
        // Each order as its row showed it: one that moved since stops the
        // return before its questions.
        if (self->refuse_changed_ticks(ticks, words::ORDER_PICKED_UP)) return;
        // Order numbers and marks come from the same copied ticks, so each mark belongs to an
        // order in the list. runner() is called while the page is known to exist; its own QPointer
        // covers the time after that.
        picked_up::return_orders(
            self, self->controller(), tick_oids(ticks), tick_marks(ticks),
            [self] {
                if (self) self->clear_selection();
            },
            self->runner());
    });
}

void PickedUpPage::delete_orders() {
    if (busy()) return;
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請選擇要刪除的訂單"));
        return;
    }
    QPointer<PickedUpPage> self(this);
    const auto ticks = global_selection;
    // Unlike ret(), no gate is opened here, because the flow opens it itself. The check of the
    // ticks is handed over as a callback to run after the gate, and it answers true, meaning stop,
    // when the page has gone.
    picked_up::delete_orders(
        this, controller(), tick_oids(ticks), tick_marks(ticks),
        [self] {
            if (self) self->clear_selection();
        },
        runner(),
        [self, ticks] { return !self || self->refuse_changed_ticks(ticks, words::ORDER_PICKED_UP); });
}

void PickedUpPage::show_help_dialog() {
    // The day limits in these cards are plain text. storage_assessment decides what a row shows,
    // so a change of its limits needs this wording changed too.
    static const shell::HelpCard CARDS[] = {
        {"📅", "以取件時間篩選",
         "此頁的日期區間是以「取件時間」為準。進階篩選可再指定金額範圍與包含的服務項目。"},
        {"📦", "存放評估",
         "依「送件日到取件日」的天數自動標示：一般(3天內)/久放(4-7天)/"
         "嚴重(超過7天)，協助檢討保管空間與流程。"},
        {"↩️", "退回訂單",
         "取錯件或需重新處理時，可將訂單退回「待出貨」。付款狀態會完整保留，不會重複收款；"
         "先前加收的保管費會自動扣回。"},
        {"🔍", "關鍵字即時搜尋",
         "輸入單號、姓名或手機號碼，按下 Enter 或點擊查詢，即可快速找到特定顧客的訂單。"}};
    shell::HelpSheet sheet(QStringLiteral("已取件管理操作說明"), QStringLiteral("已取件訂單管理"));
    sheet.object_name = QStringLiteral("picked_up_help");
    shell::show_help_sheet(this, sheet, CARDS);
}

}  // namespace tw::ui
