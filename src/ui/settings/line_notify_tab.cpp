/*
 * Lets the shop edit its pickup notice, overdue reminder and order-detail card, and turns the
 * entries back into the stored settings. Setup lays out the pills, three stacked sub-tabs and the
 * footer at once, then queues parts through continue_build that fill each sub-tab with its entries
 * and a preview redrawn on typing. Switching pills only hides and shows, so a save reads all three
 * sub-tabs whichever is in view. Saving and the trial run read widgets made by the queued parts,
 * so both need the build to have finished. The trial run first stores the notice entries, then
 * asks before handing the sending to the database object.
 */
#include "ui/settings/line_notify_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "net/auto_notify.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/database.h"
#include "store/money.h"
#include "store/settings_blocks.h"
#include "store/settings_values.h"
#include "store/time_of_day.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace an = net::auto_notify;
using NJson = nlohmann::ordered_json;

namespace {

// Serves both when no send time is stored and when the entry is blank at saving, so the time shown
// and the time saved agree.
constexpr const char* SEND_TIME_DEFAULT = "10:00";

// The label gets the parent but no place in a layout; the caller adds it where it belongs.
QLabel* grey(QWidget* parent, const QString& text, int pt = 12, const char* color = "#6B7280") {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:%1;").arg(QString::fromLatin1(color)));
    l->setFont(shell::shop_font(pt, false));
    shell::wrap_text(l);
    return l;
}

// The stored text goes in before a preview connects to textChanged, so filling the box sends no
// redraw; each preview draws itself once instead.
QPlainTextEdit* textbox(QWidget* parent, const QString& name, int height, const std::string& text) {
    auto* t = new QPlainTextEdit(parent);
    t->setObjectName(name);
    t->setFixedHeight(height);
    t->setFont(shell::shop_font(12, false));
    t->setPlainText(to_q(text));
    return t;
}

// No validator is set: numbers and times are checked only when collect_auto_notify reads them.
QLineEdit* small_entry(QWidget* parent, const QString& name, int width, const QString& text) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setFixedWidth(width);
    e->setAlignment(Qt::AlignCenter);
    return e;
}

// A white card with rounded corners in which the preview rows stand.
QFrame* preview_card(QWidget* parent, const QString& name) {
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    // The style is tied to the object name, so the border and rounding stay on the card and are
    // not taken over by the labels inside. The name must therefore be set and be unique in the
    // tab.
    card->setStyleSheet(
        QStringLiteral("#%1{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:12px;}").arg(name));
    // 500 px less the two side margins of 14 leaves 472, enough for the labels' text width of 460.
    card->setMaximumWidth(500);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(4);
    return card;
}

// The card's labels wrap at a fixed width inside a stacked frame, which does
// not pass heights for widths on: each label asks for the height its text
// needs at that width.
constexpr int CARD_TEXT_WIDTH = 460;
// Later text changes on a card must go through here as well: setText alone would keep the height
// fitted to the former text.
void set_card_text(QLabel* l, const QString& text) {
    l->setText(text);
    shell::fit_wrapped_height(l, CARD_TEXT_WIDTH);
}

QLabel* card_text(QWidget* card, const QString& text, int pt, const char* color, bool bold = false,
                  const QString& name = {}) {
    auto* l = shell::plain_label(text, card,
                                 QStringLiteral("color:%1;border:none;").arg(QString::fromLatin1(color)));
    l->setFont(shell::shop_font(pt, bold));
    shell::wrap_text(l);
    l->setMaximumWidth(CARD_TEXT_WIDTH);
    // Sets the same text once more for the sake of its height. This has to follow the font and the
    // wrapping, since the measured height depends on both.
    set_card_text(l, text);
    if (!name.isEmpty()) l->setObjectName(name);
    card->layout()->addWidget(l);
    return l;
}

void rule(QWidget* card) {
    auto* r = new QFrame(card);
    r->setFixedHeight(1);
    r->setStyleSheet(QStringLiteral("background:#EEEEEE;border:none;"));
    card->layout()->addWidget(r);
}

