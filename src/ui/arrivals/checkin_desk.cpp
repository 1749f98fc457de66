/*
 * Shows one customer at the counter from a snapshot read once on opening: contact details, a bar
 * when the typed data differs from the record, four cards, the pending orders with ticks, and
 * recent history. From here staff can update the record, start a new order for the customer, or
 * hand the ticked orders to the search page for checkout. Closing by button, Esc, window close or
 * reject leads to run_close_hook, which runs the caller's callback at most once. Actions that move
 * to another page take what they need into locals before closing this window.
 */
#include "ui/arrivals/checkin_desk.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/arrival_desk.h"
#include "store/config.h"
#include "store/money.h"
#include "store/order_lists.h"
#include "ui/common/detail_panel.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/order_page.h"

namespace tw::ui {
namespace {

// Works on bytes. The four characters it strips never occur inside a multi-byte UTF-8 character,
// so Chinese names are not cut. Blank text gives an empty string, which adopt_typed takes as not
// filled in.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // For " ab " the first kept byte is 1 and the last is 2, so the length is 2 - 1 + 1 = 2. The
    // second search cannot fail, as a byte to keep was found above.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// `name` is both the object name and the selector in the style sheet, which keeps the border on
// the card and off the labels inside it. The inner names "value" and "small" are the same on each
// card, so look them up through the card.
QFrame* stat_card(QWidget* parent, const QString& title, const QString& value, const QString& small,
                  const QString& color, const char* name) {
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setStyleSheet(QStringLiteral("#%1{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}")
                         .arg(QString::fromLatin1(name)));
    auto* l = new QVBoxLayout(f);
    l->addWidget(plain_label_q(f, title, QStringLiteral("color:#6B7280;")));
    auto* v = plain_label_q(f, value, QStringLiteral("font-size:20pt;font-weight:bold;color:%1;").arg(color));
    v->setObjectName(QStringLiteral("value"));
    l->addWidget(v);
    auto* s = plain_label_q(f, small, QStringLiteral("font-size:10pt;color:#6B7280;"));
    s->setObjectName(QStringLiteral("small"));
    l->addWidget(s);
    return f;
}

}  // namespace

// `mismatch` holds the record's value under "name" or "phone" for a field that differs, and
// `typed` holds what the customer filled in, name first. The window shows itself at the end of the
// constructor.
CheckinDeskPopup::CheckinDeskPopup(QWidget* parent, shell::LaundryApp& controller, std::string cid,
                                   std::string name, std::string phone, std::string note,
                                   std::map<std::string, std::string> mismatch,
                                   std::pair<std::string, std::string> typed, std::function<void()> on_close)
    : BasePopup(parent, to_q("顧客到店"), 760, 660),
      controller_(controller),
      cid_(std::move(cid)),
      cname_(std::move(name)),
      cphone_(std::move(phone)),
      note_(std::move(note)),
      mismatch_(std::move(mismatch)),
      typed_name_(std::move(typed.first)),
      typed_phone_(std::move(typed.second)),
      on_close_(std::move(on_close)) {
    setObjectName(QStringLiteral("checkin_desk"));
    // When the read throws, the desk still opens on an empty snapshot. The name, phone and note
    // come from the arguments, so the head is not affected.
    try {
        snap_ = arrivals::customer_desk_snapshot(*controller_.db, cid_);
    } catch (const std::exception& e) {
        spdlog::error("讀取顧客到店資料失敗: {}", e.what());
        snap_ = {};
    }
    const QString theme = to_q(config::theme().THEME_COLOR);
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);

    // Head: bell, name, phone, note.
    auto* head = new QHBoxLayout;
    auto* bell = new QLabel(body);
    bell->setPixmap(shell::get_local_emoji(QStringLiteral("🔔"), 26));
    head->addWidget(bell);
    auto* n = plain_label_q(body, to_q(cname_.empty() ? std::string("(未命名顧客)") : cname_),
                            QStringLiteral("font-size:22pt;font-weight:bold;color:%1;").arg(theme));
    n->setObjectName(QStringLiteral("desk_name"));
    head->addWidget(n);
    head->addWidget(plain_label_q(body,
                                  to_q("\u3000" + (cphone_.empty() ? std::string("(未填電話)") : cphone_)),
                                  QStringLiteral("color:#6B7280;")));
    // Name and phone fall back to a placeholder text, but an empty note gets no label at all.
    if (!note_.empty()) {
        auto* nl = plain_label_q(body, to_q("\u3000" + note_), QStringLiteral("color:#15803D;"));
        nl->setObjectName(QStringLiteral("desk_note"));
        head->addWidget(nl);
    }
    head->addStretch(1);
    lay->addLayout(head);

