/*
 * Builds the checkout and payment part of the settings page and keeps its widgets in step with the
 * stored payment methods and settings. setup_order_pay makes the first row and queues the
 * remaining build steps, ending with refresh_payment_methods, which fills the method table, the
 * gateway rows and the default list. Adding, deleting, connecting and disconnecting a method go to
 * the database first and then run that same refresh. The flow preference, default method and
 * top-up bonus are saved through the page instead. A gateway is stored only with keys that passed
 * a connection test in its wizard.
 */
#include "ui/settings/checkout_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "net/payment_gateway.h"
#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/money.h"
#include "store/payment_methods.h"
#include "store/security.h"
#include "store/settings_table.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// These texts are shown and also read back: workflow_choice searches for the part before the
// bracket in WF_PRE and WF_POST, so a rewording there has to be made in both places.
const char* const WF_ASK = "每次詢問 (預設)";
const char* const WF_PRE = "固定先結帳 (建立時付款)";
const char* const WF_POST = "固定後結帳 (取件時付款)";
// First entry of the default list. save_default_pm compares the picked text with it and stores an
// empty string on a match.
const char* const NO_DEFAULT = "(不指定)";

QLabel* label(QWidget* parent, const char* text,
              const QString& style = QStringLiteral("color:#333;font-size:14pt;")) {
    return shell::plain_label(to_q(text), parent, style);
}

// The text is only the starting content; load_topup_bonus replaces it with the stored value.
QLineEdit* centred_entry(QWidget* parent, const char* name, const char* text, int width) {
    auto* e = new QLineEdit(to_q(text), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setAlignment(Qt::AlignCenter);
    e->setFixedWidth(width);
    e->setFont(shell::shop_font(13, false));
    return e;
}

}  // namespace

// The page is the QObject parent, so it owns the tab and deletes it; page_ is a plain reference
// and needs no cleanup here.
CheckoutTab::CheckoutTab(SettingsPage& page) : QObject(&page), page_(page) {}

// Makes each colour's 40x20 icon once and reuses it on later refreshes. The key is the colour
// string as given, and 40x20 matches the icon size set on the table.
QPixmap CheckoutTab::swatch(const QString& color) {
    auto it = swatches_.find(color);
    if (it == swatches_.end()) it = swatches_.emplace(color, shell::generate_solid_icon(color, 40, 20)).first;
    return it->second;
}

// Only the info block and the first row are made at once. The later steps are queued with
// continue_build, so methods, gateways, default_pm and the bonus widgets can still be null after
// this returns, which is why the refresh and load methods test them.
void CheckoutTab::setup_order_pay(QWidget* frame) {
    page_.create_info_block(frame, to_q("結帳與支付方式"),
                            to_q("「記帳型」是店家自訂的付款方式,只記錄顧客用哪種方式付款、不做線上串接;"
                                 "「API 金流串接」是與線上金流串接後,"
                                 "才能在結帳時掃碼收款,並支援退款與對帳。"));
    {
        auto [card, content] = page_.create_card(frame, to_q("結帳與支付方式"));
        // The cast is unchecked: it relies on create_card giving its content frame a QVBoxLayout.
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        lay->setSpacing(10);
        auto* r1 = new QHBoxLayout();
        r1->addWidget(label(content, "結帳流程偏好:"));
        workflow = make_choice(content, {to_q(WF_ASK), to_q(WF_PRE), to_q(WF_POST)}, 250,
                               QStringLiteral("workflow"));
        // The callback hands the save result back to save_on_pick, so focus is moved before
        // returning and the result is kept in ok.
        save_on_pick(workflow, this, [this] {
            const bool ok = page_.save_order_tab_settings();
            page_.safe_focus();
            return ok;
        });
        r1->addWidget(workflow);
        r1->addStretch(1);
        lay->addLayout(r1);
        // The rest of the card, the bonus card and the lists on later parts.
        QFrame* in = content;
        // The table step is queued before the rest because both append to the same layout;
        // swapping them would put the buttons and gateway rows above the table.
        page_.continue_build([this, in, lay](QWidget*) { build_methods_table(in, lay); });
        page_.continue_build([this, in, lay](QWidget*) { build_methods_rest(in, lay); });
    }
    page_.continue_build([this](QWidget* f) { build_bonus_card(f); });
    // Queued last because it fills the table, gateway rows and default list that the steps before
    // it create.
    page_.continue_build([this](QWidget*) { refresh_payment_methods(); });
}

