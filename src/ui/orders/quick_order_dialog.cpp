/*
 * Builds a dialog that turns a customer's usual laundry items into a prefilled order. Choosing a
 * customer redraws the customer card and the buttons for frequent items; clicking one of those
 * adds to an in-memory cart, and checkout hands customer and cart to the order page. The cards are
 * never patched in place: each render method empties its box and rebuilds it from the chosen
 * customer, the cart or the database. A change to the cart must therefore be followed by a cart
 * render, because the row buttons carry line indices that are valid only for the cart they were
 * drawn from.
 */
#include "ui/orders/quick_order_dialog.h"

#include <spdlog/spdlog.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "ui/common/detail_panel.h"
#include "ui/orders/order_page.h"
#include "ui/orders/sel_cust_popup.h"

namespace tw::ui {
namespace {

const QString INK = QStringLiteral("#1F2937");
const QString MUTED = QStringLiteral("#6B7280");
const QString FAINT = QStringLiteral("#9CA3AF");

// Empties a frame's layout (widgets and nested layouts).
void clear_layout(QLayout* lay) {
    // Taking index 0 until it yields null works because each take shifts the remaining items down.
    while (QLayoutItem* it = lay->takeAt(0)) {
        // Later: the button being clicked may be among them.
        if (QWidget* w = it->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden at once to keep it
            // from showing beside its replacement. Clearing the object name keeps a lookup by name
            // from finding the dying widget instead of the new one.
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        // Widgets in a nested layout are children of the frame, not of that layout, so deleting
        // the layout alone would leave them on screen. The nested layout is itself the item taken,
        // hence the single delete below.
        if (QLayout* l = it->layout()) clear_layout(l);
        delete it;
    }
}

// Returns the inner box, not the card around it; callers reach the card with parentWidget(). The
// title sits in the outer layout, so clearing the box on a redraw leaves it in place.
QFrame* card(QWidget* parent, const QString& title, QVBoxLayout** inner) {
    auto* f = new QFrame(parent);
    // The style is tied to this object name because bare declarations would cascade to the child
    // labels and frames and give them the same border.
    f->setObjectName(QStringLiteral("qo_card"));
    f->setStyleSheet(
        QStringLiteral("#qo_card{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:10px;}"));
    auto* lay = new QVBoxLayout(f);
    lay->addWidget(plain_label_q(f, title, QStringLiteral("font-size:15pt;font-weight:bold;color:#333333;")));
    auto* box = new QFrame(f);
    *inner = new QVBoxLayout(box);
    (*inner)->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(box);
    return box;
}

// A small rounded label with an emoji in front; the caller supplies the text and background
// colours.
QLabel* chip(QWidget* parent, const QString& emoji, const QString& text, const QString& fg,
             const QString& bg) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(
        QStringLiteral("color:%1;background:%2;border-radius:10px;padding:2px 8px;font-weight:bold;")
            .arg(fg, bg));
    shell::ui_emoji::set_text_with_image(l, text, shell::get_local_emoji(emoji, 16));
    return l;
}

}  // namespace

// Joins item and method with a middle dot, so "襯衫" with "乾洗" reads "襯衫·乾洗". An empty method or the
// literal "無" means there is nothing to add, and the item name stands alone.
std::string cart_label(const std::string& item, const std::string& method) {
    if (method.empty() || method == "無") return item;
    return item + "·" + method;
}

// Builds the fixed frame first: hint panel, three cards and button bar. The render methods at the
// end dereference the boxes and the total label, so those must exist before the first render.
QuickOrderDialog::QuickOrderDialog(QWidget* parent, shell::LaundryApp& controller)
    : BasePopup(parent, to_q("快速開單"), 640, 680), controller_(controller) {
    setObjectName(QStringLiteral("quick_order_dialog"));
    auto* outer = new QVBoxLayout(body_frame());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(body_frame());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("qo_inner"));
    inner->setStyleSheet(QStringLiteral("#qo_inner{background:#FFFFFF;}"));
    auto* col = new QVBoxLayout(inner);
    col->setSpacing(10);

