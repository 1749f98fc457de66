// The intake page's save: checks, the payment path, then the store's save
// run on the page's worker with its outcome posted back.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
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
#include "store/payment_ledger.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/wallet.h"
#include "ui/orders/column_header.h"
#include "ui/orders/order_page.h"
#include "ui/orders/page_date.h"
#include "ui/orders/photo_workspace.h"

namespace tw::ui {

// Carries an order from the button press to the store and back to the page. submit_new and
// submit_update finish field edits and run the checks, then go by way of the colour prompt and the
// payment or price question to finalize_submit. That builds the save request on the UI thread and
// hands it to save_on_worker, whose outcome returns through a queued call to on_save_answer.
// saving_ is the shared guard: finalize_submit raises it, the answer lowers it, and the entry
// points refuse while it is up. A payment already taken stays in the session after a failed save,
// so the next press saves with it instead of opening another checkout.
int OrderPage::count_uncolored() const {
    int n = 0;
    for (const auto& p : session_.pieces().items) {
        // Bag master entries are left out, so a bag master with three uncoloured pieces counts 3,
        // not 4.
        if (p.is_bag_master()) continue;
        if (line_colors(p).first.empty()) ++n;
    }
    return n;
}

// With nothing uncoloured on_ok runs before this returns; otherwise the dialog holds it and runs
// it later or not at all. Callers therefore put their next step inside on_ok and do nothing after
// the call.
void OrderPage::confirm_uncolored(std::function<void()> on_ok) {
    const int n = count_uncolored();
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

void OrderPage::commit_entries_marked() {
    // Marked as saving while the fields finish their edits: a second press
    // or the hotkey that lands in that pass is refused like the disabled button.
    const QScopedValueRollback<bool> marked(saving_, true);
    // The rollback restores saving_ on return. Were it left raised, finalize_submit would turn
    // away the very save this pass prepares.
    shell::commit_focused_entry(this);
}

// Besides checking, this writes the parsed dates back into the fields, and finalize_submit later
// reads them from there. Each save path must pass through here before it builds the form.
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
        // Only an earlier day is refused: a pickup on the drop-off day itself passes. The expected
        // date is looked at only while its box is ticked.
        if (*exp < *date) {
            shell::show_toast(this, to_q("❌ 預計取件日不可早於送件日"));
            return false;
        }
        e_exp->setText(to_q(*exp));
    }
    return true;
}

