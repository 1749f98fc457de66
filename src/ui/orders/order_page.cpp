// The intake page: layout, form states, customer chips, help and scanned codes.
#include "ui/orders/order_page.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/payment_dialog.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/scaled_images.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "ui/orders/column_header.h"
#include "ui/orders/intake_date_popup.h"
#include "ui/orders/order_page_fields_view.h"

namespace tw::ui {
namespace {

using shell::plain_label;

// A clickable label (the customer prompt).
class ClickLabel : public QLabel {
public:
    // An empty callback is allowed: the release handler tests it before calling, so such a label
    // simply ignores clicks.
    ClickLabel(QWidget* parent, std::function<void()> on_click)
        : QLabel(parent), on_click_(std::move(on_click)) {}

protected:
    // Acts on the left button's release, and the callback runs before the base handler. A callback
    // must therefore not delete this label directly, or the base call would run on a destroyed
    // object.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

// Gives an existing button a new look, caption and icon in place, so pointers to it and its click
// connections stay valid when its meaning changes.
void restyle_button(QPushButton* b, const char* text, const char* emoji, const char* kind) {
    const shell::ButtonColors c = shell::get_semantic_button_colors(to_q(kind));
    // The foreground colour fills both %2 places, text and border. The disabled greys are fixed,
    // so a locked button looks the same whatever its kind.
    b->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %2;border-radius:8px;"
                       "padding:0 10px;}QPushButton:hover{background:%3;}"
                       "QPushButton:disabled{color:#B0B4BA;border-color:#D1D5DB;}")
            .arg(c.bg, c.fg, c.hover));
    shell::ui_emoji::set_text_with_image(b, QStringLiteral(" ") + to_q(text),
                                         shell::get_local_emoji(to_q(emoji), QSize(16, 16)));
}

// Relative widths in column order, ten to match COLUMNS and the titles below. They add up to
// 10600, so the second column's 1800 is about 17% of the sum. Adding a column means changing all
// three together.
const std::vector<int>& OrderPage::INITIAL_WEIGHTS() {
    static const std::vector<int> w = {1400, 1800, 1000, 900, 800, 700, 900, 1500, 800, 800};
    return w;
}

// Built on the first call and shared afterwards. The position in this list is the column index, so
// the order must match the weights.
const std::vector<QString>& OrderPage::header_titles() {
    static const std::vector<QString> t = {to_q("顏色"), to_q("項目"), to_q("處理方式"), to_q("花色"),
                                           to_q("單價"), to_q("數量"), to_q("小計"),     to_q("摘要"),
                                           to_q("照片"), to_q("操作")};
    return t;
}

// The controller's database is dereferenced for the session straight away, so it must exist before
// a page is made.
OrderPage::OrderPage(QWidget* container, shell::LaundryApp& controller)
    : shell::OrderPageContract(container, controller),
      session_(*controller.db),
      current_weights_(INITIAL_WEIGHTS()) {
    setObjectName(QStringLiteral("OrderPage"));
    sel_bg_color_ = to_q(light_theme_color(config::theme().THEME_COLOR));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(8);
    // Each builder appends its part to the root layout, so the call order is the order on screen
    // from top to bottom.
    build_toolbar(root);
    build_header_card(root);
    build_item_bar(root);
    build_piece_list(root);
    build_bottom_bar(root);
    // The width handler is already connected by now, so setting today's date also sizes the field.
    e_date->setText(to_q(today_text()));
    // Must follow the builders: it uses widgets from the header card and the item bar without
    // testing them for null.
    set_form_state(QStringLiteral("normal"));
    update_cust_buttons();
    refresh_save_state();
    render_items();
    // With the page as the timer's context, the call is dropped if the page is destroyed within
    // these 400 ms.
    QTimer::singleShot(400, this, [this] { start_cust_pulse(); });
}

// Returns copies, so the row stays usable after the session changes its customer. The order id,
// name, phone is what callers index by.
std::optional<std::vector<std::string>> OrderPage::customer_row() const {
    const auto& c = session_.customer();
    if (!c) return std::nullopt;
    return std::vector<std::string>{c->id, c->name, c->phone};
}

// The view is made on first use and then kept, so every call answers the same object. It refers
// back to this page and is owned by it, so callers must not keep the reference longer than the
// page lives.
shell::OrderPageFields& OrderPage::fields() {
    if (!fields_) fields_ = std::make_unique<OrderPageFieldsView>(*this);
    return *fields_;
}

OrderPage::~OrderPage() {
    // This body runs before the members are destroyed and before Qt deletes the child widgets, so
    // a worker still busy here finds the session and the rest of the page in place until it is
    // joined.
    save_workers_.join_all();
    oid_workers_.join_all();
    // A checkout still open goes while the page is whole: its handlers call the page.
    for (auto* d : findChildren<shell::PaymentDialog*>(Qt::FindDirectChildrenOnly)) delete d;
}

void OrderPage::build_toolbar(QVBoxLayout* root) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("order_toolbar"));
    bar->setFixedHeight(50);
    bar->setStyleSheet(QStringLiteral("#order_toolbar{background:#E0E0E0;border-radius:8px;}"));
    auto* lay = new QHBoxLayout(bar);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(6);
    // Captures the bar and layout by reference, which is fine because the helper is used just
    // within this function. The commands passed in outlive it, so they capture the page alone.
    auto btn = [&](const char* text, const char* kind, const char* emoji, std::function<void()> cmd,
                   int w = 85) {
        auto* b = shell::make_button(bar, to_q(text), to_q(kind), QStringLiteral("sm"), to_q(emoji),
                                     std::move(cmd), w);
        lay->addWidget(b);
        return b;
    };
    btn("新增", "add", "➕", [this] {
        // The question comes before anything is touched: a refusal leaves the order and its kept
        // payment as they were.
        if (!confirm_drop_kept_payment()) return;
        clear();
        shell::show_toast(this, to_q("已切換至新增模式，版面已清空"));
    });
    btn_top_edit = btn("編輯", "default", "✏️", [this] { enter_edit_mode(); });
    btn("刪除", "delete", "❌", [this] { action_delete(); });
    btn("查詢", "default", "🔍", [this] { action_search(); });
    btn("列印", "default", "🖨️", [this] { prt(); });
    auto* sep = plain_label(QStringLiteral(" | "), bar);
    sep->setStyleSheet(QStringLiteral("color:#9E9E9E;"));
    lay->addWidget(sep);
    btn_sel_cust = btn(
        "選取顧客", "default", "👤", [this] { sel_cust(); }, 95);
    btn_history = btn(
        "歷史紀錄", "default", "📜", [this] { view_cust_history(); }, 95);
    btn_top_up = btn("儲值", "default", "💰", [this] { quick_top_up(); });
    lay->addStretch(1);
    // Pairs each icon with a member function, so one loop builds the four buttons in first,
    // previous, next, last order.
    const std::vector<std::pair<const char*, void (OrderPage::*)()>> navs{{"⏮️", &OrderPage::nav_first},
                                                                          {"◀️", &OrderPage::nav_prev},
                                                                          {"▶️", &OrderPage::nav_next},
                                                                          {"⏭️", &OrderPage::nav_last}};
    for (const auto& [e, nav] : navs) {
        auto* b = new QPushButton(bar);
        b->setFixedSize(32, 30);
        b->setIcon(QIcon(shell::get_local_emoji(to_q(e), 18)));
        b->setStyleSheet(QStringLiteral(
            "QPushButton{background:#F3F4F6;border:1px solid #D1D5DB;border-radius:8px;padding:0;}"));
        b->setCursor(Qt::PointingHandCursor);
        // The member pointer is captured by value because the loop variable is gone by the time a
        // click arrives.
        connect(b, &QPushButton::clicked, this, [this, nav] { (this->*nav)(); });
        lay->addWidget(b);
    }
    root->addWidget(bar);
}

