// The intake page's save: checks, the payment path, then the store's save
// run on the page's worker with its outcome posted back.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "net/photo_channel.h"
#include "net/portal_state.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/payment_dialog.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/money.h"
#include "store/orders.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/wallet.h"
#include "ui/orders/order_page.h"
#include "ui/orders/order_rows.h"
#include "ui/orders/order_save_rules.h"
#include "ui/orders/photo_workspace.h"

namespace tw::ui {

// Accepts slashes or dashes and one-digit months and days, and returns the zero-padded form:
// "2024/5/3" becomes "2024-05-03". That fixed width is what lets check_dates compare two dates as
// plain strings.
std::optional<std::string> parse_page_date(const std::string& text) {
    std::string t = text::trim(text);
    for (char& c : t)
        if (c == '/') c = '-';
    const auto parts = text::split(t, '-');
    if (parts.size() != 3) return std::nullopt;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = parts[static_cast<size_t>(i)];
        // The length limits, with the digit check below, keep std::stoi from seeing a sign, an
        // empty string or a number too large for int.
        if (p.empty() || p.size() > (i == 0 ? 4u : 2u)) return std::nullopt;
        for (char c : p)
            if (c < '0' || c > '9') return std::nullopt;
        v[i] = std::stoi(p);
    }
    const int y = v[0], m = v[1], d = v[2];
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024-02-29 and 2000-02-29 pass, 1900-02-29 is refused.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int max_d = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > max_d) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf);
}

// ---- the page ----

int OrderPage::_count_uncolored() const {
    int n = 0;
    for (const auto& p : pieces_.items) {
        // A bag master is left out of the count, so it does not trigger the missing-colour
        // question.
        if (p.is_bag_master()) continue;
        if (line_colors(p).first.empty()) ++n;
    }
    return n;
}

// Runs on_ok at once when no piece lacks a colour, otherwise hands it to a confirm dialog. Callers
// must put the rest of their work inside on_ok, because this may return before the user has
// answered.
void OrderPage::_confirm_uncolored(std::function<void()> on_ok) {
    const int n = _count_uncolored();
    if (n <= 0) {
        on_ok();
        return;
    }
    const QString msg = to_q("目前有 " + std::to_string(n) +
                             " 件還沒標顏色。\n衣物標籤/明細清單上這些衣物不會顯示顏色,較難辨識。\n\n"
                             "確定直接送出?(可先點明細列最前方色塊補標)");
    auto* d = new shell::UnifiedDialog(this, to_q("有品項未標顏色"), msg, QStringLiteral("confirm"),
                                       std::move(on_ok));
    d->show();
}

// Checks the dates and also writes their normalised form back into the fields, which is the text
// _finalize_submit later copies into the order header. Call it before saving.
bool OrderPage::check_dates() {
    const auto date = parse_page_date(from_q(e_date->text()));
    if (!date) {
        shell::show_toast(this, to_q("❌ 送件日格式錯誤,請用 YYYY-MM-DD"));
        return false;
    }
    e_date->setText(to_q(*date));
    if (chk_exp->isChecked()) {
        const auto exp = parse_page_date(from_q(e_exp->text()));
        if (!exp) {
            shell::show_toast(this, to_q("❌ 預計取件日格式錯誤,請用 YYYY-MM-DD"));
            return false;
        }
        // Both strings are zero-padded year-month-day, so text order is date order. Equal dates
        // pass.
        if (*exp < *date) {
            shell::show_toast(this, to_q("❌ 預計取件日不可早於送件日"));
            return false;
        }
        e_exp->setText(to_q(*exp));
    }
    return true;
}

