// The intake page's state: showing, loading, the order number, clearing and
// unsaved work.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/text.h"
#include "shell/barcode_scanner.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/ledger.h"
#include "store/member_level.h"
#include "store/money.h"
#include "store/order_numbers.h"
#include "store/orders.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/stored_words.h"
#include "ui/orders/column_header.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

// Moves the page between a new, a viewed and an edited order and keeps the widgets in step with
// the session. The session holds the number, customer and pieces; is_edit_mode_ and is_saved_ say
// what may be changed and what would be lost. A number comes either from a worker when the page is
// shown or directly through gen_oid, and both ways end in show_number or show_no_number.
// load_order reads everything first, then clears the page with its number kept and fills it, while
// enter_edit_mode unlocks a loaded order and on its second press saves it.
bool is_strict(const Json& s) {
    return settings::get(s, settings::OPERATION_MODE) != settings::MODE_FREE;
}

}  // namespace

// The stored number decides first: without one the order is new, whatever the edit flag says.
FormState OrderPage::form_state() const {
    if (!session_.stored_number()) return FormState::new_order;
    return is_edit_mode_ ? FormState::edit : FormState::view;
}

// In strict mode a stored order keeps the staff it was taken by, even if someone else is locked in
// now. Otherwise the locked staff wins, and the box is read last, with its placeholder saved as an
// empty name.
std::string OrderPage::staff_for_save() const {
    if (session_.stored_number() && is_strict(read_ui_settings())) return loaded_staff_;
    if (locked_staff_) return *locked_staff_;
    const std::string s = from_q(cb_staff->currentText());
    return s == "無資料" ? std::string() : s;
}

// ---- showing ----

void OrderPage::on_show() {
    // A scanner that fails to start is logged and the page still opens; orders can be entered
    // without it.
    try {
        const Json s = read_ui_settings();
        const std::string port = settings::get(s, settings::SCANNER_COM_PORT);
        auto& sc = shell::global_scanner_engine();
        if (!shell::scanner_port_name(port).empty() && !sc.running() && !sc.start(port))
            spdlog::error("Background services init error: {}", "scanner could not start on " + port);
        // Set on every showing, also when the engine was already running, so that scans reach this
        // page.
        sc.set_callback([this](const std::string& code) { on_barcode_scanned(code); });
    } catch (const std::exception& e) {
        spdlog::error("Background services init error: {}", e.what());
    }
    // A stored order already has its number; only a new one asks for one, in the background so
    // that showing the page does not wait.
    if (!session_.stored_number()) start_oid_worker();
    const Json s = read_ui_settings();
    const bool bag = settings::get(s, settings::ENABLE_BAG_WASH);
    btn_bag->setVisible(bag);
    auto& db = *controller().db;
    colors_map_ = intake::color_hex_map(db);
    // The pattern list is replaced only by a non-empty result, so a failed or empty read leaves
    // the earlier one usable.
    if (auto pats = intake::pattern_names(db); pats && !pats->empty()) pats_ = std::move(*pats);
    // Only an empty field gets today's date, so a date typed before the page was hidden survives.
    if (e_date->text().isEmpty()) e_date->setText(to_q(today_text()));
    fill_staff_box(is_strict(s));
    render_items();
    // The customer prompt slept while the page was beneath another one.
    if (cust_pulse_on_ && !(cust_pulse_timer_ && cust_pulse_timer_->isActive())) pulse_cust();
}

