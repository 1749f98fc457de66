/*
 * Shows the shop's notices in the main window, drawn from settings, order and refund reads, the
 * cloud backup rule and photo upload events. Each hook made by install_reminders looks up the one
 * Reminders object kept under the window, so its photo queue and open-box state last from call to
 * call. The stale-order and stock-count checks store today's date in the settings and stay quiet
 * for the rest of that day. Photo events are summed per order into a queue and shown one popup at
 * a time, each closed popup leading to the next.
 */
#include "shell/reminders.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "net/neighbours.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "store/order_pieces.h"
#include "store/photos.h"
#include "store/reminder_reads.h"
#include "store/settings_table.h"
#include "store/void_archive.h"

namespace tw::shell {
namespace {

using namespace std::chrono;

const QString NOT_YET = QStringLiteral("此功能尚未開放,敬請期待");

// Built from the same today_text() that is stored as the last reminder day, so the due test and
// the once-a-day test go by one clock. The dereference relies on that text being a readable date.
year_month_day today_ymd() {
    return year_month_day{floor<days>(*day_of(today_text()))};
}

// The last day is worked out for the date's own year, so 29 February 2024 counts and 28 February
// 2024 does not.
bool is_last_day(year_month_day d) {
    return d.day() == year_month_day_last{d.year(), month_day_last{d.month()}}.day();
}

// A whole number 1..31 or none.
std::optional<unsigned> month_day_of(QString text) {
    text = text.trimmed();
    bool ok = false;
    // toInt leaves ok false for empty or non-numeric text, so "15" passes while "", "x", "0" and
    // "32" all give none.
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 31) return std::nullopt;
    return static_cast<unsigned>(n);
}

}  // namespace

// Text that fits none of the three forms, such as "不提醒" or an empty setting, ends at the last line
// as not due.
bool stock_count_due(const std::string& cycle_text, year_month_day day) {
    const QString cycle = to_q(cycle_text).trimmed();
    if (cycle == u"每天") return true;
    if (cycle.startsWith(u"每週")) {
        static const QString NAMES = QStringLiteral("一二三四五六日");
        // The last character picks the weekday: "每週三" finds 三 at index 2, and 2 + 1 is ISO
        // Wednesday; "每週日" finds index 6, which is ISO Sunday 7. A bare "每週" or another last
        // character gives -1 and is never due.
        const int idx = cycle.size() > 2 ? static_cast<int>(NAMES.indexOf(cycle.back())) : -1;
        if (idx < 0) return false;
        // Monday is 1 ... Saturday 6, Sunday 0 (== 7).
        return weekday{sys_days{day}}.iso_encoding() == static_cast<unsigned>(idx + 1);
    }
    if (cycle.startsWith(u"每月")) {
        // Drops the two characters 每月 and trims, so "每月15號" and "每月 15 號" read alike. The blank
        // left before 號 is trimmed by month_day_of.
        QString rest = cycle.mid(2).trimmed();
        if (rest == u"末日") return is_last_day(day);
        if (!rest.endsWith(u"號")) return false;
        const auto n = month_day_of(rest.chopped(1));
        if (!n) return false;
        const unsigned today = static_cast<unsigned>(day.day());
        // A day the month does not have moves to its last day: "每月 31 號" is due on 30 April,
        // because 30 is the last day and less than 31. "每月 15 號" is not due that day, as 30 is not
        // less than 15.
        return today == *n || (is_last_day(day) && today < *n);
    }
    return false;
}

std::string refund_reminder_text(const std::vector<refunds::RefundJob>& jobs) {
    std::string t = "以下退款送出後連線中斷,系統不知道支付平台到底退了沒有:\n\n";
    // Five orders at most are spelled out, which keeps the dialog short however many jobs are
    // open.
    for (size_t i = 0; i < jobs.size() && i < 5; ++i)
        t += "• 訂單 " + jobs[i].oid + "\u3000" + jobs[i].method + "\u3000$" +
             format_thousands(jobs[i].amount) + "\n";
    // The number is the total, not the remainder: seven jobs give five lines and then "共 7 筆".
    if (jobs.size() > 5) t += "…等共 " + std::to_string(jobs.size()) + " 筆\n";
    t += "\n請到支付平台商家後台用交易序號查一下,然後到「報表 → 掃碼交易對帳」登記結果。\n";
    t += "在登記之前,這些訂單不能再退款也不能刪除(避免退兩次)。\n\n要現在去看嗎?";
    return t;
}

