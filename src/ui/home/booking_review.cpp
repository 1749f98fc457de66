/*
 * Runs two desk popups: one for deciding on pickup bookings, the other for browsing a day's
 * arrivals. In the first, render() reads the bookings, sorts them and builds a card for each, and
 * a card's button leads to decide(). That saves the new status before anything else, then, for the
 * two statuses customers are told about, sends a LINE message from a worker thread, and finally
 * reports to the relay and redraws. In the second, each change of day goes through set_day() to a
 * fresh render(), and a row with a customer id can be passed on to build an order.
 */
#include "ui/home/booking_review.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "net/line_messaging.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/utils.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/home_desk.h"

namespace tw::ui {
namespace {

// How one booking status appears on its card. The verb is used in the line that says who handled
// the booking, so it names the step taken and not the state reached.
struct StatusLook {
    QString pill, fg, bg, verb;
    std::vector<std::string> actions;  // the card's buttons, in order
};

// Maps a status to its look. The three closed statuses have no buttons, which makes them final in
// this window. A status not listed here shows its own text on a grey pill, also without buttons,
// so an unexpected value stays visible but cannot be acted on.
StatusLook look_of(const std::string& s) {
    if (s == "待處理")
        return {QStringLiteral("待處理"),
                QStringLiteral("#B45309"),
                QStringLiteral("#FEF3C7"),
                QStringLiteral("處理"),
                {"確認可取", "需改期", "取消"}};
    if (s == "已確認")
        return {QStringLiteral("已確認 · 已通知"),
                QStringLiteral("#1D4ED8"),
                QStringLiteral("#DBEAFE"),
                QStringLiteral("確認可取"),
                {"標記完成", "取消"}};
    if (s == "已婉拒")
        return {QStringLiteral("已婉拒"),
                QStringLiteral("#6B7280"),
                QStringLiteral("#F3F4F6"),
                QStringLiteral("回覆改期"),
                {}};
    if (s == "已完成")
        return {QStringLiteral("已完成"),
                QStringLiteral("#16A34A"),
                QStringLiteral("#DCFCE7"),
                QStringLiteral("標記完成"),
                {}};
    if (s == "已取消")
        return {QStringLiteral("已取消"),
                QStringLiteral("#6B7280"),
                QStringLiteral("#F3F4F6"),
                QStringLiteral("取消"),
                {}};
    return {to_q(s), QStringLiteral("#374151"), QStringLiteral("#F3F4F6"), QStringLiteral("處理"), {}};
}

// The status a button sets.
std::string status_of_action(const std::string& action) {
    // Whatever is not matched here becomes 已取消. A new button in look_of() therefore needs its own
    // case, or pressing it would cancel the booking.
    if (action == "確認可取") return "已確認";
    if (action == "需改期") return "已婉拒";
    if (action == "標記完成") return "已完成";
    return "已取消";
}

// Sort key for the review: waiting bookings first, confirmed ones next, and all other statuses
// together at the end.
int status_rank(const std::string& s) {
    return s == "待處理" ? 0 : s == "已確認" ? 1 : 2;
}

QLabel* text_label(QWidget* parent, const QString& text, const QString& style, int pt = 11,
                   bool bold = false) {
    auto* l = shell::plain_label(text, parent, style);
    l->setFont(shell::shop_font(pt, bold));
    return l;
}

// An emoji image followed by plain text.
QWidget* emoji_line(QWidget* parent, const QString& emoji, QLabel* text) {
    auto* w = new QWidget(parent);
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    auto* img = new QLabel(w);
    img->setPixmap(shell::get_local_emoji(emoji, 16));
    lay->addWidget(img);
    text->setParent(w);
    lay->addWidget(text, 1);
    return w;
}

}  // namespace

// Splits a leading 【…】 tag from the rest of a note. "【本人取件】放門口" gives "本人取件" and "放門口". Brackets
// count only at the very start, after trimming; with no opening or no closing bracket the result
// is nullopt and the whole trimmed note. An empty pair gives an empty tag, which is not the same
// as nullopt.
std::pair<std::optional<std::string>, std::string> split_taker(const std::string& note) {
    const std::string t = text::trim(note);
    static const std::string OPEN = "【", CLOSE = "】";
    if (t.rfind(OPEN, 0) == 0) {
        // Offsets are in bytes, and each bracket takes three in UTF-8, so the sizes come from the
        // strings. For "【本人取件】" the tag starts at 3, the closing bracket is found at 15, and the
        // remaining text starts at 18.
        const size_t end = t.find(CLOSE, OPEN.size());
        if (end != std::string::npos)
            return {text::trim(t.substr(OPEN.size(), end - OPEN.size())),
                    text::trim(t.substr(end + CLOSE.size()))};
    }
    return {std::nullopt, t};
}

namespace {
// The popup's scrolling column of cards, taking the rest of its height.
QWidget* add_card_column(QVBoxLayout* lay, QWidget* parent, QVBoxLayout*& column, int spacing) {
    auto* scroll = new QScrollArea(parent);
    // Lets the host follow the width of the scroll area, so cards fill it instead of keeping their
    // own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    scroll->setWidget(host);
    lay->addWidget(scroll, 1);
    return host;
}
}  // namespace

// ---------------------------------------------------------------- review

BookingReviewDialog::BookingReviewDialog(QWidget* page, shell::LaundryApp& controller,
                                         std::function<void()> on_change)
    : BasePopup(page, QStringLiteral("線上預約取件"), 660, 720),
      controller_(controller),
      on_change_(std::move(on_change)) {
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 8);
    lay->setSpacing(8);
    auto* guide = text_label(
        body_frame(),
        QStringLiteral(
            "顧客用 LINE 預約回店取件的時段。確認衣服好了按「確認可取」通知顧客;無法如期按「需改期」;"
            "顧客來取後按「標記完成」。"),
        QStringLiteral("color: #6B7280;"), 10);
    shell::wrap_text(guide);
    lay->addWidget(guide);
    summary = text_label(body_frame(), QString(), QStringLiteral("color: #374151;"), 11, true);
    lay->addWidget(summary);
    list_host = add_card_column(lay, body_frame(), list_lay_, 10);
    // Must come last, because it writes to the summary label and the list layout made above.
    render();
}