    // What was typed differs from the record.
    if (!mismatch_.empty()) {
        auto* bar = new QFrame(body);
        bar->setObjectName(QStringLiteral("mismatch_bar"));
        bar->setStyleSheet(
            QStringLiteral("#mismatch_bar{background:#FFF7ED;border:1px solid #FED7AA;"
                           "border-radius:6px;}"));
        auto* bl = new QVBoxLayout(bar);
        bl->addWidget(plain_label_q(
            bar, to_q("　⚠️ 這次填的資料與店內客檔不同(以店內為準,沒有被改掉):"),
            QStringLiteral("font-weight:bold;")));
        auto blank = [](const std::string& s) { return s.empty() ? std::string("(空白)") : s; };
        // Either key can be present alone, so each line has its own test. it->second is the value
        // in the record.
        if (auto it = mismatch_.find("name"); it != mismatch_.end())
            bl->addWidget(plain_label_q(bar, to_q("　・姓名:顧客填「" + blank(typed_name_) + "」,店內是「" +
                                                  blank(it->second) + "」")));
        if (auto it = mismatch_.find("phone"); it != mismatch_.end())
            bl->addWidget(plain_label_q(bar, to_q("　・電話:顧客填「" + blank(typed_phone_) + "」,店內是「" +
                                                  blank(it->second) + "」")));
        auto* row = new QHBoxLayout;
        // QPointer turns null once the window is destroyed, so a late click does nothing and does
        // not touch a dead object.
        QPointer<CheckinDeskPopup> self(this);
        auto* adopt = shell::make_button(bar, to_q("用顧客填的更新客檔"), QStringLiteral("default"),
                                         QStringLiteral("sm"), QStringLiteral("✏️"), [self] {
                                             if (self) self->adopt_typed();
                                         });
        adopt->setObjectName(QStringLiteral("adopt_typed"));
        row->addWidget(adopt);
        row->addWidget(plain_label_q(bar, to_q("　(不按就維持店內資料)"), QStringLiteral("color:#6B7280;")));
        row->addStretch(1);
        bl->addLayout(row);
        lay->addWidget(bar);
    }

    // Four cards.
    const int64_t orders = static_cast<int64_t>(snap_.pending.size());
    auto* cards = new QHBoxLayout;
    const bool any = orders > 0;
    // The small line has three cases: nothing pending, some orders ready, or none ready yet. With
    // 3 pending and 1 ready, the card shows 3 orders and says that 1 of them can be collected.
    cards->addWidget(
        stat_card(body, to_q("待取衣物"),
                  to_q(std::to_string(orders) + " 單 / " + std::to_string(snap_.pending_qty) + " 件"),
                  to_q(!any                    ? std::string("沒有待取")
                       : snap_.ready_count > 0 ? "其中 " + std::to_string(snap_.ready_count) + " 單已可取"
                                               : std::string("都還在處理中")),
                  any ? QStringLiteral("#0891B2") : QStringLiteral("#9CA3AF"), "card_pending"));
    cards->addWidget(stat_card(
        body, to_q("這些單未收"), dollars_q(snap_.pending_unpaid),
        to_q(snap_.pending_unpaid > 0 ? "取件時要收" : "都已付清"),
        snap_.pending_unpaid > 0 ? QStringLiteral("#B45309") : QStringLiteral("#15803D"), "card_unpaid"));
    cards->addWidget(stat_card(body, to_q("儲值餘額"), dollars_q(snap_.balance),
                               to_q(snap_.balance != 0 ? "可直接折抵" : "尚未儲值"),
                               snap_.balance != 0 ? QStringLiteral("#7B1FA2") : QStringLiteral("#9CA3AF"),
                               "card_balance"));
    cards->addWidget(stat_card(body, to_q("累計消費"), dollars_q(snap_.spent),
                               to_q("來過 " + std::to_string(snap_.visits) + " 次"),
                               QStringLiteral("#374151"), "card_spent"));
    lay->addLayout(cards);

