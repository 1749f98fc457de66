#pragma once
// The home page: the figures of the day, the header with the date and the
// LINE chip, the two shortcut buttons and the pickup schedule with its three
// views. The figures and the schedule are read on the page's worker and shown
// on the UI thread; its timers are the shell's.
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/dashboard_contract.h"
#include "shell/frame_budget.h"
#include "shell/thread_group.h"
#include "store/clock.h"
#include "store/home_queries.h"
#include "store/scheduler_hooks.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;

class QUrl;

namespace tw::ui {

namespace seam {
// Test seam: when set, takes the web addresses the page would open in the
// default browser.
std::function<bool(const QUrl&)>& open_url();
}  // namespace seam

namespace home_ui {
class FigureCard;
class ScheduleRowFrame;
}  // namespace home_ui

class Dashboard : public shell::DashboardContract {
    Q_OBJECT
public:
    Dashboard(QWidget* area, shell::LaundryApp& controller);
    ~Dashboard() override;

    void on_show() override;
    // on_show, or at least the table when the refresh falls in the debounce.
    void show_or_reload();
    void switch_view(home::ScheduleView mode);
    void manual_refresh();
    // Reads the schedule's page on the page's worker and shows it.
    void load_schedule();
    void change_sch_page(int delta);
    void open_stagnation_settings();

    // ---- LINE chip, quota and alerts ----
    void update_line_status();
    void check_line_alert();
    void show_line_alert_popup(const LineQuotaAlert& alert);
    void open_line_oa();
    // ---- arrivals and bookings ----
    void refresh_checkins() override;
    void refresh_bookings() override;
    void open_bookings();
    void open_checkin_history(const std::string& date = {});
    void checkin_build_order(const std::string& cust_id, const std::string& name, const std::string& phone);
    // ---- today and goals ----
    void open_today_overview();
    void open_reports_today();
    void open_goal_picker();

    // Figure-card clicks pass through the 0.4 s guard.
    void click_card(int index);
    // A schedule row's double-click (the 0.5 s popup guard).
    void open_row(const std::string& oid);
    // The drawer shortcut.
    void open_drawer_manual();

    home::ScheduleView view_mode() const { return view_mode_; }
    const std::string& rendered_day() const { return rendered_day_; }
    int sch_page() const { return sch_page_; }
    const std::vector<int>& column_weights() const { return col_weights_; }
    void set_column_weights(std::vector<int> w);
    // Order numbers of the rows shown, top first.
    const std::vector<std::string>& shown_oids() const { return shown_oids_; }
    const std::vector<home_ui::ScheduleRowFrame*>& row_frames() const { return row_frames_; }
    // True from the start of a read on the page's worker until its answer is shown.
    bool reading() const { return reads_pending_ > 0 || rows_coming_; }

    enum Card { CARD_ORDERS, CARD_CASH, CARD_DUE, CARD_PENDING, CARD_CHECKINS, CARD_COUNT };

    // Widgets the tests read.
    QLabel* date_label = nullptr;
    QLabel* update_label = nullptr;
    QLabel* line_chip = nullptr;  // the chip's text
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_booking = nullptr;
    QPushButton* btn_line_oa = nullptr;
    QPushButton* btn_quick_order = nullptr;
    QPushButton* btn_drawer = nullptr;
    std::array<home_ui::FigureCard*, CARD_COUNT> cards{};
    std::array<QPushButton*, 3> view_tabs{};  // goals, scheduled, all
    QPushButton* btn_gear = nullptr;
    QPushButton* btn_add_goal = nullptr;
    QLabel* lbl_sch_page = nullptr;
    QPushButton* btn_sch_prev = nullptr;
    QPushButton* btn_sch_next = nullptr;
    QLabel* empty_label = nullptr;  // the view's message when it has no rows
    QScrollArea* sch_scroll = nullptr;
    QWidget* sch_header = nullptr;

private:
    void build_header(QVBoxLayout* root);
    void build_figures(QVBoxLayout* root);
    void build_schedule(QVBoxLayout* root);
    void build_table_header(QVBoxLayout* lay);
    // The row widgets of slot `index`, made when first needed and reused by
    // every later load.
    struct ScheduleSlot {
        home_ui::ScheduleRowFrame* row = nullptr;
        std::array<QLabel*, 6> cells{};
        std::array<QFrame*, 2> badges{};
        std::string oid;
    };
    ScheduleSlot& schedule_slot(size_t index);
    void fill_row(ScheduleSlot& slot, const home::ScheduleRow& r, const home::StagDays& stag);
    // What one read on the page's worker brings back (a part left empty
    // failed and keeps what is shown).
    struct HomeRead {
        std::optional<home::DayFigures> figures;
        std::optional<int64_t> checkins;
        std::optional<int64_t> bookings;
        std::optional<home::SchedulePage> schedule;
    };
    // Reads the schedule's page, and with `figures` the day's figures and
    // counts too, on the page's worker; each part is shown unless a newer
    // read of it began meanwhile.
    void start_read(bool figures);
    void show_figures(const home::DayFigures& f);
    void show_checkins(int64_t n);
    void show_bookings(int64_t n);
    // Rows the table never held are made a slice per event-loop turn, each
    // shown filled as it is made, unless a newer read began meanwhile.
    void show_schedule(const home::SchedulePage& pg);
    void show_schedule_rows(const home::SchedulePage& pg);
    void apply_weights();
    void mark_tabs();
    void tick();
    bool refresh_chain();
    void fetch_line_quota_async(const QString& base);
    void render_line_quota(const QString& base, const std::optional<LineQuota>& quota);
    void set_chip(const QString& text, const QString& color, const QString& bg, const QString& border);
    bool popup_guard();

    home::ScheduleView view_mode_ = home::ScheduleView::scheduled;
    int sch_page_ = 1;
    int sch_pages_ = 1;
    std::string rendered_day_;
    std::optional<SteadyPoint> last_refresh_;
    std::optional<SteadyPoint> last_card_click_;
    std::optional<SteadyPoint> last_popup_;
    shell::ClockTimers::Id tick_id_ = 0;
    std::vector<int> col_weights_;
    std::vector<int> drag_start_;
    std::vector<QHBoxLayout*> weighted_rows_;  // the header's and each row's
    QWidget* rows_host_ = nullptr;
    QVBoxLayout* rows_lay_ = nullptr;
    std::vector<std::string> shown_oids_;
    std::vector<home_ui::ScheduleRowFrame*> row_frames_;
    std::vector<ScheduleSlot> slots_;
    QLabel* empty_message_ = nullptr;
    QFrame* chip_frame_ = nullptr;
    std::optional<LineQuota> quota_cache_;
    std::optional<SteadyPoint> quota_at_;
    QPointer<QWidget> today_dialog_;
    int figures_gen_ = 0;
    int schedule_gen_ = 0;
    int reads_pending_ = 0;
    bool rows_coming_ = false;  // a page's rows still being made, a slice per turn
    shell::SlicedJob schedule_rows_;
    // Last: joined before the rest of the page goes.
    shell::ThreadGroup workers_;
};

}  // namespace tw::ui