// Strict mode shows at most one name and disables the box. Otherwise the list is filled and a
// selection is picked in this order: the current choice, the last one used, the first name.
void OrderPage::fill_staff_box(bool strict) {
    if (strict) {
        if (locked_staff_) {
            cb_staff->clear();
            cb_staff->addItem(to_q(*locked_staff_));
        } else if (session_.stored_number()) {
            // A loaded order shows, and keeps, the staff it was taken by.
            cb_staff->clear();
            if (!loaded_staff_.empty()) cb_staff->addItem(to_q(loaded_staff_));
        } else {
            cb_staff->clear();
        }
        cb_staff->setEnabled(false);
        return;
    }
    auto& cache = controller().cache["staff"];
    // The names are queried only while the cache is empty. A query that finds nobody leaves it
    // empty, so the next call asks again.
    if (cache.empty())
        for (auto& name : intake::active_staff_names(*controller().db))
            cache.push_back({Value(std::move(name))});
    QStringList names;
    for (const auto& r : cache)
        if (!r.empty()) names << to_q(r.front().as_text());
    // Must be read before clear(), which drops the selection.
    const QString cur = cb_staff->currentText();
    cb_staff->clear();
    if (names.isEmpty()) {
        cb_staff->addItem(to_q("無資料"));
        return;
    }
    cb_staff->addItems(names);
    if (!cur.isEmpty() && cur != to_q("無資料") && names.contains(cur)) {
        cb_staff->setCurrentText(cur);
        return;
    }
    const QString last = to_q(settings::get(read_ui_settings(), settings::LAST_ORDER_STAFF));
    // With names A and B and a remembered C, the choice falls to A. front() is valid because an
    // empty list has returned above.
    cb_staff->setCurrentText(names.contains(last) ? last : names.front());
}

// ---- the order number ----

void OrderPage::start_oid_worker() {
    // exchange returns the earlier value, so true means a fetch is already under way and this
    // request is dropped. on_oid_fetched lowers the flag when the answer arrives.
    if (oid_worker_busy_.exchange(true)) return;
    DatabaseManager* db = controller().db.get();
    QPointer<OrderPage> self(this);
    oid_workers_.start([this, self, db] {
        const std::optional<std::string> oid = IntakeSession::fetch_number(*db);
        QMetaObject::invokeMethod(
            this,
            [self, oid] {
                if (self) self->on_oid_fetched(oid);
            },
            Qt::QueuedConnection);
    });
}

void OrderPage::on_oid_fetched(const std::optional<std::string>& oid) {
    oid_worker_busy_ = false;
    // The session decides whether the fetched number is used, as the order may have changed while
    // the worker ran. On kept the label stays untouched.
    switch (session_.number_fetched(oid)) {
        case IntakeSession::Fetched::kept:
            return;
        case IntakeSession::Fetched::adopted:
            show_number();
            oid_failure_shown_ = false;
            return;
        case IntakeSession::Fetched::none:
            show_no_number();
            return;
    }
}

// Unlike start_oid_worker this asks on the calling thread, so the caller can test
// session_.number() straight after it.
void OrderPage::gen_oid() {
    if (session_.issue_number()) {
        show_number();
        oid_failure_shown_ = false;
    } else {
        show_no_number();
    }
}

void OrderPage::show_number() {
    lbl_oid->setText(session_.number().empty() ? QStringLiteral("---") : to_q(session_.number()));
}

void OrderPage::show_no_number() {
    spdlog::warn("gen_oid 產生單號失敗，單號維持 '---'：{}", "next_order_id gave no number");
    show_number();
    // Staff are told once per run of failures: three in a row give three log lines but one
    // message. A number that arrives lowers the flag, so a later failure is shown again.
    if (!oid_failure_shown_) {
        oid_failure_shown_ = true;
        shell::show_toast(this, to_q(order_numbers::NEXT_ORDER_ID_FAILED_MSG));
    }
}

// ---- unsaved work and clearing ----

bool OrderPage::has_unsaved() const {
    // Waiting summaries count as unsaved even when is_saved_ is set, so this test must stay ahead
    // of the next one.
    if (!unsaved_summaries_.empty()) return true;
    if (is_saved_) return false;
    if (is_edit_mode_) return true;
    // A new order counts as soon as it has a piece or a customer. A stored order that is only
    // being viewed does not.
    return !session_.stored_number() && (!session_.pieces().items.empty() || session_.customer().has_value());
}