void CheckoutTab::build_methods_table(QWidget* content, QVBoxLayout* lay) {
    {
        lay->addWidget(label(content, "記帳型支付方式（店家自訂,只記錄付款方式、不連線）",
                             QStringLiteral("color:#374151;font-size:14pt;font-weight:bold;")));
        methods = new QTableWidget(0, 3, content);
        methods->setObjectName(QStringLiteral("pm_table"));
        methods->setHorizontalHeaderLabels({to_q("顏色塊"), to_q("名稱"), to_q("找零模組")});
        methods->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
        methods->setColumnWidth(0, 60);
        methods->setColumnWidth(1, 180);
        methods->setColumnWidth(2, 120);
        methods->verticalHeader()->hide();
        methods->verticalHeader()->setDefaultSectionSize(30);
        methods->setIconSize(QSize(40, 20));
        methods->setEditTriggers(QAbstractItemView::NoEditTriggers);
        methods->setSelectionBehavior(QAbstractItemView::SelectRows);
        // One selected row at most, which is what del_payment_method counts on when it takes the
        // first selected row.
        methods->setSelectionMode(QAbstractItemView::SingleSelection);
        // Heights at 100%: the header's is measured in the font of the
        // scale in use, which the scale of the whole would take again.
        const int head = static_cast<int>(
            std::lround(methods->horizontalHeader()->sizeHint().height() / shell::live_scale_factor()));
        // Room for the header, five rows of 30 and 4 more; further rows scroll. A header measured
        // as 45 at a scale factor of 1.5 gives head = 30, so the height is 30 + 150 + 4 = 184. The
        // width is the three columns, 60 + 180 + 120, plus the same 4, so a change to a column
        // width or the row height must be carried over here.
        methods->setFixedSize(364, head + 5 * 30 + 4);
        lay->addWidget(methods);
    }
}