    auto* info = new QFrame(inner);
    info->setObjectName(QStringLiteral("qo_info"));
    info->setStyleSheet(QStringLiteral("#qo_info{background:#E8F4FD;border-radius:10px;}"));
    auto* il = new QVBoxLayout(info);
    auto* head = new QLabel(info);
    head->setStyleSheet(QStringLiteral("font-weight:bold;color:#0D47A1;"));
    shell::ui_emoji::set_text_with_image(head, to_q(" 三步驟快速開單"),
                                         shell::get_local_emoji(QStringLiteral("💡"), 18));
    il->addWidget(head);
    auto* steps =
        plain_label_q(info,
                      to_q("① 選顧客 → ② 點選他常送洗的項目一鍵加入 → ③ 進入開單頁補顏色/急件並結帳。\n"
                           "常用項目依這位顧客的送洗紀錄自動排序,價格取目前價目表。"),
                      QStringLiteral("color:#1565C0;"));
    shell::wrap_text(steps);
    steps->setMaximumWidth(580);
    il->addWidget(steps);
    col->addWidget(info);

    QVBoxLayout* l = nullptr;
    cust_box_ = card(inner, to_q("① 選擇顧客"), &l);
    // The member keeps the inner box for later redraws, while the column needs the whole card,
    // which is the box's parent.
    col->addWidget(cust_box_->parentWidget());
    freq_box_ = card(inner, to_q("② 常送洗項目(點一下加入)"), &l);
    col->addWidget(freq_box_->parentWidget());
    cart_box_ = card(inner, to_q("③ 本次項目"), &l);
    // The rule and the subtotal row go into the card's outer layout, below the box. render_cart()
    // empties only the box, so total_lbl_ survives each redraw and its pointer stays valid.
    auto* cart_card = cart_box_->parentWidget();
    auto* rule = new QFrame(cart_card);
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("color:#E5E7EB;"));
    cart_card->layout()->addWidget(rule);
    auto* sum_row = new QHBoxLayout;
    sum_row->addWidget(
        plain_label_q(cart_card, to_q("小計"), QStringLiteral("font-weight:bold;color:%1;").arg(MUTED)));
    sum_row->addStretch(1);
    total_lbl_ = plain_label_q(cart_card, QStringLiteral("$0"),
                               QStringLiteral("font-size:20pt;font-weight:bold;color:#166534;"));
    total_lbl_->setObjectName(QStringLiteral("qo_total"));
    sum_row->addWidget(total_lbl_);
    // QWidget::layout() returns a plain QLayout, which has no addLayout(); the cast holds because
    // card() gives the card a QVBoxLayout.
    static_cast<QVBoxLayout*>(cart_card->layout())->addLayout(sum_row);
    col->addWidget(cart_card);
    // Takes up spare height so the cards stay together at the top.
    col->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    // The button callbacks hold a guarded pointer that turns null once the dialog is destroyed, so
    // a late call does nothing.
    QPointer<QuickOrderDialog> self(this);
    add_button_bar({shell::ButtonDef(
                        to_q("取消"),
                        [self] {
                            if (self) self->close();
                        },
                        QStringLiteral("default"), QStringLiteral("✖️")),
                    shell::ButtonDef(
                        to_q("進入結帳"),
                        [self] {
                            if (self) self->checkout();
                        },
                        QStringLiteral("primary"), QStringLiteral("🧺"), 130)});
    render_customer();
    render_frequent();
    render_cart();
    show();
}

// Used both for the first choice and for swapping customers. The result comes back through
// choose_customer(), provided this dialog still exists by then.
void QuickOrderDialog::open_picker() {
    QPointer<QuickOrderDialog> self(this);
    SelCustPopup::open(
        this,
        [self](const SelCustPopup::Row& row) {
            if (self) self->choose_customer(row);
        },
        controller_);
}

// An empty row is ignored, which guarantees that a set cust_ has a first element; the renders rely
// on that when they call at(0). The cart is left untouched, so lines added before a swap stay with
// their prices.
void QuickOrderDialog::choose_customer(const std::vector<std::string>& row) {
    if (row.empty()) return;
    cust_ = row;
    render_customer();
    render_frequent();
}

