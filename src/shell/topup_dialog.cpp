/*
 * Takes a top-up or a negative correction of a customer's balance and stores it away from the UI
 * thread. Typing updates the suggested bonus and the total; confirm() checks the request, sends
 * negative amounts through the admin gate and hands over to store(). That runs the write on a
 * worker, which posts its answer back to finish(). While busy_ is set the window takes no input
 * and won't close, and done_ keeps a stored request from being sent twice.
 */
#include "shell/topup_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/customer_ops.h"
#include "store/money.h"

namespace tw::shell {

TopUpDialog::TopUpDialog(QWidget* parent, ControllerRef controller, std::string cust_id,
                         const std::string& cust_name, std::function<void()> on_success)
    : BasePopup(parent, QStringLiteral("會員儲值/錢包管理 - ") + to_q(cust_name), 450, 350),
      controller_(controller),
      cust_id_(std::move(cust_id)),
      on_success_(std::move(on_success)),
      parent_(parent) {
    // Read once, here: the same figure is shown in the box and later sent with the request, even
    // if the balance changes while the window is open.
    if (controller_.db) current_bal_ = customer_ops::read_balance(*controller_.db, cust_id_);
    rule_ = topup::read_topup_bonus_rule();

    const QString theme = to_q(config::theme().THEME_COLOR);
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    auto* box = new QFrame(body);
    box->setObjectName(QStringLiteral("balance_box"));
    box->setStyleSheet(QStringLiteral("QFrame#balance_box { background: #F3F4F6; border-radius: 6px; }"));
    auto* box_lay = new QHBoxLayout(box);
    auto* bag = new QLabel(box);
    bag->setPixmap(get_local_emoji(QStringLiteral("💰"), 24));
    box_lay->addWidget(bag);
    auto* cap = new QLabel(QStringLiteral("目前餘額"), box);
    cap->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme));
    box_lay->addWidget(cap);
    auto* bal = new QLabel(QStringLiteral(" $") + thousands_q(current_bal_), box);
    bal->setObjectName(QStringLiteral("balance_value"));
    bal->setTextFormat(Qt::PlainText);
    bal->setStyleSheet(QStringLiteral("color: %1; font-size: 16pt; font-weight: bold;").arg(theme));
    box_lay->addWidget(bal);
    box_lay->addStretch(1);
    lay->addWidget(box);

    lay->addWidget(new QLabel(QStringLiteral("實收金額 (現金/行動支付):"), body));
    amount_ = new QLineEdit(body);
    amount_->setObjectName(QStringLiteral("topup_amount"));
    lay->addWidget(amount_);
    lay->addWidget(new QLabel(QStringLiteral("贈送儲值金 (選填):"), body));
    bonus_ = new QLineEdit(body);
    bonus_->setObjectName(QStringLiteral("topup_bonus"));
    bonus_->setPlaceholderText(QStringLiteral("0"));
    // Only the bonus gets the money validator. The amount must accept a minus sign, since
    // confirm() has a path of its own for negative amounts.
    bonus_->setValidator(get_money_validator(bonus_));
    lay->addWidget(bonus_);

    hint_ = new QLabel(body);
    hint_->setTextFormat(Qt::PlainText);
    // A rule that is enabled with a bonus of 0 is shown as off, matching amount_changed(), which
    // suggests nothing for it.
    if (rule_.enabled && rule_.bonus > 0) {
        hint_->setText(QStringLiteral("🎉 儲值優惠已啟用:每滿 $") + thousands_q(rule_.threshold) +
                       QStringLiteral(" 送 $") + thousands_q(rule_.bonus) +
                       QStringLiteral("(自動帶入,可改)"));
        hint_->setStyleSheet(QStringLiteral("color: #166534;"));
    } else {
        hint_->setText(QStringLiteral("儲值優惠未啟用(可於 設定 → 結帳與支付 開啟)"));
        hint_->setStyleSheet(QStringLiteral("color: #6B7280;"));
    }
    lay->addWidget(hint_);

    total_ = new QLabel(QStringLiteral("總入帳: $0"), body);
    total_->setTextFormat(Qt::PlainText);
    total_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    lay->addWidget(total_);
    lay->addStretch(1);

    confirm_ = make_button(body, QStringLiteral("確認儲值 (Enter)"), QStringLiteral("primary"),
                           QStringLiteral("lg"), QString(), [this] { confirm(); });
    // Enter is handled in keyPressEvent(), so the button must not claim it too as a dialog's
    // automatic default.
    confirm_->setAutoDefault(false);
    lay->addWidget(confirm_);

    // Typing by the user only; the suggestion written into the bonus field
    // must not count as typed by hand.
    connect(amount_, &QLineEdit::textEdited, this, [this] { amount_changed(); });
    connect(bonus_, &QLineEdit::textEdited, this, [this] { bonus_changed(); });

    show();
    amount_->setFocus();
}

