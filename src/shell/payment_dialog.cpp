/*
 * Runs a checkout: the left column offers the payment methods and the customer's stored value, the
 * right side shows the panel that fits the choice, and the outcome goes to the caller's callback.
 * Choosing a card sets the selection and rebuilds the panel. Its confirm button or Enter leads to
 * process_payment, which checks the cash or reads the balance again, and then to finish, which
 * closes the dialog and reports once. A price change from the popup alters the shared total, then
 * refreshes header, wallet card and panel. A stored-value deduction is only described here and
 * handed to the callback.
 */
#include "shell/payment_dialog.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "net/payment_gateway.h"
#include "platform/core/text.h"
#include "shell/cash_drawer.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/money.h"
#include "store/payment_methods.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {

namespace {

// Text of the wallet choice while it is selected; process_payment compares against it to enter the
// stored-value branch, so both uses must keep the same string.
const QString WALLET = QStringLiteral("儲值金扣款");

// A whole number typed by staff within the money bound; `too_big` (when given) tells
// a number past the bound from text that is no number.
std::optional<int64_t> whole_number(const QString& text, bool* too_big = nullptr) {
    static const QRegularExpression re(QStringLiteral("^-?\\d+$"));
    const QString t = text.trimmed();
    if (too_big) *too_big = false;
    if (!re.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // Digits that overflow 64 bits fail the conversion and count as too big, just like a parsed
    // number outside the money range. Text that failed the pattern above leaves too_big false.
    if (!ok || !money_in_range(v)) {
        if (too_big) *too_big = true;
        return std::nullopt;
    }
    return static_cast<int64_t>(v);
}

// A selected card is filled with the accent and bordered with its darker shade; an unselected one
// is white and uses the accent for the border only.
QString card_style(const QString& accent, bool selected, int pt = 18) {
    if (selected) {
        const QString dark = darken_color(accent);
        return QStringLiteral(
                   "QPushButton{background:%1;color:white;border:2px solid %2;border-radius:14px;"
                   "font-size:%3pt;font-weight:bold;text-align:left;padding-left:12px;}"
                   "QPushButton:hover{background:%2;}")
            .arg(accent, dark, QString::number(pt));
    }
    return QStringLiteral(
               "QPushButton{background:white;color:#1F2937;border:2px solid %1;border-radius:14px;"
               "font-size:%2pt;font-weight:bold;text-align:left;padding-left:12px;}"
               "QPushButton:hover{background:#F3F4F6;}")
        .arg(accent, QString::number(pt));
}

// Tries pm_<slug> with the three extensions in order, so a .png wins over a .jpg of the same
// method. A file that exists but does not load is passed over, and the emoji is used when none
// loads.
QPixmap method_icon(const QString& name, int px) {
    const auto dir = config::ASSETS_DIR() / "payment";
    const std::string slug = from_q(method_slug(name));
    for (const char* ext : {".png", ".jpg", ".jpeg"}) {
        const auto f = dir / ("pm_" + slug + ext);
        QPixmap pm;
        if (std::filesystem::exists(f) && pm.load(QString::fromStdString(f.string())))
            return pm.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return get_local_emoji(method_emoji(name), px);
}

QString joined(const std::vector<std::string>& v, const char* sep) {
    return to_q(text::join(v, sep));
}

}  // namespace

// Gives the warning unless the configuration holds is_sandbox as a literal false. A missing key, a
// value that is no boolean, JSON that is no object and unreadable text all count as sandbox, so a
// broken configuration is never presented as live.
QString api_env_warning(const std::string& api_config) {
    bool sandbox = true;
    try {
        const auto j = Json::parse(api_config);
        if (j.is_object() && j.contains("is_sandbox"))
            sandbox = j["is_sandbox"].is_boolean() ? j["is_sandbox"].get<bool>() : true;
    } catch (const std::exception& e) {
        spdlog::warn("付款方式設定無法判讀,視為測試環境: {}", e.what());
        sandbox = true;
    }
    if (!sandbox) return {};
    return QStringLiteral(
        "測試環境(Sandbox):掃顧客真實付款碼不會成功。正式收款請到 設定 › 結帳與支付 › 綁定 API,關閉「使用 "
        "Sandbox "
        "測試環境」");
}

// Scales each channel to 82 percent and drops the fraction: #4CAF50 is 76, 175, 80, which become
// 62, 143, 65, giving #3E8F41. Text that is not # and six hex digits comes back unchanged.
QString darken_color(const QString& color) {
    static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!re.match(color).hasMatch()) return color;
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        const int c = color.mid(1 + 2 * i, 2).toInt(nullptr, 16);
        out += QStringLiteral("%1").arg(static_cast<int>(c * 0.82), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// The first group with a matching word wins, so the order of the tests decides for a name that
// fits several: "Line Card" gets the speech bubble, not the card. An unmatched name gets the card
// picture.
QString method_emoji(const QString& name) {
    const QString l = name.toLower();
    auto any = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (l.contains(QString::fromUtf8(w))) return true;
        return false;
    };
    if (any({"現金", "cash"})) return QStringLiteral("💵");
    if (any({"line"})) return QStringLiteral("💬");
    if (any({"信用", "刷卡", "card", "visa", "master"})) return QStringLiteral("💳");
    if (any({"街口", "手機", "行動", "jko", "icash"})) return QStringLiteral("📱");
    if (any({"轉帳", "匯款", "銀行", "atm"})) return QStringLiteral("🏦");
    return QStringLiteral("💳");
}

// Keeps lower-cased letters and digits, Chinese characters included, and drops spaces and
// punctuation: "Visa / Master" becomes "visamaster". Image files for the cards must be named by
// this result.
QString method_slug(const QString& name) {
    QString out;
    for (QChar c : name.toLower())
        if (c.isLetterOrNumber()) out += c;
    return out;
}

// ---------------------------------------------------------------------------

PaymentDialog::PaymentDialog(QWidget* parent, ControllerRef controller, const QString& cust_name,
                             const QString& cust_phone, int64_t total, std::vector<std::string> oids,
                             PaymentCallback callback, std::optional<std::string> cust_id)
    : BasePopup(parent, QStringLiteral("結帳櫃檯 - ") + cust_name, 940, 650),
      parent_(parent),
      controller_(controller),
      oids_(std::move(oids)),
      callback_(std::move(callback)),
      original_total_(std::clamp<int64_t>(total, 0, MAX_SAFE_AMOUNT)),
      current_total_(std::clamp<int64_t>(total, 0, MAX_SAFE_AMOUNT)),
      cust_name_(cust_name),
      cust_phone_(cust_phone) {
    // Without a database the customer stays unresolved, which makes the wallet unaffordable, and
    // the method list stays empty until the cash entry below fills it.
    if (controller_.db) {
        const auto [id, bal] =
            resolve_customer_for_payment(controller_.db, cust_id, from_q(cust_name), from_q(cust_phone));
        cust_id_ = id;
        cust_balance_ = id ? bal : 0;
        for (const auto& r : payment_methods::get_payment_methods(*controller_.db))
            methods_.push_back({r.name, r.color, r.is_cash == 1, r.is_api == 1, r.api_type, r.api_config});
    }
    // Guarantees at least one card, so cash can still be taken when no method was read.
    if (methods_.empty()) methods_.push_back({"現金", "#4CAF50", true, false, "", "{}"});

    // The layout needs the methods and the customer read above, and it creates panel_layout_,
    // which show_empty_panel fills. The order of these steps must stay.
    build_layout(cust_name, cust_phone);
    show_empty_panel();

    // Preselection never starts a scan payment by itself.
    const auto s = read_ui_settings_checked();
    if (s.status == SettingsReadStatus::ok) {
        const std::string want = settings::get(s.data, settings::DEFAULT_PAYMENT_METHOD);
        for (size_t i = 0; i < methods_.size(); ++i)
            if (!want.empty() && methods_[i].name == want && !methods_[i].is_api) {
                select_method(static_cast<int>(i));
                break;
            }
    }
}

PaymentDialog::~PaymentDialog() {
    // The scanner engine is shared, so its former callback is restored only if this dialog
    // borrowed it; otherwise a callback set by someone else would be overwritten.
    if (scanner_borrowed_) global_scanner_engine().set_callback(previous_scanner_);
}

// Runs once, from the constructor. Cards are added in the order of methods_, so an index into
// cards_ is also an index into methods_; select_method and restyle_cards depend on that.
void PaymentDialog::build_layout(const QString& cust_name, const QString& cust_phone) {
    auto* body = body_frame();
    auto* row = new QHBoxLayout(body);

    auto* left = new QFrame(body);
    left->setFixedWidth(320);
    left->setStyleSheet(QStringLiteral("QFrame{background:white;border-radius:12px;}"));
    auto* lv = new QVBoxLayout(left);
    auto* head = new QLabel(QStringLiteral("選擇付款方式"), left);
    head->setStyleSheet(QStringLiteral("font-size:15pt;font-weight:bold;"));
    lv->addWidget(head);
    auto* scroll = new QScrollArea(left);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* listv = new QVBoxLayout(list);
    for (size_t i = 0; i < methods_.size(); ++i) {
        const QString name = to_q(methods_[i].name);
        auto* b = new QPushButton(QStringLiteral("   ") + name, list);
        b->setIcon(QIcon(method_icon(name, 30)));
        b->setIconSize(QSize(30, 30));
        b->setFixedHeight(62);
        b->setCursor(Qt::PointingHandCursor);
        // Enter belongs to the panel's confirmation, never to a card.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, i] { select_method(static_cast<int>(i)); });
        listv->addWidget(b);
        cards_.push_back(b);
    }
    auto* rule = new QFrame(list);
    rule->setFrameShape(QFrame::HLine);
    listv->addWidget(rule);
    wallet_card_ = new QPushButton(list);
    wallet_card_->setFixedHeight(62);
    wallet_card_->setFocusPolicy(Qt::NoFocus);
    connect(wallet_card_, &QPushButton::clicked, this, [this] { select_wallet(); });
    listv->addWidget(wallet_card_);
    listv->addStretch();
    scroll->setWidget(list);
    lv->addWidget(scroll, 1);
    discount_button_ = make_button(left, QStringLiteral("手動折扣 / 改價"), QStringLiteral("default"),
                                   QStringLiteral("md"), QStringLiteral("✏️"), [this] {
                                       // The continuation holds a QPointer, so it does nothing if
                                       // the dialog is gone by the time the gate lets it run.
                                       sensitive_gate(controller_, this, "manual_discount",
                                                      [self = QPointer<PaymentDialog>(this)] {
                                                          if (self) self->open_manual_discount();
                                                      });
                                   });
    lv->addWidget(discount_button_);
    row->addWidget(left);

    auto* right = new QVBoxLayout();
    auto* header = new QFrame(body);
    header->setStyleSheet(QStringLiteral("QFrame{background:white;border-radius:12px;}"));
    auto* hh = new QHBoxLayout(header);
    auto* amt_box = new QVBoxLayout();
    amt_box->addWidget(new QLabel(QStringLiteral("應收總金額"), header));
    amount_label_ = new QLabel(header);
    amount_label_->setStyleSheet(QStringLiteral("font-size:52pt;font-weight:bold;"));
    amt_box->addWidget(amount_label_);
    hh->addLayout(amt_box);
    auto* vrule = new QFrame(header);
    vrule->setFrameShape(QFrame::VLine);
    hh->addWidget(vrule);
    auto* info = new QGridLayout();
    int r = 0;
    auto add_row = [&](const QString& k, const QString& v) {
        info->addWidget(new QLabel(k, header), r, 0);
        auto* l = new QLabel(v, header);
        // Names and order numbers are data: plain text keeps a value that contains tags from being
        // rendered as rich text.
        l->setTextFormat(Qt::PlainText);
        info->addWidget(l, r++, 1);
        return l;
    };
    add_row(QStringLiteral("顧客"), cust_name.isEmpty() ? QStringLiteral("-") : cust_name);
    if (!cust_phone.isEmpty()) add_row(QStringLiteral("電話"), cust_phone);
    // The balance row exists only for a resolved customer. For others balance_value_ stays unset,
    // which is why refresh_wallet_card tests it.
    if (cust_id_) {
        balance_value_ = add_row(QStringLiteral("儲值餘額"), dollars_q(cust_balance_));
        balance_value_->setObjectName(QStringLiteral("header_balance"));
    }
    add_row(QStringLiteral("訂單"),
            QString::number(oids_.size()) + QStringLiteral("筆") + IDEO_SPACE + joined(oids_, ", "));
    hh->addLayout(info, 1);
    right->addWidget(header);

    auto* panel_frame = new QFrame(body);
    panel_layout_ = new QVBoxLayout(panel_frame);
    right->addWidget(panel_frame, 1);
    row->addLayout(right, 1);

    update_header_amount();
    // Sets the wallet text before the cards are styled, because restyle_cards measures that text
    // to choose its size.
    refresh_wallet_card();
    restyle_cards();
}

// Compares with the current total, not the original one, so a price change can turn the answer: a
// balance of 300 does not cover 350 but covers it once the price is cut to 300.
bool PaymentDialog::wallet_affordable() const {
    return cust_id_.has_value() && cust_balance_ >= current_total_;
}

// Null when the wallet is chosen or nothing is. The result points into methods_, so it must not be
// kept across a change of that vector.
const PaymentDialog::Method* PaymentDialog::selected_method() const {
    if (wallet_selected_ || selected_index_ < 0 || selected_index_ >= static_cast<int>(methods_.size()))
        return nullptr;
    return &methods_[static_cast<size_t>(selected_index_)];
}

void PaymentDialog::restyle_cards() {
    for (size_t i = 0; i < cards_.size(); ++i) {
        // A method stored without a colour gets the green of the built-in cash entry, since an
        // empty value would leave the style sheet with a broken rule.
        QString accent = to_q(methods_[i].color);
        if (accent.isEmpty()) accent = QStringLiteral("#4CAF50");
        cards_[i]->setStyleSheet(
            card_style(accent, !wallet_selected_ && static_cast<int>(i) == selected_index_));
    }
    const QString accent = wallet_affordable() ? QStringLiteral("#F3F4F6") : QStringLiteral("#9CA3AF");
    // The balance can make the text longer than the card: take a smaller
    // size then, so it stays whole on one line.
    QFont f = wallet_card_->font();
    // Measures with bold 18 points, the weight and default size card_style writes into the sheet,
    // so the width matches what will be drawn. Text wider than 260 pixels drops to 13 points.
    f.setBold(true);
    f.setPointSize(18);
    const int room = 320 - 60;  // the method column less its margins and the card padding
    const int pt = QFontMetrics(f).horizontalAdvance(wallet_card_->text()) > room ? 13 : 18;
    // Chosen, the wallet fills with a dark slate: its pale accent under white
    // text read as a disabled button.
    wallet_card_->setStyleSheet(
        card_style(wallet_selected_ ? QStringLiteral("#4B5563") : accent, wallet_selected_, pt));
}

// Must run after a change of the balance or of the total, since either can make the wallet
// unaffordable.
void PaymentDialog::refresh_wallet_card() {
    // The header and the card show the balance of the same read.
    if (balance_value_) balance_value_->setText(dollars_q(cust_balance_));
    wallet_card_->setText(QStringLiteral("儲值金扣款  (餘額: $") + thousands_q(cust_balance_) +
                          QStringLiteral(")"));
    // A wallet choice that no longer covers the total is withdrawn. Clearing selected_pm_ as well
    // makes a later confirmation ask for a method instead of charging the wallet.
    if (!wallet_affordable() && wallet_selected_) {
        wallet_selected_ = false;
        selected_pm_.clear();
        show_empty_panel();
    }
    restyle_cards();
}

void PaymentDialog::update_header_amount() {
    amount_label_->setText(dollars_q(current_total_));
}

// Method and wallet exclude each other: this clears the wallet flag, and select_wallet sets the
// index to -1. An index out of range changes nothing.
void PaymentDialog::select_method(int index) {
    if (index < 0 || index >= static_cast<int>(methods_.size())) return;
    selected_index_ = index;
    wallet_selected_ = false;
    selected_pm_ = to_q(methods_[static_cast<size_t>(index)].name);
    restyle_cards();
    show_panel_for_selection();
}

// A refusal returns before any selection field is touched, so the previous choice and its panel
// stay. The balance tested here is the one last read; process_payment reads it again before it
// accepts the payment.
void PaymentDialog::select_wallet() {
    if (!cust_id_) {
        show_warning(this, QStringLiteral("錯誤"), QStringLiteral("此顧客尚未建檔，無法使用儲值金。"));
        return;
    }
    if (cust_balance_ < current_total_) {
        show_warning(this, QStringLiteral("餘額不足"),
                     QStringLiteral("儲值金不足！\n\n現有: $") + thousands_q(cust_balance_) +
                         QStringLiteral("\n應付: $") + thousands_q(current_total_) +
                         QStringLiteral("\n不足: $") + thousands_q(current_total_ - cust_balance_));
        return;
    }
    selected_pm_ = WALLET;
    wallet_selected_ = true;
    selected_index_ = -1;
    restyle_cards();
    show_confirm_panel(WALLET);
}

// Scanning is tested before cash, so a method flagged as both gets the scan panel. process_payment
// keeps the same precedence by skipping the cash check for such a method.
void PaymentDialog::show_panel_for_selection() {
    if (wallet_selected_) return show_confirm_panel(WALLET);
    const Method* m = selected_method();
    if (!m) return show_empty_panel();
    if (m->is_api) return show_scan_panel(*m);
    if (m->is_cash) return show_cash_panel(to_q(m->name));
    show_confirm_panel(to_q(m->name));
}

// Replaces the panel with an empty widget that the caller then fills; the show functions here
// begin with it.
void PaymentDialog::clear_panel() {
    if (panel_widget_) {
        panel_widget_->hide();
        // Deletion is put off because this can run inside a click of the panel's own button:
        // confirming a wallet payment that is no longer covered leads through refresh_wallet_card
        // back to here. Hiding comes first, as the old widget lives on until the event loop runs.
        panel_widget_->deleteLater();
    }
    auto* w = new QWidget();
    // The widget is created without a parent; adding it to the layout hands it to the panel frame,
    // which then owns it.
    panel_layout_->addWidget(w);
    panel_widget_ = w;
    // The hidden scan entry lives outside the panel, on the dialog.
    if (scan_entry_) scan_entry_->deleteLater();
    scan_entry_ = nullptr;
}

void PaymentDialog::show_empty_panel() {
    clear_panel();
    // In this state Enter confirms nothing, and apply_manual_total leaves the panel alone.
    panel_ = Panel::Empty;
    auto* v = new QVBoxLayout(panel_widget_);
    auto* icon = new QLabel(panel_widget_);
    icon->setPixmap(get_local_emoji(QStringLiteral("🧾"), 64));
    icon->setAlignment(Qt::AlignCenter);
    v->addStretch();
    v->addWidget(icon);
    for (const QString& t :
         {QStringLiteral("請先選擇左側付款方式"), QStringLiteral("選好後,這裡會顯示收銀與確認結帳")}) {
        auto* l = new QLabel(t, panel_widget_);
        l->setAlignment(Qt::AlignCenter);
        v->addWidget(l);
    }
    v->addStretch();
}

void PaymentDialog::show_confirm_panel(const QString& method) {
    clear_panel();
    panel_ = Panel::Confirm;
    // Takes the focus back to the dialog, so that Enter arrives in its keyPressEvent rather than
    // at a widget of the panel just replaced.
    setFocus();
    auto* v = new QVBoxLayout(panel_widget_);
    v->addWidget(new QLabel(QStringLiteral(" 收銀模式: ") + method, panel_widget_));
    auto* amt = new QLabel(QStringLiteral("結帳金額: $") + thousands_q(current_total_), panel_widget_);
    amt->setStyleSheet(QStringLiteral("font-size:36pt;font-weight:bold;color:#D32F2F;"));
    v->addWidget(amt);
    v->addStretch();
    // The button reads selected_pm_ when clicked, not the name shown when the panel was built.
    v->addWidget(make_button(panel_widget_, QStringLiteral(" 確認結帳 (Enter)"), QStringLiteral("primary"),
                             QStringLiteral("lg"), QString(), [this] { process_payment(selected_pm_); }));
}

void PaymentDialog::show_cash_panel(const QString& method) {
    clear_panel();
    panel_ = Panel::Cash;
    auto* v = new QVBoxLayout(panel_widget_);
    v->addWidget(new QLabel(QStringLiteral(" 收銀模式: ") + method, panel_widget_));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("客人實付:"), panel_widget_));
    cash_entry_ = new QLineEdit(panel_widget_);
    cash_entry_->setStyleSheet(QStringLiteral("font-size:28pt;"));
    // Lets eventFilter below see the keys of this field and keep the change up to date.
    cash_entry_->installEventFilter(this);
    row->addWidget(cash_entry_, 1);
    v->addLayout(row);
    auto* quick = new QHBoxLayout();
    for (const QString& t :
         {QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000"), QStringLiteral("剛好")}) {
        quick->addWidget(make_button(
            panel_widget_, t, QStringLiteral("default"), QStringLiteral("md"), QString(), [this, t] {
                if (!cash_entry_) return;
                // A quick amount replaces the text and does not add to it: 100 followed by 500
                // leaves 500. The last button enters the exact total as it stands at the click.
                cash_entry_->setText(t == QStringLiteral("剛好") ? QString::number(current_total_) : t);
                // Setting the text from code raises no key event, so the change has to be
                // recomputed here.
                update_change();
            }));
    }
    v->addLayout(quick);
    change_label_ = new QLabel(QStringLiteral("找零: $0"), panel_widget_);
    change_label_->setStyleSheet(QStringLiteral("font-size:24pt;font-weight:bold;color:#2E7D32;"));
    v->addWidget(change_label_);
    v->addStretch();
    v->addWidget(make_button(panel_widget_, QStringLiteral(" 確認結帳 (Enter)"), QStringLiteral("primary"),
                             QStringLiteral("lg"), QString(), [this] { process_payment(selected_pm_); }));
    cash_entry_->setFocus();
}

// Shows paid minus due: 500 for a total of 350 gives 150 in green, 300 gives -50 in red. Empty or
// invalid text shows $0 in red, so it can be told from an exact payment, which is green.
void PaymentDialog::update_change() {
    if (!cash_entry_ || !change_label_) return;
    const auto v = whole_number(cash_entry_->text());
    if (!v) {
        change_label_->setText(QStringLiteral("找零: $0"));
        change_label_->setStyleSheet(QStringLiteral("font-size:24pt;font-weight:bold;color:#D32F2F;"));
        return;
    }
    const int64_t change = *v - current_total_;
    change_label_->setText(QStringLiteral("找零: $") + thousands_q(change));
    change_label_->setStyleSheet(
        QStringLiteral("font-size:24pt;font-weight:bold;color:%1;")
            .arg(change >= 0 ? QStringLiteral("#2E7D32") : QStringLiteral("#D32F2F")));
}

bool PaymentDialog::eventFilter(QObject* obj, QEvent* e) {
    // Reacts to the release, because at the press the field has not yet taken the character and
    // the change would lag one key behind. The event is still passed on.
    if (obj == cash_entry_ && e->type() == QEvent::KeyRelease) update_change();
    return BasePopup::eventFilter(obj, e);
}

void PaymentDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter confirms only a confirm panel or the cash pad: a scan payment is
        // never confirmed by hand.
        if (panel_ == Panel::Confirm || panel_ == Panel::Cash) process_payment(selected_pm_);
        // Enter ends here on the other panels too, so it never reaches the base popup's handling.
        return;
    }
    BasePopup::keyPressEvent(e);
}