// `at` holds each order's index in `out`, which keeps first-seen order while counts are added up:
// A 2, B 1, A 3 becomes A 5, B 1.
std::vector<std::pair<std::string, int>> sum_upload_events(
    const std::vector<net::MobileUploadEvent>& events) {
    std::vector<std::pair<std::string, int>> out;
    std::map<std::string, size_t> at;
    for (const auto& ev : events) {
        if (ev.oid.empty()) continue;
        if (!photos::is_valid_photo_oid(ev.oid)) {
            spdlog::warn("phone upload event with a bad order number dropped: {}", ev.oid);
            continue;
        }
        // out.size() is the index the new entry is about to get. For an order seen before, emplace
        // changes nothing and hands back the earlier index, so the count goes to the existing
        // entry.
        auto [it, fresh] = at.emplace(ev.oid, out.size());
        if (fresh) out.emplace_back(ev.oid, 0);
        out[it->second].second += ev.count;
    }
    return out;
}

// The window is the QObject parent and deletes this object. The object name is what of() searches
// for, so the two strings must stay the same.
Reminders::Reminders(LaundryApp& app, ReminderOps ops) : QObject(&app), app_(app), ops_(std::move(ops)) {
    setObjectName(QStringLiteral("reminders"));
}

// `ops` counts only on the call that creates the object; later calls get the existing one and
// their `ops` are ignored. The new object is not leaked, since its constructor hands it to the
// window.
Reminders& Reminders::of(LaundryApp& app, const ReminderOps& ops) {
    if (auto* r = app.findChild<Reminders*>(QStringLiteral("reminders"), Qt::FindDirectChildrenOnly))
        return *r;
    return *new Reminders(app, ops);
}

// ---------------------------------------------------------------- refund jobs

void Reminders::remind_refund_jobs_startup() {
    try {
        const auto jobs = refunds::open_refund_jobs(*app_.db);
        // No result means the read failed, which is different from an empty list. Throwing sends
        // it to the log below instead of passing it off as nothing to confirm.
        if (!jobs) throw std::runtime_error("退款工作讀取失敗");
        if (jobs->empty()) return;
        // The dialog's answer comes after this function has returned, so the callback holds a
        // guarded pointer and does nothing once the window is gone.
        QPointer<LaundryApp> app(&app_);
        new UnifiedDialog(&app_, to_q("有退款要確認"), to_q(refund_reminder_text(*jobs)),
                          QStringLiteral("confirm"), [app] {
                              if (app) app->show_frame("ReportsPage");
                          });
    } catch (const std::exception& e) {
        spdlog::warn("退款對帳提醒略過: {}", e.what());
    }
}

// ---------------------------------------------------------------- cloud backup

void Reminders::remind_cloud_backup_startup() {
    try {
        // Not set up: the reminder would point to a switch staff cannot find.
        auto rule = net::neighbours::cloud_backup_rule();
        if (!rule) return;
        const auto span = reminder_reads::order_span(*app_.db);
        // A failed read must not look like a shop without orders, so it leaves through the catch
        // before the rule is asked.
        if (!span) throw std::runtime_error(span.message);
        const std::string today = today_text();
        // Days since the first order, taken from the first ten characters of its date: 2024-03-01
        // seen on 2024-03-31 gives 30. It stays 0 when there are no orders or the date cannot be
        // read.
        int64_t days = 0;
        if (span.value.any)
            if (auto first = day_of(span.value.first_date.substr(0, 10)))
                days = (*day_of(today) - *first).count();
        if (!rule->should_remind_backup(days, span.value.any, today)) return;
        // Marked before the dialog opens, so the day counts as reminded whatever the staff answer.
        rule->mark_reminded(today);
        QPointer<LaundryApp> app(&app_);
        new UnifiedDialog(&app_, to_q("備份提醒"),
                          to_q("您的資料目前只存在這台電腦裡,從來沒有備份到雲端。\n"
                               "萬一電腦壞掉、中毒或遺失,顧客資料與帳務將無法救回。\n\n"
                               "要現在去開啟「雲端備份」嗎?(設定 → 雲端備份,開啟後每天自動上傳)"),
                          QStringLiteral("confirm"), [app] {
                              if (app) app->show_frame("SettingsPage");
                          });
    } catch (const std::exception& e) {
        spdlog::warn("雲端備份提醒略過: {}", e.what());
    }
}

