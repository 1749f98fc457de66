/*
 * Builds the home page's header and figure cards, and decides when its data is read again. Showing
 * the page, switching the view, refreshing by hand and a change of day lead to refresh_chain,
 * which fixes the day in rendered_day_ and calls start_read. That reads the store on a worker and
 * queues the answer back to the UI thread, where widgets are filled. Generation counters let a
 * newer read overrule an older one, and steady-clock stamps drop refreshes and clicks that follow
 * too closely.
 */
#include "ui/home/dashboard.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/cash_drawer.h"
#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/arrivals.h"
#include "store/config.h"
#include "store/home_desk.h"
#include "store/money.h"
#include "ui/home/home_widgets.h"
#include "ui/orders/quick_order_dialog.h"

namespace tw::ui {
namespace {

using namespace std::chrono_literals;

// Measured from the last refresh that ran: after one at 0 ms, a call at 150 ms is dropped and a
// call at 200 ms runs.
constexpr auto REFRESH_DEBOUNCE = 200ms;
constexpr auto CARD_DEBOUNCE = 400ms;
// One minute, so a page left open notices a new day at the first tick after midnight.
constexpr int64_t DAY_TICK_MS = 60000;

// No separator is added here, so callers pass the unit with its own leading space.
QString with_count(int64_t n, const char* unit) {
    return to_q(format_thousands(n)) + to_q(unit);
}

// Elapsed time: a clock set back must not swallow the day change's refresh.
bool within(const std::optional<SteadyPoint>& last, std::chrono::milliseconds d) {
    // An empty stamp means it has not happened yet, so the first call passes every guard built on
    // this.
    return last && Clock::steady_now() - *last < d;
}

}  // namespace

// The three builders must run before switch_view, which marks the tabs, shows or hides
// btn_add_goal and starts a refresh that writes to the header labels.
Dashboard::Dashboard(QWidget* area, shell::LaundryApp& controller) : DashboardContract(area, controller) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#F0F2F5")));
    setPalette(pal);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);
    root->setSpacing(12);
    build_header(root);
    build_figures(root);
    build_schedule(root);

    // The remembered view is stored again and gives the first refresh.
    switch_view(home::read_dashboard_view());
    // The refresh above has already set rendered_day_, so unless midnight falls between the two
    // calls this tick only checks the LINE alert.
    tick();
    tick_id_ = controller.timers().every(
        DAY_TICK_MS, DAY_TICK_MS, [this] { tick(); }, this);
}

// The timer is cancelled while the page is still whole, so no tick can reach members that are
// being destroyed.
Dashboard::~Dashboard() {
    controller().timers().cancel(tick_id_);
}