// Text and amount on one row.
void amount_row(QWidget* card, const QString& left, const QString& right, int pt, const char* lc,
                const char* rc, bool bold = false) {
    auto* row = new QHBoxLayout();
    auto* l =
        shell::plain_label(left, card, QStringLiteral("color:%1;border:none;").arg(QString::fromLatin1(lc)));
    l->setFont(shell::shop_font(pt, bold));
    auto* r =
        shell::plain_label(right, card, QStringLiteral("color:%1;border:none;").arg(QString::fromLatin1(rc)));
    r->setFont(shell::shop_font(pt, bold));
    // The left text takes the spare width, which pushes the amount to the card's right edge.
    row->addWidget(l, 1);
    row->addWidget(r);
    // A plain QLayout has no addLayout, hence the cast; the card must be one from preview_card,
    // whose layout is a QVBoxLayout.
    qobject_cast<QVBoxLayout*>(card->layout())->addLayout(row);
}

std::string str_of(const NJson& j, const char* key, const std::string& def = {}) {
    return setting_string(j, key, def);
}

}  // namespace

// The page is the parent object, so the tab is deleted with the page that page_ refers to.
LineNotifyTab::LineNotifyTab(SettingsPage& page) : QObject(&page), page_(page) {}

// Reads the settings once and passes copies to the queued parts, so all cards show the same state
// even though they are built later. The frame must already have a layout, as the body is added to
// it at the end.
void LineNotifyTab::setup_line_notify(QWidget* frame) {
    NJson cfg = an::get_settings();
    // The daily pickup run is retired: a switch found on is saved off once,
    // keeping its text.
    const NJson pickup = cfg.value("pickup", NJson::object());
    if (setting_flag(pickup, "enabled", false)) {
        // A stored block without a text of its own takes the default text, so switching the run
        // off does not leave the notice without a template.
        const std::string tpl = str_of(pickup, "template", str_of(an::defaults()["pickup"], "template"));
        const NJson off = settings::Fields()
                              .put(settings::notify::ENABLED, false)
                              .put(settings::notify::TEMPLATE, tpl)
                              .json();
        // A failed save ends the setup before a widget is made, rather than showing the tab while
        // the stored switch is still on.
        if (!an::save_settings(settings::Fields().put(settings::notify::PICKUP, off).json()))
            throw std::runtime_error("取件通知的每日發送無法關閉(設定沒有被儲存)");
        // The local copy needs the same change, because the cards below are built from cfg and not
        // from a fresh read.
        settings::set(cfg, settings::notify::PICKUP, off);
    }

    page_.create_info_block(frame, to_q("LINE 通知"),
                            to_q("用分頁管理各種 LINE 通知,不必捲整頁。全部只發給已綁定 LINE 的顧客。\n"
                                 "「取件通知」按『標記完成』時發、「逾期提醒」到下方設定時段每日自動發、「開"
                                 "單明細」開單當下發。"));

    auto* body = new QWidget(frame);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(10, 0, 10, 20);
    bl->setSpacing(10);

    auto* bar = new QHBoxLayout();
    // The keys serve as map keys of pills_ and subs_ and as endings of object names, and the first
    // two are also the names of the settings blocks. Renaming one means changing all those uses.
    const std::pair<QString, QString> pills[] = {{QStringLiteral("pickup"), to_q(an::type_label("pickup"))},
                                                 {QStringLiteral("overdue"), to_q(an::type_label("overdue"))},
                                                 {QStringLiteral("order"), to_q("開單明細")}};
    for (const auto& [key, text] : pills) {
        auto* b = new QPushButton(text, body);
        b->setObjectName(QStringLiteral("ln_pill_") + key);
        b->setFixedHeight(32);
        b->setFont(shell::shop_font(13, true));
        b->setCursor(Qt::PointingHandCursor);
        // A copy of its own for the click handler, since the pills array is gone by the time
        // someone clicks.
        const QString k = key;
        connect(b, &QPushButton::clicked, this, [this, k] { ln_switch(k); });
        pills_[key] = b;
        bar->addWidget(b);
    }
    bar->addStretch(1);
    bl->addLayout(bar);

    auto* holder = new QFrame(body);
    holder->setObjectName(QStringLiteral("ln_holder"));
    holder->setStyleSheet(
        QStringLiteral("#ln_holder{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:10px;}"));
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(20, 15, 20, 15);
    for (const auto& [key, text] : pills) {
        auto* sub = new QWidget(holder);
        sub->setObjectName(QStringLiteral("ln_sub_") + key);
        auto* sl = new QVBoxLayout(sub);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(8);
        // The empty sub-tabs are made here in full so that ln_switch can work before their cards
        // arrive.
        subs_[key] = sub;
        hl->addWidget(sub);
    }
    // Each notice's card (and then its preview) on a later part of the build.
    for (const char* ntype : {"pickup", "overdue"}) {
        QWidget* sub = subs_[to_q(ntype)];
        // ntype points to a string literal, which outlives the loop, so the bare pointer is still
        // valid when the part runs.
        page_.continue_build([this, sub, ntype, cfg](QWidget*) { build_auto_card(sub, ntype, cfg); });
    }
    QWidget* order_sub = subs_[QStringLiteral("order")];
    // Without a stored order_detail block the card is built from the defaults. The value is fixed
    // now, when the part is queued, not when it runs.
    page_.continue_build([this, order_sub, od = cfg.value("order_detail", an::order_detail_defaults())](
                             QWidget*) { build_order_detail_card(order_sub, od); });
    bl->addWidget(holder);

    // The footer stands outside the sub-tabs, so the send time and both buttons stay in view
    // whichever pill is chosen.
    auto* foot = new QHBoxLayout();
    auto* before = shell::plain_label(to_q("逾期提醒 每天"), body, QStringLiteral("color:#374151;"));
    before->setFont(shell::shop_font(13, true));
    foot->addWidget(before);
    send_time_ = small_entry(body, QStringLiteral("ln_send_time"), 70,
                             to_q(str_of(cfg, "send_time", SEND_TIME_DEFAULT)));
    foot->addWidget(send_time_);
    foot->addWidget(grey(body, to_q("後檢查發送(程式需開著)")));
    foot->addStretch(1);
    auto* save = shell::make_button(
        body, to_q("儲存全部設定"), QStringLiteral("primary"), QStringLiteral("md"), QString(),
        [this] { save_all_line_notify(); }, 140, shell::ButtonOptions{{}, {}, {}, 38, {}, {}});
    save->setObjectName(QStringLiteral("ln_save_all"));
    foot->addWidget(save);
    auto* run = shell::make_button(
        body, to_q("立即試跑"), QStringLiteral("default"), QStringLiteral("md"), QString(),
        [this] { run_auto_notify_now(); }, 100, shell::ButtonOptions{{}, {}, {}, 38, {}, {}});
    run->setObjectName(QStringLiteral("ln_run_now"));
    foot->addWidget(run);
    bl->addLayout(foot);

    frame->layout()->addWidget(body);
    // Has to come after both maps are filled. The cards still to be built go into their sub-tabs
    // whether these are shown or hidden.
    ln_switch(QStringLiteral("pickup"));
}