// Joins the workers while the window they point to is still whole. If a LINE message was pending,
// its queued answer will not run any more, so the wait cursor is taken back here; it belongs to
// the application and would otherwise outlive the window. When the answer did run, busy_ is
// already false and the cursor is not restored twice.
BookingReviewDialog::~BookingReviewDialog() {
    workers_.join_all();
    // Closed by the window manager while LINE was answering.
    if (busy_) QApplication::restoreOverrideCursor();
}

// Throws away every card and builds the list anew from the database. It is called after each
// decision, including one refused because the booking had changed, so the cards show the stored
// state.
void BookingReviewDialog::render() {
    while (list_lay_->count() > 0) {
        QLayoutItem* it = list_lay_->takeAt(0);
        // The stretch at the end of the list is an item without a widget; it is removed in the
        // same loop, so stretches do not pile up from one render to the next.
        if (QWidget* w = it->widget()) {
            w->hide();
            // Deletion has to wait, because render() can be running inside the click handler of a
            // button on one of these cards. decide() still uses the booking held by that handler
            // after render() was called from it. Hiding the card first takes it off the screen at
            // once.
            w->deleteLater();
        }
        // The layout gives up ownership in takeAt(), and deleting the item does not delete its
        // widget.
        delete it;
    }
    const std::string today = today_text();
    auto rows = home::review_bookings(*controller_.db, today);
    // Orders by rank, then date, then time, earliest first: a waiting booking for tomorrow stands
    // above a confirmed one for today. Rows equal in all three keep the order of the query.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tuple(status_rank(a.status), a.appt_date, a.appt_time) <
               std::tuple(status_rank(b.status), b.appt_date, b.appt_time);
    });
    // The first number counts only bookings still open, the second every row read, closed ones
    // included.
    const auto active = std::count_if(rows.begin(), rows.end(),
                                      [](const auto& b) { return home::is_active_booking(b.status); });
    summary->setText(QStringLiteral("待辦 %1 筆　·　近 60 天共 %2 筆").arg(active).arg(rows.size()));
    if (rows.empty()) {
        auto* img = new QLabel(list_host);
        img->setPixmap(shell::get_local_emoji(QStringLiteral("📋"), 48));
        img->setAlignment(Qt::AlignCenter);
        list_lay_->addWidget(img);
        for (const char* line : {"目前沒有線上預約", "顧客從 LINE 預約頁送出後,會出現在這裡"}) {
            auto* l = text_label(list_host, to_q(line), QStringLiteral("color: #6B7280;"), 11);
            l->setAlignment(Qt::AlignCenter);
            list_lay_->addWidget(l);
        }
    } else {
        for (const auto& b : rows) list_lay_->addWidget(card(b, today));
    }
    list_lay_->addStretch(1);
}