void Dashboard::build_header(QVBoxLayout* root) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("home_header"));
    bar->setFixedHeight(65);
    // The rule names this one frame by its object name. A plain QFrame rule would also match the
    // labels inside, since QLabel derives from QFrame.
    bar->setStyleSheet(QStringLiteral(
        "QFrame#home_header { background: white; border: 1px solid #E5E7EB; border-radius: 8px; }"));
    auto* lay = new QHBoxLayout(bar);
    lay->setContentsMargins(16, 0, 16, 0);
    lay->setSpacing(12);
    auto* icon = new QLabel(bar);
    icon->setPixmap(shell::get_local_emoji(QStringLiteral("🏠"), 24));
    lay->addWidget(icon);
    auto* title =
        shell::plain_label(QStringLiteral(" 營運首頁"), bar,
                           QStringLiteral("color: %1; background: transparent;").arg(shell::theme_color()));
    title->setFont(shell::shop_font(18, true));
    lay->addWidget(title);
    date_label =
        shell::plain_label(QString(), bar, QStringLiteral("color: #374151; background: transparent;"));
    date_label->setFont(shell::shop_font(14, true));
    lay->addWidget(date_label);
    chip_frame_ = new QFrame(bar);
    chip_frame_->setObjectName(QStringLiteral("line_chip"));
    chip_frame_->setFixedHeight(30);
    auto* chip_lay = new QHBoxLayout(chip_frame_);
    chip_lay->setContentsMargins(10, 0, 12, 0);
    chip_lay->setSpacing(2);
    auto* chip_icon = new QLabel(chip_frame_);
    chip_icon->setPixmap(shell::get_local_emoji(QStringLiteral("💬"), 16));
    chip_lay->addWidget(chip_icon);
    line_chip = shell::plain_label(QString(), chip_frame_);
    line_chip->setFont(shell::shop_font(10, true));
    chip_lay->addWidget(line_chip);
    set_chip(QStringLiteral(" LINE 串接狀態載入中…"), QStringLiteral("#6B7280"), QStringLiteral("#F3F4F6"),
             QStringLiteral("#E5E7EB"));
    lay->addWidget(chip_frame_, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    update_label = shell::plain_label(QStringLiteral("最後更新: --:--:--"), bar,
                                      QStringLiteral("color: #9CA3AF; background: transparent;"));
    lay->addWidget(update_label);
    shell::ButtonOptions refresh_look;
    refresh_look.bg = QStringLiteral("white");
    refresh_look.fg = shell::theme_color();
    refresh_look.hover = QStringLiteral("#F3F4F6");
    btn_refresh = shell::make_button(
        bar, QStringLiteral("重新整理"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("🔄"),
        [this] { manual_refresh(); }, 0, refresh_look);
    lay->addWidget(btn_refresh);
    shell::ButtonOptions neutral;
    neutral.bg = QStringLiteral("white");
    neutral.fg = QStringLiteral("#374151");
    neutral.hover = QStringLiteral("#F3F4F6");
    btn_booking = shell::make_button(
        bar, QStringLiteral("預約取件"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("📅"),
        [this] { open_bookings(); }, 0, neutral);
    lay->addWidget(btn_booking);
    btn_line_oa = shell::make_button(bar, QStringLiteral("開啟 LINE OA"), QStringLiteral("default"),
                                     QStringLiteral("sm"), QStringLiteral("💬"), [this] { open_line_oa(); });
    btn_line_oa->setStyleSheet(
        QStringLiteral("QPushButton{background:#00C300;color:white;border:1px solid "
                       "#009900;border-radius:8px;padding:0 10px;}"
                       "QPushButton:hover{background:#00E000;}"));
    lay->addWidget(btn_line_oa);
    root->addWidget(bar);
}

void Dashboard::build_figures(QVBoxLayout* root) {
    auto* strip = new QHBoxLayout;
    strip->setSpacing(12);
    struct Def {
        const char* title;
        const char* emoji;
        const char* color;
        const char* first;
        const char* caption;
    };
    // The rows must stay in the order of the Card enum, because the index picks the slot in cards
    // and is also what click_card receives. A Card value added without a row here would leave null
    // text pointers.
    static const Def defs[CARD_COUNT] = {
        {"今日接單數", "📝", "#1565C0", "0 筆", ""},
        {"今日實收金額", "💵", "#2E7D32", "$0", "已收訂單＋淨儲值 (不含贈送金)"},
        {"今日應交件", "⏰", "#7B1FA2", "0 件", ""},
        {"店內待處理", "🧺", "#E65100", "0 筆", ""},
        {"今日來店", "🔔", "#0891B2", "0 位", ""},
    };
    for (int i = 0; i < CARD_COUNT; ++i) {
        const Def& d = defs[i];
        cards[size_t(i)] = new home_ui::FigureCard(this, to_q(d.title), to_q(d.emoji), to_q(d.color),
                                                   to_q(d.first), to_q(d.caption), shell::theme_color());
        cards[size_t(i)]->setMinimumHeight(110);
        // The index is captured by value, since the loop variable is gone when the click arrives.
        cards[size_t(i)]->on_click = [this, i] { click_card(i); };
        strip->addWidget(cards[size_t(i)], 1);
    }
    auto* side = new QVBoxLayout;
    side->setSpacing(8);
    shell::ButtonOptions tall;
    tall.height = 51;
    tall.font_pt = 14;
    btn_quick_order = shell::make_button(
        this, QStringLiteral("快速開單"), QStringLiteral("primary"), QStringLiteral("md"),
        QStringLiteral("➕"), [this] { new QuickOrderDialog(this, controller()); }, 0, tall);
    btn_drawer = shell::make_button(
        this, QStringLiteral("開錢箱"), QStringLiteral("default"), QStringLiteral("md"), QStringLiteral("💰"),
        [this] { open_drawer_manual(); }, 0, tall);
    // As wide as the room beside the cards allows, up to their full width: a
    // larger interface scale narrows them before the page outgrows the window.
    for (auto* b : {btn_quick_order, btn_drawer}) {
        b->setMinimumWidth(150);
        b->setMaximumWidth(280);
        b->setSizePolicy(QSizePolicy::Expanding, b->sizePolicy().verticalPolicy());
        side->addWidget(b, 1);
    }
    // The five cards have stretch 1 each and this column 2, so it is offered about two sevenths of
    // the width, within the buttons' limits.
    strip->addLayout(side, 2);
    root->addLayout(strip);
}

void Dashboard::on_show() {
    refresh_chain();
}

// A refresh that ran has already started a schedule read, so load_schedule is called only when the
// refresh was refused. Calling both would read the table twice.
void Dashboard::show_or_reload() {
    // A dropped refresh must still redraw the table for the new view, page
    // or thresholds.
    if (!refresh_chain()) load_schedule();
}

// Returns false when the call was dropped and nothing was read. The day must be set before
// start_read, which copies it for the worker.
bool Dashboard::refresh_chain() {
    if (within(last_refresh_, REFRESH_DEBOUNCE)) return false;
    last_refresh_ = Clock::steady_now();
    // One reading of the clock serves the date and the time, so the two labels agree even across
    // midnight.
    const TimePoint now = Clock::now();
    rendered_day_ = format_local(now, "%Y-%m-%d");
    update_label->setText(QStringLiteral("最後更新: ") + to_q(format_local(now, "%H:%M:%S")));
    static const QString WEEKDAYS = QStringLiteral("一二三四五六日");
    const int wday = local_tm(now).tm_wday;  // Sunday 0
    // The string starts at Monday while tm_wday starts at Sunday. Sunday gives (0 + 6) % 7 = 6,
    // the last character, and Wednesday gives (3 + 6) % 7 = 2, the third.
    date_label->setText(to_q(rendered_day_) + QStringLiteral(" (週") + WEEKDAYS.at((wday + 6) % 7) +
                        QStringLiteral(")"));
    update_line_status();
    check_line_alert();
    start_read(true);
    return true;
}

// Call on the UI thread: the counters are plain integers, and the view, page and day are copied
// here so that the worker need not read members that may change meanwhile.
void Dashboard::start_read(bool figures) {
    // Zero marks a read without figures, as real generations start at 1. If a refresh takes
    // figures 1 and schedule 1 and a page change then takes schedule 2, the refresh still shows
    // its figures but its schedule is discarded.
    const int fig_gen = figures ? ++figures_gen_ : 0;
    const int sch_gen = ++schedule_gen_;
    rows_coming_ = false;  // the rows of an older read stop coming
    schedule_rows_.stop();
    // A count and not a flag, because a new read can start while older ones are still running.
    ++reads_pending_;
    DatabaseManager& db = *controller().db;
    const std::string day = rendered_day_;
    const home::ScheduleView view = view_mode_;
    const int page = sch_page_;
    QPointer<Dashboard> self(this);
    // The page joins its workers before it goes; the answer is bound to it.
    workers_.start([this, self, &db, day, view, page, figures, fig_gen, sch_gen] {
        HomeRead r;
        if (figures) {
            // Each part has its own try block, so one failure leaves only that part empty and the
            // others still arrive.
            try {
                r.figures = home::day_figures(db, day);
            } catch (const std::exception& e) {
                spdlog::error("Dashboard KPI Update Error: {}", e.what());
            }
            try {
                // Stored before the bookings are read, so a failure there does not lose this
                // count.
                r.checkins = static_cast<int64_t>(arrivals::get_checkins(db, day).size());
                r.bookings = home::active_booking_count(db, day);
            } catch (const std::exception& e) {
                spdlog::error("首頁:來店與預約筆數讀取失敗: {}", e.what());
            }
        }
        try {
            if (view == home::ScheduleView::goals)
                home::purge_old_goals(db, day);  // failure: out of view anyway
            r.schedule = home::read_schedule(db, view, day, page);
        } catch (const std::exception& e) {
            spdlog::error("首頁:排程讀取失敗: {}", e.what());
        }
        // Widgets may be touched only on the UI thread, so the result is queued there. With the
        // page as context, Qt drops the call if the page is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [self, r = std::move(r), fig_gen, sch_gen] {
                if (!self) return;
                // Counted down before the generation checks, so that an outdated answer also ends
                // its read. Otherwise reading() would stay true.
                --self->reads_pending_;
                if (fig_gen != 0 && fig_gen == self->figures_gen_) {
                    if (r.figures) self->show_figures(*r.figures);
                    if (r.checkins) self->show_checkins(*r.checkins);
                    if (r.bookings) self->show_bookings(*r.bookings);
                }
                // Checked apart from the figures, since a schedule-only read raises just this
                // counter.
                if (sch_gen == self->schedule_gen_ && r.schedule) self->show_schedule(*r.schedule);
            },
            Qt::QueuedConnection);
    });
}