void LineNotifyTab::ln_switch(const QString& key) {
    // An unknown key leaves the visible sub-tab and current_ as they were.
    if (!subs_.count(key)) return;
    current_ = key;
    // Widgets are hidden and not rebuilt, so text typed but not yet saved survives a change of
    // pill.
    for (auto& [k, w] : subs_)
        if (w) w->setVisible(k == key);
    for (auto& [k, b] : pills_) {
        if (!b) continue;
        const bool on = k == key;
        b->setStyleSheet(on ? QStringLiteral("QPushButton{background:#DBEAFE;color:#1E40AF;border:1px solid "
                                             "#93C5FD;border-radius:15px;padding:0 16px;}")
                            : QStringLiteral("QPushButton{background:#F3F4F6;color:#6B7280;border:1px solid "
                                             "#E5E7EB;border-radius:15px;padding:0 16px;}"));
    }
}

// Pickup and overdue differ only at the top of the card: pickup has an explanation, overdue has
// the switch and its two numbers. The text box, variable buttons and preview below are common to
// both.
void LineNotifyTab::build_auto_card(QWidget* tab, const std::string& ntype, const NJson& cfg) {
    auto* lay = qobject_cast<QVBoxLayout*>(tab->layout());
    // A missing block falls back to the default block, and a type unknown there too to an empty
    // object, where the fallbacks of the single fields below take over.
    const NJson kind = cfg.value(ntype, an::defaults().value(ntype, NJson::object()));
    const QString n = to_q(ntype);
    if (ntype == "pickup") {
        lay->addWidget(
            grey(tab, to_q("這是你在「查詢/取件」頁按『標記完成』時,彈窗確認後發送給顧客的取件通知內容。\n"
                           "取件通知只在標記完成當下發(不做每日自動發送);之後顧客若一直沒來取,由「逾期提醒」"
                           "循環催促。")));
    } else {
        overdue_on_ = make_switch(tab, to_q("啟用「" + an::type_label(ntype) + "」的每日自動發送"),
                                  shell::theme_color(), QStringLiteral("ln_overdue_on"));
        overdue_on_->setChecked(setting_flag(kind, "enabled", false));
        lay->addWidget(overdue_on_);
        auto* row = new QHBoxLayout();
        row->addWidget(grey(tab, to_q("超過預計取件日"), 12, "#374151"));
        // The fallback of 3 is the same number collect_auto_notify puts in for an entry that reads
        // as 0; change both together.
        days_ =
            small_entry(tab, QStringLiteral("ln_days"), 50, QString::number(setting_whole(kind, "days", 3)));
        row->addWidget(days_);
        row->addWidget(grey(tab, to_q("天後發;同一張單每"), 12, "#374151"));
        // Likewise paired with the 7 in collect_auto_notify.
        cooldown_ = small_entry(tab, QStringLiteral("ln_cooldown"), 50,
                                QString::number(setting_whole(kind, "cooldown", 7)));
        row->addWidget(cooldown_);
        row->addWidget(grey(tab, to_q("天最多提醒一次"), 12, "#374151"));
        row->addStretch(1);
        lay->addLayout(row);
    }
    lay->addWidget(grey(tab, to_q("訊息內容(可插入下方變數,沒資料的變數自動留白):")));
    auto* tb = textbox(tab, QStringLiteral("ln_tpl_") + n, 80, str_of(kind, "template"));
    lay->addWidget(tb);
    (ntype == "pickup" ? pickup_tpl_ : overdue_tpl_) = tb;
    // The buttons' emoji are read from disk: a part of their own.
    page_.continue_build([this, tab, tb](QWidget*) { add_var_buttons(tab, tb); });
    // Queued after the buttons because both parts append to the same layout, and the preview
    // belongs below them.
    page_.continue_build([this, tab, tb, ntype](QWidget*) { attach_card_preview(tab, tb, ntype); });
}