// ---------------------------------------------------------------- stale orders

void Reminders::check_stale_reminder() {
    struct Stale {
        std::string oid, name;
        int64_t days;
    };
    std::vector<Stale> stale;
    int64_t threshold = 0;
    try {
        const Json s = read_ui_settings();
        threshold = settings::get(s, settings::STAG_ALERT_DAYS);
        const std::string today = today_text();
        // Checked before the orders are read, so a repeated call on the same day costs only a
        // settings read.
        if (settings::get(s, settings::LAST_STALE_REMINDER_DATE) == today) return;
        const auto orders = reminder_reads::waiting_orders(*app_.db);
        if (!orders) throw std::runtime_error(orders.message);
        const auto today_day = *day_of(today);
        for (const auto& o : orders.value) {
            const auto d = day_of(o.date.substr(0, std::min<size_t>(10, o.date.size())));
            // Orders whose date is shorter than ten characters or cannot be read are left out, as
            // no waiting time can be worked out for them.
            if (!d || o.date.size() < 10) continue;
            const int64_t waited = (today_day - *d).count();
            // The threshold day itself counts: with a threshold of 30, an order of 2024-05-01 is
            // listed from 2024-05-31 on.
            if (waited >= threshold) stale.push_back({o.oid, o.cust_name, waited});
        }
        // Leaves without storing today's date, so a later check on the same day can still report
        // an order.
        if (stale.empty()) return;
        // Longest wait first, with equal waits in the order they were read. The list below is cut
        // at 50 rows, so this order decides which ones are seen.
        std::stable_sort(stale.begin(), stale.end(),
                         [](const Stale& a, const Stale& b) { return a.days > b.days; });
        // Stored only once there is something to show. A failed write is just logged and the popup
        // still opens.
        if (!update_ui_settings(
                [&](Json& j) { settings::set(j, settings::LAST_STALE_REMINDER_DATE, today); }))
            spdlog::warn("記錄滯留提醒日期失敗(今天可能再提醒一次): {}", "settings file not written");
    } catch (const std::exception& e) {
        // Ends here because the error may have come halfway through the orders, and a popup built
        // from a part of them would give a wrong count.
        spdlog::error("check_stale_reminder failed: {}", e.what());
        return;
    }
    try {
        auto* pop = new BasePopup(&app_, to_q("嚴重滯留提醒"), 480, 400);
        pop->setObjectName(QStringLiteral("stale_popup"));
        play_system_sound(QStringLiteral("warning"));
        auto* lay = new QVBoxLayout(pop->body_frame());
        auto* head = new QLabel(pop->body_frame());
        head->setObjectName(QStringLiteral("stale_heading"));
        head->setPixmap(get_local_emoji(QStringLiteral("🚨"), 28));
        auto* head_text = plain_label(to_q(" 有 " + std::to_string(stale.size()) + " 張訂單嚴重滯留(超過 " +
                                           std::to_string(threshold) + " 天未取件)"),
                                      pop->body_frame());
        head_text->setObjectName(QStringLiteral("stale_heading_text"));
        head_text->setStyleSheet(QStringLiteral("font-weight:bold;color:#C62828;"));
        auto* head_row = new QHBoxLayout;
        head_row->addWidget(head);
        head_row->addWidget(head_text, 1);
        lay->addLayout(head_row);
        auto* list = new QListWidget(pop->body_frame());
        list->setObjectName(QStringLiteral("stale_list"));
        list->setFixedHeight(210);
        list->setStyleSheet(QStringLiteral("QListWidget{background:#FFF5F5;color:#7F1D1D;border:none;}"));
        // The heading counts every stale order while the list stops at 50: with 80 orders it says
        // 80 and shows the 50 that have waited longest.
        for (size_t i = 0; i < stale.size() && i < 50; ++i)
            list->addItem(to_q("單號 " + stale[i].oid + " · " + stale[i].name + " · 滯留 " +
                               std::to_string(stale[i].days) + " 天"));
        lay->addWidget(list);
        QPointer<BasePopup> self(pop);
        pop->add_button_bar({ButtonDef(
                                to_q("知道了"),
                                [self] {
                                    if (self) self->close();
                                },
                                QStringLiteral("default"), {}, 120)},
                            QStringLiteral("center"));
        pop->show();
    } catch (const std::exception& e) {
        spdlog::error("show stale popup failed: {}", e.what());
    }
}