// With keep_oid the number, the loaded info and the form state are left alone, because load_order
// sets them itself right after. Without it the page ends as a fresh order with a newly issued
// number.
void OrderPage::clear(bool keep_oid) {
    // An unsaved number's photos go with it (the session's rule).
    session_.reset(keep_oid);
    if (!keep_oid) {
        loaded_order_info_.reset();
        seen_.reset();
        loaded_staff_.clear();
        restyle_button(btn_top_edit, "編輯", "✏️", "default");
    }
    unsaved_summaries_.clear();
    is_edit_mode_ = false;
    is_saved_ = false;
    // Needs is_edit_mode_ already lowered, or the page would keep the editing colour.
    apply_page_background();
    set_customer_label(to_q("▸ 點此選取顧客"), false);
    start_cust_pulse();
    update_cust_buttons();
    update_cust_info_bar("");
    current_discount_rate_ = 1.0;
    current_level_name_.clear();
    lbl_discount_status->clear();
    locked_staff_.reset();
    lbl_mode_status->hide();
    selected_idx_ = -1;
    render_items();
    lbl_tot->setText(to_q("總額: $0"));
    refresh_count_label();
    refresh_save_state();
    lbl_disc->clear();
    current_rush_fee_ = 0;
    e_date->setEnabled(true);
    e_date->setText(to_q(today_text()));
    chk_exp->setChecked(false);
    e_exp->clear();
    e_exp->setEnabled(false);
    btn_exp->setEnabled(false);
    {
        // Signals are held back so that unticking the box does not set off its change handlers
        // while the page is half cleared.
        const QSignalBlocker b(chk_rush);
        chk_rush->setChecked(false);
    }
    if (!keep_oid) {
        set_form_state(QStringLiteral("normal"));
        // Runs after the session reset, so the number belongs to the new empty order and not to
        // the one just dropped.
        gen_oid();
        maybe_auto_expected();
    }
}

void OrderPage::submit() {
    // Tries for a missing number before submit_new looks at the contents. While a save is running
    // this is skipped, and submit_new returns at once by its own test of saving_.
    if (!session_.stored_number() && !saving_) {
        if (session_.number().empty()) gen_oid();  // one more try now
        if (session_.number().empty()) {
            shell::show_toast(this, to_q(order_numbers::NEXT_ORDER_ID_FAILED_MSG));
            return;
        }
    }
    submit_new();
}

void OrderPage::apply_page_background() {
    if (is_edit_mode_)
        setStyleSheet(QStringLiteral("#OrderPage{background:%1;}")
                          .arg(to_q(edit_bg_color(config::theme().THEME_COLOR))));
    else
        setStyleSheet(QStringLiteral("#OrderPage{background:%1;}").arg(to_q(config::BG_COLOR)));
}

// One button serves two steps: the first press unlocks the loaded order, the next one saves it
// through submit_update.
void OrderPage::enter_edit_mode() {
    if (!session_.stored_number()) {
        auto* d = new shell::UnifiedDialog(this, to_q("提示"),
                                           to_q("目前為新訂單建立模式，請直接在下方填寫即可。"));
        d->show();
        return;
    }
    // A picked-up order is closed to editing. The status is the one noted at loading or after the
    // last save, not a fresh read.
    if (loaded_order_info_ && loaded_order_info_->status == words::ORDER_PICKED_UP) {
        auto* d =
            new shell::UnifiedDialog(this, to_q("無法編輯"),
                                     to_q("此訂單已取件結案。\n如需修改，請先至「已取件」頁將訂單退回待出貨\n"
                                          "(退回會自動扣回保管費)，再回此處編輯。"),
                                     QStringLiteral("warning"));
        d->show();
        return;
    }
    if (is_edit_mode_) {
        submit_update();
        return;
    }
    is_edit_mode_ = true;
    // Together with the edit flag this makes has_unsaved true from the moment of unlocking, before
    // anything has been changed.
    is_saved_ = false;
    restyle_button(btn_top_edit, "更新", "✅", "add");
    apply_page_background();
    set_form_state(QStringLiteral("normal"));
    // Comes after set_form_state, so in strict mode the staff box ends up disabled whatever the
    // form state did to it.
    if (is_strict(read_ui_settings())) fill_staff_box(true);
    render_items();
    calc();
    shell::show_toast(this, to_q("已解鎖，進入編輯模式"));
}