// Checks everything that can refuse the payment before finish is called. A refusal leaves the
// dialog open so that staff can correct the entry or choose another method.
void PaymentDialog::process_payment(const QString& method_text) {
    if (done_) return;
    if (selected_pm_.isEmpty()) {
        show_toast(this, QStringLiteral("請先選擇付款方式"));
        return;
    }
    if (!money_in_range(current_total_)) {
        show_toast(this, to_q(MONEY_OUT_OF_RANGE_MSG));
        return;
    }
    const Method* m = selected_method();
    if (m && m->is_cash && !m->is_api) {
        bool too_big = false;
        // A missing cash field counts as no amount, so the payment is refused rather than assumed
        // exact.
        const auto paid = cash_entry_ ? whole_number(cash_entry_->text(), &too_big) : std::nullopt;
        if (!paid) {
            show_toast(this, too_big ? to_q(MONEY_OUT_OF_RANGE_MSG) : QStringLiteral("請輸入實收金額"));
            return;
        }
        if (*paid < current_total_) {
            show_toast(this, QStringLiteral("實收金額不足！"));
            return;
        }
        // The drawer opens only once the amount covers the total. It gets the parent window,
        // because finish closes this dialog right afterwards.
        open_cash_drawer_for_checkout(controller_, oids_, parent_ ? parent_.data() : nullptr);
    }
    std::optional<SvDeduction> sv;
    QString method = method_text;
    if (method_text == WALLET) {
        // Reads the customer again, since the balance may have changed while the dialog was open.
        // Without a database the pair is empty and the payment is refused just below.
        const auto [id, bal] = controller_.db
                                   ? resolve_customer_for_payment(controller_.db, cust_id_,
                                                                  from_q(cust_name_), from_q(cust_phone_))
                                   : std::pair<std::optional<std::string>, int64_t>{};
        if (!id) {
            show_warning(this, QStringLiteral("錯誤"), QStringLiteral("找不到此顧客資料,無法使用儲值金。"));
            // Forgetting the customer makes the wallet unaffordable, so the refresh also withdraws
            // the choice and shows the empty panel.
            cust_id_.reset();
            cust_balance_ = 0;
            refresh_wallet_card();
            return;
        }
        cust_id_ = id;
        cust_balance_ = bal;
        // Sent before the check below, so a listener learns the fresh balance even when the
        // payment is then refused.
        emit balance_read(bal);
        if (bal < current_total_) {
            show_warning(this, QStringLiteral("餘額不足"),
                         QStringLiteral("儲值金不足,已取消結帳(未扣款)！\n\n現有: $") + thousands_q(bal) +
                             QStringLiteral("\n應付: $") + thousands_q(current_total_) +
                             QStringLiteral("\n不足: $") + thousands_q(current_total_ - bal) +
                             QStringLiteral("\n\n(餘額可能剛在他處變動,或改價後超出餘額)"));
            refresh_wallet_card();
            return;
        }
        // Carries the customer, the amount, the balance left and a note with the order numbers: a
        // balance of 1000 and a total of 350 give 350 and 650.
        sv = SvDeduction{*id, current_total_, bal - current_total_, "訂單:" + text::join(oids_, ",")};
        // The callback receives this shorter name, not the card's text held in WALLET.
        method = QStringLiteral("儲值金");
    }
    finish(method, sv);
}