// Builds one card, top to bottom: time and status, customer, who collects, note, who handled it,
// buttons. Parts without data are left out.
QWidget* BookingReviewDialog::card(const arrivals::BookingRow& b, const std::string& today) {
    const StatusLook look = look_of(b.status);
    // Only the date counts, so a booking for 09:00 today is not overdue at 18:00, but it is
    // tomorrow. The dates are compared as text, which gives the right order only while both are
    // zero-padded with the year first. Closed bookings are not marked late.
    const bool overdue = home::is_active_booking(b.status) && b.appt_date < today;
    const QString stripe = overdue ? QStringLiteral("#DC2626") : look.fg;
    auto* f = new QFrame(list_host);
    f->setObjectName(QStringLiteral("booking_card"));
    f->setProperty("booking_id", to_q(b.id));
    // The selector names the card itself. QLabel derives from QFrame, so a plain QFrame rule would
    // draw the same border around the labels inside.
    f->setStyleSheet(
        QStringLiteral(
            "QFrame#booking_card { background: white; border: 1px solid %1; border-left: 5px solid %2;"
            " border-radius: 14px; }")
            .arg(overdue ? QStringLiteral("#FCA5A5") : QStringLiteral("#ECEFF3"), stripe));
    auto* lay = new QVBoxLayout(f);
    lay->setContentsMargins(14, 10, 14, 10);
    lay->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addWidget(
        emoji_line(f, QStringLiteral("⏰"),
                   text_label(f, to_q(b.appt_date + "　" + b.appt_time),
                              QStringLiteral("color: %1;")
                                  .arg(overdue ? QStringLiteral("#B91C1C") : QStringLiteral("#111827")),
                              12, true)),
        1);
    if (overdue) {
        auto* late = text_label(
            f, QStringLiteral(" 已逾時 "),
            QStringLiteral("color: #B91C1C; background: #FEE2E2; border-radius: 9px; padding: 1px 4px;"), 10,
            true);
        late->setObjectName(QStringLiteral("overdue_pill"));
        top->addWidget(late);
    }
    auto* pill = text_label(f, QStringLiteral(" ") + look.pill + QStringLiteral(" "),
                            QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 1px 4px;")
                                .arg(look.fg, look.bg),
                            10, true);
    pill->setObjectName(QStringLiteral("status_pill"));
    top->addWidget(pill);
    lay->addLayout(top);

    QString who = b.name.empty() ? QStringLiteral("(未綁定顧客)") : to_q(b.name);
    if (!b.phone.empty()) who += QStringLiteral("　") + to_q(b.phone);
    // Counts the ids in the comma-separated list and passes over blank pieces: "A1, ,B2," counts
    // as 2.
    int n = 0;
    for (const auto& part : text::split(b.order_ids, ','))
        if (!text::trim(part).empty()) ++n;
    if (n > 0) who += QStringLiteral("　·　%1 筆待取").arg(n);
    lay->addWidget(emoji_line(f, QStringLiteral("👤"), text_label(f, who, QStringLiteral("color: #374151;"))));

    // A recognised tag becomes a line of its own and the remaining text appears as the note. A tag
    // that matches none of the cases below is not shown.
    const auto [tag, rest] = split_taker(b.note);
    if (tag) {
        const std::string proxy_prefix = "代取人:";
        QString box;
        // The first case needs a name after the prefix. "代取人:" followed by nothing or by spaces
        // falls to the second case, which says that the name was not filled in.
        if (tag->rfind(proxy_prefix, 0) == 0 && !text::trim(tag->substr(proxy_prefix.size())).empty())
            box = QStringLiteral("　委託他人代取　代取人:") +
                  to_q(text::trim(tag->substr(proxy_prefix.size())));
        else if (*tag == "他人代取" || tag->rfind(proxy_prefix, 0) == 0)
            box = QStringLiteral("　委託他人代取(未填姓名)");
        if (!box.isEmpty()) {
            auto* w = emoji_line(f, QStringLiteral("🤝"),
                                 text_label(f, box, QStringLiteral("color: #92400E;"), 11, true));
            w->setObjectName(QStringLiteral("taker_box"));
            w->setStyleSheet(
                QStringLiteral("QWidget#taker_box { background: #FEF3C7; border-radius: 8px; }"));
            lay->addWidget(w);
        } else if (*tag == "本人取件") {
            lay->addWidget(text_label(f, QStringLiteral("本人前往取件"), QStringLiteral("color: #6B7280;")));
        }
    }
    if (!rest.empty()) {
        auto* note = text_label(
            f, QStringLiteral("備註:") + to_q(rest),
            QStringLiteral("color: #374151; background: #F3F4F6; border-radius: 8px; padding: 4px 8px;"));
        note->setObjectName(QStringLiteral("note_box"));
        shell::wrap_text(note);
        lay->addWidget(note);
    }
    if (!b.handled_by.empty()) {
        // decide() records 櫃檯 as the handler, so any other value is marked as coming from LINE.
        QString line = QStringLiteral("— 由 ") + to_q(b.handled_by) +
                       (b.handled_by == "櫃檯" ? QString() : QStringLiteral("(LINE)")) + QStringLiteral(" ") +
                       look.verb;
        // A timestamp of 0 or less is treated as no time recorded and adds nothing to the line.
        // Positive values are seconds since the epoch.
        if (b.handled_ts > 0)
            line += QStringLiteral("　") +
                    to_q(format_local(TimePoint(std::chrono::seconds(b.handled_ts)), "%m/%d %H:%M"));
        auto* h = text_label(f, line.trimmed(), QStringLiteral("color: #9CA3AF;"), 10);
        h->setObjectName(QStringLiteral("handled_line"));
        lay->addWidget(h);
    }
    if (!look.actions.empty()) {
        auto* bar = new QHBoxLayout;
        for (const auto& action : look.actions) {
            const QString kind = action == "確認可取" || action == "標記完成" ? QStringLiteral("add")
                                                                              : QStringLiteral("default");
            const std::string status = status_of_action(action);
            shell::ButtonOptions grey;
            if (action == "取消") {
                grey.bg = QStringLiteral("transparent");
                grey.fg = QStringLiteral("#6B7280");
                grey.hover = QStringLiteral("#F3F4F6");
                // The stretch pushes 取消 to the right edge, away from the buttons that move a
                // booking forward. This works because look_of() lists it last.
                bar->addStretch(1);
            }
            // The booking is captured by value, since the rows are gone when render() returns. The
            // copy also keeps the status the card showed, and decide() compares against that.
            auto* btn = shell::make_button(
                f, to_q(action), kind, QStringLiteral("sm"), QString(),
                [this, b, status] { decide(b, status); }, 0, grey);
            btn->setObjectName(to_q("act_" + action));
            bar->addWidget(btn);
        }
        lay->addLayout(bar);
    }
    return f;
}

