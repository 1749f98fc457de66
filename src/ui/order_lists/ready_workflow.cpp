// Marking pending orders ready (and back), with the LINE pickup notice offer.
#include <spdlog/spdlog.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "net/auto_notify.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "store/order_ready.h"
#include "store/order_recipient.h"
#include "store/orders.h"
#include "ui/order_lists/search_order_page.h"

namespace tw::ui {
namespace {

// Display names for the notice dialog, one entry per customer and not per order, so the sizes of
// these lists count customers.
struct Bindings {
    std::vector<std::string> bound, unbound;
};

// One line per customer, chosen by the one recipient rule; an order with no
// recipient is listed under its own name as unbound.
Bindings bindings_of(DatabaseManager& db, const std::vector<std::string>& oids) {
    Bindings b;
    // Searched one by one; the lists are as short as a selection, and the names keep the order in
    // which the orders were ticked.
    std::vector<std::string> seen;
    for (const auto& oid : oids) {
        // An unreadable recipient lists the order as unbound.
        const auto rec = match_order_recipient(db, oid).value;
        std::string key, name;
        bool has_uid = false;
        if (rec) {
            // The prefixes keep ids and names apart: a customer with id "12" gets "c:12" and an
            // order whose customer is merely named "12" gets "n:12", so neither hides the other.
            key = "c:" + rec->cust_id;
            name = rec->name;
            // A LINE id made only of blanks counts as not bound.
            has_uid = !text::trim(rec->line_uid).empty();
        } else {
            const auto o = orders::read_order(db, oid);
            // Both a failed read and a missing order leave the name empty; such an entry is shown
            // as "(未記名)".
            name = o && o.value ? o.value->cust_name : std::string();
            key = "n:" + name;
        }
        // Two orders of one customer give one line. Orders without a recipient are merged by name,
        // so several nameless ones share the key "n:" and appear as a single entry.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        if (has_uid)
            b.bound.push_back(name);
        else
            b.unbound.push_back(name.empty() ? "(未記名)" : name);
    }
    return b;
}

}  // namespace

// The button offers to cancel only when every ticked order is ready: with 3 ticked and 2 ready it
// still says mark.
void SearchOrderPage::update_mark_ready_btn() {
    if (!btn_mark_ready) return;
    const size_t n = global_selection.size();
    int64_t ready = 0;
    // Without ticks the store is not read. The test of n in the caption below is needed too,
    // because 0 ready of 0 ticked would otherwise count as all ready.
    if (n) {
        std::vector<std::string> oids;
        for (const Tick& t : global_selection) oids.push_back(t.oid);
        ready = order_ready::count_ready(*controller().db, oids);
    }
    btn_mark_ready->setText(n && ready == static_cast<int64_t>(n) ? QStringLiteral(" 取消標記")
                                                                  : QStringLiteral(" 標記完成"));
}

// Same call as marking, since the store's toggle decides the direction and reports it back in
// ReadyMarked::ready.
void SearchOrderPage::unmark_ready() {
    mark_ready();
}

void SearchOrderPage::mark_ready() {
    if (busy()) return;
    if (global_selection.empty()) {
        shell::show_info(this, QStringLiteral("提示"), QStringLiteral("請先勾選要標記的訂單"));
        return;
    }
    std::vector<std::string> ids;
    for (const Tick& t : global_selection) ids.push_back(t.snapshot.size() > 1 ? t.snapshot[1] : t.oid);
    DatabaseManager* db = controller().db.get();
    // The ids are copied into both callbacks, because the write runs on a worker and the selection
    // may differ when it ends.
    run_store_op<Result<order_ready::ReadyMarked>>([db, ids] { return order_ready::toggle_ready(*db, ids); },
                                                   [this, ids](Result<order_ready::ReadyMarked> done) {
                                                       // A refused write must not be reported as marked nor
                                                       // pushed to the relay.
                                                       if (!done) {
                                                           shell::show_toast(this, to_q(done.message));
                                                           // Reloading brings the rows back in line with the
                                                           // store after a refusal.
                                                           load_data();
                                                           return;
                                                       }
                                                       marked(done.value, ids);
                                                   });
}

// The mark is already stored at this point, so a failed cloud sync is only logged and the flow
// goes on to the notice.
void SearchOrderPage::marked(const order_ready::ReadyMarked& m, const std::vector<std::string>& ids) {
    try {
        for (const auto& cust_id : m.cust_ids) controller().sync_booking_orders(cust_id);
    } catch (const std::exception& ex) {
        spdlog::warn("標記可取件後同步雲端待取清單失敗: {}", ex.what());
    }
    // Clearing first is fine for the next step, because ids is a separate copy and not a view of
    // the selection.
    clear_selection();
    if (m.ready)
        confirm_send_pickup(ids);
    else
        shell::show_toast(this, QStringLiteral("已取消 %1 筆整理完成標記").arg(ids.size()));
}

// Ends in a toast when there is nobody to notify, otherwise in a dialog that lists who can be
// reached and asks. Two counts are mixed on purpose: n is orders, the binding lists are customers.
// Three orders of two customers, one of them bound, read as 3 marked and 1 to send to.
void SearchOrderPage::confirm_send_pickup(const std::vector<std::string>& oids) {
    const auto n = oids.size();
    bool configured = false;
    try {
        configured = net::is_configured();
    } catch (const std::exception& e) {
        spdlog::warn("讀取 LINE 設定失敗: {}", e.what());
        // Settings that can't be read are treated like missing ones: the orders stay marked and
        // only the notice is left out.
        configured = false;
    }
    auto& db = *controller().db;
    const Bindings b = bindings_of(db, oids);
    if (!configured || b.bound.empty()) {
        QString t = QStringLiteral("✅ 已標記 %1 筆整理完成").arg(n);
        // The hint to phone customers appears only when LINE is set up; without it nobody could be
        // notified, bound or not.
        if (configured && !b.unbound.empty())
            t += QStringLiteral("(其中 %1 位未綁定 LINE,需自行電話告知)").arg(b.unbound.size());
        shell::show_toast(this, t);
        return;
    }
    auto* pop = new shell::BasePopup(this, QStringLiteral("是否發送取件通知?"), 520, 440);
    pop->setObjectName(QStringLiteral("pickup_notice"));
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* h = new QLabel(QStringLiteral("已標記 %1 筆整理完成。以下是顧客的 LINE 綁定狀態:").arg(n),
                         pop->body_frame());
    h->setStyleSheet(QStringLiteral("font-weight:bold;"));
    lay->addWidget(h);
    auto* area = new QScrollArea(pop->body_frame());
    // A fixed height makes a long customer list scroll inside the dialog instead of pushing the
    // count and the buttons out of it.
    area->setFixedHeight(220);
    area->setWidgetResizable(true);
    auto* inner = new QWidget(area);
    inner->setStyleSheet(QStringLiteral("background:#F9FAFB;"));
    auto* il = new QVBoxLayout(inner);
    for (const auto& nm : b.bound) {
        auto* l = new QLabel(
            QStringLiteral("✅ ") + to_q(nm) + QStringLiteral(" — 已綁定,會收到 LINE 取件通知"), inner);
        l->setStyleSheet(QStringLiteral("color:#2E7D32;"));
        il->addWidget(l);
    }
    for (const auto& nm : b.unbound) {
        auto* l = new QLabel(
            QStringLiteral("⚠️ ") + to_q(nm) + QStringLiteral(" — 未綁定 LINE,無法通知(請自行電話告知)"),
            inner);
        l->setStyleSheet(QStringLiteral("color:#B45309;"));
        il->addWidget(l);
    }
    // The stretch takes up the spare height, so a short list stays at the top.
    il->addStretch(1);
    area->setWidget(inner);
    lay->addWidget(area);
    auto* cnt =
        new QLabel(QStringLiteral("可發送 %1 位 · 未綁定 %2 位").arg(b.bound.size()).arg(b.unbound.size()),
                   pop->body_frame());
    cnt->setStyleSheet(QStringLiteral("color:grey;"));
    lay->addWidget(cnt);
    // Counts orders, not customers, that already had a pickup notice. It only feeds the reminder
    // below and never blocks sending; if the table can't be prepared it stays 0 and no reminder
    // appears.
    int64_t before = 0;
    try {
        if (net::auto_notify::ensure_table(db)) {
            const auto cfg = net::auto_notify::get_settings();
            for (const auto& oid : oids)
                if (net::auto_notify::already_sent(db, "pickup", oid, today_text(), cfg)) ++before;
        }
    } catch (const std::exception& e) {
        spdlog::warn("讀取已發送的取件通知失敗: {}", e.what());
        // An exception may come halfway through the loop; the partial count is dropped so the
        // reminder doesn't show a number that is too low.
        before = 0;
    }
    if (before > 0) {
        auto* w =
            new QLabel(QStringLiteral("提醒:其中 %1 筆先前已發過取件通知,按「發送」會再送一次。").arg(before),
                       pop->body_frame());
        w->setStyleSheet(QStringLiteral("color:#B45309;"));
        lay->addWidget(w);
    }
    // The dialog is not waited for, so the page may be gone when a button is pressed; both buttons
    // close the dialog first and then test this pointer.
    QPointer<SearchOrderPage> self(this);
    pop->add_button_bar(
        {shell::ButtonDef(QStringLiteral("先不發送"),
                          [pop, self, n] {
                              pop->close();
                              if (self)
                                  shell::show_toast(
                                      self, QStringLiteral("✅ 已標記 %1 筆整理完成(未發送通知)").arg(n));
                          }),
         shell::ButtonDef(
             QStringLiteral("發送給 %1 位").arg(b.bound.size()),
             [pop, self, oids] {
                 pop->close();
                 // All marked orders are passed on, not just those of the bound customers named on
                 // the button; report_pickup has a count for those that could not be matched.
                 if (self) self->send_pickup(oids);
             },
             QStringLiteral("primary"), QStringLiteral("📤"))},
        QStringLiteral("fill"));
    shell::center_window(pop, this, 520, 440);
}

// Sends on a worker thread and brings the result back to the UI thread. Either err is filled or
// res holds the counts, and both are copied into the queued call, since the worker's locals are
// gone when it runs.
void SearchOrderPage::send_pickup(const std::vector<std::string>& oids) {
    DatabaseManager* db = controller().db.get();
    // Not a store write: the action buttons stay usable while LINE answers.
    QPointer<SearchOrderPage> self(this);
    SearchOrderPage* page = this;  // alive while its worker runs: the page joins it when it goes
    notice_workers_.start([page, self, db, oids] {
        std::string err;
        net::auto_notify::PickupNowResult res;
        // An exception leaving a thread's function would end the program, so it is turned into
        // text for the user here.
        try {
            // Asked again although the dialog already checked, because the settings may have
            // changed while it was open.
            if (!net::is_configured())
                err = "尚未設定 LINE 中繼站(請到 設定 → LINE 綁定收集 設定)。";
            else
                res = net::auto_notify::send_pickup_now(*db, oids, true, true);
        } catch (const std::exception& ex) {
            err = ex.what();
        }
        // Queued with the page as its context, the call runs in the page's thread and is dropped
        // by Qt if the page is destroyed first. Widgets must not be touched from the worker
        // itself.
        QMetaObject::invokeMethod(
            page,
            [self, err, res] {
                if (self) self->report_pickup(err, res.sent, res.resent, res.no_uid, res.failed);
            },
            Qt::QueuedConnection);
    });
}

// Three outcomes: an error text means the sending did not complete, at least one notice sent gives
// a toast, and none sent gives a dialog with the reasons.
void SearchOrderPage::report_pickup(const std::string& err, int64_t sent, int64_t resent, int64_t no_uid,
                                    int64_t failed) {
    if (!err.empty()) {
        shell::show_info(this, QStringLiteral("取件通知未發送"), to_q(err));
        return;
    }
    // A partial success still counts as sent. With sent 3, resent 1 and failed 2 the toast says 3
    // were notified and adds in brackets that 1 was sent again and 2 failed; groups with a count
    // of 0 are left out.
    if (sent > 0) {
        QStringList parts;
        if (resent > 0) parts << QStringLiteral("其中 %1 筆先前已發過、已再次發送").arg(resent);
        if (no_uid > 0) parts << QStringLiteral("%1 筆未綁定/電話不符").arg(no_uid);
        if (failed > 0) parts << QStringLiteral("%1 筆發送失敗").arg(failed);
        QString t = QStringLiteral("✅ 取件通知已發送給 %1 位").arg(sent);
        if (!parts.isEmpty())
            t += QStringLiteral("(") + parts.join(QStringLiteral("、")) + QStringLiteral(")");
        shell::show_toast(this, t);
        return;
    }
    // Nobody was reached, so a dialog that must be closed replaces the toast, and each cause with
    // a count gets its own line telling staff what to look into.
    QString t = QStringLiteral("取件通知沒有發出去。\n");
    if (no_uid > 0)
        t += QStringLiteral(
                 "\n• %1 筆:顧客未綁定 "
                 "LINE,或「訂單上的電話」與「顧客資料的電話」不一致(格式/號碼不同都會對不上)")
                 .arg(no_uid);
    if (failed > 0)
        t += QStringLiteral("\n• %1 筆:LINE 發送失敗(可能是每月額度用盡或 UID 已失效)").arg(failed);
    // Keeps the dialog from ending without any reason when both counts are 0.
    if (no_uid == 0 && failed == 0) t += QStringLiteral("\n找不到可發送的對象。");
    shell::show_info(this, QStringLiteral("取件通知未發送"), t);
}

}  // namespace tw::ui
