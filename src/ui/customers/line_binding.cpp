/*
 * Binds LINE user ids to customers, from typed entries or from the relay's pending list. The
 * centre lists unbound customers and binds a row when Enter is pressed; the pull panel reads
 * pending entries on a relay worker and offers each one for binding through the page. Both ways
 * write with customer_line::bind_uid and, after success, pass through line_bound, which clears a
 * replaced id at the relay and redraws the page. Store and widget work stays in the page's thread;
 * only relay calls run on workers, and answers that touch a window are queued back.
 */
#include "ui/customers/line_binding.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/customer_line.h"
#include "ui/common/detail_panel.h"
#include "ui/customers/customer_page.h"
#include "ui/orders/sel_cust_popup.h"

namespace tw::ui {
namespace {

// Hands back three things: the scroll area to place in a layout, and through the references its
// content widget and that widget's layout, which callers fill and clear later. The area takes
// ownership of the content.
QScrollArea* white_list(QWidget* parent, QWidget*& content, QVBoxLayout*& lay) {
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea{background:white;border:1px solid #E5E7EB;}"));
    content = new QWidget();
    // Named, so the white stays on the list and not on every card inside it.
    content->setObjectName(QStringLiteral("list_content"));
    content->setStyleSheet(QStringLiteral("QWidget#list_content{background:white;}"));
    lay = new QVBoxLayout(content);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    area->setWidget(content);
    return area;
}

// Empties a list before it is drawn again. takeAt hands over the layout item but not its widget,
// so the two are freed separately; a stretch has no widget and only its item goes. Hiding comes
// first because the deletion waits for the event loop, and the old card would otherwise stay
// visible over the new ones.
void clear_list(QVBoxLayout* lay) {
    while (lay->count() > 0) {
        QLayoutItem* item = lay->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // the pressed button may be one of them
        }
        delete item;
    }
}

// A launcher card of the centre: title, text and one button.
QFrame* launcher(QWidget* parent, const char* bg, const char* fg, const char* emoji, const char* title,
                 const char* text, const char* button, std::function<void()> action, QPushButton** made) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("launcher"));
    card->setStyleSheet(QStringLiteral("QFrame#launcher{background:%1;border-radius:10px;}").arg(to_q(bg)));
    auto* l = new QVBoxLayout(card);
    auto* head = new QHBoxLayout();
    head->addWidget(emoji_label(card, emoji));
    head->addWidget(
        plain_label_q(card, to_q(title), QStringLiteral("font-weight:bold;color:%1;").arg(to_q(fg))), 1);
    l->addLayout(head);
    auto* body = plain_label_q(card, to_q(text), QStringLiteral("color:#374151;"));
    shell::wrap_text(body);
    l->addWidget(body);
    auto* b = shell::make_button(card, to_q(button), QStringLiteral("add"), QStringLiteral("sm"), to_q(emoji),
                                 std::move(action));
    b->setFixedHeight(36);
    l->addWidget(b, 0, Qt::AlignLeft);
    // The out pointer is optional; a caller passes it only to name or keep the button.
    if (made) *made = b;
    return card;
}