void OrderPage::submit_new() {
    if (saving_) return;
    // Must come before the checks, so that they and the total see the value still being typed in
    // the focused field.
    commit_entries_marked();
    // A stored number means this order already exists. The press then only explains which button
    // to use, depending on whether the page is in edit mode.
    if (session_.stored_number()) {
        if (is_edit_mode_)
            (new shell::UnifiedDialog(this, to_q("提示"), to_q("請點選上方「更新」按鈕進行儲存。")))->show();
        else
            (new shell::UnifiedDialog(this, to_q("提示"),
                                      to_q("該訂單已建立。\n如需編輯訂單，請先點選上方「編輯」按鈕。")))
                ->show();
        return;
    }
    if (!session_.has_customer() || session_.pieces().items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再建立訂單。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    // The order may still be without a number if earlier attempts gave none. One more try is made
    // here, and without a number nothing further runs, since both checkout and save need it.
    if (session_.number().empty()) {
        gen_oid();
        if (session_.number().empty()) {
            shell::show_toast(this, to_q("❌ 無法產生單號，請點「新增」重試"));
            return;
        }
    }
    if (!check_dates()) return;
    // Before any payment is taken: the store would refuse the save.
    if (auto why = session_.money_refusal(total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    // The kept total is used rather than the label, so the order is stored with the amount that
    // was actually paid. The colour prompt and the choice of payment mode are passed over as well.
    if (const auto& kept = session_.kept_payment()) {
        // The scan money is in: save with it, no second checkout.
        finalize_submit(kept->method, kept->total);
        return;
    }
    confirm_uncolored([this] { proceed_submit_new(); });
}

// When the settings cannot be read, the built-in default workflow applies instead of stopping the
// sale.
void OrderPage::proceed_submit_new() {
    const SettingsRead r = read_ui_settings_checked();
    const std::string wf = r.status == SettingsReadStatus::ok
                               ? settings::get(r.data, settings::PAYMENT_WORKFLOW)
                               : std::string(settings::PAYMENT_WORKFLOW.def);
    // "pre" takes payment before the order is stored, "post" stores it with an empty payment
    // method, and any other value asks the staff each time.
    if (wf == "pre")
        open_pre_pay_dialog();
    else if (wf == "post")
        finalize_submit("", total_from_label());
    else
        show_choice_popup();
}

void OrderPage::show_choice_popup() {
    auto* pop = new shell::BasePopup(this, to_q("選擇結帳模式"), 450, 250);
    pop->setObjectName(QStringLiteral("pay_choice_popup"));
    pop->setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* lbl = new QLabel(to_q("請選擇結帳方式"), pop->body_frame());
    lbl->setAlignment(Qt::AlignCenter);
    lay->addWidget(lbl);
    // The popup deletes itself on close, so the button handlers hold a guarded pointer that turns
    // null rather than a raw one that would dangle.
    QPointer<shell::BasePopup> p(pop);
    pop->add_button_bar({shell::ButtonDef(
                             to_q("取件時付款 (後結)"),
                             [this, p] {
                                 if (p) p->close();
                                 finalize_submit("", total_from_label());
                             },
                             QStringLiteral("default"), {}, 190, 56),
                         shell::ButtonDef(
                             to_q("現在付款 (先結)"),
                             [this, p] {
                                 if (p) p->close();
                                 // The checkout opens 100 ms after the popup is told to close. The
                                 // page can change in that gap, which is why open_pre_pay_dialog
                                 // tests the customer, the saving flag and the stored number
                                 // again.
                                 controller().timers().after(
                                     100, [this] { open_pre_pay_dialog(); }, this);
                             },
                             QStringLiteral("primary"), {}, 190, 56)},
                        QStringLiteral("fill"));
    pop->show();
}

void OrderPage::open_pre_pay_dialog() {
    if (!session_.has_customer() || saving_ || session_.stored_number()) return;
    // Has to run before the dialog is built, because it may move the order to another number. A
    // non-empty value is the number given up; the dialog then receives the new one from the
    // session.
    const auto start = session_.begin_checkout();
    if (!start) {
        shell::show_toast(this, to_q(start.message));
        return;
    }
    if (!start.value.empty()) show_renumbered(start.value, session_.number());
    const IntakeCustomer c = *session_.customer();
    auto* d = new shell::PaymentDialog(
        this, controller(), to_q(c.name), to_q(c.phone), total_from_label(), {session_.number()},
        [this](const QString& method, int64_t final_total, const QString&,
               const std::optional<shell::SvDeduction>& sv) {
            // The checkout is ended before the save starts. The destroyed handler below ends it
            // again once the dialog goes away, so this call can happen twice for one checkout.
            session_.checkout_ended();
            // Stays empty unless the dialog reports a stored-value deduction, so other payment
            // methods reach the save without one.
            std::optional<wallet::BalanceDeduction> ded;
            if (sv) ded = sv->deduction();
            finalize_submit(from_q(method), final_total, false, ded);
        },
        c.id);
    // A scan abandoned with an unclear result still holds the number.
    connect(d, &QObject::destroyed, this, [this] { session_.checkout_ended(); });
    // The chips show what the checkout just read, not the balance of when the customer was chosen.
    connect(d, &shell::PaymentDialog::balance_read, this,
            [this, cust = c.id] { refresh_balance_chip(cust); });
    d->show();
}

// The label is drawn from the session, while new_oid only feeds the message. The session must
// already hold the new number when this is called.
void OrderPage::show_renumbered(const std::string& old_oid, const std::string& new_oid) {
    show_number();
    shell::show_toast(this, to_q("⚠️ 單號 " + old_oid + " 已被其他訂單使用，本單改為新單號 " + new_oid),
                      4000);
}

std::string OrderPage::leave_warning() const {
    return session_.leave_warning();
}

// True means the page may be cleared. Without a kept payment the answer is immediate; with one,
// staff must confirm, because money was taken for an order that is not stored yet.
bool OrderPage::confirm_drop_kept_payment() {
    if (!session_.kept_payment()) return true;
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

// Reached from the edit button's second press. It applies the same date and money checks as a new
// order, but neither issues a number nor opens a checkout.
void OrderPage::submit_update() {
    if (saving_) return;
    commit_entries_marked();
    if (!session_.has_customer() || session_.pieces().items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再儲存。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    if (!check_dates()) return;
    if (auto why = session_.money_refusal(total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    confirm_uncolored([this] { proceed_submit_update(); });
}

void OrderPage::proceed_submit_update() {
    // This can run from the colour dialog's callback, so the stored number is tested again here
    // instead of being taken over from submit_update.
    if (!session_.stored_number()) return;
    std::string pm;
    int64_t old_tot = 0;
    if (const auto stored = orders::read_order(*controller().db, *session_.stored_number());
        stored && stored.value) {
        // The payment method comes from the stored row, not from the page, and goes back into the
        // save unchanged. The old total is needed only for the comparison below.
        pm = stored.value->payment_method;
        old_tot = stored.value->total;
    }
    const int64_t tot = total_from_label();
    // Method and total are captured by value, so confirming saves exactly the total the question
    // showed, even if the label has changed since.
    auto go = [this, pm, tot] { finalize_submit(pm, tot, true); };
    if (!is_unpaid_pm(std::optional<std::string>(pm)) && tot != old_tot) {
        const int64_t diff = tot - old_tot;
        // Paid 500 and now 620 gives a diff of 120, so staff are told to collect $120. Paid 500
        // and now 450 gives -50, negated so that the text reads refund $50.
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

// Every save on this page starts here, on the UI thread. It returns without saving when a save is
// already running or no customer is chosen, so a repeated callback does no harm.
void OrderPage::finalize_submit(const std::string& payment_method, std::optional<int64_t> final_total,
                                bool is_update_mode, std::optional<wallet::BalanceDeduction> sv_deduction) {
    if (saving_ || !session_.has_customer()) return;
    if (is_update_mode && !seen_) {
        // Without what staff saw the store could not tell a change made elsewhere.
        shell::show_toast(this, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
        return;
    }
    // A second confirmation of a create that is already stored must not
    // become a second order under the next number.
    if (!is_update_mode && session_.stored_number()) return;
    // Raised before the worker starts and lowered only in on_save_answer, which closes the whole
    // stretch in between to a second save.
    saving_ = true;
    btn_save->setEnabled(false);
    IntakeSaveForm form;
    form.date = from_q(e_date->text().trimmed());
    form.staff = staff_for_save();  // empty for the box's "無資料" placeholder
    form.expected_date = chk_exp->isChecked() ? from_q(e_exp->text().trimmed()) : std::string();
    // Remembered even when the save then fails.
    remember_last_staff(from_q(cb_staff->currentText()));
    // A total handed in is the one that was paid or confirmed, so it takes precedence over the
    // label.
    form.total = final_total ? *final_total : total_from_label();
    form.payment_method = payment_method;
    form.rush_fee = current_rush_fee_;
    form.is_update = is_update_mode;
    form.sv = sv_deduction;
    // The request is complete before the worker starts, so the worker has no need to read the
    // session or the fields while staff use the page.
    order_save::SaveRequest req = session_.save_request(form);
    // Only an update carries the mark of what staff saw, which lets the store detect a change made
    // elsewhere; a create has no earlier row to compare.
    if (is_update_mode) req.seen = seen_;
    QPointer<OrderPage> self(this);
    save_workers_.start([this, self, req = std::move(req), form]() mutable {
        save_on_worker(std::move(req), std::move(form), self);
    });
}

void OrderPage::save_on_worker(order_save::SaveRequest req, IntakeSaveForm form, QPointer<OrderPage> self) {
    // Worker thread: no widget is touched here.
    const std::string cust = req.header.cust_id;
    std::vector<std::string> former = req.former_oids;
    // The request's own number joins the former ones, since the store may save under yet another.
    // With former A1, requested A2 and stored A3, both A1 and A2 are redirected; if A2 itself is
    // stored, the loop skips it and redirects only A1.
    former.push_back(req.header.oid);
    const auto res = IntakeSession::run_save(*controller().db, std::move(req));
    if (res.ok && !form.is_update) {
        // The photos moved to the stored number just now; a phone still on an
        // old number follows them from this moment on.
        const std::string dir = (config::PHOTO_DIR() / res.value.oid).string();
        for (const auto& from : former) {
            if (from == res.value.oid) continue;
            net::MobilePortalState::renumber_workspace(from, res.value.oid, dir);
            net::PhotoChannel::renumber(from, res.value.oid);
        }
    }
    // The queued call brings the outcome back to the UI thread. The page pointer is tested there,
    // right before use, so an answer for a closed page is dropped.
    QMetaObject::invokeMethod(
        this,
        [self, res, form, cust, former] {
            if (!self) return;
            if (res.ok && !form.is_update) follow_order_renumber(self->controller(), former, res.value.oid);
            self->on_save_answer(res, form, cust);
        },
        Qt::QueuedConnection);
}

void OrderPage::on_save_answer(const Result<order_save::SaveOutcome>& res, const IntakeSaveForm& form,
                               const std::string& cust) {
    // Lowered ahead of every branch, so none of the early returns below can leave the page
    // refusing further saves.
    saving_ = false;
    const IntakeSaveAnswer a = session_.save_answered(res, form);
    // Shown before success is tested, because a save can fail and still have changed the order's
    // number.
    if (!a.renumbered_from.empty()) show_renumbered(a.renumbered_from, a.number);
    if (a.ok) {
        // The mark returned by this save replaces the old one, so the next edit is compared with
        // the row just written and not mistaken for a change made elsewhere.
        seen_ = res.value.mark;
        on_save_complete(a.number, cust, form.is_update, a.message);
        refresh_balance_chip(cust);
        return;
    }
    if (form.is_update && res.value.gone) {
        // Voided or deleted elsewhere: nothing left to edit.
        shell::show_toast(this, to_q(a.message));
        clear();
        return;
    }
    on_save_failed(a.message);
    // A refused deduction found another balance: the chip shows the store's.
    refresh_balance_chip(cust);
    if (a.payment_kept) {
        // Money is in but the order is not stored, so the controls that could change the customer,
        // the bag or the rush fee are locked. The retry then matches what was paid for.
        for (QWidget* w : std::initializer_list<QWidget*>{chk_rush, btn_bag, btn_menu, btn_sel_cust})
            w->setEnabled(false);
        render_items();
        show_kept_payment_warning(a.warning);
    }
}

// The answer may come after staff moved on to another customer; their chip must not be redrawn for
// the earlier one.
void OrderPage::refresh_balance_chip(const std::string& cust) {
    if (session_.has_customer() && session_.customer()->id == cust) update_cust_info_bar(cust);
}

// The entered order stays on the page as it was, so staff can correct it and press again.
void OrderPage::on_save_failed(const std::string& message) {
    shell::show_toast(this, to_q(message));
    refresh_save_state();
}

void OrderPage::on_save_complete(const std::string& oid, const std::string& cust_id, bool is_update_mode,
                                 const std::string& message) {
    saving_ = false;
    // The order is already stored at this point, so a failing sync is only logged and does not
    // make the save look failed.
    try {
        controller().sync_booking_orders(cust_id);
    } catch (const std::exception& e) {
        spdlog::warn("同步顧客待取清單失敗: {}", e.what());
    }
    // Read back so that the page holds the stored amounts and status, which enter_edit_mode later
    // relies on. If the read fails, the previous info stays.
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
        // Cleared before apply_page_background, which picks its colour from this flag.
        is_edit_mode_ = false;
        is_saved_ = true;
        apply_page_background();
        restyle_button(btn_top_edit, " 編輯", "✏️", "default");
        set_form_state(QStringLiteral("disabled"));
        render_items();
    } else {
        shell::play_system_sound(QStringLiteral("checkout"));
        shell::show_toast(this, to_q(message));
        // Marks the new order as saved and locks the form, so has_unsaved no longer counts its
        // customer and pieces as open work.
        is_saved_ = true;
        set_form_state(QStringLiteral("disabled"));
        render_items();
        calc();
        start_after_create(oid);
    }
    refresh_save_state();
}

}  // namespace tw::ui