// ---- loading ----

void OrderPage::load_order(const std::string& oid) {
    auto& db = *controller().db;
    // Read before the order: a change in between then refuses the edit
    // rather than letting it ride on what the page does not show.
    const auto marks = ledger::order_marks(db, {oid});
    const auto stored = orders::read_order(db, oid);
    // Nothing on the page has been touched yet, so an unknown number or a failed read leaves the
    // current order in place.
    if (!stored || !stored.value) return;
    const orders::OrderRow& o = *stored.value;
    const auto lines = intake::order_lines(db, oid);

    std::vector<OrderPiece> pieces;
    bool bag = false;
    for (const auto& l : lines) {
        // A stored colour that the colour table does not know is entered as white, so later
        // lookups find it. Empty values, NONE and the bag tag are not colours and are skipped.
        for (const std::string& c : {l.color, l.color2})
            if (!c.empty() && c != "NONE" && c != std::string(BAG_MASTER_TAG) && !colors_map_.count(c))
                colors_map_[c] = "#FFFFFF";
        for (auto& p : pieces_from_line(l)) pieces.push_back(std::move(p));
        // rfind with position 0 matches only at the very start, so this is a prefix test; a name
        // with the prefix further in does not count.
        if (l.item.rfind(std::string(BAG_ITEM_PREFIX), 0) == 0) bag = true;
    }
    // A stored bag master line comes back as a tag of its colour column.
    for (auto& p : pieces)
        if (p.tag == BAG_MASTER_TAG || p.item.rfind(std::string(BAG_ITEM_PREFIX), 0) == 0) {
            p.tag = std::string(BAG_MASTER_TAG);
        }

    // Placed after all reads and before the session is loaded; any later it would wipe the pieces
    // just filled in.
    clear(true);
    // clear(true) leaves the former order's mark, so it is dropped here. If no mark was read,
    // seen_ stays empty and finalize_submit refuses the update.
    seen_.reset();
    if (marks)
        if (const auto it = marks->find(oid); it != marks->end()) seen_ = it->second;
    session_.load(oid, IntakeCustomer{o.cust_id, o.cust_name, o.phone}, std::move(pieces), bag);
    show_number();
    if (bag) lbl_mode_status->show();
    e_date->setText(to_q(o.date));
    loaded_staff_ = o.staff;
    cb_staff->clear();
    if (!loaded_staff_.empty()) cb_staff->addItem(to_q(loaded_staff_));
    const std::string exp = o.expected_date;
    chk_exp->setChecked(!exp.empty());
    e_exp->setText(to_q(exp));
    {
        // Ticking the box here only shows what is stored, so its change handlers are kept from
        // reacting as if staff had done it.
        const QSignalBlocker b(chk_rush);
        chk_rush->setChecked(o.rush_fee != 0);
    }
    set_customer_label(to_q(o.cust_name + " / " + o.phone), true);
    update_cust_buttons();
    LoadedOrderInfo li;
    li.total = o.total;
    li.discount = o.discount;
    li.rush_fee = o.rush_fee;
    li.storage_fee = o.storage_fee;
    li.payment_method = o.payment_method;
    li.status = o.status;
    loaded_order_info_ = li;
    // The sign picks the wording: 50 shows as $50 off and -30 as a $30 surcharge. For zero the
    // label stays blank, as clear left it.
    if (li.discount > 0)
        lbl_discount_status->setText(to_q("✨ 本單折讓 $" + format_thousands(li.discount)));
    else if (li.discount < 0)
        lbl_discount_status->setText(to_q("本單加價 $" + format_thousands(-li.discount)));
    update_cust_info_bar(o.cust_id);
    selected_idx_ = -1;
    is_edit_mode_ = false;
    // A freshly loaded order holds no open work, so has_unsaved stays false until editing begins.
    is_saved_ = true;
    restyle_button(btn_top_edit, "編輯", "✏️", "default");
    apply_page_background();
    set_form_state(QStringLiteral("disabled"));
    refresh_save_state();
    calc();
    render_items();
}

}  // namespace tw::ui