// ---------------------------------------------------------------- stock-count day

void Reminders::check_global_reminders() {
    try {
        const SettingsRead r = read_ui_settings_checked();
        // Any status but ok ends the check without a box, so neither the cycle nor the last date
        // is taken from settings that were not properly read. The next call tries again.
        if (r.status != SettingsReadStatus::ok) return;
        const std::string cycle = settings::get(r.data, settings::INV_REMINDER_CYCLE);
        if (cycle == "不提醒") return;
        // This date is written only by the box's own callback. Until that runs, each call on a due
        // day gets past this line, and the test for a visible box below prevents a second one.
        if (settings::get(r.data, settings::LAST_INV_REMINDER_DATE) == today_text()) return;
        if (!stock_count_due(cycle, today_ymd())) return;
        // One box at a time: an hour later the one still open is enough.
        if (stock_dialog_ && stock_dialog_->isVisible()) return;
        // Kept in a QPointer, which turns null when the dialog is destroyed, so the visibility
        // test above never touches a dead dialog.
        stock_dialog_ = new UnifiedDialog(
            &app_, to_q("📅 盤點日提醒"),
            to_q("今天是系統設定的盤點日 (" + cycle +
                 ")！\n\n請抽空核對架上備品數量，並至「進銷存」更新庫存，確保系統預警功能正常運作。"),
            QStringLiteral("info"), [] {
                // The callback captures nothing from this object and reads the day when it runs.
                const std::string today = today_text();
                if (!update_ui_settings(
                        [&](Json& j) { settings::set(j, settings::LAST_INV_REMINDER_DATE, today); }))
                    spdlog::warn("記錄庫存提醒日期失敗(今天可能再提醒一次): {}", "settings file not written");
            });
    } catch (const std::exception& e) {
        spdlog::error("check_global_reminders failed: {}", e.what());
    }
}

// ---------------------------------------------------------------- phone photos

void Reminders::poll_mobile_photo_events() {
    try {
        auto portal = net::neighbours::portal();
        if (!portal) return;
        // Counts are summed within one poll only; photos of the same order that arrive in a later
        // poll become a further notice.
        for (auto& p : sum_upload_events(portal->take_upload_events())) photo_queue_.push_back(std::move(p));
        // Called even when the poll brought nothing, since earlier entries may still be waiting in
        // the queue.
        show_next_photo_notice();
    } catch (const std::exception& e) {
        spdlog::error("poll mobile photo events failed: {}", e.what());
    }
}

