// The intake page's pieces, bag wash, summaries, pricing and the customer.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/member_level.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "ui/orders/column_header.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
// ---- pieces ----

void OrderPage::after_pieces_changed() {
    selected_idx_ = -1;
    calc();
    render_items();
}

int OrderPage::add_service_item(const std::string& item_name, const std::string& method, const Value& price) {
    try {
        const size_t before = session_.pieces().items.size();
        const int n =
            session_.add_service_item(item_name, method, price, pats_.empty() ? "無" : pats_.front());
        if (session_.pieces().items.size() == before) return n;
        after_pieces_changed();
        return n;
    } catch (const std::exception& e) {
        shell::show_toast(this, to_q(std::string("加入失敗: ") + e.what()));
        render_items();
        return session_.pieces().garment_count();
    }
}

void OrderPage::open_bag_selector() {
    if (session_.pieces().bag_mode) {
        shell::show_toast(this, to_q("袋洗模式已開啟"));
        return;
    }
    const auto bags = catalogue::get_bag_types(*controller().db);
    if (bags.empty()) {
        shell::show_toast(this, to_q("請先至設定頁面新增袋洗規格"));
        return;
    }
    auto* pop = new shell::BasePopup(this, to_q("選擇袋洗規格"), 450, 520);
    pop->setObjectName(QStringLiteral("bag_selector"));
    auto* v = new QVBoxLayout(pop->body_frame());
    auto* head = new QLabel(to_q("請選擇袋子類型"), pop);
    head->setTextFormat(Qt::PlainText);
    QFont hf(to_q(shell::FONT_FAMILY));
    hf.setPointSize(24);
    hf.setBold(true);
    head->setFont(hf);
    v->addWidget(head);
    auto* note = new QLabel(to_q("【袋洗模式說明】\n1. 點選規格後，會自動加入一筆「袋洗主項目」計價。\n"
                                 "2. 啟動模式後，後續加入的衣物明細金額將自動變為 $0。\n"
                                 "3. 若要解除此模式，請在下方明細列表刪除「袋洗主項目」即可。"),
                            pop);
    note->setTextFormat(Qt::PlainText);
    shell::wrap_text(note);
    note->setStyleSheet(
        QStringLiteral("background:#F3E5F5;border-radius:8px;color:#4A148C;font-size:13pt;padding:8px;"));
    v->addWidget(note);
    auto* scroll = new QScrollArea(pop);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* col = new QVBoxLayout(inner);
    QPointer<OrderPage> self(this);
    for (const auto& [name, price] : bags) {
        auto* b = new QPushButton(to_q(name + "\n$" + std::to_string(price)), inner);
        b->setObjectName(QStringLiteral("bag_choice"));
        b->setFixedHeight(60);
        b->setStyleSheet(
            QStringLiteral("QPushButton{font-size:16pt;font-weight:bold;color:white;background:#BA68C8;"
                           "border:1px solid #7B1FA2;}QPushButton:hover{background:#9C27B0;}"));
        const std::string n = name;
        const int64_t p = price;
        connect(b, &QPushButton::clicked, pop, [pop, self, n, p] {
            pop->close();
            if (!self) return;
            QTimer::singleShot(50, self.data(), [self, n, p] {
                if (self) self->activate_bag_mode(n, p);
            });
        });
        col->addWidget(b);
    }
    col->addStretch(1);
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);
    pop->show();
}

void OrderPage::activate_bag_mode(const std::string& bag_name, int64_t bag_price) {
    session_.pieces().activate_bag_mode(bag_name, bag_price);
    lbl_mode_status->show();
    after_pieces_changed();
    setFocus();
    shell::show_toast(this, to_q("袋洗模式已啟動！\n衣物金額將自動為 $0"));
}

void OrderPage::on_click_del(size_t idx) {
    if (idx >= session_.pieces().items.size()) return;
    const OrderPiece piece = session_.pieces().items[idx];
    const std::string display = piece_display(piece);
    const std::string oid = session_.number().empty() ? "---" : session_.number();
    QPointer<OrderPage> self(this);
    // The list may change while the question is open: find the piece again.
    auto remove = [self, piece, display, oid] {
        if (!self) return;
        auto& items = self->session_.pieces().items;
        size_t at = items.size();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].piece_uid == piece.piece_uid && items[i].item == piece.item &&
                items[i].is_bag_master() == piece.is_bag_master()) {
                at = i;
                break;
            }
        if (at == items.size()) return;
        unbind_piece_photos(*self->controller().db, oid, display, piece.piece_uid);
        self->session_.pieces().remove(at);
        if (piece.is_bag_master()) self->lbl_mode_status->hide();
        self->after_pieces_changed();
        if (piece.is_bag_master()) {
            self->setFocus();
            shell::show_toast(self, to_q("袋洗模式已解除"));
        }
    };
    shell::UnifiedDialog* d;
    if (piece.is_bag_master())
        d = new shell::UnifiedDialog(
            this, to_q("解除袋洗"),
            to_q("您正在刪除袋洗主項目。\n是否解除袋洗模式？\n(注意：衣物價格需手動調整)"),
            QStringLiteral("confirm"), remove);
    else
        d = new shell::UnifiedDialog(this, to_q("刪除明細"), to_q("確定刪除這筆明細?\n\n" + display),
                                     QStringLiteral("confirm"), remove);
    d->show();
}