// The suggestion follows each edit of the amount until staff type a bonus of their own. Writing it
// with setText() doesn't emit textEdited, so bonus_changed() isn't run and the total is updated
// here.
void TopUpDialog::amount_changed() {
    if (!bonus_by_hand_) {
        const int64_t amount = safe_int(from_q(amount_->text()));
        if (rule_.enabled && amount > 0 && rule_.bonus > 0)
            bonus_->setText(QString::number(rule_.suggest(amount)));
    }
    update_total();
}

void TopUpDialog::bonus_changed() {
    // A typed 0 counts as entered by hand and stops the suggestions. Emptying the field hands it
    // back, and the next edit of the amount may fill it again.
    bonus_by_hand_ = !bonus_->text().trimmed().isEmpty();
    update_total();
}

void TopUpDialog::update_total() {
    const int64_t amount = safe_int(from_q(amount_->text()));
    const int64_t bonus = safe_int(from_q(bonus_->text()));
    // An amount of 500 with a bonus of 50 shows "總入帳: $550(實收 $500 + 贈送 $50)"; without a bonus the
    // part in brackets is left out.
    QString t = QStringLiteral("總入帳: $") + thousands_q(money_add(amount, bonus));
    if (bonus > 0)
        t += QStringLiteral("(實收 $") + thousands_q(amount) + QStringLiteral(" + 贈送 $") +
             thousands_q(bonus) + QStringLiteral(")");
    total_->setText(t);
}

// Closing down during a write blocks until the worker is done. An answer still queued by then is
// discarded along with this object, so finish() doesn't run.
TopUpDialog::~TopUpDialog() {
    // Before any member goes: the worker posts back to this object.
    workers_.join_all();
}

void TopUpDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    if (busy_) return;  // Escape waits for the answer of the write under way
    BasePopup::keyPressEvent(e);
}

void TopUpDialog::closeEvent(QCloseEvent* e) {
    // Closed mid-write, the stored change would reach neither the opener nor staff.
    if (busy_) {
        e->ignore();
        return;
    }
    BasePopup::closeEvent(e);
}

// The staff field is left empty here for store() to fill, because who is signed in may change at
// the gate.
topup::TopUpRequest TopUpDialog::request() const {
    return {cust_id_, safe_int(from_q(amount_->text())), safe_int(from_q(bonus_->text())), {}, current_bal_};
}

void TopUpDialog::confirm() {
    // Enter reaches this directly, without the button, so disabling the button alone would not
    // stop a second request.
    if (done_ || busy_) return;
    const topup::TopUpRequest req = request();
    if (auto why = topup::check_top_up(req)) {
        show_toast(this, to_q(*why));
        return;
    }
    if (req.amount < 0) {
        // The gate calls back on its own terms, possibly after this window has gone, hence the
        // guarded pointer.
        QPointer<TopUpDialog> self(this);
        sensitive_gate(controller_, this, "balance_adjust", [self] {
            if (self) self->store();
        });
        return;
    }
    store();
}

void TopUpDialog::set_busy(bool busy) {
    busy_ = busy;
    amount_->setEnabled(!busy);
    bonus_->setEnabled(!busy);
    confirm_->setEnabled(!busy);
}

void TopUpDialog::store() {
    // Checked again because the gate's callback comes here without passing confirm(), and a store
    // may have begun or finished in the meantime.
    if (done_ || busy_ || !controller_.db) return;
    topup::TopUpRequest req = request();
    // Read now: a refund behind the gate records whoever just passed it.
    req.staff = controller_.auth_user();
    DatabaseManager* db = controller_.db;
    // Set before the worker starts, so no key press or close can slip in between. The worker gets
    // its own copy of the request and touches no widget.
    set_busy(true);
    QPointer<TopUpDialog> self(this);
    workers_.start([self, db, req] {
        auto answer = topup::top_up(*db, req);
        // Runs on the worker. The object is still there because its destructor waits for this
        // thread; the queued call moves the answer to the UI thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            self.data(),
            [self, answer = std::move(answer)] {
                if (self) self->finish(answer);
            },
            Qt::QueuedConnection);
    });
}

void TopUpDialog::finish(const Result<topup::TopUpDone>& answer) {
    // Must come before close() below, since closeEvent() refuses while busy_ is set. After a
    // failure it also gives the fields back with their contents, ready for another try.
    set_busy(false);
    if (!answer) {
        show_toast(this, to_q(answer.message), 3000);
        return;
    }
    // Set before the callback, so that anything it triggers finds this request already settled and
    // can't store it again.
    done_ = true;
    // Over the opener, so it stays visible after this window closes.
    show_toast(parent_ ? parent_.data() : nullptr, to_q(answer.message), 2500);
    if (on_success_) on_success_();
    close();
}

}  // namespace tw::shell