// Applies a button's status. 已確認 and 已婉拒 are also told to the customer; completing or cancelling
// is not. The saved status is what counts: neither a missing LINE id nor a failed message takes it
// back.
void BookingReviewDialog::decide(const arrivals::BookingRow& b, const std::string& status) {
    if (busy_) return;
    const bool notifying = status == "已確認" || status == "已婉拒";
    // The status first, guarded on what the card showed: a booking changed
    // meanwhile (cancelled through LINE) is neither overwritten nor texted.
    if (!home::set_booking_status_if(*controller_.db, b.id, b.status, status, "櫃檯", epoch_seconds())) {
        shell::show_toast(this, notifying ? QStringLiteral("狀態更新失敗") : QStringLiteral("更新失敗"));
        // Redrawn straight away, so that staff see what the booking has become before they choose
        // again.
        render();
        return;
    }
    if (!notifying) {
        report_to_relay(b.id, status);
        render();
        if (on_change_) on_change_();
        return;
    }
    const std::string uid = text::trim(b.uid);
    // The status is already saved here, so the booking still goes through the usual closing steps
    // and the toast tells staff that nobody was notified.
    if (uid.empty()) {
        notify_done(b, status, ",此預約未綁定 LINE、無法通知顧客");
        return;
    }
    // Only the two notifying statuses get this far, so the second text is always the one for 已婉拒.
    const std::string text =
        status == "已確認" ? "您好,您預約 " + b.appt_date + " " + b.appt_time +
                                 " 回店取件的衣物已為您準備好,歡迎於預約時段前來取件,謝謝!"
                           : "抱歉,您預約 " + b.appt_date + " " + b.appt_time +
                                 " 的取件目前無法如期完成,再麻煩您與本店聯繫改約時間,不便之處敬請見諒。";
    // The review holds the window while LINE answers.
    busy_ = true;
    setEnabled(false);
    // Override cursors form a stack, so this one needs exactly one restore, made either by the
    // queued answer or by the destructor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Sends the message off the GUI thread with copies of all it needs. An exception is turned
    // into a failed Outcome, because the answer must be posted in every case: it is what enables
    // the window again.
    workers_.start([this, b, status, uid, text] {
        Outcome r;
        try {
            r = net::push_text(uid, text);
        } catch (const std::exception& e) {
            r = Outcome::failure(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, b, status, r] {
                // The window is released before notify_done(), which redraws the list and calls
                // back into the page.
                QApplication::restoreOverrideCursor();
                setEnabled(true);
                busy_ = false;
                notify_done(b, status, r.ok ? ",已用 LINE 通知顧客" : ",但通知失敗(" + r.message + ")");
            },
            Qt::QueuedConnection);
    });
}