// Draws one of two states: a pick button while no customer is set, or the name, phone, balance and
// pending count with a swap button.
void QuickOrderDialog::render_customer() {
    auto* lay = cust_box_->layout();
    clear_layout(lay);
    auto* vl = static_cast<QVBoxLayout*>(lay);
    QPointer<QuickOrderDialog> self(this);
    if (!cust_) {
        auto* b = shell::make_button(
            cust_box_, to_q("選擇顧客"), QStringLiteral("primary"), QStringLiteral("md"), QStringLiteral("👥"),
            [self] {
                if (self) self->open_picker();
            },
            180);
        b->setObjectName(QStringLiteral("qo_pick"));
        b->setFixedHeight(42);
        vl->addWidget(b, 0, Qt::AlignLeft);
        return;
    }
    const auto& c = *cust_;
    // Column 0 is the id, 1 the name and 2 the phone. A shorter row gives empty texts for the
    // missing columns instead of reading past its end.
    const std::string id = c.at(0), name = c.size() > 1 ? c[1] : "", phone = c.size() > 2 ? c[2] : "";
    // Both figures stay 0 when the query finds nothing or throws, so a failed read still leaves a
    // usable card; the log entry is what tells that 0 from a real one.
    int64_t balance = 0, pending = 0;
    try {
        if (auto chips = intake::customer_chips(*controller_.db, id, today_text())) {
            balance = chips->balance;
            pending = chips->pending;
        }
    } catch (const std::exception& e) {
        spdlog::warn("快速開單讀取顧客餘額/待取件數失敗(畫面顯示可能為 0): {}", e.what());
    }
    auto* top = new QHBoxLayout;
    auto* n = plain_label_q(cust_box_, to_q(name),
                            QStringLiteral("font-size:16pt;font-weight:bold;color:%1;").arg(INK));
    n->setObjectName(QStringLiteral("qo_cust_name"));
    top->addWidget(n);
    top->addWidget(plain_label_q(cust_box_, to_q("  " + phone), QStringLiteral("color:%1;").arg(MUTED)));
    top->addStretch(1);
    const QString theme = to_q(config::theme().THEME_COLOR);
    auto* swap = shell::make_button(
        cust_box_, to_q("換一位"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [self] {
            if (self) self->open_picker();
        },
        64, shell::ButtonOptions{QStringLiteral("#FFFFFF"), theme, QStringLiteral("#FFF3E0"), 28, {}, {}});
    swap->setObjectName(QStringLiteral("qo_swap"));
    top->addWidget(swap);
    vl->addLayout(top);
    auto* chips = new QHBoxLayout;
    auto* bal = chip(cust_box_, QStringLiteral("💰"), to_q("餘額 ") + dollars_q(balance),
                     QStringLiteral("#166534"), QStringLiteral("#F0FDF4"));
    bal->setObjectName(QStringLiteral("qo_balance"));
    auto* pend = chip(cust_box_, QStringLiteral("🧺"), to_q("待取 " + std::to_string(pending) + " 筆"),
                      QStringLiteral("#B45309"), QStringLiteral("#FFF7ED"));
    pend->setObjectName(QStringLiteral("qo_pending"));
    chips->addWidget(bal);
    chips->addWidget(pend);
    chips->addStretch(1);
    vl->addLayout(chips);
}

// Shows a prompt without a customer, a note without history, or else a grid of up to eight add
// buttons. A failed query is logged and leaves the list empty, so it ends in the same note as a
// customer with no history.
void QuickOrderDialog::render_frequent() {
    auto* lay = static_cast<QVBoxLayout*>(freq_box_->layout());
    clear_layout(lay);
    if (!cust_) {
        lay->addWidget(
            plain_label_q(freq_box_, to_q("請先在上方選擇顧客。"), QStringLiteral("color:%1;").arg(FAINT)));
        return;
    }
    std::vector<catalogue::FrequentItem> items;
    try {
        items = catalogue::get_frequent_items(*controller_.db, cust_->at(0), 8);
    } catch (const std::exception& e) {
        spdlog::warn("get_frequent_items failed: {}", e.what());
    }
    if (items.empty()) {
        auto* l = plain_label_q(freq_box_,
                                to_q("這位顧客還沒有送洗紀錄。可直接按「進入結帳」到開單頁自行選擇項目。"),
                                QStringLiteral("color:%1;").arg(FAINT));
        l->setObjectName(QStringLiteral("qo_no_history"));
        shell::wrap_text(l);
        l->setMaximumWidth(560);
        lay->addWidget(l);
        return;
    }
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QPointer<QuickOrderDialog> self(this);
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& f = items[i];
        // A failed price lookup affects this one item: it shows $0 and the loop goes on to the
        // others.
        int64_t price = 0;
        try {
            price = catalogue::get_service_price(*controller_.db, f.item, f.method);
        } catch (const std::exception& e) {
            spdlog::warn("常用品項 {} / {} 讀價失敗,顯示 $0: {}", f.item, f.method, e.what());
        }
        auto* b = new QPushButton(
            to_q("＋  " + cart_label(f.item, f.method) + "\n$" + format_thousands(price)), freq_box_);
        b->setObjectName(QStringLiteral("qo_freq"));
        b->setFixedHeight(50);
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:#FFFFFF;border:1px solid #D1D5DB;border-radius:8px;"
                           "text-align:left;padding-left:10px;font-size:13pt;font-weight:bold;color:%1;}"
                           "QPushButton:hover{background:#EFF6FF;}")
                .arg(INK));
        shell::ui_emoji::keep_text(b);
        // Item, method and price are captured by value because the items vector is gone by the
        // time the button is clicked. The cart thus receives the very price shown on the button.
        connect(b, &QPushButton::clicked, this, [self, item = f.item, method = f.method, price] {
            if (self) self->add_item(item, method, price);
        });
        // Fills two columns row by row: index 0 goes to row 0 left, 1 to row 0 right, and 5 to row
        // 2 right.
        grid->addWidget(b, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    lay->addLayout(grid);
}

