// The intake page's new and delete actions, the colour editor of a piece or a
// group, and the moving of groups.
#include <spdlog/spdlog.h>

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "shell/delete_flow.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/store_op.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "ui/orders/item_color_edit_popup.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
void OrderPage::action_new() {
    clear();
    shell::show_toast(this, to_q("已切換至新增模式，版面已清空"));
}

void OrderPage::action_delete() {
    if (!session_.stored_number()) {
        (new shell::UnifiedDialog(this, to_q("提示"),
                                  to_q("您目前正在建立新訂單，無須刪除。\n若要刪除舊單，請先「查詢」載入。")))
            ->show();
        return;
    }
    const std::string oid = *session_.stored_number();
    QPointer<OrderPage> self = this;
    const std::optional<ledger::OrderMark> mark = seen_;
    shell::DeleteFlow flow;
    flow.oids = {oid};
    if (mark) flow.seen = {{oid, *mark}};
    flow.reason = order_delete::REASON_ORDER_PAGE;
    flow.photo_folders = true;
    // What staff decide on is the order as the page loaded it: a pickup,
    // payment or edit elsewhere since stops the delete before its question.
    flow.refuse_moved = [self, oid, mark] {
        if (!self) return true;
        if (!mark) {
            shell::show_toast(self, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return true;
        }
        const auto now = ledger::order_marks(*self->controller().db, {oid});
        if (!now) {
            shell::show_warning(self, to_q("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return true;
        }
        const auto stands = now->find(oid);
        if (stands != now->end() && stands->second == *mark) return false;
        shell::show_warning(self, to_q("資料已變動"), to_q(order_delete::changed_message(oid)));
        // Gone: nothing is left to edit or delete, as a refused edit save finds.
        if (stands == now->end()) self->clear();
        return true;
    };
    flow.question = [oid](const std::vector<orders::OrderRow>& paid, bool refund_asks) {
        std::string text =
            "確定要刪除訂單 " + oid +
            " 嗎？\n\n刪除後清單上就看不到這張單了;\n若是誤刪,可到「報表 → 作廢紀錄」把它找回來。";
        if (!paid.empty()) {
            text += "\n\n⚠️ 此訂單已以「" + paid.front().payment_method + "」收款 $" +
                    format_thousands(paid.front().total) + "！";
            // Cash and transfer have nothing the program can pay back: no question follows.
            if (refund_asks)
                text +=
                    "\n接下來會問你要不要先把錢退還給顧客。\n(選擇不退款的話,這筆收入會留在帳上 —— "
                    "錢確實收了)";
        }
        return to_q(text);
    };
    flow.confirm_popup = true;
    flow.nothing_left = to_q("⚠️ 退款未成功，訂單保留");
    flow.done_text = [](size_t, bool) { return to_q("訂單與相片已刪除"); };
    flow.answered = [self, oid](const shell::DeleteAnswer& done) {
        // An online refund may have taken a while: only a page still showing
        // the deleted order is reset.
        if (done && self->session_.stored_number() == oid) self->action_new();
    };
    flow.run = [self](std::function<shell::DeleteAnswer()> op,
                      std::function<void(shell::DeleteAnswer)> answer) {
        // The page went while the refunds ran: commit here rather than lose the bookkeeping.
        if (!self) return answer(op());
        // The toolbar (new, load, delete) waits for the answer.
        auto toolbar = [self](bool on) {
            if (auto* bar = self->findChild<QWidget*>(QStringLiteral("order_toolbar"))) bar->setEnabled(on);
        };
        toolbar(false);
        shell::run_store_op<shell::DeleteAnswer>(
            self->detail_workers_, self, std::move(op),
            [toolbar, answer](shell::DeleteAnswer done) {
                toolbar(true);
                answer(std::move(done));
            },
            answer);
    };
    shell::run_delete_flow(this, controller(), std::move(flow));
}

// ---- colours ----

namespace {

// The shop's colours in table order, then colours only this page knows
// (those of loaded orders that the table lacks).
ItemColorEditPopup::ColorList color_list(DatabaseManager& db,
                                         const std::map<std::string, std::string>& known) {
    ItemColorEditPopup::ColorList out;
    for (auto& c : intake::shop_colors(db)) out.push_back(std::move(c));
    for (const auto& [name, hex] : known)
        if (std::none_of(out.begin(), out.end(), [&](const auto& c) { return c.first == name; }))
            out.emplace_back(name, hex);
    return out;
}

}  // namespace

void OrderPage::edit_item_color(size_t idx) {
    if (!editable() || idx >= session_.pieces().items.size() || session_.pieces().items[idx].is_bag_master())
        return;
    const OrderPiece& p = session_.pieces().items[idx];
    QPointer<OrderPage> self = this;
    new ItemColorEditPopup(this, color_list(*controller().db, colors_map_), pats_,
                           p.tag.empty() ? "NONE" : p.tag, p.pattern.empty() ? "無" : p.pattern,
                           [self, idx](const std::string& tag, const std::string& pattern) {
                               if (!self || idx >= self->session_.pieces().items.size()) return;
                               OrderPiece& piece = self->session_.pieces().items[idx];
                               if (piece.is_bag_master()) return;
                               piece.tag = tag;
                               piece.pattern = pattern;
                               self->render_items();
                           });
}

void OrderPage::edit_group_color(const PieceGroup& g) {
    if (!editable() || g.indices.empty() || g.indices.front() >= session_.pieces().items.size()) return;
    const OrderPiece& first = session_.pieces().items[g.indices.front()];
    if (first.is_bag_master()) return;
    const std::vector<size_t> indices = g.indices;
    QPointer<OrderPage> self = this;
    new ItemColorEditPopup(this, color_list(*controller().db, colors_map_), pats_,
                           first.tag.empty() ? "NONE" : first.tag,
                           first.pattern.empty() ? "無" : first.pattern,
                           [self, indices](const std::string& tag, const std::string& pattern) {
                               if (!self) return;
                               for (size_t i : indices) {
                                   if (i >= self->session_.pieces().items.size() ||
                                       self->session_.pieces().items[i].is_bag_master())
                                       continue;
                                   self->session_.pieces().items[i].tag = tag;
                                   self->session_.pieces().items[i].pattern = pattern;
                               }
                               self->render_items();
                           });
}

// ---- moving groups ----

void OrderPage::move_group(int direction) {
    if (selected_idx_ < 0 || static_cast<size_t>(selected_idx_) >= session_.pieces().items.size()) return;
    if (!session_.pieces().move_group(static_cast<size_t>(selected_idx_), direction)) return;
    selected_idx_ = -1;
    render_items();
}

// ---- the customer prompt's pulse ----

QString OrderPage::blend(const QString& c1, const QString& c2, double t) {
    const QColor a(c1), b(c2);
    auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t); };
    return QStringLiteral("#%1%2%3")
        .arg(mix(a.red(), b.red()), 2, 16, QLatin1Char('0'))
        .arg(mix(a.green(), b.green()), 2, 16, QLatin1Char('0'))
        .arg(mix(a.blue(), b.blue()), 2, 16, QLatin1Char('0'))
        .toLower();
}

void OrderPage::start_cust_pulse() {
    if (cust_pulse_on_) return;
    cust_pulse_on_ = true;
    cust_pulse_step_ = 0;
    pulse_cust();
}

void OrderPage::stop_cust_pulse() {
    cust_pulse_on_ = false;
    if (cust_pulse_timer_) cust_pulse_timer_->stop();
}

void OrderPage::pulse_cust() {
    try {
        if (!cust_pulse_on_ || session_.customer()) {
            stop_cust_pulse();
            return;
        }
        // Beneath the page on screen (its drawing held) nobody sees it: it
        // sleeps until the page is shown again (on_show), not waking the
        // window ten times a second.
        if (!updatesEnabled()) return;
        const double t = (1 + std::sin(0.35 * cust_pulse_step_)) / 2;
        lbl_cust->setStyleSheet(
            QStringLiteral("color:%1;").arg(blend(QStringLiteral("#EA580C"), QStringLiteral("#FDBA74"), t)));
        ++cust_pulse_step_;
        if (!cust_pulse_timer_) {
            cust_pulse_timer_ = new QTimer(this);
            cust_pulse_timer_->setSingleShot(true);
            connect(cust_pulse_timer_, &QTimer::timeout, this, [this] { pulse_cust(); });
        }
        cust_pulse_timer_->start(90);
    } catch (const std::exception& e) {
        spdlog::warn("顧客提示閃爍停止: {}", e.what());
        stop_cust_pulse();
    }
}

}  // namespace tw::ui