void CheckoutTab::build_methods_rest(QWidget* content, QVBoxLayout* lay) {
    {
        auto* r2 = new QHBoxLayout();
        auto* add = shell::make_button(
            content, to_q("新增支付"), QStringLiteral("add"), QStringLiteral("sm"), QStringLiteral("➕"),
            [this] { add_payment_method(); }, 110);
        add->setObjectName(QStringLiteral("pm_add"));
        r2->addWidget(add);
        auto* del = shell::make_button(
            content, to_q("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
            [this] { del_payment_method(); }, 80);
        del->setObjectName(QStringLiteral("pm_delete"));
        r2->addWidget(del);
        r2->addStretch(1);
        lay->addLayout(r2);

        lay->addWidget(label(content, "API 金流串接（連了才有掃碼收款・退款・對帳）",
                             QStringLiteral("color:#374151;font-size:14pt;font-weight:bold;")));
        // Stays empty until refresh_gateways adds one row per configured gateway. It needs its own
        // layout now, since that method appends to gateways->layout().
        gateways = new QWidget(content);
        gateways->setObjectName(QStringLiteral("gateway_rows"));
        new QVBoxLayout(gateways);
        gateways->layout()->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(gateways);

        auto* r3 = new QHBoxLayout();
        r3->addWidget(label(content, "預設付款方式:"));
        // Starts with the "none" entry alone; sync_default_pm_combo adds the method names once
        // they are read.
        default_pm = make_choice(content, {to_q(NO_DEFAULT)}, 200, QStringLiteral("default_pm"));
        save_on_pick(default_pm, this, [this] {
            const bool ok = save_default_pm();
            page_.safe_focus();
            return ok;
        });
        r3->addWidget(default_pm);
        // The note wraps beside the list: on one line it runs past a
        // windowed window at the larger scales.
        auto* note = label(content, "(結帳視窗會預先選好此付款方式;API 類不自動觸發掃碼)",
                           QStringLiteral("color:#6B7280;font-size:12pt;"));
        shell::wrap_text(note);
        // The stretch factor gives the note the width left over in the row.
        r3->addWidget(note, 1);
        lay->addLayout(r3);
    }
}

void CheckoutTab::build_bonus_card(QWidget* frame) {
    {
        auto [card, content] = page_.create_card(frame, to_q("會員儲值優惠"));
        auto* lay = static_cast<QVBoxLayout*>(content->layout());
        auto* r = new QHBoxLayout();
        bonus_switch = make_switch(content, to_q("啟用儲值贈送金"), to_q(config::theme().THEME_COLOR),
                                   QStringLiteral("bonus_switch"));
        r->addWidget(bonus_switch);
        r->addWidget(label(content, "每滿 $"));
        // The starting texts 1000 and 100 are the same values load_topup_bonus shows when nothing
        // is stored; keep the two places equal.
        bonus_threshold = centred_entry(content, "bonus_threshold", "1000", 90);
        r->addWidget(bonus_threshold);
        r->addWidget(label(content, "送 $"));
        bonus_amount = centred_entry(content, "bonus_amount", "100", 90);
        r->addWidget(bonus_amount);
        r->addStretch(1);
        lay->addLayout(r);
        auto* note = label(
            content, "(儲值視窗會依此自動帶入建議贈送金額,店員仍可手動修改;贈送金會直接加進顧客儲值餘額)",
            QStringLiteral("color:#6B7280;font-size:12pt;"));
        shell::wrap_text(note);
        lay->addWidget(note);
        auto* save = shell::make_button(
            content, to_q("儲存優惠"), QStringLiteral("primary"), QStringLiteral("md"), QStringLiteral("💾"),
            [this] { save_topup_bonus(); }, 130);
        save->setObjectName(QStringLiteral("bonus_save"));
        lay->addWidget(save, 0, Qt::AlignLeft);
    }
}

// ---------------------------------------------------------------- workflow

void CheckoutTab::load_workflow(const std::string& stored) {
    // Any stored value other than "pre" or "post", the empty string included, shows as "ask every
    // time".
    if (!workflow) return;
    workflow->setCurrentText(to_q(stored == "pre" ? WF_PRE : stored == "post" ? WF_POST : WF_ASK));
}

// Turns the shown text back into the stored word. No value means the list has not been built or is
// already gone, which a caller must tell apart from "ask".
std::optional<std::string> CheckoutTab::workflow_choice() const {
    if (!workflow) return std::nullopt;
    const QString t = workflow->currentText();
    // Matches on a part of the label, so the words in brackets can change without touching this.
    if (t.contains(to_q("固定先結帳"))) return "pre";
    if (t.contains(to_q("固定後結帳"))) return "post";
    return "ask";
}

// ---------------------------------------------------------------- methods

void CheckoutTab::refresh_payment_methods() {
    // Call this after any change to the payment methods. Each step reads the database again, so
    // the order between them does not carry data, and a part that is not built yet is skipped.
    refresh_manual_pm();
    refresh_gateways();
    sync_default_pm_combo();
    page_.refresh_lp_status();
}

void CheckoutTab::refresh_manual_pm() {
    if (!methods) return;
    // Dropping the rows also deletes their items, since the table owns them; it clears the
    // selection as well.
    methods->setRowCount(0);
    for (const auto& m : payment_methods::get_payment_methods(*page_.controller().db)) {
        // Gateway methods have their own rows below, so a table row number is not an index into
        // the method list.
        if (m.is_api) continue;
        const int r = methods->rowCount();
        methods->insertRow(r);
        auto* sw = new QTableWidgetItem();
        sw->setIcon(QIcon(swatch(to_q(m.color))));
        methods->setItem(r, 0, sw);
        auto* n = new QTableWidgetItem(to_q(m.name));
        n->setTextAlignment(Qt::AlignCenter);
        // This cell's text is the key del_payment_method reads back, so it must hold the exact
        // method name without decoration.
        methods->setItem(r, 1, n);
        auto* c = new QTableWidgetItem(to_q(m.is_cash ? "啟用" : "-"));
        c->setTextAlignment(Qt::AlignCenter);
        methods->setItem(r, 2, c);
    }
}

void CheckoutTab::refresh_gateways() {
    if (!gateways) return;
    for (QObject* c : gateways->children())
        if (c->isWidgetType()) delete c;
    const auto rows = payment_methods::get_payment_methods(*page_.controller().db);
    for (const auto& gw : config::PAYMENT_GATEWAYS()) {
        // A gateway counts as connected when a method flagged as API carries its id as api_type.
        // The name plays no part here, unlike in the wizard, which finds its row by name.
        const bool connected = std::any_of(
            rows.begin(), rows.end(), [&](const auto& m) { return m.is_api == 1 && m.api_type == gw.id; });
        auto* row = new QFrame(gateways);
        row->setObjectName(QStringLiteral("gateway_row"));
        // The selector by object name keeps the border and background on the row itself; a bare
        // rule would also reach the labels inside it, as QLabel is a QFrame.
        row->setStyleSheet(
            QStringLiteral("#gateway_row{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* h = new QHBoxLayout(row);
        auto* chip = new QLabel(row);
        chip->setFixedSize(26, 20);
        chip->setStyleSheet(QStringLiteral("background:%1;border-radius:4px;").arg(to_q(gw.color)));
        h->addWidget(chip);
        // The temporary string lives until the end of this statement, long enough for label to
        // read its characters.
        h->addWidget(label(row, std::string(gw.name).c_str(),
                           QStringLiteral("color:#1F2937;font-size:14pt;font-weight:bold;")));
        auto* state = label(row, connected ? "● 已連線" : "○ 未連線",
                            connected ? QStringLiteral("color:#166534;font-size:13pt;")
                                      : QStringLiteral("color:#9CA3AF;font-size:13pt;"));
        state->setObjectName(QStringLiteral("gateway_state"));
        h->addWidget(state);
        h->addStretch(1);
        // An own copy of the id, because the button callbacks run long after this loop has ended.
        const std::string id(gw.id);
        auto* b = shell::make_button(
            row, to_q(connected ? "重新設定" : "連接"), QStringLiteral("primary"), QStringLiteral("sm"),
            QString(), [this, id] { open_gateway_wizard(id); }, 92);
        b->setObjectName(QStringLiteral("gateway_connect"));
        h->addWidget(b);
        // Only a connected gateway can be disconnected, so the second button is left out
        // otherwise.
        if (connected) {
            auto* off = shell::make_button(
                row, to_q("解除"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
                [this, id] { disconnect_gateway(id); }, 64,
                shell::ButtonOptions{QStringLiteral("#FFFFFF"),
                                     QStringLiteral("#B91C1C"),
                                     QStringLiteral("#FEE2E2"),
                                     {},
                                     {},
                                     {}});
            off->setObjectName(QStringLiteral("gateway_disconnect"));
            h->addWidget(off);
        }
        gateways->layout()->addWidget(row);
    }
}

void CheckoutTab::sync_default_pm_combo() {
    if (!default_pm) return;
    // Read before the list is cleared and refilled, so the selection comes from the settings and
    // not from what the list showed.
    const std::string stored = settings::get(page_.read_json_safe(), settings::DEFAULT_PAYMENT_METHOD);
    default_pm->clear();
    default_pm->addItem(to_q(NO_DEFAULT));
    for (const auto& m : payment_methods::get_payment_methods(*page_.controller().db))
        default_pm->addItem(to_q(m.name));
    // Index 0 is the "none" entry, so the first method sits at 1. An empty setting, or a name no
    // longer among the methods, gives -1 and falls back to 0. The stored setting itself is not
    // rewritten here.
    const int at = stored.empty() ? -1 : default_pm->findText(to_q(stored));
    default_pm->setCurrentIndex(at < 0 ? 0 : at);
}

void CheckoutTab::add_payment_method() {
    auto* popup = new shell::BasePopup(&page_, to_q("新增支付方式"), 320, 310);
    popup->setObjectName(QStringLiteral("add_pm_dialog"));
    auto* lay = new QVBoxLayout(popup->body_frame());
    lay->setContentsMargins(0, 0, 0, 10);
    lay->addWidget(label(popup->body_frame(), "名稱 (如: 悠遊卡):"));
    auto* name = new QLineEdit(popup->body_frame());
    name->setObjectName(QStringLiteral("pm_name"));
    lay->addWidget(name);
    // Shared by the paint, pick and save callbacks, which all outlive this function, so a newly
    // picked colour is seen by each of them.
    auto color = std::make_shared<QString>(QStringLiteral("#1976D2"));
    auto* pick = new QPushButton(to_q("點擊選擇按鈕顏色"), popup->body_frame());
    pick->setObjectName(QStringLiteral("pm_color"));
    const auto paint = [pick, color] {
        pick->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:#FFFFFF;border:1px solid #0D47A1;}").arg(*color));
    };
    paint();
    connect(pick, &QPushButton::clicked, popup, [popup, color, paint] {
        const QColor c = shell::get_color(popup, QColor(*color), to_q("選擇顏色"));
        // An invalid colour leaves the earlier one in place. A valid one is kept as uppercase
        // #RRGGBB, the form of the starting value.
        if (c.isValid()) *color = c.name(QColor::HexRgb).toUpper();
        paint();
    });
    lay->addWidget(pick);
    auto* cash = new QCheckBox(to_q("開啟「找零/計算」模組\n(適合現金收銀)"), popup->body_frame());
    cash->setObjectName(QStringLiteral("pm_cash"));
    lay->addWidget(cash);
    QPointer<shell::BasePopup> guard(popup);
    auto* save = shell::make_button(
        popup->body_frame(), to_q("儲存"), QStringLiteral("add"), QStringLiteral("md"), QStringLiteral("💾"),
        [this, guard, name, cash, color] {
            // The name field and check box are children of the popup, so this one test covers them
            // too.
            if (!guard) return;
            const std::string n = from_q(name->text().trimmed());
            // A refused name only shows a toast; the popup stays open with its contents for
            // another try.
            if (auto why = manual_payment_method_name_error(n)) {
                shell::show_toast(guard, to_q(*why));
                return;
            }
            payment_methods::add_payment_method(*page_.controller().db, n, from_q(*color),
                                                cash->isChecked() ? 1 : 0);
            guard->accept();
            // The refresh runs 50 ms after the popup is accepted. The tab may be gone by then,
            // hence the guarded pointer that is tested again inside.
            QPointer<CheckoutTab> self(this);
            page_.controller().timers().after(
                50,
                [self] {
                    if (!self) return;
                    self->page_.safe_focus();
                    self->refresh_payment_methods();
                    shell::show_toast(&self->page_, to_q("已新增支付方式"));
                },
                this);
        },
        140);
    save->setObjectName(QStringLiteral("confirm"));
    lay->addWidget(save, 0, Qt::AlignHCenter);
    popup->show();
    name->setFocus();
}

void CheckoutTab::del_payment_method() {
    if (!methods) return;
    const auto rows = methods->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // The name is copied now because the table may be rebuilt before the user confirms, and a row
    // number would then point elsewhere.
    const QString name = methods->item(rows.first().row(), 1)->text();
    // Asked before the confirmation, so a method that may not be deleted is refused with its
    // reason and no question.
    if (auto why = payment_method_delete_error(from_q(name))) {
        new shell::UnifiedDialog(&page_, to_q("操作拒絕"), to_q(*why), QStringLiteral("warning"));
        return;
    }
    QPointer<CheckoutTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("刪除確認"), to_q("確定刪除支付方式「") + name + to_q("」？"),
                             QStringLiteral("confirm"), [self, name] {
                                 if (!self) return;
                                 self->page_.controller().timers().after(
                                     50,
                                     [self, name] {
                                         // Tested a second time because the tab can also go away
                                         // during the 50 ms wait.
                                         if (!self) return;
                                         payment_methods::delete_payment_method(*self->page_.controller().db,
                                                                                from_q(name));
                                         self->refresh_payment_methods();
                                         self->page_.safe_focus();
                                         shell::show_toast(&self->page_, to_q("已刪除"));
                                     },
                                     self);
                             });
}

namespace {

// Finds a gateway by id and returns a pointer into the configured list, not a copy. An unknown id
// gives null, on which the wizard and the disconnect step simply return.
const config::PaymentGateway* gateway_of(const std::string& id) {
    for (const auto& g : config::PAYMENT_GATEWAYS())
        if (g.id == id) return &g;
    return nullptr;
}

// What one key test was run on; a pass counts only for exactly these values.
struct WizardKeys {
    std::string channel_id;
    std::string secret;
    // Part of the comparison too: the same id and secret tested in the sandbox do not count as a
    // pass for the live platform.
    bool sandbox = true;
    bool operator==(const WizardKeys&) const = default;
};

}  // namespace

void CheckoutTab::open_gateway_wizard(const std::string& gateway_id) {
    const config::PaymentGateway* gw = gateway_of(gateway_id);
    if (!gw) return;
    // The gateway's display name doubles as the name of its payment method, here, in the save step
    // and in disconnect_gateway.
    const std::string pm_name(gw->name);
    Json stored = Json::object();
    for (const auto& m : payment_methods::get_payment_methods(*page_.controller().db))
        if (m.name == pm_name && m.is_api == 1) stored = Json::parse(m.api_config, nullptr, false);
    // Parsing is told not to throw, so broken text yields a discarded value. That, or any JSON
    // that is no object, becomes an empty object and the wizard opens with blank fields.
    if (!stored.is_object()) stored = Json::object();

    auto* popup = new shell::BasePopup(&page_, to_q("連接 ") + to_q(pm_name), 520, 470);
    popup->setObjectName(QStringLiteral("gateway_wizard"));
    auto* body = popup->body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 10);
    lay->setSpacing(8);
    lay->addWidget(shell::plain_label(
        to_q("連接 " + pm_name + "(POS 掃碼收款)"), body,
        QStringLiteral("color:%1;font-size:16pt;font-weight:bold;").arg(to_q(config::theme().THEME_COLOR))));
    const QString bold = QStringLiteral("color:#333;font-size:13pt;font-weight:bold;");
    lay->addWidget(shell::plain_label(to_q("商店代號 (Channel ID):"), body, bold));
    auto* id_entry = new QLineEdit(body);
    id_entry->setObjectName(QStringLiteral("wiz_channel_id"));
    lay->addWidget(id_entry);
    lay->addWidget(shell::plain_label(to_q("通訊密鑰 (Channel Secret):"), body, bold));
    auto* secret_entry = new QLineEdit(body);
    secret_entry->setObjectName(QStringLiteral("wiz_secret"));
    secret_entry->setEchoMode(QLineEdit::Password);
    lay->addWidget(secret_entry);
    auto* sandbox = make_switch(body, to_q("使用 Sandbox 測試環境"), QStringLiteral("#333"),
                                QStringLiteral("wiz_sandbox"));
    // The sandbox is the default; only a stored JSON false switches it off further down. A missing
    // entry, or a number 0, leaves it on.
    sandbox->setChecked(true);
    lay->addWidget(sandbox);
    auto* status =
        shell::plain_label(to_q("狀態:尚未測試"), body, QStringLiteral("color:#6B7280;font-weight:bold;"));
    status->setObjectName(QStringLiteral("wiz_status"));
    lay->addWidget(status);
    auto* test = new QPushButton(to_q("執行連線測試"), body);
    test->setObjectName(QStringLiteral("wiz_test"));
    test->setStyleSheet(
        QStringLiteral("QPushButton{background:#F57C00;border:1px solid "
                       "#E65100;color:#FFFFFF;font-weight:bold;padding:6px;}"));
    lay->addWidget(test);

    id_entry->setText(to_q(stored.value("channel_id", std::string())));
    if (stored.contains("channel_secret") && stored.at("channel_secret").is_string())
        secret_entry->setText(to_q(decrypt_secret(stored.at("channel_secret").get<std::string>())));
    if (stored.contains("is_sandbox") && stored.at("is_sandbox") == false) sandbox->setChecked(false);

    // The keys of the last passed test; any edit after it clears the pass.
    auto passed = std::make_shared<std::optional<WizardKeys>>();
    // Reads the fields in one place, trimmed, for both the start of a test and the check on its
    // answer. Spaces around a key therefore never make two sets of keys differ.
    const auto current = [id_entry, secret_entry, sandbox] {
        return WizardKeys{from_q(id_entry->text().trimmed()), from_q(secret_entry->text().trimmed()),
                          sandbox->isChecked()};
    };
    // Without an earlier pass there is nothing to clear, so a "failed" status stays readable while
    // the user corrects the keys.
    const auto edited = [passed, status] {
        if (!passed->has_value()) return;
        passed->reset();
        status->setText(to_q("狀態:尚未測試"));
        status->setStyleSheet(QStringLiteral("color:#6B7280;font-weight:bold;"));
    };
    // Connected after the stored values are filled in. Stored keys do not count as passed either:
    // passed starts empty, so reopening the wizard needs a new test before saving.
    connect(id_entry, &QLineEdit::textChanged, popup, edited);
    connect(secret_entry, &QLineEdit::textChanged, popup, edited);
    connect(sandbox, &QCheckBox::toggled, popup, edited);

    QPointer<shell::BasePopup> guard(popup);
    connect(test, &QPushButton::clicked, popup, [this, guard, current, passed, status, test, gateway_id] {
        // A snapshot of the fields; the test, the later comparison and the recorded pass all use
        // it, whatever is typed meanwhile.
        const WizardKeys keys = current();
        if (keys.channel_id.empty() || keys.secret.empty()) {
            shell::show_toast(guard, to_q("請先填 Channel ID 與 Secret"));
            return;
        }
        status->setText(to_q("連線測試中…"));
        status->setStyleSheet(QStringLiteral("color:#1D4ED8;font-weight:bold;"));
        // Keeps a second test from starting in this popup until the answer re-enables the button.
        test->setEnabled(false);
        // Carries the secret as typed, unlike the config written on save, which holds the result
        // of encrypt_secret.
        const std::string config = Json{
            {"channel_id", keys.channel_id},
            {"channel_secret", keys.secret},
            {"is_sandbox",
             keys.sandbox}}.dump();
        SettingsPage* page = &page_;
        // The page owns the worker (a stalled platform must not hold the
        // window when the popup closes); the answer is dropped once the popup is gone.
        page_.workers().start([page, guard, config, keys, gateway_id, current, passed, status, test] {
            net::PingResult r;
            try {
                r = net::PaymentGateway::ping(gateway_id, config);
            } catch (const std::exception& e) {
                // An exception becomes an ordinary failed result, so it reaches the user by the
                // same path as a refusal and the button is enabled again.
                r.ok = false;
                r.message = std::string("模組/網路異常:") + typeid(e).name() + ": " + e.what();
            }
            // The worker must not touch widgets. The queued call runs this part in the page's own
            // thread, where the fields, the status and the button may be used.
            QMetaObject::invokeMethod(
                page,
                [guard, r, keys, current, passed, status, test] {
                    if (!guard) return;
                    // Comes before the comparison of the keys, so the button returns even when the
                    // answer itself is dropped.
                    test->setEnabled(true);
                    // An answer for keys no longer in the fields counts for nothing.
                    if (!(current() == keys)) return;
                    if (r.ok) {
                        *passed = keys;
                        status->setText(to_q("✅ ") + to_q(r.message));
                        status->setStyleSheet(QStringLiteral("color:#15803D;font-weight:bold;"));
                        return;
                    }
                    // A failed repeat test of the same keys also withdraws an earlier pass, so
                    // they can no longer be saved.
                    passed->reset();
                    status->setText(to_q("✕ 測試失敗,請看彈窗"));
                    status->setStyleSheet(QStringLiteral("color:#B91C1C;font-weight:bold;"));
                    QString text = to_q(r.message);
                    // The platform's own message is added only when it is present and a string;
                    // raw may hold something else after a network failure.
                    if (r.raw.is_object() && r.raw.contains("returnMessage") &&
                        r.raw["returnMessage"].is_string())
                        text +=
                            to_q("\n\nLINE Pay 回報:\n") + to_q(r.raw["returnMessage"].get<std::string>());
                    new shell::UnifiedDialog(guard, to_q("連線測試失敗"), text, QStringLiteral("error"));
                },
                Qt::QueuedConnection);
        });
    });

    const auto save = [this, guard, passed, gateway_id, pm_name] {
        if (!guard) return;
        // The gate for saving: edits and failed tests both empty passed, so only a pass that still
        // matches the fields gets through.
        if (!passed->has_value()) {
            shell::show_toast(guard, to_q("⚠️ 請先連線測試成功再儲存"));
            return;
        }
        // Exactly the keys that passed.
        const WizardKeys keys = **passed;
        const auto wrapped = encrypt_secret(keys.secret);
        // Without a wrapped secret nothing is written, and the popup stays open.
        if (!wrapped) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        const std::string config =
            Json{{"channel_id", keys.channel_id}, {"channel_secret", *wrapped}, {"is_sandbox", keys.sandbox}}
                .dump();
        auto& db = *page_.controller().db;
        // Decides between update and insert, so connecting again changes the existing row. On a
        // first connection the row is added with the gateway's colour, cash flag 0 and API flag 1.
        bool exists = false;
        for (const auto& m : payment_methods::get_payment_methods(db))
            if (m.name == pm_name) exists = true;
        const config::PaymentGateway* g = gateway_of(gateway_id);
        const bool ok = exists
                            ? payment_methods::update_payment_method_api(db, pm_name, 1, gateway_id, config)
                            : payment_methods::add_payment_method(db, pm_name, std::string(g->color), 0, 1,
                                                                  gateway_id, config);
        if (!ok) {
            shell::show_toast(guard, to_q(SAVE_FAILED_TOAST), 2500);
            return;
        }
        // Reached only after the database accepted the row; each failure above returns with the
        // popup still open and the keys in place.
        guard->accept();
        refresh_payment_methods();
        shell::show_toast(&page_, to_q("「" + pm_name + "」已連線"));
    };
    auto bar = popup->add_button_bar(
        {shell::ButtonDef(to_q("儲存並連線"), save, QStringLiteral("add"), QStringLiteral("🔗"), 170)},
        QStringLiteral("center"));
    bar.front()->setObjectName(QStringLiteral("wiz_save"));
    // Taller than its set size when its contents need it, so the bar stays inside.
    if (const int need = popup->sizeHint().height(); need > popup->height()) {
        // Only the height grows: with a set height of 470 and a need of 510, the popup becomes 510
        // high at its present width. It is placed against the page's window if that is visible,
        // and before show(), so it does not jump.
        QWidget* top = page_.window();
        const QRect screen = popup->screen() ? popup->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
        popup->setGeometry(shell::place_window(
            QSize(popup->width(), need), screen,
            top && top->isVisible() ? std::optional(top->frameGeometry()) : std::nullopt));
    }
    popup->show();
}

// Deletes the method stored under the gateway's display name, the name the wizard saved it with.
// The keys go with the row, so connecting again starts from blank fields.
void CheckoutTab::disconnect_gateway(const std::string& gateway_id) {
    const config::PaymentGateway* gw = gateway_of(gateway_id);
    if (!gw) return;
    const std::string name(gw->name);
    QPointer<CheckoutTab> self(this);
    new shell::UnifiedDialog(
        &page_, to_q("解除串接"),
        to_q("確定解除「" + name + "」串接?\n結帳將不再提供此付款方式(已完成的交易紀錄不受影響)。"),
        QStringLiteral("confirm"), [self, name] {
            if (!self) return;
            // Delayed like the deletion of a manual method, with the tab tested both when the user
            // confirms and when the timer fires. The refresh then turns the row back to "not
            // connected" and drops the name from the default list.
            self->page_.controller().timers().after(
                50,
                [self, name] {
                    if (!self) return;
                    payment_methods::delete_payment_method(*self->page_.controller().db, name);
                    self->refresh_payment_methods();
                    shell::show_toast(&self->page_, to_q("已解除「" + name + "」串接"));
                },
                self);
        });
}

bool CheckoutTab::save_default_pm() {
    const QString t = default_pm ? default_pm->currentText() : to_q(NO_DEFAULT);
    // No default is stored as an empty string, not as the label, so the label's wording never
    // reaches the settings.
    const std::string value = t == to_q(NO_DEFAULT) ? std::string() : from_q(t);
    // The result is returned to the pick handler as well as shown, so a failed write is not taken
    // for a saved choice.
    if (!page_.write_json_safe([&](Json& s) { settings::set(s, settings::DEFAULT_PAYMENT_METHOD, value); })) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    shell::show_toast(&page_, to_q("預設付款方式已儲存"), 1000);
    return true;
}

// ---------------------------------------------------------------- top-up bonus

void CheckoutTab::save_topup_bonus() {
    // An empty or missing field takes the fallback given by the caller; other text goes through
    // safe_int.
    const auto money = [](QLineEdit* e, int64_t empty) {
        const QString t = e ? e->text().trimmed() : QString();
        return t.isEmpty() ? empty : safe_int(from_q(t));
    };
    const bool on = bonus_switch && bonus_switch->isChecked();
    // At least 1, so a typed 0 is stored as 1 and no bonus step has a width of zero. An empty
    // field means 1000.
    const int64_t threshold = std::max<int64_t>(1, money(bonus_threshold, 1000));
    // Never negative. An emptied field means 0 here, while load_topup_bonus shows 100 only if no
    // amount was ever stored; a saved 0 comes back as 0.
    const int64_t amount = std::max<int64_t>(0, money(bonus_amount, 0));
    // The three values are set in one write, so the switch, threshold and amount are stored
    // together.
    if (page_.write_json_safe([&](Json& s) {
            settings::set(s, settings::TOPUP_BONUS_ENABLED, on);
            settings::set(s, settings::TOPUP_BONUS_THRESHOLD, threshold);
            settings::set(s, settings::TOPUP_BONUS_AMOUNT, amount);
        }))
        shell::show_toast(&page_, to_q("儲值優惠已儲存"));
    else
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
}

void CheckoutTab::load_topup_bonus() {
    const Json s = page_.read_json_safe();
    // Shows what is stored without converting it: a missing or null entry gives the fallback, a
    // string appears as it is, and a number in its JSON form, so 1000 reads "1000". The keys
    // spelled out below must name the same entries that save_topup_bonus writes.
    const auto text_of = [&](const char* key, int64_t shown) {
        if (!s.is_object() || !s.contains(key) || s.at(key).is_null()) return QString::number(shown);
        const Json& v = s.at(key);
        return v.is_string() ? to_q(v.get<std::string>()) : to_q(v.dump());
    };
    if (bonus_switch) bonus_switch->setChecked(settings::get(s, settings::TOPUP_BONUS_ENABLED));
    if (bonus_threshold) bonus_threshold->setText(text_of("topup_bonus_threshold", 1000));
    if (bonus_amount) bonus_amount->setText(text_of("topup_bonus_amount", 100));
}

}  // namespace tw::ui