// A missing key and a value that isn't a string both read as empty, so odd relay data raises no
// type error here and callers test for empty alone.
std::string text_field(const net::RelayJson& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- binding centre ----

UidBindCenter::UidBindCenter(CustomerPage* page)
    : BasePopup(page, QStringLiteral("LINE UID 綁定與管理中心"), 720, 700), page_(page) {
    setObjectName(QStringLiteral("uid_bind_center"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->addWidget(launcher(
        body_frame(), "#E8F5E9", "#1B5E20", "☁️", " 0. 從 LINE 自動拉取 (顧客加好友就會出現)",
        "顧客加你的 LINE 官方帳號好友後,會自動進到待綁定名單,點開就能一鍵對應到顧客。", " 開啟待綁定名單",
        [this] {
            if (page_) page_->open_line_pull_panel(this);
        },
        &pull_));
    pull_->setObjectName(QStringLiteral("btn_open_pull"));
    QPushButton* import_btn = nullptr;
    lay->addWidget(launcher(
        body_frame(), "#E3F2FD", "#0D47A1", "📦", " 1. 大量批次匯入 (適合現有名單)",
        "如果您手邊已經有包含「姓名、電話、LINE UID (或 line_uid)」的 Excel "
        "檔案，可以直接匯入。\n系統會自動比對手機號碼，為現有顧客補上 UID，不會產生重複的名單！",
        " 載入 Excel / CSV 批次更新",
        [this] {
            if (page_) page_->import_excel();
        },
        &import_btn));
    import_btn->setObjectName(QStringLiteral("btn_import_uid"));

    auto* head = new QHBoxLayout();
    head->addWidget(emoji_label(body_frame(), "⚡"));
    head->addWidget(plain_label_q(body_frame(), QStringLiteral(" 2. 閃電手動綁定 (僅顯示未綁定顧客)"),
                                  QStringLiteral("font-weight:bold;")),
                    1);
    lay->addLayout(head);
    search_ = new QLineEdit(body_frame());
    search_->setObjectName(QStringLiteral("unbound_search"));
    search_->setPlaceholderText(QStringLiteral("搜尋姓名或電話..."));
    search_->setFixedWidth(320);
    // Each change of the search text reads the store again and rebuilds every row.
    connect(search_, &QLineEdit::textChanged, this, [this] { load_unbound(); });
    lay->addWidget(search_);
    // Sets list_ and list_lay_, which load_unbound draws into, so it has to come before the call
    // at the end of the constructor.
    lay->addWidget(white_list(body_frame(), list_, list_lay_), 1);
    auto* hint = new QHBoxLayout();
    hint->addWidget(emoji_label(body_frame(), "💡", 16));
    hint->addWidget(
        plain_label_q(
            body_frame(),
            QStringLiteral(" 提示：點擊第一個輸入框貼上 UID，按下 Enter 系統會自動存檔並跳轉到下一筆！"),
            QStringLiteral("color:#6B7280;")),
        1);
    lay->addLayout(hint);
    load_unbound();
}

// The boxes of the rows now listed, in list order. The pointers hold only until the next
// load_unbound, which schedules those boxes for deletion.
std::vector<QLineEdit*> UidBindCenter::entries() const {
    std::vector<QLineEdit*> out;
    for (const auto& r : rows_) out.push_back(r.entry);
    return out;
}

// The widgets and rows_ are emptied together, since rows_ keeps plain pointers into the cards.
// With no match it stays empty and a single line of text takes the list's place.
void UidBindCenter::load_unbound() {
    clear_list(list_lay_);
    rows_.clear();
    if (!page_) return;
    const auto rows = customer_line::unbound_customers(*page_->controller_db(), from_q(search_->text()));
    if (rows.empty()) {
        list_lay_->addWidget(plain_label_q(list_, QStringLiteral("太棒了！所有顧客都已綁定 (或無符合條件者)"),
                                           QStringLiteral("color:#059669;font-weight:bold;")));
        list_lay_->addStretch(1);
        return;
    }
    for (const auto& c : rows) {
        auto* card = new QFrame(list_);
        card->setObjectName(QStringLiteral("unbound_card"));
        card->setFixedHeight(50);
        card->setStyleSheet(QStringLiteral("QFrame#unbound_card{background:#F3F4F6;border-radius:8px;}"));
        auto* cl = new QHBoxLayout(card);
        cl->addWidget(
            plain_label_q(card, to_q("👤 " + c.name + "   📞 " + c.phone), QStringLiteral("font-weight:bold;")),
            1);
        auto* mark = plain_label_q(card, {}, QStringLiteral("color:#059669;font-weight:bold;"));
        mark->setObjectName(QStringLiteral("bind_mark"));
        cl->addWidget(mark);
        auto* entry = new QLineEdit(card);
        entry->setObjectName(QStringLiteral("uid_entry"));
        entry->setPlaceholderText(QStringLiteral("貼上 UID (Ctrl+V) 後按 Enter"));
        entry->setFixedWidth(340);
        // The row's position is caught before the push_back below, so it equals the index the row
        // is about to get. Row number and handler stay in step because both are made anew with
        // each load.
        const size_t index = rows_.size();
        connect(entry, &QLineEdit::returnPressed, this, [this, index] { bind_row(index); });
        cl->addWidget(entry);
        list_lay_->addWidget(card);
        rows_.push_back({c.id, card, mark, entry});
    }
    list_lay_->addStretch(1);
}

// Runs on Enter in a row. An empty or blank entry does nothing; a conflict or a failed write
// leaves the row as it was, with its text still there to correct.
void UidBindCenter::bind_row(size_t index) {
    if (index >= rows_.size() || !page_) return;
    // A reference into rows_, so it must not be used after load_unbound below, which clears the
    // vector.
    Row& row = rows_[index];
    const std::string uid = text::trim(from_q(row.entry->text()));
    if (uid.empty()) return;
    const auto done = customer_line::bind_uid(*page_->controller_db(), row.cid, uid);
    // Tested before the general failure, so staff learn which customer holds the id instead of
    // just being asked to try again.
    if (done.value.outcome == customer_line::BindOutcome::conflict) {
        shell::show_error(
            this, QStringLiteral("UID 衝突"),
            to_q("這個 UID 已經被「" + done.value.holder_name + "」綁定了，請確認是否複製錯誤！"));
        return;
    }
    if (!done) {
        shell::show_toast(this, QStringLiteral("❌ 綁定失敗,請重試"));
        return;
    }
    // The bound row stays in place, green and locked, rather than vanishing, so the indexes held
    // by the other rows' handlers remain right while staff work down the list.
    row.card->setStyleSheet(QStringLiteral(
        "QFrame#unbound_card{background:#E8F5E9;border:1px solid #43A047;border-radius:8px;}"));
    row.mark->setText(QStringLiteral("✓"));
    row.entry->setEnabled(false);
    page_->line_bound(row.cid, done.value.replaced_uid);
    // With three rows, binding row 0 moves the focus to row 1. Binding row 2 gives 3 < 3, which is
    // false, so the list is read again and the focus goes to its first row, if there is one.
    if (index + 1 < rows_.size()) {
        rows_[index + 1].entry->setFocus();
    } else {
        load_unbound();  // the bound drop out, the next unbound come in
        if (!rows_.empty()) rows_.front().entry->setFocus();
    }
}

// ---- pull panel ----

LinePullPanel::LinePullPanel(QWidget* parent, CustomerPage* page)
    : BasePopup(parent, QStringLiteral("從 LINE 拉取待綁定名單"), 600, 640), page_(page) {
    setObjectName(QStringLiteral("line_pull_panel"));
    auto* lay = new QVBoxLayout(body_frame());
    auto* top = new QHBoxLayout();
    auto* intro =
        plain_label_q(body_frame(), QStringLiteral("顧客加好友後會出現在下方,點「綁定顧客」對應到名單即可。"),
                      QStringLiteral("color:#6B7280;"));
    shell::wrap_text(intro);
    top->addWidget(intro, 1);
    refresh_ = shell::make_button(
        body_frame(), QStringLiteral("重新整理"), QStringLiteral("default"), QStringLiteral("sm"),
        QStringLiteral("🔄"), [this] { load(); }, 110);
    refresh_->setObjectName(QStringLiteral("btn_refresh"));
    top->addWidget(refresh_);
    lay->addLayout(top);
    status_ = plain_label_q(body_frame(), {});
    status_->setObjectName(QStringLiteral("pull_status"));
    lay->addWidget(status_);
    lay->addWidget(white_list(body_frame(), list_, list_lay_), 1);
    // Comes last because load writes to the status line and the refresh button, which must exist
    // by then.
    load();
}

// Starts one relay read and returns at once. The refresh button is off until loaded turns it on
// again, so it can't start a second read while one is under way.
void LinePullPanel::load() {
    if (!page_) return;
    status_->setText(QStringLiteral("讀取中..."));
    status_->setStyleSheet(QStringLiteral("color:#1976D2;"));
    refresh_->setEnabled(false);
    QPointer<LinePullPanel> self(this);
    // The worker and the queued call use this plain page pointer; the panel travels only as a
    // guarded pointer, which is tested back in the page's thread.
    CustomerPage* page = page_;
    page->relay_workers().start([page, self] {
        std::vector<PendingEntry> entries;
        std::string error;
        try {
            for (const auto& e : net::pull_pending()) {
                if (!e.is_object()) continue;
                // Outside input: an entry without a text uid is left out.
                const std::string uid = text_field(e, "uid");
                if (uid.empty()) continue;
                entries.push_back(
                    {uid, text_field(e, "name"), text_field(e, "phone"), text_field(e, "source")});
            }
        } catch (const std::exception& ex) {
            // An error part way through drops the entries already gathered, so the panel shows
            // either a whole answer or an error, never half a list.
            entries.clear();
            error = ex.what();
            // loaded takes an empty error as success. Without this text, an exception with no
            // message would show as zero pending entries.
            if (error.empty()) error = "讀取失敗";
        }
        // Bound to the page, which outlives its workers; a panel closed
        // meanwhile drops the answer.
        QMetaObject::invokeMethod(
            page,
            [self, entries = std::move(entries), error] {
                if (self) self->loaded(entries, error);
            },
            Qt::QueuedConnection);
    });
}

// Handles both outcomes of a read. After an error it returns before draw, so the entries of the
// last good read stay listed under the error line.
void LinePullPanel::loaded(const std::vector<PendingEntry>& entries, const std::string& error) {
    refresh_->setEnabled(true);
    if (!error.empty()) {
        status_->setText(to_q("❌ " + error));
        status_->setStyleSheet(QStringLiteral("color:#C62828;"));
        return;
    }
    status_->setText(QStringLiteral("共 %1 筆待綁定").arg(entries.size()));
    status_->setStyleSheet(QStringLiteral("color:#2E7D32;"));
    draw(entries);
}

void LinePullPanel::draw(const std::vector<PendingEntry>& entries) {
    clear_list(list_lay_);
    if (entries.empty()) {
        auto* none = plain_label_q(
            list_, QStringLiteral("目前沒有待綁定的 LINE 好友。\n顧客加好友後,按右上角「重新整理」。"),
            QStringLiteral("color:#9CA3AF;font-weight:bold;"));
        none->setAlignment(Qt::AlignCenter);
        list_lay_->addWidget(none, 1);
        return;
    }
    // The reload may run long after the button press, once a customer has been picked in another
    // window. The guarded pointer makes it do nothing if this panel is gone by then.
    QPointer<LinePullPanel> self(this);
    auto reload = [self] {
        if (self) self->load();
    };
    for (const auto& e : entries) {
        const std::string trimmed = text::trim(e.name);
        // This name, with its fallback for a blank one, is also what goes to the binding calls and
        // appears in the success toast.
        const std::string shown = trimmed.empty() ? "(未提供暱稱)" : trimmed;
        auto* card = new QFrame(list_);
        card->setObjectName(QStringLiteral("pending_card"));
        card->setStyleSheet(QStringLiteral("QFrame#pending_card{background:#F3F4F6;border-radius:8px;}"));
        auto* cl = new QHBoxLayout(card);
        auto* texts = new QVBoxLayout();
        auto* first = new QHBoxLayout();
        first->addWidget(emoji_label(card, "💬", 16));
        auto* name =
            plain_label_q(card, to_q(" " + shown + "　[" + (e.source == "reg" ? "來店登記" : "加好友") + "]"),
                          QStringLiteral("font-weight:bold;"));
        name->setObjectName(QStringLiteral("pending_name"));
        first->addWidget(name, 1);
        texts->addLayout(first);
        const std::string phone = text::trim(e.phone);
        // The UID is shortened for display only. The buttons below bind the full e.uid.
        auto* second = plain_label_q(card,
                                     to_q((phone.empty() ? "" : "電話:" + phone + "　") +
                                          "UID: " + text::utf8_prefix(e.uid, 14) + "…"),
                                     QStringLiteral("color:#6B7280;"));
        second->setObjectName(QStringLiteral("pending_detail"));
        texts->addWidget(second);
        cl->addLayout(texts, 1);
        if (page_) {
            const auto matches = customer_line::customers_with_phone(*page_->controller_db(), phone);
            // The direct button appears only when exactly one customer has this phone. With none
            // or several the choice is left to staff through the picker button, which every card
            // has.
            if (matches.size() == 1) {
                // Copied, as the handler catches it by value: matches is gone by the time the
                // button is pressed.
                const auto c = matches.front();
                auto* direct =
                    shell::make_button(card, to_q("✓ 綁定到 " + c.name), QStringLiteral("add"),
                                       QStringLiteral("sm"), {}, [this, e, shown, c, reload] {
                                           if (page_)
                                               page_->do_bind_uid(e.uid, shown, c.id, c.name, this, reload);
                                       });
                direct->setObjectName(QStringLiteral("btn_bind_direct"));
                cl->addWidget(direct);
            }
        }
        auto* pick = shell::make_button(
            card, QStringLiteral("選擇顧客"), QStringLiteral("default"), QStringLiteral("sm"), {},
            [this, e, shown, reload] {
                if (page_) page_->bind_pending_uid(e.uid, shown, this, reload);
            },
            90);
        pick->setObjectName(QStringLiteral("btn_pick_customer"));
        cl->addWidget(pick);
        list_lay_->addWidget(card);
    }
    list_lay_->addStretch(1);
}

// ---- the page's side ----

void CustomerPage::open_uid_bind_center() {
    // One centre at a time: an existing one is brought forward, so its search text and rows are
    // kept.
    if (bind_center_) {
        bind_center_->raise();
        bind_center_->activateWindow();
        return;
    }
    bind_center_ = new UidBindCenter(this);
}

// Without a relay set up there is nothing to pull, so staff are told where to enter the key and no
// panel opens. A null parent means the page itself, for the message as well as for the panel.
void CustomerPage::open_line_pull_panel(QWidget* parent) {
    if (!net::is_configured()) {
        shell::show_info(
            parent ? parent : this, QStringLiteral("尚未設定 LINE 中繼站"),
            QStringLiteral("請先到「設定 → LINE 專區 → 綁定收集 (UID)」填入 LINE 金鑰並按『儲存並連線』。"));
        return;
    }
    if (pull_panel_) {
        pull_panel_->raise();
        return;
    }
    pull_panel_ = new LinePullPanel(parent ? parent : this, this);
}

void CustomerPage::bind_pending_uid(const std::string& uid, const std::string& name, QWidget* parent_win,
                                    std::function<void()> reload_cb) {
    // The picker answers later, and the panel may be closed in the meantime. The guarded pointer
    // then reads as null, and do_bind_uid falls back to the page for its windows and skips the
    // reload.
    QPointer<QWidget> panel(parent_win);
    SelCustPopup::open(
        panel ? panel.data() : this,
        [this, uid, name, panel, reload_cb](const SelCustPopup::Row& row) {
            // The picked row has to carry at least the customer's id and name, in that order; a
            // shorter one is ignored.
            if (row.size() < 2) return;
            do_bind_uid(uid, name, row[0], row[1], panel, reload_cb);
        },
        controller());
}

// Writes the binding to the store first, and only after success tells the relay, shows the toast,
// redraws the page and reloads the panel. A conflict or a failed write returns before any of this,
// so the entry is not reported to the relay as handled.
void CustomerPage::do_bind_uid(const std::string& uid, const std::string& name, const std::string& cid,
                               const std::string& cname, QWidget* parent_win,
                               std::function<void()> reload_cb) {
    QPointer<QWidget> panel(parent_win);
    const auto done = customer_line::bind_uid(*controller().db, cid, uid);
    if (done.value.outcome == customer_line::BindOutcome::conflict) {
        shell::show_error(panel ? panel.data() : this, QStringLiteral("UID 衝突"),
                          to_q("這個 UID 已經綁定於顧客「" + done.value.holder_name + "」了。"));
        return;
    }
    if (!done) {
        shell::show_toast(this, QStringLiteral("❌ 綁定失敗,請重試"));
        return;
    }
    // Tells the relay that this entry is dealt with. It runs on a worker so the page doesn't wait
    // for the network, and it catches nothing but the id, so it needs neither page nor panel. A
    // refusal or an error is only logged; the stored binding stands.
    relay_workers_.start([uid] {
        try {
            if (!net::ack({uid})) spdlog::warn("通知雲端已處理 LINE 綁定失敗: {}", "中繼站未接受");
        } catch (const std::exception& e) {
            spdlog::warn("通知雲端已處理 LINE 綁定失敗: {}", e.what());
        }
    });
    shell::show_toast(this, to_q("✅ 已把 LINE「" + name + "」綁定到顧客「" + cname + "」"));
    line_bound(cid, done.value.replaced_uid);
    // Skipped when the panel has closed or no callback was given.
    if (panel && reload_cb) reload_cb();
}

// The common last step of bind_row and do_bind_uid, called after the store has taken the new id.
// An empty replaced_uid means there is no earlier id to clear, and the relay is not called.
void CustomerPage::line_bound(const std::string& cid, const std::string& replaced_uid) {
    if (!replaced_uid.empty()) {
        // The earlier LINE user stops seeing this customer's orders.
        relay_workers_.start([replaced_uid] {
            try {
                // Sends the old id with empty lists in place of its orders. A failure is logged
                // and doesn't hold up the redraw below.
                if (!net::book_sync_orders(replaced_uid, {}, {}))
                    spdlog::warn("雲端同步失敗: {}", "中繼站未接受清除舊 LINE 的清單");
            } catch (const std::exception& e) {
                spdlog::warn("雲端同步失敗: {}", e.what());
            }
        });
    }
    load_list();
    // The detail panel is redrawn only when it shows the customer just bound; binding another one
    // leaves the current selection's detail as it is.
    if (cid == current_cid) load_customer_details(cid);
}

}  // namespace tw::ui