// Item and method together identify a line. A repeat raises the quantity and keeps the price the
// line already has, so two clicks on a $120 item give one line of 2 worth $240.
void QuickOrderDialog::add_item(const std::string& item, const std::string& method, int64_t price) {
    for (auto& l : cart_)
        if (l.item == item && l.method == method) {
            ++l.qty;
            render_cart();
            return;
        }
    cart_.push_back({item, method, price, 1});
    render_cart();
}

// The quantity never drops below 1: at 1, a delta of -1 gives max(1, 0) = 1. Taking a line out is
// left to remove_line(). An index past the end is ignored.
void QuickOrderDialog::change_qty(size_t line, int delta) {
    if (line >= cart_.size()) return;
    cart_[line].qty = std::max<int64_t>(1, cart_[line].qty + delta);
    render_cart();
}

void QuickOrderDialog::remove_line(size_t line) {
    if (line >= cart_.size()) return;
    cart_.erase(cart_.begin() + static_cast<std::ptrdiff_t>(line));
    render_cart();
}

// Sums price times quantity in whole dollars: 2 at $120 and 1 at $80 make 320. An empty cart gives
// 0.
int64_t QuickOrderDialog::total() const {
    int64_t t = 0;
    for (const auto& l : cart_) t += l.price * l.qty;
    return t;
}