// Fills the third sub-tab; save_all_line_notify reads its three entries, while collect_auto_notify
// leaves them out.
void LineNotifyTab::build_order_detail_card(QWidget* tab, const NJson& od) {
    auto* lay = qobject_cast<QVBoxLayout*>(tab->layout());
    od_enabled_ = make_switch(tab, to_q("開單成立後,用 LINE 把訂單明細傳給顧客"), shell::theme_color(),
                              QStringLiteral("ln_od_enabled"));
    od_enabled_->setChecked(setting_flag(od, "enabled", false));
    lay->addWidget(od_enabled_);
    od_post_ask_ = make_switch(tab, to_q("後付款先跳出詢問再發送(關掉=後付款也自動發)"),
                               QStringLiteral("#374151"), QStringLiteral("ln_od_post_ask"));
    od_post_ask_->setFont(shell::shop_font(13, false));
    // A missing value counts as on, unlike the switch above: until the shop decides otherwise, it
    // is asked before details of a pay-later order go out.
    od_post_ask_->setChecked(setting_flag(od, "post_ask", true));
    lay->addWidget(od_post_ask_);
    lay->addWidget(
        grey(tab, to_q("不論先付款或後付款,都是「開單成立當下」就發(不是等取件付款時)。先付款自動發;"
                       "後付款預設先問你一下再發。"
                       "只發給已綁定 LINE "
                       "的顧客;每張單只發一次。每張卡片都會附「查看衣物照片」按鈕,顧客可點看存證照片(沒照片則"
                       "顯示暫無,之後補拍會自動補進去)。開單量大時請留意 LINE 官方帳號的每月訊息額度。")));
    lay->addWidget(grey(tab, to_q("卡片結尾語(可自訂,留空則不顯示):")));
    // With no footer stored, the box opens with the default closing line, and the next full save
    // writes that line as the shop's own.
    footer_tb_ = textbox(tab, QStringLiteral("ln_footer"), 54,
                         str_of(od, "footer_text", str_of(an::order_detail_defaults(), "footer_text")));
    lay->addWidget(footer_tb_);
    QPlainTextEdit* footer = footer_tb_;
    page_.continue_build([this, tab, footer](QWidget*) { attach_order_detail_preview(tab, footer); });
}