void OrderPage::_submit_new() {
    // A save is still running on the worker; a second click must not start another.
    if (saving_) return;
    shell::commit_focused_entry(this);
    // The page already shows a stored order, so creating is refused, and the message depends on
    // whether that order is being edited or just viewed.
    if (current_loaded_oid_) {
        if (is_edit_mode_)
            (new shell::UnifiedDialog(this, to_q("提示"), to_q("請點選上方「更新」按鈕進行儲存。")))->show();
        else
            (new shell::UnifiedDialog(this, to_q("提示"),
                                      to_q("該訂單已建立。\n如需編輯訂單，請先點選上方「編輯」按鈕。")))
                ->show();
        return;
    }
    if (!cust_data_ || cust_data_->empty() || pieces_.items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再建立訂單。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    const QString shown = lbl_oid->text().trimmed();
    // "---" stands for no number yet. One more attempt is made to get one, and if the label is
    // still empty the submit ends here, because payment and save both take the order number from
    // this label.
    if (shown.isEmpty() || shown == QStringLiteral("---")) {
        gen_oid();
        const QString again = lbl_oid->text().trimmed();
        if (again.isEmpty() || again == QStringLiteral("---")) {
            shell::show_toast(this, to_q("❌ 無法產生單號，請點「新增」重試"));
            return;
        }
    }
    if (!check_dates()) return;
    // Before any payment is taken: the store would refuse the save.
    if (auto why = order_save::pieces_money_refusal(pieces_, total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    if (kept_checkout_) {
        // The scan money is in: save with it, no second checkout.
        _finalize_submit(kept_checkout_->method, kept_checkout_->total);
        return;
    }
    _confirm_uncolored([this] { _proceed_submit_new(); });
}

void OrderPage::_proceed_submit_new() {
    // If the settings cannot be read, the workflow falls back to its built-in default. "pre" takes
    // payment before saving, "post" saves with an empty payment method, and other values ask the
    // user.
    const SettingsRead r = read_ui_settings_checked();
    const std::string wf = r.status == SettingsReadStatus::ok
                               ? settings::get(r.data, settings::PAYMENT_WORKFLOW)
                               : std::string(settings::PAYMENT_WORKFLOW.def);
    if (wf == "pre")
        _open_pre_pay_dialog();
    else if (wf == "post")
        _finalize_submit("", total_from_label());
    else
        _show_choice_popup();
}

void OrderPage::_show_choice_popup() {
    auto* pop = new shell::BasePopup(this, to_q("選擇結帳模式"), 450, 250);
    pop->setObjectName(QStringLiteral("pay_choice_popup"));
    pop->setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* lbl = new QLabel(to_q("請選擇結帳方式"), pop->body_frame());
    lbl->setAlignment(Qt::AlignCenter);
    lay->addWidget(lbl);
    // The popup deletes itself on close, so the button callbacks hold a QPointer and test it
    // rather than a raw pointer.
    QPointer<shell::BasePopup> p(pop);
    pop->add_button_bar({shell::ButtonDef(
                             to_q("取件時付款 (後結)"),
                             [this, p] {
                                 if (p) p->close();
                                 _finalize_submit("", total_from_label());
                             },
                             QStringLiteral("default"), {}, 190, 56),
                         shell::ButtonDef(
                             to_q("現在付款 (先結)"),
                             [this, p] {
                                 if (p) p->close();
                                 // The checkout opens 100 ms later instead of from inside the
                                 // click handler of the popup that is just being closed.
                                 controller().timers().after(
                                     100, [this] { _open_pre_pay_dialog(); }, this);
                             },
                             QStringLiteral("primary"), {}, 190, 56)},
                        QStringLiteral("fill"));
    pop->show();
}

void OrderPage::_open_pre_pay_dialog() {
    // Tested again because this can run from a timer or a dialog callback, after the page has
    // changed. Three customer fields are needed since the id, name and phone at c[0] to c[2] are
    // read below.
    if (!cust_data_ || cust_data_->size() < 3 || saving_ || current_loaded_oid_) return;
    // Must come before the number is read: the checkout is opened for that number, so a clash has
    // to be settled before money is taken under it.
    if (!renumber_if_taken()) return;
    const auto& c = *cust_data_;
    const std::string oid = from_q(lbl_oid->text().trimmed());
    // Marks the newest payment record before the checkout opens, so that collect_own_trades later
    // looks just at records made after this point.
    const int64_t before = order_save::last_payment_record_id(*controller().db);
    auto* d = new shell::PaymentDialog(
        this, controller(), to_q(c[1]), to_q(c[2]), total_from_label(), {oid},
        [this, before](const QString& method, int64_t final_total, const QString&,
                       const std::optional<shell::SvDeduction>& sv) {
            // Must run before _finalize_submit, which reads own_trade_nos_ both to decide whether
            // the number may change and to fill the save request.
            collect_own_trades(before);
            std::optional<wallet::BalanceDeduction> ded;
            if (sv) ded = sv->deduction();
            _finalize_submit(from_q(method), final_total, false, ded);
        },
        c[0]);
    // A scan abandoned with an unclear result still holds the number.
    connect(d, &QObject::destroyed, this, [this, before] { collect_own_trades(before); });
    // The chips show what the checkout just read, not the balance of when the customer was chosen.
    connect(d, &shell::PaymentDialog::balance_read, this, [this, cust = c[0]] {
        // The customer may have been changed while the dialog was open, so the bar is refreshed
        // only if the same one is still selected.
        if (cust_data_ && !cust_data_->empty() && (*cust_data_)[0] == cust) _update_cust_info_bar(cust);
    });
    d->show();
}

// Runs when the checkout is confirmed and again when the dialog is destroyed. Inserting a trade
// number that is already there changes nothing, so the overlap does no harm.
void OrderPage::collect_own_trades(int64_t after_id) {
    const std::string oid = from_q(lbl_oid->text().trimmed());
    for (auto& no : order_save::trade_nos_since(*controller().db, after_id, oid)) own_trade_nos_.insert(no);
}

bool OrderPage::scan_money_held() const {
    return order_save::scan_money_held(*controller().db, from_q(lbl_oid->text().trimmed()), own_trade_nos_);
}

// Returns true when the checkout may go on, with the old number or a new one, and false when the
// store lookup failed. While scan money is held the number is left alone, as that payment was made
// under it.
bool OrderPage::renumber_if_taken() {
    if (current_loaded_oid_ || scan_money_held()) return true;
    const std::string oid = from_q(lbl_oid->text().trimmed());
    const std::vector<std::string> own(own_trade_nos_.begin(), own_trade_nos_.end());
    const auto next = order_save::number_if_taken(*controller().db, oid, own);
    if (!next) {
        shell::show_toast(this, to_q(next.message));
        return false;
    }
    // An empty value means the number is still free to use and the label stays.
    if (next.value) adopt_new_oid(oid, *next.value);
    return true;
}

// Each replaced number is remembered once in former_oids_. The list travels with the save request,
// so that photo workspaces opened under an older number can be moved to the final one.
void OrderPage::adopt_new_oid(const std::string& old_oid, const std::string& new_oid) {
    if (old_oid == new_oid) return;
    if (std::find(former_oids_.begin(), former_oids_.end(), old_oid) == former_oids_.end())
        former_oids_.push_back(old_oid);
    lbl_oid->setText(to_q(new_oid));
    shell::show_toast(this, to_q("⚠️ 單號 " + old_oid + " 已被其他訂單使用，本單改為新單號 " + new_oid),
                      4000);
}

// Empty when no payment is waiting, so callers should check for a kept checkout before building a
// message around it.
std::string OrderPage::leave_warning() const {
    if (!kept_checkout_) return {};
    return "⚠️ 單號 " + from_q(lbl_oid->text().trimmed()) + " 的掃碼付款($" +
           format_thousands(kept_checkout_->total) + ")尚未建立訂單，離開或清空後不會建立。";
}

// True means the page may be cleared, either because no payment is waiting or because the user
// agreed.
bool OrderPage::confirm_drop_kept_payment() {
    if (!kept_checkout_) return true;
    return shell::ask_yes_no(this, to_q("付款待對帳"),
                             to_q(leave_warning() + "\n請到支付紀錄核對。\n\n確定清空版面？"));
}

void OrderPage::show_kept_payment_warning(const std::string& reason) {
    (new shell::UnifiedDialog(this, to_q("付款待對帳"),
                              to_q(reason + "\n平台已扣款，訂單尚未建立。\n"
                                            "請勿再次掃碼；按「建立訂單」重試，或到支付紀錄核對。"),
                              QStringLiteral("warning")))
        ->show();
}

// Makes the same data, date and money checks as _submit_new, but skips numbering and the payment
// workflow, since the order already has its number and the update opens no checkout.
void OrderPage::submit_update() {
    if (saving_) return;
    shell::commit_focused_entry(this);
    if (!cust_data_ || cust_data_->empty() || pieces_.items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再儲存。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    if (!check_dates()) return;
    if (auto why = order_save::pieces_money_refusal(pieces_, total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    _confirm_uncolored([this] { _proceed_submit_update(); });
}

void OrderPage::_proceed_submit_update() {
    if (!current_loaded_oid_) return;
    std::string pm;
    int64_t old_tot = 0;
    if (const auto stored = orders::read_order(*controller().db, *current_loaded_oid_);
        stored && stored.value) {
        pm = stored.value->payment_method;
        old_tot = stored.value->total;
    }
    // Taken once here, so the amount named in the question below is the amount that gets saved,
    // even if the label changes while the dialog is open.
    const int64_t tot = total_from_label();
    auto go = [this, pm, tot] { _finalize_submit(pm, tot, true); };
    // A changed total on a paid order needs the user's consent, because no money is moved here.
    // Paid 500 and now 620 asks staff to collect 120; now 450 asks them to refund 50. Unpaid
    // orders and unchanged totals save straight away.
    if (!is_unpaid_pm(std::optional<std::string>(pm)) && tot != old_tot) {
        const int64_t diff = tot - old_tot;
        const std::string diff_txt = diff > 0 ? "需向顧客【補收 $" + format_thousands(diff) + "】"
                                              : "需向顧客【退還 $" + format_thousands(-diff) + "】";
        const std::string msg = "此訂單已以「" + pm + "」收款 $" + format_thousands(old_tot) +
                                "。\n更新後總額為 $" + format_thousands(tot) + "，" + diff_txt +
                                "。\n\n系統只更新訂單金額，差額請自行與顧客結清。\n確定更新？";
        (new shell::UnifiedDialog(this, to_q("已收款訂單改價"), to_q(msg), QStringLiteral("confirm"), go))
            ->show();
        return;
    }
    go();
}

// Last step on the page's side for both create and update. It copies everything the save needs out
// of the widgets and members into a SaveRequest, because the worker must not read widgets. saving_
// stays set until _on_save_answer clears it.
void OrderPage::_finalize_submit(const std::string& payment_method, std::optional<int64_t> final_total,
                                 bool is_update_mode, std::optional<wallet::BalanceDeduction> sv_deduction) {
    if (saving_ || !cust_data_ || cust_data_->empty()) return;
    // A second confirmation of a create that is already stored must not
    // become a second order under the next number.
    if (!is_update_mode && current_loaded_oid_) return;
    saving_ = true;
    btn_save->setEnabled(false);
    order_save::OrderHeader h;
    h.oid = is_update_mode && current_loaded_oid_ ? *current_loaded_oid_ : from_q(lbl_oid->text().trimmed());
    h.date = from_q(e_date->text().trimmed());
    h.staff = staff_for_save();  // empty for the box's "無資料" placeholder
    h.expected_date = chk_exp->isChecked() ? from_q(e_exp->text().trimmed()) : std::string();
    // Remembered even when the save then fails.
    _remember_last_staff(from_q(cb_staff->currentText()));
    h.total = final_total ? *final_total : total_from_label();
    // The difference includes the rush fee: raw 500 with 50 off and 50 rush totals 500 and stores
    // discount 0. price_order adds the fee back when the order is edited, so the two must change
    // together.
    h.discount = money_sub(pieces_.raw_total(), h.total);
    h.cust_id = (*cust_data_)[0];
    h.cust_name = cust_data_->size() > 1 ? (*cust_data_)[1] : "";
    h.phone = cust_data_->size() > 2 ? (*cust_data_)[2] : "";
    h.payment_method = payment_method;
    h.rush_fee = current_rush_fee_;

    order_save::SaveRequest req;
    req.header = h;
    req.pieces = pieces_.items;
    req.is_update_mode = is_update_mode;
    // An update carries no balance deduction, even if one was passed in.
    req.sv = is_update_mode ? std::nullopt : sv_deduction;
    // While scan money is held under this number, the save is not allowed to move the order to
    // another one.
    req.may_renumber = !scan_money_held();
    req.own_trade_nos.assign(own_trade_nos_.begin(), own_trade_nos_.end());
    req.former_oids = former_oids_;
    req.own_piece_ids = own_piece_ids_;
    // Pieces without an id are skipped, so no empty string ends up among the ids this page claims
    // as its own.
    for (const auto& p : pieces_.items)
        if (!p.piece_uid.empty()) req.own_piece_ids.insert(p.piece_uid);
    QPointer<OrderPage> self(this);
    save_workers_.start([this, self, req = std::move(req)]() mutable { _run_save(std::move(req), self); });
}

void OrderPage::_run_save(order_save::SaveRequest req, QPointer<OrderPage> self) {
    // Worker thread: no widget is touched here.
    const std::string method = req.header.payment_method;
    const int64_t total = req.header.total;
    const std::string cust = req.header.cust_id;
    const bool is_update_mode = req.is_update_mode;
    std::vector<std::string> former = req.former_oids;
    // The number the save was sent with counts as a former one too, since the store may have saved
    // the order under a different number.
    former.push_back(req.header.oid);
    Result<order_save::SaveOutcome> res;
    try {
        res = order_save::run_order_save(*controller().db, std::move(req));
    } catch (const std::exception& e) {
        res = Result<order_save::SaveOutcome>::failure(std::string("儲存失敗: ") + e.what());
        res.value.error = e.what();
    }
    if (res.ok && !is_update_mode) {
        // The photos moved to the stored number just now; a phone still on an
        // old number follows them from this moment on.
        const std::string dir = (config::PHOTO_DIR() / res.value.oid).string();
        for (const auto& from : former) {
            // With former numbers A and B and the order stored as B, only A is redirected.
            if (from == res.value.oid) continue;
            net::MobilePortalState::renumber_workspace(from, res.value.oid, dir);
            net::PhotoChannel::renumber(from, res.value.oid);
        }
    }
    // Queued so that the lambda runs on the page's own thread, where widgets may be touched. The
    // QPointer is tested there, at the moment of use.
    QMetaObject::invokeMethod(
        this,
        [self, res, method, total, cust, is_update_mode, former] {
            if (!self) return;
            if (res.ok && !is_update_mode) follow_order_renumber(self->controller(), former, res.value.oid);
            self->_on_save_answer(res, method, total, cust, is_update_mode);
        },
        Qt::QueuedConnection);
}

void OrderPage::_on_save_answer(const Result<order_save::SaveOutcome>& res, const std::string& method,
                                int64_t total, const std::string& cust, bool is_update_mode) {
    // Cleared first, for success and failure alike, so the user can retry.
    saving_ = false;
    if (res.ok) {
        if (!is_update_mode) {
            const std::string shown = from_q(lbl_oid->text().trimmed());
            // The label must show the stored number before _on_save_complete marks the page as
            // holding that order.
            if (res.value.oid != shown) adopt_new_oid(shown, res.value.oid);
            kept_checkout_.reset();
        }
        _on_save_complete(res.value.oid, cust, is_update_mode, res.message);
        refresh_balance_chip(cust);
        return;
    }
    _on_save_failed(res.message);
    // A refused deduction found another balance: the chip shows the store's.
    refresh_balance_chip(cust);
    // Applies to a failed create whose scan payment is in. Method and total are kept so the next
    // submit reuses them without a second checkout, and the controls that could change pieces,
    // rush or customer are locked so the order keeps matching the amount paid.
    if (!is_update_mode && !method.empty() && scan_money_held()) {
        kept_checkout_ = KeptCheckout{method, total};
        for (QWidget* w : std::initializer_list<QWidget*>{chk_rush, btn_bag, btn_menu, btn_sel_cust})
            w->setEnabled(false);
        render_items();
        show_kept_payment_warning(res.value.number_taken ? res.value.error : res.message);
    }
}

void OrderPage::refresh_balance_chip(const std::string& cust) {
    // The answer arrives later than the request, so the bar is left alone if another customer is
    // selected by now.
    if (cust_data_ && !cust_data_->empty() && (*cust_data_)[0] == cust) _update_cust_info_bar(cust);
}

void OrderPage::_on_save_failed(const std::string& message) {
    shell::show_toast(this, to_q(message));
    _refresh_save_state();
}

void OrderPage::_on_save_complete(const std::string& oid, const std::string& cust_id, bool is_update_mode,
                                  const std::string& message) {
    saving_ = false;
    // The order is already stored at this point, so a failure to sync the customer's list is
    // logged and does not turn the save into an error.
    try {
        controller().sync_booking_orders(cust_id);
    } catch (const std::exception& e) {
        spdlog::warn("同步顧客待取清單失敗: {}", e.what());
    }
    // Reads the figures back from the store, because price_order takes the total, discount and
    // rush fee of a viewed or edited order from this info.
    if (const auto stored = orders::read_order(*controller().db, oid); stored && stored.value) {
        LoadedOrderInfo info;
        info.total = stored.value->total;
        info.discount = stored.value->discount;
        info.rush_fee = stored.value->rush_fee;
        info.storage_fee = stored.value->storage_fee;
        info.payment_method = stored.value->payment_method;
        info.status = stored.value->status;
        loaded_order_info_ = info;
    }
    if (is_update_mode) {
        shell::show_toast(this, to_q(message));
        is_edit_mode_ = false;
        is_saved_ = true;
        apply_page_background();
        restyle_button(btn_top_edit, " 編輯", "✏️", "default");
        set_form_state(QStringLiteral("disabled"));
        render_items();
    } else {
        shell::play_system_sound(QStringLiteral("checkout"));
        shell::show_toast(this, to_q(message));
        is_saved_ = true;
        // From here on the page holds a stored order, which makes _submit_new and _finalize_submit
        // refuse to create it a second time. It is set before calc() and render_items() so they
        // see the new state.
        current_loaded_oid_ = oid;
        set_form_state(QStringLiteral("disabled"));
        render_items();
        calc();
        start_after_create(oid);
    }
    _refresh_save_state();
}

}  // namespace tw::ui
