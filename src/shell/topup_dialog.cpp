#include "shell/topup_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/money.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

// A settings value read as a whole number; throws when it is not a number.
// Missing, null and blank read as `blank`.
int64_t rule_number(const Json& s, const char* key, int64_t blank) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return blank;
    if (it->is_number_float()) return safe_int(Value(it->get<double>()));
    if (it->is_number_integer()) {
        if (const auto n = find_setting_int(s, key)) return safe_int(Value(*n));
        throw std::invalid_argument(key);
    }
    if (it->is_string()) {
        const std::string t = text::trim(it->get<std::string>());
        if (t.empty()) return blank;
        char* end = nullptr;
        std::strtod(t.c_str(), &end);
        if (end && *end == '\0') return safe_int(t);
    }
    warn_setting_type(key, *it, "amount");
    throw std::invalid_argument(key);
}

QString money(int64_t v) {
    return to_q(format_thousands(v));
}

}  // namespace

int64_t TopUpBonusRule::suggest(int64_t amount) const {
    if (!enabled || amount <= 0 || bonus <= 0 || threshold <= 0) return 0;
    return money_mul(amount / threshold, bonus);
}

TopUpBonusRule read_topup_bonus_rule() {
    TopUpBonusRule rule;
    const Json s = read_ui_settings();
    if (!s.is_object()) return rule;
    try {
        TopUpBonusRule r;
        auto en = s.find("topup_bonus_enabled");
        r.enabled = en != s.end() &&
                    ((en->is_boolean() && en->get<bool>()) || (en->is_number() && en->get<double>() != 0));
        r.threshold = rule_number(s, "topup_bonus_threshold", 1000);
        if (r.threshold == 0) r.threshold = 1000;
        r.threshold = std::max<int64_t>(1, r.threshold);
        r.bonus = std::max<int64_t>(0, rule_number(s, "topup_bonus_amount", 0));
        rule = r;
    } catch (const std::exception&) {
        // One unreadable value leaves the whole rule off.
    }
    return rule;
}

TopUpDialog::TopUpDialog(QWidget* parent, ControllerRef controller, std::string cust_id,
                         const std::string& cust_name, std::function<void()> on_success)
    : BasePopup(parent, QStringLiteral("會員儲值/錢包管理 - ") + to_q(cust_name), 450, 350),
      controller_(controller),
      cust_id_(std::move(cust_id)),
      on_success_(std::move(on_success)),
      parent_(parent) {
    if (controller_.db) {
        auto rows = controller_.db->fetch_sql("SELECT balance FROM customers WHERE id = ?", {cust_id_});
        if (!rows.empty() && !rows[0].empty()) current_bal_ = safe_int(rows[0][0]);
    }
    rule_ = read_topup_bonus_rule();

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
    auto* bal = new QLabel(QStringLiteral(" $") + money(current_bal_), box);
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
    bonus_->setValidator(get_money_validator(bonus_));
    lay->addWidget(bonus_);

    hint_ = new QLabel(body);
    hint_->setTextFormat(Qt::PlainText);
    if (rule_.enabled && rule_.bonus > 0) {
        hint_->setText(QStringLiteral("🎉 儲值優惠已啟用:每滿 $") + money(rule_.threshold) +
                       QStringLiteral(" 送 $") + money(rule_.bonus) + QStringLiteral("(自動帶入,可改)"));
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
    confirm_->setAutoDefault(false);
    lay->addWidget(confirm_);

    // Typing by the user only; the suggestion written into the bonus field
    // must not count as typed by hand.
    connect(amount_, &QLineEdit::textEdited, this, [this] { amount_changed(); });
    connect(bonus_, &QLineEdit::textEdited, this, [this] { bonus_changed(); });

    show();
    amount_->setFocus();
}

void TopUpDialog::amount_changed() {
    if (!bonus_by_hand_) {
        const int64_t amount = safe_int(from_q(amount_->text()));
        if (rule_.enabled && amount > 0 && rule_.bonus > 0)
            bonus_->setText(QString::number(rule_.suggest(amount)));
    }
    update_total();
}

void TopUpDialog::bonus_changed() {
    bonus_by_hand_ = !bonus_->text().trimmed().isEmpty();
    update_total();
}

void TopUpDialog::update_total() {
    const int64_t amount = safe_int(from_q(amount_->text()));
    const int64_t bonus = safe_int(from_q(bonus_->text()));
    QString t = QStringLiteral("總入帳: $") + money(money_add(amount, bonus));
    if (bonus > 0)
        t += QStringLiteral("(實收 $") + money(amount) + QStringLiteral(" + 贈送 $") + money(bonus) +
             QStringLiteral(")");
    total_->setText(t);
}

void TopUpDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    BasePopup::keyPressEvent(e);
}