// Adds one button for each template variable. A click inserts the variable's tag at the cursor of
// tb, replacing a selection if there is one, and the resulting textChanged signal redraws the
// preview.
void LineNotifyTab::add_var_buttons(QWidget* parent, QPlainTextEdit* tb, int per_row) {
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    int i = 0;
    for (const auto& v : an::TEMPLATE_VARS) {
        auto* b = new QPushButton(QStringLiteral(" ") + to_q(v.label), parent);
        // The box's name is part of the button's name, which keeps the two cards apart: the first
        // button of the pickup card is ln_var_ln_tpl_pickup_0.
        b->setObjectName(QStringLiteral("ln_var_") + tb->objectName() + QStringLiteral("_") +
                         QString::number(i));
        b->setIcon(QIcon(shell::get_local_emoji(to_q(v.emoji), 13)));
        b->setIconSize(QSize(13, 13));
        b->setFixedSize(108, 27);
        b->setFont(shell::shop_font(12, false));
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:#E3F2FD;color:#1565C0;border:1px solid #90CAF9;"
                           "border-radius:6px;}QPushButton:hover{background:#BBDEFB;}"));
        const QString tag = to_q(v.tag);
        // Guarded, so a click after the box is gone does nothing.
        QPointer<QPlainTextEdit> target(tb);
        connect(b, &QPushButton::clicked, this, [target, tag] {
            if (target) target->insertPlainText(tag);
        });
        // With three to a row, index 4 lands in row 1, column 1.
        grid->addWidget(b, i / per_row, i % per_row);
        ++i;
    }
    // The empty column after the last button takes the spare width and keeps the fixed-size
    // buttons together at the left.
    grid->setColumnStretch(per_row, 1);
    qobject_cast<QVBoxLayout*>(parent->layout())->addLayout(grid);
}

QString LineNotifyTab::preview_shop_name() const {
    const QString name = to_q(text::trim(setting_string(page_.read_json_safe(), "shop_name", "")));
    return name.isEmpty() ? to_q("本店") : name;
}

// Draws a sample card under the text box. The typed template runs through the notice engine's own
// render_template with sample values, so variables are filled in by the engine's rules and not by
// a second set kept here.
void LineNotifyTab::attach_card_preview(QWidget* parent, QPlainTextEdit* tb, const std::string& ntype) {
    auto* lay = qobject_cast<QVBoxLayout*>(parent->layout());
    lay->addWidget(grey(parent, to_q("即時預覽(近似 LINE 圖卡,以範例資料代入):")));
    const an::NotifyCard look = an::notify_card(ntype);
    const QString shop = preview_shop_name();
    auto* card = preview_card(parent, QStringLiteral("ln_preview_") + to_q(ntype));
    card_text(card, shop, 15, look.accent, true, QStringLiteral("ln_preview_shop_") + to_q(ntype));
    card_text(card, to_q(look.subtitle), 11, "#999999", false,
              QStringLiteral("ln_preview_sub_") + to_q(ntype));
    rule(card);
    // Left empty here and filled by the first redraw below.
    QLabel* bodyl =
        card_text(card, QString(), 13, "#333333", false, QStringLiteral("ln_preview_body_") + to_q(ntype));
    lay->addWidget(card);
    // Keys are the variable names given to render_template. The sample adds up: $200 for two
    // shirts and $300 for one coat make the amount of $500.
    const std::map<std::string, std::string> ctx = {
        {"shop", from_q(shop)},     {"name", PREVIEW_SAMPLE_NAME},
        {"oid", "000123"},          {"detail", "▪ 襯衫 水洗(藍/白·格紋) x2 $200\n▪ 外套 乾洗(黑) x1 $300"},
        {"expected", "2026-07-30"}, {"amount", "$500"},
    };
    QPointer<QLabel> target(bodyl);
    // tb can be held bare, because the handler runs only from here and from tb's own signal. The
    // label is another widget and may go first, so it is guarded.
    const auto redraw = [tb, target, ctx] {
        if (!target) return;
        // A template that comes out as nothing but blanks shows the placeholder line instead of an
        // empty space.
        const std::string out = text::trim(an::render_template(from_q(tb->toPlainText()), ctx));
        set_card_text(target, out.empty() ? to_q("(訊息內容)") : to_q(out));
    };
    // The first draw must be made by hand, as the stored text was set before the connection below
    // existed.
    redraw();
    connect(tb, &QPlainTextEdit::textChanged, this, redraw);
}