void OrderPage::toggle_group(const GroupId& gid) {
    if (!expanded_groups_.erase(gid)) expanded_groups_.insert(gid);
    render_items();
}

void OrderPage::add_piece_like(size_t idx) {
    if (idx >= session_.pieces().items.size()) return;
    session_.add_like(idx);
    after_pieces_changed();
}

void OrderPage::remove_group_piece(const PieceGroup& g) {
    if (session_.pieces().remove_group_piece(g)) after_pieces_changed();
}

void OrderPage::del_group(const PieceGroup& g) {
    if (g.indices.empty() || g.indices.back() >= session_.pieces().items.size()) return;
    const OrderPiece& first = session_.pieces().items[g.indices.front()];
    QPointer<OrderPage> self(this);
    auto* d = new shell::UnifiedDialog(this, to_q("刪除整組"),
                                       to_q("確定刪除「" + first.item + " (" + first.method + ")」這 " +
                                            std::to_string(g.indices.size()) + " 件?"),
                                       QStringLiteral("confirm"), [self, g] {
                                           if (!self) return;
                                           self->session_.pieces().remove_group(g);
                                           self->after_pieces_changed();
                                       });
    d->show();
}

void OrderPage::set_piece_price(size_t idx, const QString& text) {
    if (idx >= session_.pieces().items.size()) return;
    // Anything but an amount within the bound leaves the price as it was.
    const auto v = shell::parse_money_text(text);
    if (!v) return;
    auto& p = session_.pieces().items[idx];
    p.price = *v;
    p.subtotal = money_mul(*v, std::max<int64_t>(1, p.qty));
    calc();
}

// ---- summaries ----

bool OrderPage::save_summary(size_t idx, const std::string& text, bool persist) {
    if (idx >= session_.pieces().items.size()) return false;
    auto& p = session_.pieces().items[idx];
    p.summary = text;
    if (!persist || !session_.stored_number()) return true;
    const std::string key = p.piece_uid.empty() ? "#" + std::to_string(p.item_id.value_or(-1)) : p.piece_uid;
    const auto saved = intake::save_piece_summary(*controller().db, *session_.stored_number(), p, text);
    if (saved && !saved.value) return true;  // not stored yet: the save writes it
    if (!saved) {
        unsaved_summaries_.insert(key);
        shell::show_toast(this, to_q("❌ 摘要儲存失敗,文字已保留,請稍後再試"));
        return false;
    }
    unsaved_summaries_.erase(key);
    return true;
}

bool OrderPage::save_group_summary(const PieceGroup& g, const std::string& text, bool persist) {
    bool all = true;
    for (size_t i : g.indices) all = save_summary(i, text, persist) && all;
    return all;
}

std::map<std::string, int> OrderPage::get_photo_counts_by_item() const {
    std::map<std::string, int> out;
    const std::string& oid = session_.number();
    if (oid.empty()) return out;
    return intake::photo_counts_by_item(*controller().db, oid);
}

// ---- pricing and the customer ----

void OrderPage::calc() {
    refresh_count_label();
    const auto cfg = config::load_pricing_cfg();
    const PricingResult r =
        price_order(form_state(), session_.pieces().raw_total(), current_discount_rate_,
                    chk_rush->isChecked(), loaded_order_info_ ? &*loaded_order_info_ : nullptr, cfg);
    current_rush_fee_ = r.rush_fee;
    lbl_tot->setText(to_q("總額: $" + std::to_string(r.total)));
    set_disc_note(r.note);
}

int64_t OrderPage::total_from_label() const {
    QString t = lbl_tot->text();
    t.remove(to_q("總額: $"));
    return safe_int(from_q(t));
}

void OrderPage::set_disc_note(const std::string& note) {
    lbl_disc->setText(to_q(note));
}

void OrderPage::refresh_count_label() {
    lbl_count->setText(to_q("共 " + std::to_string(session_.pieces().garment_count()) + " 件"));
}

void OrderPage::refresh_save_state() {
    btn_save->setEnabled(!session_.stored_number());
}

void OrderPage::update_cust_buttons() {
    btn_history->setEnabled(session_.customer().has_value());
    btn_top_up->setEnabled(session_.customer().has_value());
}

void OrderPage::apply_membership_logic(const std::string& cust_id) {
    current_discount_rate_ = 1.0;
    current_level_name_.clear();
    lbl_discount_status->clear();
    if (auto level = member_level_for_customer(*controller().db, cust_id, read_ui_settings())) {
        current_discount_rate_ = level->discount;
        current_level_name_ = level->name;
        lbl_discount_status->setText(
            to_q("✨ " + level->name + " (" + member_rate_text(level->discount) + ")"));
        shell::show_toast(this, to_q("已自動套用【" + level->name + "】優惠！"));
    }
    calc();
}

void OrderPage::set_customer(const std::vector<std::string>& row) {
    if (row.size() < 3) return;
    session_.set_customer(IntakeCustomer::from_row(row));
    std::vector<std::string> tags;
    for (const auto& t : text::split(intake::customer_tags(*controller().db, row[0]), ','))
        if (auto s = text::trim(t); !s.empty()) tags.push_back(s);
    std::string label = row[1] + " / " + row[2];
    if (!tags.empty()) label += " (" + text::join(tags, ", ") + ")";
    set_customer_label(to_q(label), true);
    apply_membership_logic(row[0]);
    update_cust_info_bar(row[0]);
    update_cust_buttons();
}

}  // namespace tw::ui