void OrderPage::build_header_card(QVBoxLayout* root) {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("order_header_card"));
    card->setStyleSheet(
        QStringLiteral("#order_header_card{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(10, 8, 10, 8);
    auto* r1 = new QHBoxLayout();
    auto* title = plain_label(to_q("訂單資訊"), card);
    title->setFont(shell::shop_font(18, true));
    title->setStyleSheet(QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    r1->addWidget(title);
    r1->addWidget(plain_label(to_q(" | 單號:"), card));
    lbl_oid = plain_label(QStringLiteral("---"), card);
    lbl_oid->setObjectName(QStringLiteral("lbl_oid"));
    lbl_oid->setFont(shell::shop_font(24, true));
    lbl_oid->setStyleSheet(QStringLiteral("color:#1565C0;"));
    r1->addWidget(lbl_oid);
    r1->addSpacing(12);
    r1->addWidget(plain_label(to_q("送件日:"), card));
    e_date = new QLineEdit(card);
    e_date->setFixedWidth(120);
    // A loaded order brings its intake time, date and clock: the field grows
    // to show it whole.
    // Measured in the scale its font carries, given as its 100% width.
    connect(e_date, &QLineEdit::textChanged, this, [this](const QString& t) {
        // A line edit's size hint is 17 widths of "x" plus its margins and frame. Taking the 17
        // away leaves just that border part, whatever the style or font.
        const int frame = e_date->sizeHint().width() - 17 * e_date->fontMetrics().horizontalAdvance(u'x');
        const int need = e_date->fontMetrics().horizontalAdvance(t) + frame + 4;
        const double scale = shell::font_scale(e_date);
        // Dividing by the scale turns measured pixels into the 100% width the setter expects. At
        // scale 1.5 a need of 210 gives 140, while 150 gives 100 and is raised to the minimum of
        // 120. Rounding up keeps the last character from being cut.
        shell::set_scaled_fixed_width(e_date, std::max(120, static_cast<int>(std::ceil(need / scale))));
    });
    r1->addWidget(e_date);
    btn_date = shell::make_button(
        card, QString(), QStringLiteral("default"), QStringLiteral("sm"), to_q("📅"),
        [this] { new IntakeDatePopup(this, [this](const std::string& d) { on_date_picked(d); }); }, 40);
    r1->addWidget(btn_date);
    chk_exp = new QCheckBox(to_q("預計取件日:"), card);
    r1->addWidget(chk_exp);
    e_exp = new QLineEdit(card);
    e_exp->setFixedWidth(120);
    e_exp->setEnabled(false);
    r1->addWidget(e_exp);
    btn_exp = shell::make_button(
        card, QString(), QStringLiteral("default"), QStringLiteral("sm"), to_q("📅"),
        [this] { pick_exp_date(); }, 40);
    btn_exp->setEnabled(false);
    r1->addWidget(btn_exp);
    // The toggled signal also fires when code changes the box, so setting it from a program path
    // runs toggle_exp just as a click does.
    connect(chk_exp, &QCheckBox::toggled, this, [this] { toggle_exp(); });
    chk_rush = new QCheckBox(to_q("急件"), card);
    chk_rush->setStyleSheet(QStringLiteral("color:#E65100;font-weight:bold;"));
    // The rush setting is part of the price, so the total is worked out again on each change, by
    // hand or by code.
    connect(chk_rush, &QCheckBox::toggled, this, [this] { calc(); });
    r1->addWidget(chk_rush);
    r1->addStretch(1);
    r1->addWidget(shell::make_button(
        card, QString(), QStringLiteral("default"), QStringLiteral("sm"), to_q("💡"),
        [this] { show_help_dialog(); }, 40));
    v->addLayout(r1);

    auto* r2 = new QHBoxLayout();
    r2->addWidget(plain_label(to_q("打單人員:"), card));
    cb_staff = new QComboBox(card);
    cb_staff->setFixedWidth(120);
    cb_staff->setEditable(false);
    r2->addWidget(cb_staff);
    r2->addSpacing(12);
    r2->addWidget(plain_label(to_q("顧客:"), card));
    // Forwards to the toolbar button, so the prompt follows the same lock from set_form_state and
    // both lead to one action.
    lbl_cust = new ClickLabel(card, [this] {
        if (btn_sel_cust->isEnabled()) btn_sel_cust->click();
    });
    // Customer names are free text; as plain text, a name holding markup characters is shown
    // literally.
    lbl_cust->setTextFormat(Qt::PlainText);
    lbl_cust->setObjectName(QStringLiteral("lbl_cust"));
    r2->addWidget(lbl_cust);
    set_customer_label(to_q("▸ 點此選取顧客"), false);
    lbl_discount_status = plain_label(QString(), card);
    lbl_discount_status->setFont(shell::shop_font(14, true));
    lbl_discount_status->setStyleSheet(QStringLiteral("color:#FF9800;"));
    r2->addWidget(lbl_discount_status);
    f_cust_info = new QFrame(card);
    f_cust_info->setObjectName(QStringLiteral("f_cust_info"));
    auto* chips = new QHBoxLayout(f_cust_info);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    // The chip row starts empty and hidden, so it takes no room beside the customer prompt.
    f_cust_info->hide();
    r2->addWidget(f_cust_info);
    r2->addStretch(1);
    v->addLayout(r2);
    root->addWidget(card);
}

void OrderPage::build_item_bar(QVBoxLayout* root) {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("order_item_bar"));
    card->setStyleSheet(QStringLiteral("#order_item_bar{background:#FFFFFF;border:1px solid #E5E7EB;}"));
    item_bar_layout_ = new QHBoxLayout(card);
    item_bar_layout_->setContentsMargins(8, 6, 8, 6);
    btn_menu = shell::make_button(
        card, to_q("新增品項"), QStringLiteral("add"), QStringLiteral("lg"), to_q("➕"),
        [this] { open_menu(); }, 150, shell::ButtonOptions{{}, {}, {}, 44, 18, {}});
    item_bar_layout_->addWidget(btn_menu);
    auto* hint =
        plain_label(to_q("點「新增品項」開格子,連續點就連續加件;數量、單價可在下方清單直接改。"), card);
    hint->setObjectName(QStringLiteral("item_bar_hint"));
    hint->setStyleSheet(QStringLiteral("color:#6B7280;"));
    // Beside the bag button on a narrow window it takes a second line rather
    // than losing its end.
    hint->setWordWrap(true);
    // The stretch gives the hint all spare width, which keeps the bag button at the right edge
    // when it is visible.
    item_bar_layout_->addWidget(hint, 1);
    btn_bag = shell::make_button(
        card, to_q("袋洗"), QStringLiteral("default"), QStringLiteral("lg"), to_q("🛍️"),
        [this] { open_bag_selector(); }, 90, shell::ButtonOptions{{}, {}, {}, 44, 18, {}});
    // Hidden and enabled are separate states here: set_form_state still switches this button on
    // and off without showing it.
    btn_bag->hide();
    item_bar_layout_->addWidget(btn_bag);
    root->addWidget(card);
}

void OrderPage::build_piece_list(QVBoxLayout* root) {
    auto* area = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    left->setSpacing(2);
    column_header_ = new ColumnHeader(this, *this);
    // The same object under two types: the typed pointer applies weights, and the plain frame
    // gives drag_column the width to work with.
    f_header = column_header_;
    left->addWidget(f_header);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("f_list"));
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("#f_list{background:#FFFFFF;border:1px solid #B0BEC5;}"));
    list_body_ = new QWidget(scroll);
    list_body_->setObjectName(QStringLiteral("f_list_body"));
    list_layout_ = new QVBoxLayout(list_body_);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    // The stretch at the end takes the leftover height, so rows placed ahead of it stay packed at
    // the top.
    list_layout_->addStretch(1);
    scroll->setWidget(list_body_);
    f_list = scroll;
    left->addWidget(scroll, 1);
    area->addLayout(left, 1);
    auto* side = new QVBoxLayout();
    side->addStretch(1);
    for (const char* arrow : {"▲", "▼"}) {
        auto* b = new QPushButton(to_q(arrow), this);
        b->setFixedSize(40, 40);
        b->setFont(QFont(QStringLiteral("Arial"), 20));
        b->setStyleSheet(QStringLiteral("QPushButton{background:#DDD;border:1px solid #AAA;}"));
        // Compares the text, not the pointer. Up becomes -1 and down +1, the directions move_group
        // takes.
        const int dir = std::string_view(arrow) == "▲" ? -1 : 1;
        connect(b, &QPushButton::clicked, this, [this, dir] { move_group(dir); });
        side->addWidget(b);
    }
    side->addStretch(1);
    area->addLayout(side);
    // Among the page's parts only the list area has a stretch, so extra window height goes to the
    // pieces.
    root->addLayout(area, 1);
}

