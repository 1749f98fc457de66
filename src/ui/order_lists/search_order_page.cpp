/*
 * Shows the orders still to be collected as a paged table with filters and status badges. The two
 * toggles change overdue_only_ and ready_filter_ and then call do_search; load_data copies both
 * into a query, fetches one page and lets pending_row_style turn each order into the texts and
 * colours of its cells. expected_display and pay_status serve both the cells and make_snapshot, so
 * an order's pickup date and payment read the same in both.
 */
#include "ui/order_lists/search_order_page.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/flow_layout.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/utils.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/order_lists/today_orders_dialog.h"

namespace tw::ui {
namespace {

// Days from the intake day (first 10 chars "YYYY-MM-DD") to today; none when unreadable.
std::optional<int> days_between(const std::string& from, const std::string& today) {
    // The length test comes first so that ten characters exist, and the format check keeps
    // unreadable text away from stoi, which throws. today gets neither test, so it must already
    // start with a YYYY-MM-DD day.
    if (from.size() < 10 || !validate_date_format(from.substr(0, 10))) return std::nullopt;
    auto jd = [](const std::string& s) {
        const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
        return std::chrono::sys_days(std::chrono::year(y) / m / d);
    };
    // Whole calendar days, so month lengths and leap years count: "2024-02-27 18:30" against
    // "2024-03-01" gives 3. An intake day after today gives a negative number.
    return static_cast<int>((jd(today) - jd(from.substr(0, 10))).count());
}

}  // namespace

// The dates are compared as text, which follows calendar order as long as both are zero-padded
// YYYY-MM-DD. With today "2024-05-15", "2024-05-14" turns red as "⚠️ 逾期 (05-14)", the 15th turns
// orange, and a later day keeps its full date in black.
std::pair<QString, QString> expected_display(const std::string& exp, const std::string& today) {
    if (text::trim(exp).empty()) return {QStringLiteral("-"), QStringLiteral("black")};
    // Cuts the year and its dash. Text of five characters or fewer stays whole, because substr(5)
    // would leave it empty or throw.
    const QString md = to_q(exp.size() > 5 ? exp.substr(5) : exp);
    if (exp < today) return {QStringLiteral("⚠️ 逾期 (%1)").arg(md), QStringLiteral("#D32F2F")};
    if (exp == today) return {QStringLiteral("⏰ 今日 (%1)").arg(md), QStringLiteral("#F57C00")};
    return {to_q(exp), QStringLiteral("black")};
}

std::pair<QString, QString> pay_status(const std::string& pm) {
    if (is_unpaid_pm(std::optional<std::string>(pm)))
        return {QStringLiteral("未付"), QStringLiteral("#D32F2F")};
    return {QStringLiteral("已付 (%1)").arg(to_q(pm)), QStringLiteral("#2E7D32")};
}

// Column 0, the tick box, gets no entry. Each entry pairs a column number with its text, text
// colour, icon and badge background, and the numbers must match the order of cols_def.
RowStyle pending_row_style(const orders::OrderRow& r, const std::string& today, int warn, int alert) {
    RowStyle out;
    const QString black = QStringLiteral("black");
    out.push_back({1, {to_q(r.oid), black, {}, {}}});
    const std::string& date = r.date;
    out.push_back({2, {to_q(date.substr(0, std::min<size_t>(10, date.size()))), black, {}, {}}});
    const auto [et, ec] = expected_display(r.expected_date, today);
    out.push_back({3, {et, ec, {}, {}}});
    out.push_back({4, {to_q(r.cust_name), black, {}, {}}});
    out.push_back({5, {to_q(shell::format_phone(r.phone)), black, {}, {}}});
    out.push_back({6, {QStringLiteral("$%1").arg(r.total), black, {}, {}}});
    const auto [pt, pc] = pay_status(r.payment_method);
    out.push_back({7, {pt, pc, {}, {}}});
    if (r.is_ready)
        out.push_back({8,
                       {QStringLiteral(" 可取件"), QStringLiteral("#2E7D32"), QStringLiteral("✅"),
                        QStringLiteral("#E8F5E9")}});
    else
        out.push_back({8,
                       {QStringLiteral(" 待整理"), QStringLiteral("#D32F2F"), QStringLiteral("📦"),
                        QStringLiteral("#FFEBEE")}});
    // The higher threshold is tested first, since a count that reaches it normally passes the
    // lower one too. With warn 7 and alert 14, 14 days gets the dark badge, 13 the red one and 6
    // the grey one; an unreadable intake date gets a dash.
    const auto d = days_between(date, today);
    if (!d)
        out.push_back(
            {9, {QStringLiteral(" —"), QStringLiteral("#6B7280"), QString(), QStringLiteral("#F5F5F5")}});
    else if (*d >= alert)
        out.push_back({9,
                       {QStringLiteral(" 滯留 %1 天").arg(*d), QStringLiteral("white"), QStringLiteral("🚨"),
                        QStringLiteral("#37474F")}});
    else if (*d >= warn)
        out.push_back({9,
                       {QStringLiteral(" 滯留 %1 天").arg(*d), QStringLiteral("#C62828"),
                        QStringLiteral("⚠️"), QStringLiteral("#FFEBEE")}});
    else
        out.push_back({9,
                       {QStringLiteral(" 滯留 %1 天").arg(*d), QStringLiteral("#555"), QStringLiteral("📦"),
                        QStringLiteral("#F5F5F5")}});
    return out;
}

namespace {

// The range's fields stay together on one line and the buttons after them go
// onto the next when the window is too narrow for both (a larger interface
// scale), so the fields keep room for their hints.
void wrap_date_bar(QWidget* bar) {
    auto* old = static_cast<QHBoxLayout*>(bar->layout());
    const int gap = old->spacing();
    // takeAt hands each item over to this function, so the old layout is empty when it is deleted.
    // It has to go before the new one comes, because a widget holds one layout at a time.
    std::vector<QLayoutItem*> items;
    while (QLayoutItem* it = old->takeAt(0)) items.push_back(it);
    delete old;
    auto* flow = new shell::FlowLayout(bar, gap);
    flow->setContentsMargins(0, 0, 0, 0);
    // The label, the start field and its calendar, "~", the end field and its calendar.
    constexpr size_t RANGE_ITEMS = 6;
    QHBoxLayout* range = flow->add_group(gap);
    QHBoxLayout* tools = flow->add_group(gap);
    // The count starts with the label the constructor put at index 0, so a new item among the
    // first six means changing RANGE_ITEMS too. Items 0 to 5 join the range, item 6 and later the
    // buttons.
    for (size_t i = 0; i < items.size(); ++i) {
        QHBoxLayout* row = i < RANGE_ITEMS ? range : tools;
        if (QWidget* w = items[i]->widget()) {
            // addWidget makes its own item for the widget, so the old wrapper is deleted, which
            // leaves the widget alone. An item without a widget, such as a spacer, moves over as
            // it is and then belongs to the row.
            row->addWidget(w);
            delete items[i];
        } else {
            row->addItem(items[i]);
        }
    }
}

}  // namespace

SearchOrderPage::SearchOrderPage(QWidget* area, shell::LaundryApp& controller)
    : OrderListBase(area, controller) {
    setObjectName(QStringLiteral("SearchOrderPage"));
    cols_def = {{"chk", QStringLiteral("選取"), 1},       {"oid", QStringLiteral("單號"), 2},
                {"date", QStringLiteral("送件日"), 2},    {"exp_date", QStringLiteral("預計取件"), 2},
                {"name", QStringLiteral("顧客"), 2},      {"phone", QStringLiteral("電話"), 2},
                {"total", QStringLiteral("金額"), 1},     {"pay", QStringLiteral("付款狀態"), 2},
                {"ready", QStringLiteral("整理進度"), 2}, {"days", QStringLiteral("天數"), 2}};
    auto* lay = new QVBoxLayout(this);

    auto* date_bar = build_date_bar(this);
    // dl is valid only until wrap_date_bar deletes this layout, so each insertion has to come
    // before that call.
    auto* dl = static_cast<QHBoxLayout*>(date_bar->layout());
    btn_overdue =
        shell::make_button(date_bar, QStringLiteral(" 逾期未取"), QStringLiteral("default"),
                           QStringLiteral("sm"), QStringLiteral("⚠️"), [this] { toggle_overdue(); });
    btn_ready_filter =
        shell::make_button(date_bar, QStringLiteral(" 待整理"), QStringLiteral("default"),
                           QStringLiteral("sm"), QStringLiteral("🧺"), [this] { toggle_pending_ready(); });
    dl->insertWidget(0, new QLabel(QStringLiteral("日期區間:"), date_bar));
    // Index count() - 1 is just before the last item, so these three buttons appear in the order
    // of the calls. With 7 items the button takes index 6 and the old last item moves to 7.
    dl->insertWidget(dl->count() - 1, btn_overdue);
    dl->insertWidget(dl->count() - 1, btn_ready_filter);
    dl->insertWidget(dl->count() - 1,
                     shell::make_button(date_bar, QStringLiteral("套用"), QStringLiteral("default"),
                                        QStringLiteral("sm"), {}, [this] { do_search(); }));
    dl->addWidget(shell::make_button(date_bar, QString(), QStringLiteral("default"), QStringLiteral("sm"),
                                     QStringLiteral("💡"), [this] { show_help_dialog(); }));
    wrap_date_bar(date_bar);
    overdue_only_on = [this] { return overdue_only_; };
    // This flips the toggle rather than clearing it, so it turns the filter off only while
    // overdue_only_on returns true.
    turn_overdue_off = [this] { toggle_overdue(); };
    lay->addWidget(date_bar);

    auto* sbar = build_keyword_row();
    sbar->addWidget(shell::make_button(this, QStringLiteral(" 今日訂單"), QStringLiteral("default"),
                                       QStringLiteral("sm"), QStringLiteral("📊"), [this] { open_today(); }));
    btn_mark_ready = shell::make_button(
        this, QStringLiteral(" 標記完成"), QStringLiteral("add"), QStringLiteral("sm"), QStringLiteral("✅"),
        [this] { mark_ready(); }, 100);
    sbar->addWidget(btn_mark_ready);
    btn_ship = shell::make_button(
        this, QStringLiteral(" 取件出貨"), QStringLiteral("add"), QStringLiteral("sm"), QStringLiteral("🚚"),
        [this] { ship_process(); }, 100);
    sbar->addWidget(btn_ship);
    add_action_button(btn_mark_ready);
    add_action_button(btn_ship);
    btn_delete = add_edit_and_delete(sbar, [this] { delete_orders(); });
    lay->addLayout(sbar);
    build_list_area(lay);
    // The selection counter and its clear button sit in the search bar here.
    sbar->insertWidget(sbar->count() - 4, lbl_sel_count);
    // The label has just raised the count by one, so the same expression now means the place right
    // after it: with 10 items the label goes to 6 and the button, out of 11, to 7.
    sbar->insertWidget(sbar->count() - 4, btn_clear_sel);
}

ColStyle SearchOrderPage::col_render_style(int c) const {
    if (c == 8 || c == 9) return {QStringLiteral("badge"), shell::FONT_BOLD};
    if (c == 3 || c == 6) return {QStringLiteral("text"), shell::FONT_BOLD};
    return {QStringLiteral("text"), shell::FONT_M};
}

void SearchOrderPage::load_data() {
    order_lists::ListQuery q = list_query(order_lists::ListKind::pending);
    q.overdue_only = overdue_only_;
    // True only when the optional holds false. An empty one means the filter is off and must not
    // be dereferenced, hence the order of the tests.
    q.not_ready_only = ready_filter_ && !*ready_filter_;
    const auto rows = fetch_page(q);
    // Day and thresholds are read once, so a page of rows is judged by the same values even if
    // midnight passes while it is drawn.
    const std::string today = today_text();
    const StagDays sd = read_stag_days();
    render_row_pool(rows, [today, sd](const orders::OrderRow& r) {
        return pending_row_style(r, today, sd.warn, sd.alert);
    });
    finish_load();
}

// Fills the tick mark and columns 1 to 7 with plain text and leaves out the two badges. The date
// stays as stored, while the table cuts it to its first ten characters.
Snapshot SearchOrderPage::make_snapshot(const orders::OrderRow& r) const {
    return {"☑",
            r.oid,
            r.date,
            from_q(expected_display(r.expected_date, today_text()).first),
            r.cust_name,
            shell::format_phone(r.phone),
            "$" + std::to_string(r.total),
            from_q(pay_status(r.payment_method).first)};
}

// fg, bg and hover count only in the on state; off takes text and border colours from the theme
// and has a fixed hover shade.
void SearchOrderPage::style_toggle(QPushButton* b, bool on, const QString& on_text, const QString& off_text,
                                   const char* fg, const char* bg, const char* hover) {
    const QString theme = to_q(config::theme().THEME_COLOR);
    b->setText(on ? on_text : off_text);
    if (on)
        b->setStyleSheet(
            QStringLiteral("QPushButton{color:%1;border:1px solid %1;background:%2;border-radius:6px;}"
                           "QPushButton:hover{background:%3;}")
                .arg(QString::fromLatin1(fg), QString::fromLatin1(bg), QString::fromLatin1(hover)));
    else
        b->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:1px solid %2;background:transparent;"
                                        "border-radius:6px;}QPushButton:hover{background:#E3F2FD;}")
                             .arg(to_q(config::theme().TEXT_COLOR), theme));
}