    // The pending orders with ticks.
    lay->addWidget(
        plain_label_q(body, to_q("待取衣物(勾選後可直接取件結帳)"), QStringLiteral("font-weight:bold;")));
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("pending_list"));
    // The fixed height makes a long list scroll inside its own area, so it does not push the
    // history and the buttons out of the window.
    scroll->setFixedHeight(200);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* ll = new QVBoxLayout(list);
    ll->setSpacing(2);
    if (snap_.pending.empty()) {
        ll->addWidget(plain_label_q(list, to_q("目前沒有待取衣物 👍"), QStringLiteral("color:#15803D;")));
    }
    for (const auto& o : snap_.pending) {
        auto* row = new QFrame(list);
        row->setObjectName(QStringLiteral("pending_row"));
        // Keeps the overdue state readable on the widget itself, apart from its colour.
        row->setProperty("overdue", o.overdue > 0);
        if (o.overdue > 0) row->setStyleSheet(QStringLiteral("#pending_row{background:#FEF7ED;}"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(6, 2, 6, 2);
        auto* chk = new QCheckBox(row);
        // The box carries the bare order number as its object name. selected_oids reads it back
        // from there, so nothing may be added to it.
        chk->setObjectName(to_q(o.oid));
        // A plain pointer without ownership: the box belongs to its row and lives as long as the
        // list does.
        checks_.push_back(chk);
        h->addWidget(chk);
        h->addWidget(plain_label_q(row, to_q(o.oid), QStringLiteral("font-weight:bold;")));
        h->addWidget(plain_label_q(row, to_q(o.date + "\u3000" + std::to_string(o.qty) + " 件"),
                                   QStringLiteral("color:#6B7280;")));
        QLabel* state = nullptr;
        // Overdue is tested first, so an order that is ready and 3 days overdue shows as overdue
        // and not as ready.
        if (o.overdue > 0)
            state = plain_label_q(row, to_q("🔴 逾期 " + std::to_string(o.overdue) + " 天"),
                                  QStringLiteral("color:#DC2626;"));
        else if (o.ready)
            state = plain_label_q(row, to_q("🟢 已可取"), QStringLiteral("color:#15803D;"));
        else
            state = plain_label_q(row, to_q("🔵 處理中"), QStringLiteral("color:#2563EB;"));
        state->setObjectName(QStringLiteral("state"));
        h->addWidget(state);
        h->addWidget(o.paid ? plain_label_q(row, to_q("已付"), QStringLiteral("color:#15803D;"))
                            : plain_label_q(row, to_q("未付 ") + dollars_q(o.total),
                                            QStringLiteral("color:#B45309;")));
        h->addStretch(1);
        // Added after the stretch, so the totals line up at the right edge however long the text
        // before them is.
        auto* tot = plain_label_q(row, dollars_q(o.total));
        tot->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(tot);
        ll->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay at the top and do not spread over the area.
    ll->addStretch(1);
    scroll->setWidget(list);
    lay->addWidget(scroll);

    // History.
    lay->addWidget(plain_label_q(body, to_q("最近消費"), QStringLiteral("font-weight:bold;")));
    if (snap_.history.empty())
        lay->addWidget(plain_label_q(body, to_q("(還沒有取件紀錄)"), QStringLiteral("color:#6B7280;")));
    for (const auto& hrow : snap_.history)
        lay->addWidget(plain_label_q(
            body, to_q(hrow.date + "\u3000" + hrow.oid + "\u3000$" + format_thousands(hrow.total)),
            QStringLiteral("color:#6B7280;")));
    lay->addStretch(1);

    // The same guard for the button bar: each handler tests the pointer before it calls into this
    // window.
    QPointer<CheckinDeskPopup> self(this);
    add_button_bar({shell::ButtonDef(to_q("知道了"),
                                     [self] {
                                         if (self) self->close_desk();
                                     }),
                    shell::ButtonDef(
                        to_q("帶入建單"),
                        [self] {
                            if (self) self->build_order();
                        },
                        QStringLiteral("add"), QStringLiteral("📝")),
                    shell::ButtonDef(
                        to_q("取件結帳"),
                        [self] {
                            if (self) self->ship();
                        },
                        QStringLiteral("primary"), QStringLiteral("✅"))});
    show();
}

// The numbers come back in the order of the list on screen, because checks_ was filled in that
// order. With nothing ticked the result is empty, and ship then asks for a tick.
std::vector<std::string> CheckinDeskPopup::selected_oids() const {
    std::vector<std::string> out;
    for (auto* c : checks_)
        if (c->isChecked()) out.push_back(from_q(c->objectName()));
    return out;
}

void CheckinDeskPopup::run_close_hook() {
    if (hook_ran_) return;
    // Set before the callback runs, so a callback that closes this window again does not start a
    // second run.
    hook_ran_ = true;
    if (!on_close_) return;
    // An exception from the callback is logged and goes no further, so the window still closes.
    try {
        on_close_();
    } catch (const std::exception& e) {
        spdlog::warn("arrival desk close hook failed: {}", e.what());
    }
}

// Runs the hook while the window still stands. close() then leads to closeEvent, whose own call
// finds the hook already done.
void CheckinDeskPopup::close_desk() {
    run_close_hook();
    close();
}

void CheckinDeskPopup::keyPressEvent(QKeyEvent* e) {
    // Esc takes the same path as the close button and is not left to the base class.
    if (e->key() == Qt::Key_Escape) {
        close_desk();
        return;
    }
    BasePopup::keyPressEvent(e);
}

// Covers a close that did not come through close_desk, such as the one in the window's title bar.
void CheckinDeskPopup::closeEvent(QCloseEvent* e) {
    run_close_hook();
    BasePopup::closeEvent(e);
}

// Covers a dismissal that reaches reject() without passing close_desk.
void CheckinDeskPopup::reject() {
    run_close_hook();
    BasePopup::reject();
}

// Takes a field only if it differs from the record and was filled in. When both differ but the
// typed phone is blank, the name alone is passed on and the phone stays without a value.
void CheckinDeskPopup::adopt_typed() {
    std::optional<std::string> name, phone;
    if (mismatch_.count("name") && !trim(typed_name_).empty()) name = trim(typed_name_);
    if (mismatch_.count("phone") && !trim(typed_phone_).empty()) phone = trim(typed_phone_);
    // Possible even though the bar is showing, since a field the customer left blank also counts
    // as a difference there.
    if (!name && !phone) {
        new shell::UnifiedDialog(this, to_q("沒有可更新的資料"), to_q("顧客這次沒有填新的姓名或電話。"));
        return;
    }
    Outcome r;
    // An exception becomes a failed Outcome, so both kinds of failure end in the same message.
    try {
        r = arrival_desk::adopt_contact(*controller_.db, cid_, name, phone);
    } catch (const std::exception& e) {
        r = Outcome::failure(e.what());
    }
    if (!r) {
        new shell::UnifiedDialog(this, to_q("更新失敗"), to_q("客檔沒有被修改,請改到「顧客」頁手動更新。"),
                                 QStringLiteral("warning"));
        return;
    }
    // Changed only after the store accepted the update. A failed one returns above with the window
    // open and the old values in place, so staff can try again.
    if (name) cname_ = *name;
    if (phone) cphone_ = *phone;
    mismatch_.clear();
    shell::show_toast(&controller_, to_q("已更新客檔"));
    close_desk();
}

void CheckinDeskPopup::build_order() {
    // Copied before closing, because closing may lead to the destruction of this window. From
    // close_desk on, the code uses locals and no members.
    const std::vector<std::string> row{cid_, cname_, cphone_};
    shell::LaundryApp& app = controller_;
    close_desk();
    try {
        app.show_frame("OrderPage");
        // quick_load gets the row as id, name, phone, in that order. A page of another type gives
        // null from the cast and is passed over.
        if (auto* page = dynamic_cast<OrderPage*>(app.pages.at("OrderPage"))) page->quick_load(row, {});
    } catch (const std::exception& e) {
        spdlog::error("來店工作台帶入建單失敗: {}", e.what());
    }
}

// Whatever can stop the checkout with a message on this window, nothing ticked or no search page,
// is tested before it closes, so the ticks are kept in those cases.
void CheckinDeskPopup::ship() {
    const auto oids = selected_oids();
    if (oids.empty()) {
        new shell::UnifiedDialog(this, to_q("還沒勾選"), to_q("請先勾選要取件的訂單。"));
        return;
    }
    shell::LaundryApp& app = controller_;
    // Stays null when the lookup throws or the page has another type, so both end in the one
    // message below.
    SearchOrderPage* page = nullptr;
    try {
        page = dynamic_cast<SearchOrderPage*>(app.pages.get("SearchOrderPage"));
    } catch (const std::exception& e) {
        spdlog::error("來店工作台取件結帳失敗: {}", e.what());
    }
    if (!page) {
        new shell::UnifiedDialog(this, to_q("無法結帳"), to_q("找不到查詢頁,請改從「查詢」頁取件。"),
                                 QStringLiteral("warning"));
        return;
    }
    // As in build_order, only locals are used after this: app, page and oids.
    close_desk();
    try {
        app.show_frame("SearchOrderPage");
        // Drops ticks left on the page from earlier work, so the checkout covers just the orders
        // chosen here.
        page->global_selection.clear();
        // Each tick keeps its order's mark as a row of the list would.
        const auto rows = order_lists::read_list_rows(*app.db, oids);
        for (const auto& r : rows.value) page->add_tick(r);
        // Once, after the last tick is in and before the checkout starts.
        page->update_selection_ui();
        // Strict mode: a locked list waits behind its password with the orders selected.
        if (app.current_page_name.value_or("") == "SearchOrderPage" && !app.lock_overlay->isVisible())
            page->ship_process();
    } catch (const std::exception& e) {
        spdlog::error("來店工作台取件結帳失敗: {}", e.what());
        // Shown on the main window, since this one is already closed.
        shell::show_toast(&app, to_q("取件失敗,請改從「查詢」頁操作"));
    }
}

}  // namespace tw::ui