void OrderPage::build_bottom_bar(QVBoxLayout* root) {
    auto* bar = new QHBoxLayout();
    btn_clear = shell::make_button(
        this, to_q("清空版面"), QStringLiteral("default"), QStringLiteral("lg"), to_q("🧹"),
        [this] {
            // Same guard as the toolbar's new button: both ways of emptying the page must ask
            // about a kept payment first.
            if (!confirm_drop_kept_payment()) return;
            clear();
            shell::show_toast(this, to_q("已切換至新增模式，版面已清空"));
        },
        120, shell::ButtonOptions{{}, {}, {}, 45, 18, {}});
    bar->addWidget(btn_clear);
    lbl_mode_status = plain_label(to_q("袋洗模式開啟中 (衣物 $0)"), this);
    lbl_mode_status->setFont(shell::shop_font(18, true));
    lbl_mode_status->setStyleSheet(QStringLiteral("color:#7B1FA2;"));
    lbl_mode_status->hide();
    bar->addWidget(lbl_mode_status);
    bar->addStretch(1);
    lbl_disc = plain_label(QString(), this);
    lbl_disc->setFont(shell::shop_font(14, false));
    lbl_disc->setStyleSheet(QStringLiteral("color:#E65100;"));
    bar->addWidget(lbl_disc);
    lbl_count = plain_label(to_q("共 0 件"), this);
    lbl_count->setFont(shell::shop_font(20, true));
    lbl_count->setStyleSheet(QStringLiteral("color:#374151;"));
    bar->addWidget(lbl_count);
    // total_from_label goes by this label's text, so the wording before the number must stay in
    // step with it.
    lbl_tot = plain_label(to_q("總額: $0"), this);
    lbl_tot->setFont(shell::shop_font(32, true, QStringLiteral("Arial")));
    lbl_tot->setStyleSheet(QStringLiteral("color:#D32F2F;"));
    bar->addWidget(lbl_tot);
    btn_save = shell::make_button(
        this, to_q("建立訂單"), QStringLiteral("add"), QStringLiteral("lg"), to_q("💾"), [this] { submit(); },
        180, shell::ButtonOptions{{}, {}, {}, 55, 24, {}});
    bar->addWidget(btn_save);
    root->addLayout(bar);
}