void PaymentDialog::finish(const QString& method, const std::optional<SvDeduction>& sv) {
    if (done_) return;
    // Set before closing and calling back, so a second Enter or click cannot report the same
    // payment twice.
    done_ = true;
    // The callback and its values are copied first, so nothing after close() reads a member; that
    // holds even if closing destroys the dialog.
    auto cb = callback_;
    const int64_t total = current_total_;
    const QString note = discount_note_;
    close();
    if (cb) cb(method, total, note, sv);
}

// ---- manual price change ----

void PaymentDialog::open_manual_discount() {
    // The original total goes along with the current one, so the popup's discounts start from the
    // original price and do not compound when it is opened again.
    auto* p = new ManualDiscountPopup(this, original_total_, current_total_,
                                      [self = QPointer<PaymentDialog>(this)](int64_t v) {
                                          if (self) self->apply_manual_total(v);
                                      });
    p->show();
}

void PaymentDialog::apply_manual_total(int64_t amount) {
    current_total_ = std::max<int64_t>(0, amount);
    discount_note_ = QStringLiteral("手動改價");
    update_header_amount();
    // Comes before the panel is rebuilt, because it may withdraw the wallet. With a balance of
    // 300, raising the total from 250 to 400 ends in the empty panel, and the next line then does
    // nothing.
    refresh_wallet_card();
    // The panels show the total they were built with, so an open one is built anew. On the cash
    // panel this empties the amount already typed.
    if (panel_ != Panel::Empty) show_panel_for_selection();
}

