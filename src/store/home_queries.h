#pragma once
// The home page's reads: the figures of one day, the pickup schedule in its
// three views (counted and paged here), the purge of older daily goals, and
// the page's own settings (remembered view, stagnation thresholds).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::home {

// ---- figures of the day ----
struct DayFigures {
    int64_t orders = 0;  // orders taken on the day, paid or not
    // Ledger cash plus net wallet cash; may be negative. None when a read
    // behind it failed: a money figure never shows a failure as $0.
    std::optional<int64_t> cash = 0;
    int64_t due_today = 0;  // waiting, expected on the day
    int64_t overdue = 0;    // waiting, expected before the day
    int64_t pending = 0;    // waiting in the shop
    int64_t checkins = 0;   // arrivals recorded on the day
};
// `day` is "YYYY-MM-DD". Counts whose read fails count as 0.
DayFigures day_figures(DatabaseManager& db, const std::string& day);

// ---- pickup schedule ----
enum class ScheduleView { goals, scheduled, all };
inline constexpr int SCHEDULE_PAGE_SIZE = 25;
std::optional<ScheduleView> parse_view(std::string_view name);
std::string_view view_name(ScheduleView v);

struct ScheduleRow {
    std::string oid, date, expected_date, cust_name, phone;
    int64_t qty = 0;  // pieces over the order's lines
    bool ready = false;
};
// Rows of a view for `day` (the goals view: goals of that day); ties on the
// view's sort key follow the order number.
int64_t count_schedule(DatabaseManager& db, ScheduleView view, const std::string& day);
std::vector<ScheduleRow> schedule_page(DatabaseManager& db, ScheduleView view, const std::string& day,
                                       int64_t offset, int64_t limit = SCHEDULE_PAGE_SIZE);
struct SchedulePage {
    std::vector<ScheduleRow> rows;
    int64_t total = 0;
    int page = 1;   // clamped into 1..pages
    int pages = 1;  // at least 1
};
SchedulePage read_schedule(DatabaseManager& db, ScheduleView view, const std::string& day, int page);
// Deletes goals chosen before `day`; false when the write failed.
bool purge_old_goals(DatabaseManager& db, const std::string& day);

// ---- settings of the page ----
// `dashboard_view`; anything but a view name (or no readable file) gives "scheduled".
ScheduleView read_dashboard_view();
bool save_dashboard_view(ScheduleView v);

struct StagDays {
    int warn = 7;
    int alert = 14;
};
// `stag_warn_days` / `stag_alert_days`; defaults for what cannot be read.
StagDays read_stag_days();
// False (file untouched) when the settings file could not be written.
bool save_stag_days(const StagDays& days);

}  // namespace tw::home