// Shows the front entry unless a notice is already open. notice_open_ is set before the popup is
// built and cleared when it finishes or fails to open.
void Reminders::show_next_photo_notice() {
    if (photo_queue_.empty() || notice_open_) return;
    // Copies the entry, because pop_front destroys the one in the queue.
    auto [oid, count] = photo_queue_.front();
    photo_queue_.pop_front();
    notice_open_ = true;
    try {
        auto* pop = new BasePopup(&app_, to_q("收到手機照片"), 430, 230);
        pop->setObjectName(QStringLiteral("photo_notice"));
        play_system_sound(QStringLiteral("success"));
        auto* lay = new QHBoxLayout(pop->body_frame());
        auto* icon = new QLabel(pop->body_frame());
        icon->setPixmap(get_local_emoji(QStringLiteral("📸"), 30));
        icon->setAlignment(Qt::AlignTop);
        auto* text = plain_label(
            to_q(" 已收到手機上傳的照片\n\n單號 " + oid + " · 共 " + std::to_string(count) + " 張"),
            pop->body_frame());
        text->setObjectName(QStringLiteral("photo_notice_text"));
        lay->addWidget(icon);
        lay->addWidget(text, 1);
        // Shared by the button and the finished handler: the button only notes the choice and
        // closes the popup, and the handler then opens the workspace.
        auto open_ws = std::make_shared<bool>(false);
        QPointer<BasePopup> self(pop);
        pop->add_button_bar({ButtonDef(
                                 to_q("查看 / 編輯照片"),
                                 [self, open_ws] {
                                     *open_ws = true;
                                     if (self) self->close();
                                 },
                                 QStringLiteral("primary"), QStringLiteral("📷"), 150),
                             ButtonDef(
                                 to_q("知道了"),
                                 [self] {
                                     if (self) self->close();
                                 },
                                 QStringLiteral("default"), {}, 100)});
        // Lets only the first finished signal count, so a repeated one cannot open the workspace
        // twice or start another notice.
        auto done = std::make_shared<bool>(false);
        QPointer<Reminders> me(this);
        connect(pop, &QDialog::finished, this, [me, oid = oid, open_ws, done] {
            if (*done || !me) return;
            *done = true;
            // Cleared before the workspace opens, so the queue can go on whatever happens there.
            me->notice_open_ = false;
            if (*open_ws) me->open_photo_workspace(oid);
            // Leaves a short gap before the next notice. If a poll shows one within those 300 ms,
            // the delayed call finds notice_open_ set and returns.
            me->app_.timers().after(
                300, [me] { me->show_next_photo_notice(); }, me.data());
        });
        pop->show();
    } catch (const std::exception& e) {
        // Without this reset, one popup that failed to open would hold back all later notices.
        notice_open_ = false;
        spdlog::error("show photo notif failed: {}", e.what());
    }
}

void Reminders::open_photo_workspace(const std::string& oid) {
    if (!ops_.open_photo_workspace) {
        show_toast(&app_, NOT_YET);
        return;
    }
    // A phone may void the order after its photos came: a workspace would
    // file new photos under a number that is no order any more.
    const auto voided = void_archive::is_voided_order(*app_.db, oid);
    // A failed read of the void records is logged and does not block the workspace; only a
    // confirmed void does.
    if (!voided) spdlog::warn("拍照工作站讀取作廢紀錄失敗: {}", voided.message);
    if (voided && voided.value) {
        new UnifiedDialog(
            &app_, to_q("訂單已作廢"),
            to_q("單號 " + oid + " 已作廢,無法開啟拍照工作站。\n若是誤刪,可到「報表 → 作廢紀錄」還原。"),
            QStringLiteral("warning"));
        return;
    }
    std::vector<std::string> items;
    try {
        for (const auto& line : intake::order_lines(*app_.db, oid))
            items.push_back(format_item_display(line.item, line.method, line.color, line.color2));
    } catch (const std::exception& e) {
        spdlog::warn("拍照工作站讀取訂單品項失敗: {}", e.what());
        // Drops the lines read before the error, so the workspace gets either all item texts or
        // none, and it still opens.
        items.clear();
    }
    try {
        ops_.open_photo_workspace(app_, oid, items);
    } catch (const std::exception& e) {
        spdlog::error("open photo workspace failed oid={}: {}", oid, e.what());
    }
}

// ---------------------------------------------------------------- hooks

void install_reminders(ShellHooks& hooks, ReminderOps ops) {
    // The hooks outlive this call, so they share one copy of the ops through the pointer.
    auto shared = std::make_shared<ReminderOps>(std::move(ops));
    // Turns a member function into a hook. The Reminders object is looked up when the hook runs,
    // because the window is known only then.
    auto on = [shared](void (Reminders::*fn)()) {
        return [shared, fn](LaundryApp& app) { (Reminders::of(app, *shared).*fn)(); };
    };
    // Two hooks lead to the same check; its stored date and its open-box test keep them from
    // showing the notice twice.
    hooks.stock_count_reminder = on(&Reminders::check_global_reminders);
    hooks.check_global_reminders = on(&Reminders::check_global_reminders);
    hooks.phone_photo_poll = on(&Reminders::poll_mobile_photo_events);
    hooks.stale_order_reminder = on(&Reminders::check_stale_reminder);
    hooks.cloud_backup_reminder = on(&Reminders::remind_cloud_backup_startup);
    hooks.refund_job_reminder = on(&Reminders::remind_refund_jobs_startup);
}

}  // namespace tw::shell