ManualDiscountPopup::ManualDiscountPopup(QWidget* parent, int64_t original_total, int64_t current_total,
                                         std::function<void(int64_t)> on_save)
    : BasePopup(parent, QStringLiteral("手動折扣/改價"), 400, 380),
      original_(original_total),
      on_save_(std::move(on_save)) {
    auto* v = new QVBoxLayout(body_frame());
    v->addWidget(new QLabel(QStringLiteral("原價: $") + thousands_q(original_), body_frame()));
    hint_ = new QLabel(body_frame());
    v->addWidget(hint_);
    v->addWidget(new QLabel(QStringLiteral("請輸入【最終結帳金額】:"), body_frame()));
    entry_ = new QLineEdit(QString::number(current_total), body_frame());
    entry_->setStyleSheet(QStringLiteral("font-size:20pt;"));
    v->addWidget(entry_);
    connect(entry_, &QLineEdit::textChanged, this,
            [this](const QString& t) { hint_->setText(hint_for(t, original_)); });
    auto* grid = new QGridLayout();
    const int64_t o = original_;
    // Integer arithmetic drops fractions: for 355 the buttons give 319, 301, 284, 305, 255 and
    // 350, the last one cutting the units digit.
    const std::vector<std::pair<QString, int64_t>> quick = {
        {QStringLiteral("9折"), o * 9 / 10}, {QStringLiteral("85折"), o * 85 / 100},
        {QStringLiteral("8折"), o * 8 / 10}, {QStringLiteral("-$50"), o - 50},
        {QStringLiteral("-$100"), o - 100},  {QStringLiteral("去尾數"), o - o % 10},
    };
    for (size_t i = 0; i < quick.size(); ++i) {
        // A fixed reduction larger than the price ends at 0: 80 less 100 would otherwise put -20
        // into the field.
        const int64_t value = std::max<int64_t>(0, quick[i].second);
        auto* b = make_button(body_frame(), quick[i].first, QStringLiteral("default"), QStringLiteral("sm"),
                              QString(), [this, value] { entry_->setText(QString::number(value)); });
        // Three buttons to a row: index 3 goes to row 1, column 0.
        grid->addWidget(b, static_cast<int>(i / 3), static_cast<int>(i % 3));
        quick_.push_back(b);
    }
    v->addLayout(grid);
    add_button_bar({ButtonDef(
        QStringLiteral("確認更改"), [this] { confirm(); }, QStringLiteral("primary"))});
    // The field got its first text before the signal was connected, so the first hint is set by
    // hand.
    hint_->setText(hint_for(entry_->text(), original_));
    entry_->selectAll();
    entry_->setFocus();
}