void TopUpDialog::confirm() {
    if (done_) return;
    const int64_t amount = safe_int(from_q(amount_->text()));
    const int64_t bonus = safe_int(from_q(bonus_->text()));
    if (bonus < 0) {
        show_toast(this, QStringLiteral("贈送金額不可為負數"));
        return;
    }
    if (auto why = money_refusal({amount, bonus})) {
        show_toast(this, to_q(*why));
        return;
    }
    if (amount < 0 && bonus > 0) {
        show_toast(this, QStringLiteral("退款時不可同時贈送金額"));
        return;
    }
    if (amount == 0 && bonus == 0) {
        show_toast(this, QStringLiteral("請輸入金額(正數=儲值,負數=退現金給顧客)"));
        return;
    }
    if (amount < 0 && -amount > current_bal_) {
        show_toast(this, QStringLiteral("退款金額超過目前餘額 $") + money(current_bal_));
        return;
    }
    if (amount < 0) {
        QPointer<TopUpDialog> self(this);
        sensitive_gate(controller_, this, "balance_adjust", [self, amount, bonus] {
            if (self) self->store(amount, bonus);
        });
        return;
    }
    store(amount, bonus);
}

void TopUpDialog::store(int64_t amount, int64_t bonus) {
    if (done_ || !controller_.db) return;
    DatabaseManager& db = *controller_.db;
    // Read now: a refund behind the gate records whoever just passed it.
    const std::string staff = controller_.auth_user();
    Ops ops;
    auto append = [&ops](Ops more) {
        for (auto& op : more) ops.push_back(std::move(op));
    };
    if (amount > 0)
        append(db.build_balance_adjust_ops(cust_id_, "儲值", amount, "櫃台入金", staff));
    else if (amount < 0)
        append(db.build_balance_adjust_ops(cust_id_, "退款", amount, "櫃台退款", staff, int64_t{0}));
    if (bonus > 0) append(db.build_balance_adjust_ops(cust_id_, "儲值", bonus, "儲值優惠贈送金", staff));

    const bool refund = amount < 0;
    if (auto done = db.execute_transaction(ops); !done) {
        const std::string why = done.message;
        show_toast(this,
                   (refund ? QStringLiteral("❌ 退款失敗,") : QStringLiteral("❌ 儲值失敗,")) +
                       to_q(why.empty() ? std::string("帳務未變動") : why),
                   3000);
        return;
    }
    int64_t new_bal = money_add(money_add(current_bal_, amount), bonus);
    auto rows = db.fetch_sql("SELECT balance FROM customers WHERE id = ?", {cust_id_});
    if (!rows.empty() && !rows[0].empty()) new_bal = safe_int(rows[0][0]);
    done_ = true;
    const QString msg = refund ? QStringLiteral("退款完成！\n已退 $") + money(-amount) +
                                     QStringLiteral(",餘額 $") + money(new_bal)
                               : QStringLiteral("儲值成功！\n餘額更新為 $") + money(new_bal);
    // Over the opener, so it stays visible after this window closes.
    show_toast(parent_ ? parent_.data() : nullptr, msg, 2500);
    if (on_success_) on_success_();
    close();
}

}  // namespace tw::shell