// The common ending for a notifying status, with or without a message sent. The tail is appended
// to the toast and says how the notification went.
void BookingReviewDialog::notify_done(const arrivals::BookingRow& b, const std::string& status,
                                      const std::string& tail) {
    report_to_relay(b.id, status);
    shell::show_toast(this, to_q("已標記「" + status + "」" + tail));
    render();
    if (on_change_) on_change_();
}

// Tells the relay about the new status without waiting for the result. The thread works on copies
// and does not touch the window, though closing the window still waits for it to finish. A failure
// is only logged, and the local status stands.
void BookingReviewDialog::report_to_relay(const std::string& id, const std::string& status) {
    workers_.start([id, status] {
        try {
            // Without a configured relay the call is skipped and no warning is written.
            if (net::is_configured() && !net::book_mark_handled(id, status, "櫃檯"))
                spdlog::warn("預約 {} 回報中繼失敗", id);
        } catch (const std::exception& e) {
            spdlog::warn("預約 {} 回報中繼失敗: {}", id, e.what());
        }
    });
}

// ---------------------------------------------------------------- arrivals

CheckinHistoryDialog::CheckinHistoryDialog(QWidget* page, shell::LaundryApp& controller, std::string date,
                                           BuildOrder build)
    : BasePopup(page, QStringLiteral("來店紀錄查詢"), 600, 690),
      controller_(controller),
      day_(date.empty() ? today_text() : std::move(date)),
      build_(std::move(build)) {
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 8);
    lay->setSpacing(8);
    auto* bar = new QHBoxLayout;
    auto* prev = shell::make_button(body_frame(), QStringLiteral("◀"), QStringLiteral("default"),
                                    QStringLiteral("sm"), QString(), [this] { shift_day(-1); });
    prev->setObjectName(QStringLiteral("day_prev"));
    // Created without text; render() writes the current day on it.
    date_btn_ = shell::make_button(
        body_frame(), QString(), QStringLiteral("default"), QStringLiteral("sm"), QString(),
        [this] { new shell::CalendarDialog(this, [this](const QString& d) { set_day(from_q(d)); }); });
    auto* next = shell::make_button(body_frame(), QStringLiteral("▶"), QStringLiteral("default"),
                                    QStringLiteral("sm"), QString(), [this] { shift_day(1); });
    next->setObjectName(QStringLiteral("day_next"));
    // The date is worked out at the click, so it is still right in a window left open past
    // midnight.
    auto* today = shell::make_button(body_frame(), QStringLiteral("今天"), QStringLiteral("primary"),
                                     QStringLiteral("sm"), QString(), [this] { set_day(today_text()); });
    today->setObjectName(QStringLiteral("day_today"));
    bar->addWidget(prev);
    bar->addWidget(date_btn_);
    bar->addWidget(next);
    bar->addStretch(1);
    bar->addWidget(today);
    lay->addLayout(bar);
    summary = text_label(body_frame(), QString(), QStringLiteral("color: #374151;"), 11, true);
    lay->addWidget(summary);
    list_host = add_card_column(lay, body_frame(), list_lay_, 8);
    render();
}

// Stores the day as given, without checking it. The steps that need a real date, shift_day() and
// the weekday in render(), test it themselves.
void CheckinHistoryDialog::set_day(const std::string& day) {
    day_ = day;
    render();
}

