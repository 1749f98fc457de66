/*
 * Shows the shop how to open the laundry-progress page to LINE customers and lets it push the
 * pickup list by hand. The setup box and the login warning are built first, then one container
 * with the address and sync cards. refresh() decides which of them are visible from the relay
 * settings; it runs at the end of the build and whenever the frame is shown again. A manual sync
 * runs on a worker and posts its result back to the page's thread, where the status label is
 * updated.
 */
#include "ui/settings/line_booking_tab.h"

#include <spdlog/spdlog.h>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/shell_setup.h"
#include "shell/widgets.h"
#include "ui/settings/settings_page.h"

namespace tw::ui {

namespace {

// The style is bound to the object name, so the border and background do not spread to the labels
// inside. The layout is installed here because text_in adds to it.
QFrame* box(QWidget* parent, const QString& name, const char* bg, const char* border) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                         .arg(name, QString::fromLatin1(bg), QString::fromLatin1(border)));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(15, 12, 15, 12);
    v->setSpacing(6);
    return f;
}

// The parent must already have a layout. Lines appear in the order of the calls, and each wraps to
// the width it gets.
QLabel* text_in(QWidget* parent, const QString& text, const char* color, bool bold = false, int pt = 12) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:%1;").arg(QString::fromLatin1(color)));
    l->setFont(shell::shop_font(pt, bold));
    shell::wrap_text(l);
    parent->layout()->addWidget(l);
    return l;
}

// A card's content frame with a vertical layout inside the tab's layout.
QWidget* wrapped(QWidget* parent, QWidget* inner) {
    // The margins belong to this outer widget. Callers that hide a box keep and hide the wrapper,
    // so the spacing goes with it. Adding inner to the layout also makes the wrapper its parent.
    auto* wrap = new QWidget(parent);
    auto* wl = new QVBoxLayout(wrap);
    wl->setContentsMargins(10, 0, 10, 20);
    wl->addWidget(inner);
    return wrap;
}

}  // namespace

LineBookingTab::LineBookingTab(SettingsPage& page) : QObject(&page), page_(page) {}

void LineBookingTab::setup_line_booking(QWidget* frame) {
    // Kept so the event filter can tell this frame's show events from others.
    frame_ = frame;
    auto* lay = frame->layout();
    page_.create_info_block(frame, to_q("洗衣進度查詢"),
                            to_q("顧客用 LINE 查詢自己送洗衣物的進度(處理中 / "
                                 "已整理好可來取)。把進度查詢頁網址放進 LINE "
                                 "圖文選單即可開放,顧客登入後即時看到,唯讀、不用預約。"));

    auto* note = box(frame, QStringLiteral("booking_note"), "#EFF6FF", "#BFDBFE");
    text_in(note,
            to_q("ⓘ 進度查詢沿用「綁定收集 (UID) → ② 來店登記」的同一組 LINE 登入(不需另設一組)。顧客用 LINE "
                 "登入後,系統才認得出是誰、才顯示他的衣物進度。先設好來店登記 → 再回這裡貼網址。"),
            "#1E3A8A");
    lay->addWidget(wrapped(frame, note));

    auto* nc = box(frame, QStringLiteral("booking_not_configured"), "#FEF9C3", "#FDE68A");
    text_in(nc, to_q("尚未設定中繼站連線,進度查詢頁還無法開放"), "#92400E", true, 13);
    text_in(nc,
            to_q("請先到「綁定收集 (UID)」完成中繼站連線,並設定「② 來店登記」的 LINE Login 金鑰;"
                 "進度查詢頁靠它們認出顧客。"),
            "#78350F");
    auto* go = shell::make_button(nc, to_q("前往「綁定收集 (UID)」設定 →"), QStringLiteral("primary"),
                                  QStringLiteral("sm"), QString(), [this] { page_.switch_tab("line_uid"); });
    go->setObjectName(QStringLiteral("booking_goto_uid"));
    nc->layout()->addWidget(go);
    // The wrapper is stored because refresh() toggles this box; the note above is always shown and
    // needs no member.
    not_configured_ = wrapped(frame, nc);
    lay->addWidget(not_configured_);
    // The rest a box or card per part of the build.
    page_.continue_build([this](QWidget* f) { build_login_warning(f); });
    // Must run before the sync part, which puts its card into the container made here and then
    // calls refresh() on everything built so far.
    page_.continue_build([this](QWidget* f) { build_url_card(f); });
    page_.continue_build([this](QWidget* f) { build_sync_card(f); });
}