void SearchOrderPage::toggle_overdue() {
    overdue_only_ = !overdue_only_;
    style_toggle(btn_overdue, overdue_only_, QStringLiteral(" 逾期未取 ✓"), QStringLiteral(" 逾期未取"),
                 "#C62828", "#FFEBEE", "#FFCDD2");
    do_search();
}

// Switches ready_filter_ between empty, for no filter, and false, for orders not yet ready; it
// does not become true here.
void SearchOrderPage::toggle_pending_ready() {
    if (ready_filter_)
        ready_filter_.reset();
    else
        ready_filter_ = false;
    style_toggle(btn_ready_filter, ready_filter_.has_value(), QStringLiteral(" 待整理 ✓"),
                 QStringLiteral(" 待整理"), "#E65100", "#FFF3E0", "#FFE0B2");
    do_search();
}

void SearchOrderPage::open_today() {
    (new TodayOrdersDialog(this, controller()))->show();
}

void SearchOrderPage::show_help_dialog() {
    static const shell::HelpCard CARDS[] = {
        {"📅", "日期與進階篩選",
         "支援快捷日期(如近7天)或自訂區間。進階篩選可指定金額範圍與包含的服務項目，系統會精準過濾。"},
        {"☑️", "跨頁多選出貨",
         "勾選訂單後翻頁，系統會自動記憶您的選擇！您可以在各頁面打勾後，一次性批量處理。"},
        {"👆", "點擊單選覆寫",
         "如果直接點擊清單中的資料列(未勾選打勾框)，系統將自動清除其他選項並單獨選取該筆訂單。"},
        {"💬", "標記完成即通知",
         "勾選訂單按「標記完成」後，系統會列出各顧客的 LINE "
         "綁定狀態，由你確認是否發送取件通知；未綁定者會提示需自行電話告知。"},
        {"🔍", "關鍵字即時搜尋",
         "輸入單號、姓名或手機號碼，按下 Enter 或點擊查詢，即可快速找到特定顧客的訂單。"}};
    shell::show_help_sheet(this,
                           shell::HelpSheet(QStringLiteral("查詢與篩選操作說明"),
                                            QStringLiteral(" 訂單查詢與出貨管理"), QStringLiteral("💡")),
                           CARDS);
}

}  // namespace tw::ui