// Finds a button by its caption, ignoring blanks around the button's text but not around the
// argument; null when none matches.
QPushButton* ManualDiscountPopup::quick_button(const QString& text) const {
    for (auto* b : quick_)
        if (b->text().trimmed() == text) return b;
    return nullptr;
}

// Expresses the new price in tenths of the original, the way discounts are quoted in Chinese: 9
// means ninety percent of the price is paid. An equal or higher price gets its own wording before
// the division.
QString ManualDiscountPopup::hint_for(const QString& text, int64_t original) {
    const auto v = whole_number(text);
    // A negative amount is no amount (confirm refuses it too).
    if (!v || *v < 0) return QStringLiteral("請輸入有效數字");
    if (*v == original) return QStringLiteral("無折扣");
    if (*v > original) return QStringLiteral("相當於: 溢價");
    if (original <= 0) return QStringLiteral("請輸入有效數字");
    // Ratio × 10 with at most two decimals, trailing zeros dropped.
    const int64_t hundredths = (*v * 1000 + original / 2) / original;  // ratio × 10 × 100, rounded
    // Going from 400 to 340, hundredths is 340200 / 400 = 850, which reads 8.5 after the trailing
    // zero is cut; 360 gives 900 and reads 9.
    QString r = QString::number(hundredths / 100);
    if (hundredths % 100) {
        // Padding to two digits keeps the place value: 805 must read 8.05, not 8.5.
        QString frac = QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0'));
        while (frac.endsWith(QLatin1Char('0'))) frac.chop(1);
        r += QLatin1Char('.') + frac;
    }
    return QStringLiteral("相當於: ") + r + QStringLiteral("折 (省了 $") + thousands_q(original - *v) +
           QStringLiteral(")");
}

void ManualDiscountPopup::confirm() {
    bool too_big = false;
    const auto v = whole_number(entry_->text(), &too_big);
    // Tested first, because whole_number returns no value both for a number past the bound and for
    // text that is no number.
    if (too_big) {
        show_toast(this, to_q(MONEY_OUT_OF_RANGE_MSG));
        return;
    }
    // Zero passes, so an order can be made free of charge; a negative amount does not.
    if (!v || *v < 0) {
        show_toast(this, QStringLiteral("請輸入有效正整數"));
        return;
    }
    // Copied so that the call after close() does not depend on the popup still existing.
    auto cb = on_save_;
    close();
    if (cb) cb(*v);
}

void ManualDiscountPopup::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter confirms under the same checks as the button, so a refused amount keeps the popup
        // open.
        confirm();
        return;
    }
    BasePopup::keyPressEvent(e);
}

}  // namespace tw::shell