void LineBookingTab::build_login_warning(QWidget* frame) {
    auto* lay = frame->layout();
    auto* warn = box(frame, QStringLiteral("booking_login_warning"), "#FEF3C7", "#FDE68A");
    text_in(warn, to_q("⚠ 尚未設定「來店登記(LINE Login)」——顧客能開進度頁但認不出身分、看不到衣物。"),
            "#92400E", true);
    text_in(warn, to_q("建議先完成 ② 來店登記,再開放進度查詢。"), "#92400E");
    auto* go2 = shell::make_button(
        warn, to_q("前往「綁定收集 (UID)」設定 →"), QStringLiteral("default"), QStringLiteral("sm"),
        QString(), [this] { page_.switch_tab("line_uid"); }, 0,
        shell::ButtonOptions{
            QStringLiteral("#FFFFFF"), QStringLiteral("#92400E"), QStringLiteral("#FEF3C7"), {}, {}, {}});
    // Appended, not replaced, so the colours make_button has set stay and only the border is
    // added.
    go2->setStyleSheet(go2->styleSheet() + QStringLiteral("QPushButton{border:1px solid #F59E0B;}"));
    go2->setObjectName(QStringLiteral("booking_warning_goto_uid"));
    warn->layout()->addWidget(go2);
    login_warning_ = wrapped(frame, warn);
    lay->addWidget(login_warning_);
}

void LineBookingTab::build_url_card(QWidget* frame) {
    // Holds both the address card and the sync card, so one setVisible covers the two.
    cards_ = new QWidget(frame);
    auto* cl = new QVBoxLayout(cards_);
    cl->setContentsMargins(0, 0, 0, 0);
    frame->layout()->addWidget(cards_);
    {
        auto [card, content] =
            page_.create_card(cards_, to_q("進度查詢頁網址(放進 LINE 圖文選單)"), QStringLiteral("📦"));
        auto* v = qobject_cast<QVBoxLayout*>(content->layout());
        text_in(
            content,
            to_q("把這個網址加進 LINE 官方帳號的圖文選單,顧客點了用 LINE 登入,就能看自己送洗衣物「處理中 / "
                 "已整理好可來取」的進度(唯讀,不用預約)。"),
            "#6B7280");
        // Starts with an empty address; refresh() fills it in, as it does for the callback row
        // below.
        track_row_ = make_copy_row(content, v, QString(), QStringLiteral("booking_track_url"));
        auto* amber = box(content, QStringLiteral("booking_callback_box"), "#FEF3C7", "#FDE68A");
        text_in(amber,
                to_q("⚠ 必做一次:把下面這條「登入 Callback URL」加進 LINE Login 後台的 Callback URL "
                     "欄(和來店登記那條並存,一行一條)。沒加的話,顧客一按登入 LINE 會回 400 錯誤。"),
                "#92400E");
        callback_row_ = make_copy_row(amber, qobject_cast<QVBoxLayout*>(amber->layout()), QString(),
                                      QStringLiteral("booking_callback_url"), true);
        v->addWidget(amber);
    }
}

void LineBookingTab::build_sync_card(QWidget* frame) {
    {
        // The card goes into cards_, not into frame, so it is hidden together with the address
        // card.
        auto [card, content] = page_.create_card(cards_, to_q("資料同步"), QStringLiteral("🔄"));
        text_in(content,
                to_q("顧客在進度頁看到的衣物,"
                     "來自店裡把「待取清單」同步到雲端。平常建單、標記整理完成、取件時都會自動"
                     "同步;下面這顆是需要立刻對齊時,手動推一次。"),
                "#6B7280");
        auto* row = new QHBoxLayout();
        auto* sync = shell::make_button(
            content, to_q("立即同步待取清單"), QStringLiteral("primary"), QStringLiteral("sm"), QString(),
            [this] { sync_booking_now(); }, 170, shell::ButtonOptions{{}, {}, {}, 36, {}, {}});
        sync->setObjectName(QStringLiteral("booking_sync"));
        row->addWidget(sync);
        sync_status_ = shell::plain_label(QString(), content);
        sync_status_->setObjectName(QStringLiteral("booking_sync_status"));
        sync_status_->setFont(shell::shop_font(12, true));
        shell::wrap_text(sync_status_);
        // The stretch gives the label the rest of the row, leaving room for a long result to wrap
        // beside the button.
        row->addWidget(sync_status_, 1);
        qobject_cast<QVBoxLayout*>(content->layout())->addLayout(row);
    }
    // Installed last, when every widget refresh() touches exists. Show events from before this
    // point were not seen, so refresh() is also called once directly.
    frame->installEventFilter(this);
    refresh();
}