void QuickOrderDialog::render_cart() {
    auto* lay = static_cast<QVBoxLayout*>(cart_box_->layout());
    clear_layout(lay);
    // Set before the empty-cart return, so removing the last line also brings the subtotal back to
    // $0.
    total_lbl_->setText(dollars_q(total()));
    if (cart_.empty()) {
        lay->addWidget(plain_label_q(cart_box_, to_q("尚未加入項目 — 點上方常用項目,或到開單頁自行選擇。"),
                                     QStringLiteral("color:%1;").arg(FAINT)));
        return;
    }
    const QString theme = to_q(config::theme().THEME_COLOR);
    QPointer<QuickOrderDialog> self(this);
    // Each row's buttons capture its index by value. That is sound because every method that
    // changes the cart ends in a fresh render, which discards these buttons.
    for (size_t i = 0; i < cart_.size(); ++i) {
        const auto& c = cart_[i];
        auto* row = new QFrame(cart_box_);
        row->setObjectName(QStringLiteral("qo_line"));
        row->setStyleSheet(QStringLiteral("#qo_line{background:#F9FAFB;border-radius:8px;}"));
        auto* h = new QHBoxLayout(row);
        auto* texts = new QVBoxLayout;
        auto* label = plain_label_q(row, to_q(cart_label(c.item, c.method)),
                                    QStringLiteral("font-size:14pt;font-weight:bold;color:%1;").arg(INK));
        label->setObjectName(QStringLiteral("qo_line_label"));
        texts->addWidget(label);
        auto* sub = plain_label_q(
            row,
            to_q("單價 $" + format_thousands(c.price) + "\u3000小計 $" + format_thousands(c.price * c.qty)),
            QStringLiteral("font-size:11pt;color:%1;").arg(MUTED));
        sub->setObjectName(QStringLiteral("qo_line_sub"));
        texts->addWidget(sub);
        // The stretch factor gives the texts the spare width and pushes the delete button and
        // stepper to the right edge.
        h->addLayout(texts, 1);
        auto* del = new QPushButton(row);
        del->setObjectName(QStringLiteral("qo_del"));
        del->setFixedSize(32, 32);
        del->setIcon(QIcon(shell::get_local_emoji(QStringLiteral("🗑️"), 18)));
        del->setStyleSheet(
            QStringLiteral("QPushButton{background:transparent;border:none;}"
                           "QPushButton:hover{background:#FFEBEE;}"));
        connect(del, &QPushButton::clicked, this, [self, i] {
            if (self) self->remove_line(i);
        });
        h->addWidget(del);
        auto* stepper = new QFrame(row);
        stepper->setObjectName(QStringLiteral("qo_stepper"));
        stepper->setStyleSheet(
            QStringLiteral("#qo_stepper{background:#FFFFFF;border:1px solid #D1D5DB;"
                           "border-radius:6px;}"));
        auto* sl = new QHBoxLayout(stepper);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(0);
        auto* minus = new QPushButton(to_q("－"), stepper);
        minus->setObjectName(QStringLiteral("qo_minus"));
        minus->setFixedSize(34, 30);
        minus->setStyleSheet(
            QStringLiteral("QPushButton{background:transparent;border:none;font-weight:bold;}"));
        auto* qty = plain_label_q(stepper, QString::number(c.qty), QStringLiteral("font-weight:bold;"));
        qty->setObjectName(QStringLiteral("qo_qty"));
        qty->setFixedWidth(34);
        qty->setAlignment(Qt::AlignCenter);
        auto* plus = new QPushButton(to_q("＋"), stepper);
        plus->setObjectName(QStringLiteral("qo_plus"));
        plus->setFixedSize(34, 30);
        plus->setStyleSheet(
            QStringLiteral("QPushButton{background:transparent;border:none;font-weight:bold;color:%1;}")
                .arg(theme));
        connect(minus, &QPushButton::clicked, this, [self, i] {
            if (self) self->change_qty(i, -1);
        });
        connect(plus, &QPushButton::clicked, this, [self, i] {
            if (self) self->change_qty(i, 1);
        });
        sl->addWidget(minus);
        sl->addWidget(qty);
        sl->addWidget(plus);
        h->addWidget(stepper);
        lay->addWidget(row);
    }
}

// Needs a customer but not a cart: with no lines, the order page opens for that customer and the
// items are picked there.
void QuickOrderDialog::checkout() {
    if (!cust_) {
        shell::show_toast(this, to_q("請先選擇顧客"));
        return;
    }
    std::vector<std::tuple<std::string, std::string, Value, int64_t>> items;
    // The tuple order is item, method, unit price, quantity; the price is wrapped in a Value,
    // while the quantity stays a plain integer.
    for (const auto& l : cart_) items.emplace_back(l.item, l.method, Value(l.price), l.qty);
    OrderPage* page = nullptr;
    try {
        // Switches to the order page before fetching it. A missing entry makes at() throw and a
        // page of another type makes the cast give null; either way page stays null and the toast
        // below reports it.
        controller_.show_frame("OrderPage");
        page = dynamic_cast<OrderPage*>(controller_.pages.at("OrderPage"));
    } catch (const std::exception& e) {
        spdlog::warn("quick order: intake page not reachable: {}", e.what());
    }
    if (!page) {
        shell::show_toast(this, to_q("無法開啟開單頁"));
        return;
    }
    // Closes only when the page reports that it took the order; otherwise the dialog stays open
    // with its customer and cart intact.
    if (page->quick_load(*cust_, items)) close();
}

}  // namespace tw::ui