// One switch for both looks: a chosen name is larger and red with a normal pointer, the prompt
// smaller and orange with a hand. Clicking still reaches the selection button in either look.
void OrderPage::set_customer_label(const QString& text, bool chosen) {
    lbl_cust->setText(text);
    // At the interface scale, now and after every change.
    lbl_cust->setFont(shell::shop_font(chosen ? 24 : 18, true));
    shell::set_scaled_point_size(lbl_cust, chosen ? 24 : 18);
    if (chosen) {
        lbl_cust->setStyleSheet(QStringLiteral("color:#D32F2F;"));
        lbl_cust->setCursor(Qt::ArrowCursor);
    } else {
        lbl_cust->setStyleSheet(QStringLiteral("color:#EA580C;"));
        lbl_cust->setCursor(Qt::PointingHandCursor);
    }
}

void OrderPage::set_form_state(const QString& state) {
    // Exactly "normal" unlocks the form; any other text locks it.
    const bool on = state == QStringLiteral("normal");
    for (QWidget* w :
         std::initializer_list<QWidget*>{e_date, btn_date, btn_sel_cust, btn_menu, chk_exp, chk_rush})
        w->setEnabled(on);
    btn_bag->setEnabled(on);
    bool strict = false;
    // The settings are read just when unlocking, since a locked form disables the staff box
    // anyway. Strict needs both a successful read and a mode other than free, so a failed read
    // leaves the staff box usable.
    if (on) {
        const SettingsRead s = read_ui_settings_checked();
        strict = s.status == SettingsReadStatus::ok &&
                 settings::get(s.data, settings::OPERATION_MODE) != settings::MODE_FREE;
    }
    cb_staff->setEnabled(on && !strict);
    // The expected date needs its checkbox as well as an unlocked form. Unlocking with the box
    // unticked leaves the field and its button disabled.
    const bool exp_on = on && chk_exp->isChecked();
    e_exp->setEnabled(exp_on);
    btn_exp->setEnabled(exp_on);
}

bool OrderPage::drag_column(int col, int left_weight, int right_weight, int dx) {
    // A grip moves the border between a column and its right neighbour, so with ten columns 0 to 8
    // are valid and 9 has nothing to trade with.
    if (col < 0 || col + 1 >= COLUMNS) return false;
    auto w = resize_column_weights(current_weights_, col, left_weight, right_weight, dx, f_header->width());
    // No result means the weights stay as they are: nothing is stored and no row is laid out
    // again.
    if (!w) return false;
    current_weights_ = *w;
    update_column_widths();
    return true;
}

// The header and every row get the same weights in one go, otherwise cells would drift from their
// titles. The row list must hold live frames, as each pointer is used unchecked.
void OrderPage::update_column_widths() {
    column_header_->apply_weights(current_weights_);
    for (QFrame* row : row_frames) apply_row_weights(row, current_weights_);
}

}  // namespace tw::ui