// Apart from the shop name and the closing line, this card is fixed sample text. The two rows, 2
// pieces for $200 and 1 for $300, must match the total of 3 pieces and $500 written by
// finish_order_detail_preview.
void LineNotifyTab::attach_order_detail_preview(QWidget* parent, QPlainTextEdit* footer_tb) {
    auto* lay = qobject_cast<QVBoxLayout*>(parent->layout());
    lay->addWidget(grey(parent, to_q("即時預覽(近似 LINE 圖卡,範例資料;實際以手機為準):")));
    auto* card = preview_card(parent, QStringLiteral("ln_preview_order"));
    card_text(card, preview_shop_name(), 15, "#0ca30c", true, QStringLiteral("ln_preview_shop_order"));
    card_text(card, to_q("訂單 000123"), 11, "#999999");
    rule(card);
    amount_row(card, to_q("🔵🟢 襯衫 水洗 x2"), QStringLiteral("$200"), 13, "#333333", "#111111");
    amount_row(card, to_q("⚪ 外套 乾洗 x1"), QStringLiteral("$300"), 13, "#333333", "#111111");
    lay->addWidget(card);
    // The card's foot on the next part of the build.
    page_.continue_build([this, card, footer_tb](QWidget*) { finish_order_detail_preview(card, footer_tb); });
}

// Appends the lower half to a card that already has its item rows, so it can only run after
// attach_order_detail_preview.
void LineNotifyTab::finish_order_detail_preview(QFrame* card, QPlainTextEdit* footer_tb) {
    rule(card);
    amount_row(card, to_q("合計　共 3 件"), QStringLiteral("$500"), 14, "#0ca30c", "#0ca30c", true);
    card_text(card, to_q("預計取件:2026-08-05"), 12, "#555555");
    // Made empty at its place between the pickup date and the photo button; redraw gives it its
    // text.
    QLabel* closing = card_text(card, QString(), 11, "#aaaaaa", false, QStringLiteral("ln_preview_footer"));
    card_text(card, to_q("〔 📷 查看衣物照片 〕"), 12, "#0ca30c");
    card_text(card, to_q("(每張單都附此按鈕;沒照片點進去顯示「暫無照片」,之後補拍會自動補進去)"), 11,
              "#9CA3AF");
    QPointer<QLabel> target(closing);
    const auto redraw = [footer_tb, target] {
        if (!target) return;
        // Trimmed in the same way as on saving, so the preview shows the text that would be
        // stored.
        const QString t = footer_tb->toPlainText().trimmed();
        set_card_text(target, t.isEmpty() ? to_q("(未設結尾語 → 該行不顯示)") : t);
    };
    redraw();
    connect(footer_tb, &QPlainTextEdit::textChanged, this, redraw);
}