// Moves by whole days on the calendar, so going back one day from the first of a month lands on
// the last of the month before, across a new year as well. If the current day cannot be read as a
// date, the arrows do nothing.
void CheckinHistoryDialog::shift_day(int days) {
    const auto d = day_of(day_);
    if (!d) return;
    const std::chrono::year_month_day ymd{*d + std::chrono::days(days)};
    char b[16];
    // Writes the zero-padded, year-first form. Ten characters and the terminator fit the buffer,
    // and snprintf would cut anything longer.
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    set_day(b);
}

void CheckinHistoryDialog::render() {
    date_btn_->setText(QStringLiteral("📅 ") + to_q(day_));
    while (list_lay_->count() > 0) {
        QLayoutItem* it = list_lay_->takeAt(0);
        if (QWidget* w = it->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    const auto rows = arrivals::get_checkins(*controller_.db, day_);
    // Stays empty when the day cannot be read, and the summary is then shown without a weekday.
    QString wd;
    if (const auto d = day_of(day_)) {
        static const QString W = QStringLiteral("一二三四五六日");
        const unsigned iso = std::chrono::weekday(*d).iso_encoding();  // Monday 1
        // ISO numbers run from 1 to 7 and the string is indexed from 0: Monday, 1, picks 一 at
        // index 0, and Sunday, 7, picks 日 at index 6.
        wd = W.at(int(iso) - 1);
    }
    summary->setText(to_q(day_) + QStringLiteral("（週") + wd +
                     QStringLiteral("）　共 %1 位來店").arg(rows.size()));
    if (rows.empty()) {
        list_lay_->addWidget(
            text_label(list_host, QStringLiteral("這一天沒有來店紀錄。"), QStringLiteral("color: #9CA3AF;")));
    }
    for (const auto& r : rows) {
        struct Kind {
            const char* key;
            const char* label;
            const char* color;
        };
        static const Kind KINDS[] = {{"known", "已知顧客", "#16A34A"},
                                     {"new", "當場建檔", "#2563EB"},
                                     {"visitor", "未綁定訪客", "#9CA3AF"},
                                     {"ambiguous", "同電話待確認", "#D97706"}};
        // A kind not in the table keeps these values: a grey dot and no label, with the row still
        // listed.
        QString label, color = QStringLiteral("#9CA3AF");
        for (const auto& k : KINDS)
            if (r.kind == k.key) {
                label = to_q(k.label);
                color = to_q(k.color);
            }
        auto* f = new QFrame(list_host);
        f->setObjectName(QStringLiteral("checkin_card"));
        f->setStyleSheet(QStringLiteral(
            "QFrame#checkin_card { background: white; border: 1px solid #E5E7EB; border-radius: 10px; }"));
        auto* row = new QHBoxLayout(f);
        row->setContentsMargins(12, 8, 12, 8);
        auto* dot = text_label(f, QStringLiteral("●"), QStringLiteral("color: %1;").arg(color));
        dot->setObjectName(QStringLiteral("kind_dot"));
        row->addWidget(dot);
        // Shows the first five characters: "14:05:33" becomes "14:05", and a shorter text is shown
        // whole.
        row->addWidget(text_label(f, to_q(r.ts.substr(0, std::min<size_t>(5, r.ts.size()))),
                                  QStringLiteral("color: #6B7280;")));
        row->addWidget(text_label(f, r.name.empty() ? QStringLiteral("(未填)") : to_q(r.name),
                                  QStringLiteral("color: #111827;"), 11, true));
        row->addWidget(text_label(f, to_q(r.phone), QStringLiteral("color: #374151;")));
        row->addStretch(1);
        if (!label.isEmpty()) {
            auto* k = text_label(f, label, QStringLiteral("color: %1;").arg(color), 10, true);
            k->setObjectName(QStringLiteral("kind_label"));
            row->addWidget(k);
        }
        // Only a row tied to a customer can start an order, so the others get no button.
        if (!r.cust_id.empty()) {
            const auto rec = r;
            auto* b = shell::make_button(f, QStringLiteral("帶入建單"), QStringLiteral("add"),
                                         QStringLiteral("sm"), QString(), [this, rec] {
                                             // The callback is copied to a local before close(),
                                             // so calling it afterwards does not depend on this
                                             // window's members. An empty callback just closes the
                                             // window.
                                             auto build = build_;
                                             close();
                                             if (build) build(rec.cust_id, rec.name, rec.phone);
                                         });
            b->setObjectName(QStringLiteral("build_order"));
            row->addWidget(b);
        }
        list_lay_->addWidget(f);
    }
    list_lay_->addStretch(1);
}

}  // namespace tw::ui
