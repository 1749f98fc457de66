// The intake page's new and delete actions, the colour editor of a piece or a
// group, and the moving of groups.
#include <spdlog/spdlog.h>

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/refund_dialog.h"
#include "shell/refund_flow.h"
#include "shell/sensitive_gate.h"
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
    shell::sensitive_gate(controller(), this, "order_delete", [self, oid] {
        if (!self) return;
        // What staff decide on is the order as the page loaded it: a pickup,
        // payment or edit elsewhere since stops the delete before its question.
        if (!self->seen_) {
            shell::show_toast(self, to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        const auto now = ledger::order_marks(*self->controller().db, {oid});
        if (!now) {
            shell::show_warning(self, to_q("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
            return;
        }
        const auto stands = now->find(oid);
        if (stands == now->end() || stands->second != *self->seen_) {
            shell::show_warning(self, to_q("資料已變動"), to_q(order_delete::changed_message(oid)));
            // Gone: nothing is left to edit or delete, as a refused edit save finds.
            if (stands == now->end()) self->clear();
            return;
        }
        const ledger::OrderMarks seen{{oid, *self->seen_}};
        std::string text =
            "確定要刪除訂單 " + oid +
            " 嗎？\n\n刪除後清單上就看不到這張單了;\n若是誤刪,可到「報表 → 作廢紀錄」把它找回來。";
        const auto found = orders::read_order(*self->controller().db, oid);
        if (found && found.value && !is_unpaid_pm(std::optional<std::string>(found.value->payment_method))) {
            text += "\n\n⚠️ 此訂單已以「" + found.value->payment_method + "」收款 $" +
                    format_thousands(found.value->total) + "！";
            // Cash and transfer have nothing the program can pay back: no question follows.
            if (shell::refund_flow::refund_will_ask(*self->controller().db, {oid}))
                text +=
                    "\n接下來會問你要不要先把錢退還給顧客。\n(選擇不退款的話,這筆收入會留在帳上 —— "
                    "錢確實收了)";
        }
        auto* d = new shell::UnifiedDialog(
            self, to_q("刪除確認"), to_q(text), QStringLiteral("confirm"), [self, oid, seen] {
                if (!self) return;
                const shell::ControllerRef ctl(self->controller());
                shell::ask_then_delete(
                    self, ctl, {oid}, seen,
                    [self, ctl, oid, seen](const Ops& extra, const std::vector<std::string>& deletable,
                                           std::function<shell::PlatformLeft(bool)> committed) {
                        if (std::find(deletable.begin(), deletable.end(), oid) == deletable.end()) {
                            if (self) shell::show_toast(self, to_q("⚠️ 退款未成功，訂單保留"));
                            committed(false);
                            return;
                        }
                        order_delete::DeleteRequest req;
                        req.refund_ops = extra;
                        req.oids = {oid};
                        req.operator_name = ctl.auth_user();
                        req.reason = std::string(order_delete::REASON_ORDER_PAGE);
                        req.with_photo_rows = true;
                        req.seen = seen;
                        const auto answer = [self, oid, committed](const Outcome& done) {
                            if (done) order_delete::remove_photo_folder(oid);
                            // Money the platform paid back is booked before the failure is worded.
                            const shell::PlatformLeft left = committed(done.ok);
                            if (self) {
                                if (auto* bar = self->findChild<QWidget*>(QStringLiteral("order_toolbar")))
                                    bar->setEnabled(true);
                                if (!done) {
                                    shell::show_toast(self, to_q(shell::refund_flow::delete_failed_text(
                                                                left.amount, left.booked)));
                                } else {
                                    shell::show_toast(self, to_q("訂單與相片已刪除"));
                                    // An online refund may have taken a while: only a page
                                    // still showing the deleted order is reset.
                                    if (self->session_.stored_number() == oid) self->action_new();
                                }
                            }
                        };
                        if (!self) {
                            // The page went while the refunds ran: commit here rather than lose the
                            // bookkeeping.
                            const auto done = order_delete::delete_orders(*ctl.db, req);
                            answer(done.ok ? Outcome::success() : Outcome::failure(done.message));
                            return;
                        }
                        // The toolbar (new, load, delete) waits for the answer.
                        if (auto* bar = self->findChild<QWidget*>(QStringLiteral("order_toolbar")))
                            bar->setEnabled(false);
                        self->detail_workers_.start([db = ctl.db, req, answer] {
                            Outcome done;
                            try {
                                const auto deleted = order_delete::delete_orders(*db, req);
                                done = deleted.ok ? Outcome::success() : Outcome::failure(deleted.message);
                            } catch (const std::exception& e) {
                                done = Outcome::failure(e.what());
                            }
                            // Posted to the application: money may have moved even if the page went.
                            QMetaObject::invokeMethod(
                                QCoreApplication::instance(), [answer, done] { answer(done); },
                                Qt::QueuedConnection);
                        });
                    });
            });
        d->show();
    });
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