void Dashboard::show_figures(const home::DayFigures& f) {
    cards[CARD_ORDERS]->set_value(with_count(f.orders, " 筆"), QStringLiteral("#1565C0"));
    // The 0 only fills the argument when no sum was read; the flag tells the two cases apart, and
    // red marks the missing sum.
    cards[CARD_CASH]->set_value(dollars_or_failed_q(f.cash.value_or(0), f.cash.has_value()),
                                f.cash ? QStringLiteral("#2E7D32") : QStringLiteral("#C62828"));
    // With 5 due today and 3 overdue the card reads "5 件｜逾 3" in red; with none overdue it reads
    // "5 件" in purple.
    if (f.overdue > 0)
        cards[CARD_DUE]->set_value(QStringLiteral("%1 件｜逾 %2").arg(f.due_today).arg(f.overdue),
                                   QStringLiteral("#C62828"));
    else
        cards[CARD_DUE]->set_value(QStringLiteral("%1 件").arg(f.due_today), QStringLiteral("#7B1FA2"));
    // The limit is inclusive: 29 pending orders stay orange and 30 turn red.
    cards[CARD_PENDING]->set_value(with_count(f.pending, " 筆"),
                                   f.pending >= 30 ? QStringLiteral("#D32F2F") : QStringLiteral("#E65100"));
    cards[CARD_CHECKINS]->set_value(QStringLiteral("%1 位").arg(f.checkins),
                                    f.checkins > 0 ? QStringLiteral("#0891B2") : QStringLiteral("#9CA3AF"));
}

