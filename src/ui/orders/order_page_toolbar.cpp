// The intake page's order-level controls: search, customer, history, top-up,
// the service picker, stepping through stored orders, the two dates and
// quick loading.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <random>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/table_style.h"
#include "shell/topup_dialog.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/orders/big_grid_selector.h"
#include "ui/orders/intake_date_popup.h"
#include "ui/orders/order_page.h"
#include "ui/orders/order_search_popup.h"
#include "ui/orders/sel_cust_popup.h"
#include "ui/orders/view_order_popup.h"

namespace tw::ui {
namespace {

// Turns the text of a date field into a day. Surrounding blanks are dropped, and text that is not
// a real yyyy-MM-dd day, such as an empty field or 2024-02-30, gives nullopt, so callers can skip
// their date arithmetic instead of working on an invalid QDate.
std::optional<QDate> parse_day(const QString& t) {
    const QDate d = QDate::fromString(t.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return std::nullopt;
    return d;
}

QString day_text(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// Builds an id of ten hex digits (40 random bits), which quick_load gives to each piece it makes.
// The generator is static, so it is seeded once and simply continues on later calls.
std::string random_uid() {
    static std::mt19937_64 gen{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 10; ++i) s += hex[gen() % 16];
    return s;
}

}  // namespace

void OrderPage::action_search() {
    // Picking a search result calls load_order, which puts another order on this page, so pending
    // edits must be settled before the popup opens.
    if (has_unsaved()) {
        shell::show_warning(this, to_q("提示"), to_q("有未儲存的變更，請先儲存或清空版面後再查詢。"));
        return;
    }
    auto* p = new OrderSearchPopup(this, controller(), [this](const std::string& oid) { load_order(oid); });
    p->show();
}

void OrderPage::sel_cust() {
    if (!editable()) return;
    SelCustPopup::open(
        this, [this](const SelCustPopup::Row& row) { set_customer(row); }, controller());
}

void OrderPage::view_cust_history() {
    if (!session_.has_customer()) {
        shell::show_warning(this, to_q("提示"), to_q("請先「選取顧客」後，才能查看歷史紀錄。"));
        return;
    }
    const IntakeCustomer cust = *session_.customer();
    const std::string& name = cust.name;
    auto* pop = new shell::BasePopup(this, to_q("歷史 - " + name), 900, 600);
    auto* v = new QVBoxLayout(pop->body_frame());
    auto* hint = new QLabel(to_q("雙擊訂單查看明細"), pop->body_frame());
    hint->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    v->addWidget(hint);
    auto* tree = new QTreeWidget(pop->body_frame());
    tree->setObjectName(QStringLiteral("history_tree"));
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels({to_q("單號"), to_q("日期"), to_q("總額"), to_q("狀態")});
    for (const auto& h : intake::customer_order_history(*controller().db, cust.id)) {
        auto* it = new QTreeWidgetItem(
            QStringList{to_q(h.oid), to_q(h.date), to_q("$" + std::to_string(h.total)), to_q(h.status)});
        for (int i = 0; i < 4; ++i) it->setTextAlignment(i, Qt::AlignCenter);
        tree->addTopLevelItem(it);
    }
    shell::fit_columns(tree, {0, 1, 2}, 3);
    // Column 0 holds the order number, so the clicked row itself says which order to show. The
    // detail popup gets the history popup as its parent, not the page.
    connect(tree, &QTreeWidget::itemDoubleClicked, pop, [this, pop](QTreeWidgetItem* it) {
        (new ViewOrderPopup(pop, controller(), from_q(it->text(0))))->show();
    });
    v->addWidget(tree, 1);
    // The button callback holds a QPointer because it reads as null once the popup is destroyed; a
    // plain pointer would dangle.
    QPointer<shell::BasePopup> guard = pop;
    pop->add_button_bar({shell::ButtonDef(
                            to_q("關閉"),
                            [guard] {
                                if (guard) guard->close();
                            },
                            QStringLiteral("default"), {}, 120)},
                        QStringLiteral("center"));
    pop->show();
}

void OrderPage::quick_top_up() {
    if (!session_.has_customer()) {
        shell::show_warning(this, to_q("提示"), to_q("請先「選取顧客」後，才能進行儲值操作。"));
        return;
    }
    // Copied because the callback runs after this function has returned, and must refresh the info
    // bar with the same id the dialog was opened for.
    const std::string id = session_.customer()->id;
    auto* d = new shell::TopUpDialog(this, controller(), id, session_.customer()->name,
                                     [this, id] { update_cust_info_bar(id); });
    d->show();
}

void OrderPage::open_menu() {
    if (!editable()) {
        shell::show_toast(this, to_q("檢視模式下無法新增品項,請先點「編輯」"));
        return;
    }
    auto* p = new BigGridSelector(
        this, controller(),
        [this](const std::string& name, const std::string& method, int64_t price) -> BigGridSelector::Result {
            return add_service_item(name, method, Value(price));
        },
        true);
    p->show();
}

// ---- stepping through stored orders ----

std::vector<std::string> OrderPage::get_all_oids() const {
    return intake::all_order_ids(*controller().db);
}

namespace {
// Returns true when the caller must stop. The nav methods call it first, before the order list is
// read, so a refused step costs no query and leaves the page as it was.
bool refuse_unsaved(OrderPage* page) {
    if (!page->has_unsaved()) return false;
    shell::show_warning(page, to_q("提示"), to_q("有未儲存的變更，請先儲存或清空版面。"));
    return true;
}
}  // namespace

// The nav methods rely on all_order_ids listing the newest order first: back() is the oldest and
// front() the newest. A change of that sort order would reverse all four buttons.
void OrderPage::nav_first() {
    if (refuse_unsaved(this)) return;
    const auto all = get_all_oids();
    if (all.empty()) return shell::show_toast(this, to_q("目前系統中尚無訂單"));
    load_order(all.back());
    shell::show_toast(this, to_q("已跳至第一筆(最舊)訂單"));
}

void OrderPage::nav_last() {
    if (refuse_unsaved(this)) return;
    const auto all = get_all_oids();
    if (all.empty()) return shell::show_toast(this, to_q("目前系統中尚無訂單"));
    load_order(all.front());
    shell::show_toast(this, to_q("已跳至最後一筆(最新)訂單"));
}

void OrderPage::nav_prev() {
    if (refuse_unsaved(this)) return;
    const auto all = get_all_oids();
    if (all.empty()) return shell::show_toast(this, to_q("目前系統中尚無訂單"));
    // A blank new order has no stored number, so it counts as not found, just like a number that
    // has left the list. Both cases step to the newest stored order.
    const auto it =
        session_.stored_number() ? std::find(all.begin(), all.end(), *session_.stored_number()) : all.end();
    if (it == all.end()) return load_order(all.front());
    // Older orders lie further along the list. With C, B, A stored and B on screen this loads A;
    // with A on screen there is nothing older, and the page stays put.
    if (std::next(it) == all.end()) return shell::show_toast(this, to_q("這已經是第一筆(最舊)訂單"));
    load_order(*std::next(it));
}

void OrderPage::nav_next() {
    if (refuse_unsaved(this)) return;
    const auto all = get_all_oids();
    if (all.empty()) return shell::show_toast(this, to_q("目前系統中尚無訂單"));
    // A new order sits ahead of the newest stored one, so there is nothing further to step to.
    if (!session_.stored_number()) return shell::show_toast(this, to_q("目前已是最新(新增)訂單"));
    const auto it = std::find(all.begin(), all.end(), *session_.stored_number());
    if (it == all.end()) return load_order(all.front());
    // Stepping forward from the newest stored order leads to a blank new order. This test also has
    // to come before std::prev below, which must not be applied to begin().
    if (it == all.begin()) {
        action_new();
        shell::show_toast(this, to_q("已切換至新增訂單"));
        return;
    }
    load_order(*std::prev(it));
}

// ---- dates ----

int OrderPage::turnaround_days() const {
    const int64_t n = settings::get(read_ui_settings(), settings::DEFAULT_TURNAROUND_DAYS);
    // The setting is user data, so it is held to 0 to 3650 days before the narrowing to int: -5
    // becomes 0 and 99999 becomes 3650.
    return static_cast<int>(std::clamp<int64_t>(n, 0, 3650));
}

// Brings the expected-date controls in line with the checkbox. Unticking clears the text, so
// ticking again computes a fresh date instead of bringing back the old one.
void OrderPage::toggle_exp() {
    const bool can_edit = editable();
    if (chk_exp->isChecked()) {
        btn_exp->setEnabled(can_edit);
        e_exp->setEnabled(can_edit);
        // A date already in the field is kept; a blank one is filled from the drop-off day. With
        // 2024-05-30 and three turnaround days it becomes 2024-06-02. If the drop-off text does
        // not parse, the field stays blank.
        if (e_exp->text().trimmed().isEmpty()) {
            if (auto d = parse_day(e_date->text())) e_exp->setText(day_text(d->addDays(turnaround_days())));
        }
    } else {
        btn_exp->setEnabled(false);
        e_exp->clear();
        e_exp->setEnabled(false);
    }
}

void OrderPage::pick_exp_date() {
    new IntakeDatePopup(this, [this](const std::string& picked) {
        const QString d = to_q(picked);
        const auto drop = parse_day(e_date->text());
        const auto exp = parse_day(d);
        // The same day is accepted. The order is tested only when both dates parse, so an
        // unreadable drop-off date does not block the pick here; check_dates catches it at save
        // time.
        if (drop && exp && *drop > *exp) {
            shell::show_toast(this, to_q("預計取件日不可早於送件日！"));
            return;
        }
        e_exp->setText(d);
        e_exp->setEnabled(editable());
    });
}

void OrderPage::on_date_picked(const std::string& picked) {
    e_date->setText(to_q(picked));
    if (!chk_exp->isChecked()) return;
    const auto drop = parse_day(to_q(picked));
    const auto exp = parse_day(e_exp->text());
    // An expected date that still falls on or after the new drop-off day is left alone. Moving the
    // drop-off to 2024-05-10 with 2024-05-08 expected and three turnaround days gives 2024-05-13.
    if (drop && exp && *exp < *drop) {
        shell::show_toast(this, to_q("送件日已變更，預計取件日自動延後"));
        e_exp->setText(day_text(drop->addDays(turnaround_days())));
        e_exp->setEnabled(true);
    }
}

// Ticks the box but does not untick it, so a choice already made stays. A failed settings read is
// logged, and the page carries on without the automatic date.
void OrderPage::maybe_auto_expected() {
    try {
        const Json s = read_ui_settings();
        if (settings::get(s, settings::AUTO_EXPECTED_DATE) && !chk_exp->isChecked())
            chk_exp->setChecked(true);  // runs toggle_exp
    } catch (const std::exception& e) {
        spdlog::warn("讀取自動帶入取件日設定失敗: {}", e.what());
    }
}

// ---- quick load and staff memory ----

bool OrderPage::quick_load(const std::vector<std::string>& cust,
                           const std::vector<std::tuple<std::string, std::string, Value, int64_t>>& items) {
    // Unsaved work is dropped only with the user's consent.
    if (has_unsaved() &&
        !shell::ask_yes_no(this, to_q("提示"),
                           session_.kept_payment() ? to_q(leave_warning() + "\n\n訂單未儲存，確定離開？")
                                                   : to_q("訂單未儲存，確定離開？")))
        return false;
    // Comes after the consent question, so a declined load returns false with the page untouched.
    clear();
    try {
        if (cust.size() >= 3)
            set_customer(cust);
        else
            session_.set_customer(IntakeCustomer::from_row(cust));
    } catch (const std::exception& e) {
        spdlog::warn("quick_load 設定顧客失敗: {}", e.what());
        session_.set_customer(IntakeCustomer::from_row(cust));
    }
    for (const auto& [item, method, price, qty] : items) {
        const int64_t p = safe_int(price);
        // Each unit becomes a piece of its own with quantity 1 and its own id. An item at 100 with
        // quantity 3 gives three pieces with subtotal 100; a quantity of 0 or less still gives
        // one.
        const int64_t n = std::max<int64_t>(1, qty);
        for (int64_t i = 0; i < n; ++i) {
            OrderPiece piece;
            piece.item = item;
            piece.method = method;
            piece.pattern.clear();
            piece.price = p;
            piece.qty = 1;
            piece.subtotal = p;
            piece.tag = "NONE";
            piece.piece_uid = random_uid();
            session_.add_piece(std::move(piece));
        }
    }
    // Run once after the loop, when the whole list is in the session, rather than for each piece.
    calc();
    render_items();
    return true;
}

void OrderPage::remember_last_staff(const std::string& staff) {
    const std::string s = text::trim(staff);
    // The box's placeholder for having no staff must not be remembered as a name.
    if (s.empty() || s == "無資料") return;
    const Json cur = read_ui_settings();
    // Skips the file write when the name is already stored. The has() test matters because get()
    // alone cannot tell a stored value from the setting's default.
    if (settings::has(cur, settings::LAST_ORDER_STAFF.name) &&
        settings::get(cur, settings::LAST_ORDER_STAFF) == s)
        return;
    if (!update_ui_settings([&s](Json& j) { settings::set(j, settings::LAST_ORDER_STAFF, s); }))
        spdlog::warn("記住上次經手員工失敗: {}", "settings could not be written");
}

}  // namespace tw::ui