// Reads the widgets into an update and stores nothing itself. The pickup switch is written as off
// each time, which keeps its daily run retired, while its text is still taken from the box.
std::optional<NJson> LineNotifyTab::collect_auto_notify() {
    const QString typed = send_time_->text().trimmed();
    // A blank entry is no error but stands for the default time.
    std::string send_time = SEND_TIME_DEFAULT;
    if (!typed.isEmpty()) {
        // The scheduler compares times as text: "9:00" must be stored "09:00".
        const auto t = time_of_day::normalize_hhmm(from_q(typed));
        // Leaving here keeps the stored settings untouched, since both callers stop when they get
        // no update.
        if (!t) {
            shell::show_toast(&page_, to_q("時間格式錯誤,請輸入 HH:MM(例如 10:00)"), 2500);
            return std::nullopt;
        }
        send_time = *t;
    }
    int64_t days = safe_int(from_q(days_->text()));
    // 0 becomes the default of 3, while a negative number is raised to 1 by the std::max below: 0
    // gives 3, -2 gives 1, 10 stays 10.
    if (days == 0) days = 3;
    int64_t cooldown = safe_int(from_q(cooldown_->text()));
    // The same rule with a default of 7.
    if (cooldown == 0) cooldown = 7;
    namespace n = settings::notify;
    return settings::Fields()
        .put(n::SEND_TIME, send_time)
        .put(n::PICKUP, settings::Fields()
                            .put(n::ENABLED, false)
                            .put(n::TEMPLATE, from_q(pickup_tpl_->toPlainText().trimmed()))
                            .json())
        .put(n::OVERDUE, settings::Fields()
                             .put(n::ENABLED, overdue_on_->isChecked())
                             .put(n::DAYS, std::max<int64_t>(1, days))
                             .put(n::COOLDOWN, std::max<int64_t>(1, cooldown))
                             .put(n::TEMPLATE, from_q(overdue_tpl_->toPlainText().trimmed()))
                             .json())
        .json();
}

void LineNotifyTab::save_all_line_notify() {
    auto update = collect_auto_notify();
    // An invalid send time also holds back the order-detail entries, because all sub-tabs are
    // saved by the one call below.
    if (!update) return;
    settings::set(*update, settings::notify::ORDER_DETAIL,
                  settings::Fields()
                      .put(settings::notify::ENABLED, od_enabled_->isChecked())
                      .put(settings::notify::POST_ASK, od_post_ask_->isChecked())
                      .put(settings::notify::FOOTER_TEXT, from_q(footer_tb_->toPlainText().trimmed()))
                      .json());
    // On failure the widgets keep what was typed, so the user can simply press the button again.
    if (!an::save_settings(*update)) {
        spdlog::error("設定存檔失敗(設定沒有被儲存): LINE 通知設定");
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    shell::show_toast(&page_, to_q("✅ LINE 通知設定已全部儲存"));
}

// Stores the send time and the pickup and overdue entries before running, so that the run works
// with what is on the screen. The order-detail entries are not part of this update.
void LineNotifyTab::run_auto_notify_now() {
    auto update = collect_auto_notify();
    if (!update) return;
    if (!an::save_settings(*update)) {
        spdlog::error("設定存檔失敗(設定沒有被儲存): LINE 通知試跑");
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    // Asked only after the save, so that a switch flipped just now already counts.
    if (!an::any_enabled()) {
        shell::show_toast(&page_, to_q("目前三項都沒開,先開啟至少一項再試跑"), 2500);
        return;
    }
    // The answer comes after this method has returned, when the page may be gone, hence the
    // guarded pointer.
    QPointer<SettingsPage> page(&page_);
    new shell::UnifiedDialog(
        &page_, to_q("確認試跑"), to_q("這會「真的」發送 LINE 通知給符合條件的顧客,確定嗎?"),
        QStringLiteral("confirm"), [page] {
            if (!page || !page->controller().db) return;
            // False means that an earlier round is still sending and no new one was started.
            if (page->controller().db->trigger_auto_notify_async(true)) {
                new shell::UnifiedDialog(page, to_q("已開始試跑"),
                                         to_q("正在背景發送,稍候可到「通知與模板」或訂單頁確認。\n"
                                              "(只發給已綁 LINE 且未在冷卻期內的顧客)"),
                                         QStringLiteral("info"));
            } else {
                new shell::UnifiedDialog(page, to_q("試跑未開始"),
                                         to_q("上一輪通知還在發送中,這次沒有開始,請稍後再試。"),
                                         QStringLiteral("info"));
            }
        });
}

}  // namespace tw::ui