// One stamp serves all the cards, so a click on a second card within 0.4 s of the first is dropped
// too. A dropped click does not extend the wait.
void Dashboard::click_card(int index) {
    if (within(last_card_click_, CARD_DEBOUNCE)) return;
    last_card_click_ = Clock::steady_now();
    switch (index) {
        case CARD_ORDERS:
            open_today_overview();
            break;
        case CARD_CASH:
            open_reports_today();
            break;
        case CARD_CHECKINS:
            open_checkin_history();
            break;
        case CARD_DUE:
            switch_view(home::ScheduleView::scheduled);
            break;
        case CARD_PENDING:
            controller().show_frame("SearchOrderPage");
            break;
        default:
            break;
    }
}

// The view and page are set before the reload because the read copies them. The page returns to 1,
// since the old number belonged to another view's list.
void Dashboard::switch_view(home::ScheduleView mode) {
    view_mode_ = mode;
    sch_page_ = 1;
    mark_tabs();
    btn_add_goal->setVisible(mode == home::ScheduleView::goals);
    // A failed save is only logged; the view still changes on screen.
    if (!home::save_dashboard_view(mode)) spdlog::warn("首頁:無法記住排程檢視 {}", home::view_name(mode));
    show_or_reload();
}

void Dashboard::manual_refresh() {
    sch_page_ = 1;
    show_or_reload();
}

// Any difference in the date counts, including a clock set back. If the debounce drops the
// refresh, rendered_day_ keeps the old day and the next tick tries again.
void Dashboard::tick() {
    if (!rendered_day_.empty() && format_local(Clock::now(), "%Y-%m-%d") != rendered_day_) on_show();
    try {
        // An exception from the alert check is logged here, so it does not escape into the timer's
        // callback.
        check_line_alert();
    } catch (const std::exception& e) {
        spdlog::error("show line alert failed: {}", e.what());
    }
}

void Dashboard::open_drawer_manual() {
    QPointer<Dashboard> self(this);
    // The action is handed over as a callback, so the page is held through a QPointer and checked
    // again when it runs.
    shell::sensitive_gate(controller(), this, "drawer_manual", [self] {
        if (self) shell::open_cash_drawer_confirmed(self->controller(), "首頁手動", self);
    });
}

// True means the popup may open and starts a new wait; false leaves the earlier stamp as it was.
bool Dashboard::popup_guard() {
    if (within(last_popup_, std::chrono::milliseconds(500))) return false;
    last_popup_ = Clock::steady_now();
    return true;
}

}  // namespace tw::ui