bool LineBookingTab::eventFilter(QObject* watched, QEvent* event) {
    // A relay set up on the UID tab shows here without a restart.
    if (watched == frame_ && event->type() == QEvent::Show) refresh();
    return QObject::eventFilter(watched, event);
}

void LineBookingTab::refresh() {
    // cards_ is made after the two boxes, so once it is set they exist as well.
    if (!cards_) return;
    bool configured = false;
    std::string login_id;
    // A failure still leaves a usable state. If is_configured throws, configured stays false and
    // the setup box shows; if get_config throws after it returned true, the id stays empty and the
    // login warning shows above the cards.
    try {
        configured = net::is_configured();
        auto cfg = net::get_config();
        // An id that is missing, not a string or only blanks counts as not set.
        if (auto it = cfg.find("login_channel_id"); it != cfg.end() && it->is_string())
            login_id = text::trim(it->get<std::string>());
    } catch (const std::exception& e) {
        spdlog::error("進度查詢分頁讀取中繼站設定失敗: {}", e.what());
    }
    // Three outcomes: no relay shows the setup box alone, a relay without a login id shows the
    // warning and the cards, and a relay with an id shows the cards alone.
    not_configured_->setVisible(!configured);
    login_warning_->setVisible(configured && login_id.empty());
    cards_->setVisible(configured);
    // Set on every refresh, visible or not, so the rows follow a change made in the relay
    // settings.
    set_copy_address(track_row_, to_q(net::track_url()));
    set_copy_address(callback_row_, to_q(net::booking_callback_url()));
}

void LineBookingTab::sync_booking_now() {
    // Returns before the status label is touched, so the result of an earlier sync stays readable.
    if (!net::is_configured()) {
        shell::show_toast(&page_, to_q("請先完成中繼站連線設定"));
        return;
    }
    sync_status_->setText(to_q("同步中..."));
    sync_status_->setStyleSheet(QStringLiteral("color:#1D4ED8;"));
    // Paints at once instead of waiting for the event loop, so the running state is seen before
    // the work starts.
    sync_status_->repaint();
    auto hook = page_.controller().hooks().sync_all_bookings;
    shell::LaundryApp* app = &page_.controller();
    // The label may be destroyed while the worker runs; this pointer then becomes null, and it is
    // tested back on the page's thread.
    QPointer<QLabel> label(sync_status_);
    SettingsPage* page = &page_;
    // Captures the hook by value and plain pointers, not this, so the job does not read the tab's
    // members from the worker's thread.
    page_.workers().start([hook, app, label, page] {
        shell::BookingSyncTally tally;
        std::string error;
        try {
            // A hook that was not set takes the same path as a failed sync, and the reason appears
            // in the status label.
            if (!hook) throw std::runtime_error("同步功能尚未啟用");
            tally = hook(*app);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Widgets may be touched only on the GUI thread, so the result is queued to the page's
        // thread instead of being written here.
        QMetaObject::invokeMethod(
            page,
            [label, tally, error] {
                if (!label) return;
                // The error is tested first because the tally was never filled in that case; its
                // zero failures would otherwise read as success.
                if (!error.empty()) {
                    label->setText(to_q("❌ ") + to_q(error));
                    label->setStyleSheet(QStringLiteral("color:#B91C1C;"));
                } else if (tally.failed == 0) {
                    label->setText(to_q("✅ 已同步 " + std::to_string(tally.pushed) + " 位顧客的待取清單"));
                    label->setStyleSheet(QStringLiteral("color:#15803D;"));
                } else {
                    // A partial result names both counts: 10 pushed and 2 failed shows both
                    // numbers in red, while 12 and 0 takes the green branch above.
                    label->setText(to_q("⚠️ 已同步 " + std::to_string(tally.pushed) +
                                        " 位顧客的待取清單," + std::to_string(tally.failed) +
                                        " 位失敗(詳見錯誤紀錄)"));
                    label->setStyleSheet(QStringLiteral("color:#B91C1C;"));
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tw::ui
