/*
 * Computes the home page's figures for a day, pages the pending orders in three views, and keeps
 * the chosen view and the two STAG thresholds in the UI settings. read_schedule drives a page: it
 * counts, settles the page number, then fetches, with view_sql and view_params giving both queries
 * the same filter. Settings reads fall back to defaults rather than report an error.
 */
#include "store/home_queries.h"

#include <algorithm>

#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/stored_words.h"

namespace tw::home {
namespace {

const std::string PENDING{words::ORDER_PENDING};

// Gives 0 both for a true zero and for a query that returned no row, so callers cannot tell the
// two apart. The cash in day_figures goes through a ReadGroup instead.
int64_t scalar(DatabaseManager& db, std::string_view sql, const Params& params) {
    const Rows rows = db.fetch_or_empty(sql, params);
    return rows.empty() || rows.front().empty() ? 0 : rows.front().at(0).as_int();
}

std::string day_end(const std::string& day) {
    return day + " 23:59:59";
}

// Each view's rows; `cols` the selected values, `tail` the sort (the order
// number last, so paging never repeats or skips a row that ties).
struct ViewSql {
    // Follows either a COUNT or a column list, so each variant must name the orders table `o`.
    std::string from_where;
    std::string order_by;
};

ViewSql view_sql(ScheduleView v) {
    switch (v) {
        case ScheduleView::goals:
            return {
                "FROM daily_goals g JOIN orders o ON o.oid = g.oid WHERE g.goal_date = ? AND o.status = ?",
                " ORDER BY o.expected_date, o.oid"};
        case ScheduleView::scheduled:
            // `> ''` holds for neither NULL nor empty, and keeps the range on the index.
            return {"FROM orders o WHERE o.status = ? AND o.expected_date > ''",
                    " ORDER BY o.expected_date, o.oid"};
        case ScheduleView::all:
            break;
    }
    return {"FROM orders o WHERE o.status = ?", " ORDER BY o.date, o.oid"};
}

// The order must match the placeholders in view_sql: goals has the date first, then the status;
// the other two have the status alone.
Params view_params(ScheduleView v, const std::string& day) {
    if (v == ScheduleView::goals) return {day, PENDING};
    return {PENDING};
}

}  // namespace

DayFigures day_figures(DatabaseManager& db, const std::string& day) {
    DayFigures f;
    const std::string end = day_end(day);
    f.orders = scalar(db, "SELECT COUNT(*) FROM orders WHERE date >= ? AND date <= ?", {day, end});
    // Cash adds two reads, so failed() is asked after both; a failure leaves the figure empty
    // rather than a partial sum.
    ReadGroup money(db);
    const int64_t paid = money.take(ledger::paid_cash_between(db, day, day));
    const Rows wallet =
        money.fetch("SELECT IFNULL(SUM(amount), 0) FROM transaction_logs WHERE date >= ? AND date <= ? AND " +
                        wallet_cash_sql(),
                    {day, end});
    if (money.failed())
        f.cash = std::nullopt;
    else
        f.cash = paid + (wallet.empty() || wallet.front().empty() ? 0 : wallet.front().at(0).as_int());
    // For 2024-05-10, a pending order expected that day is due, one expected 2024-05-09 is
    // overdue, and one with no expected date is neither; all three count in `pending`.
    f.due_today =
        scalar(db, "SELECT COUNT(*) FROM orders WHERE status = ? AND expected_date = ?", {PENDING, day});
    f.overdue = scalar(
        db, "SELECT COUNT(*) FROM orders WHERE status = ? AND expected_date > '' AND expected_date < ?",
        {PENDING, day});
    f.pending = scalar(db, "SELECT COUNT(*) FROM orders WHERE status = ?", {PENDING});
    f.checkins = scalar(db, "SELECT COUNT(*) FROM checkins WHERE date = ?", {day});
    return f;
}

std::optional<ScheduleView> parse_view(std::string_view name) {
    if (name == "goals") return ScheduleView::goals;
    if (name == "scheduled") return ScheduleView::scheduled;
    if (name == "all") return ScheduleView::all;
    return std::nullopt;
}

// Inverse of parse_view. save_dashboard_view stores these names, so renaming one makes a saved
// choice unknown and the dashboard opens on `scheduled`.
std::string_view view_name(ScheduleView v) {
    switch (v) {
        case ScheduleView::goals:
            return "goals";
        case ScheduleView::scheduled:
            return "scheduled";
        case ScheduleView::all:
            break;
    }
    return "all";
}

int64_t count_schedule(DatabaseManager& db, ScheduleView view, const std::string& day) {
    const ViewSql s = view_sql(view);
    return scalar(db, "SELECT COUNT(*) " + s.from_where, view_params(view, day));
}

std::vector<ScheduleRow> schedule_page(DatabaseManager& db, ScheduleView view, const std::string& day,
                                       int64_t offset, int64_t limit) {
    const ViewSql s = view_sql(view);
    Params p = view_params(view, day);
    p.emplace_back(limit);
    p.emplace_back(std::max<int64_t>(0, offset));
    std::vector<ScheduleRow> out;
    // Quantity is summed in a subquery rather than a join, so an order with three items is still
    // one row, and one with none gives 0.
    for (const auto& r : db.fetch_or_empty(
             "SELECT o.oid, o.date, o.expected_date, o.cust_name, o.phone, "
             "(SELECT IFNULL(SUM(i.qty), 0) FROM order_items i WHERE i.oid = o.oid), IFNULL(o.is_ready, 0) " +
                 s.from_where + s.order_by + " LIMIT ? OFFSET ?",
             p)) {
        ScheduleRow row;
        row.oid = r.at(0).as_text();
        row.date = r.at(1).as_text();
        row.expected_date = r.at(2).as_text();
        row.cust_name = r.at(3).as_text();
        row.phone = r.at(4).as_text();
        row.qty = r.at(5).as_int();
        row.ready = r.at(6).as_int() != 0;
        out.push_back(std::move(row));
    }
    return out;
}

SchedulePage read_schedule(DatabaseManager& db, ScheduleView view, const std::string& day, int page) {
    SchedulePage out;
    out.total = count_schedule(db, view, day);
    // Rounds up: if the page size were 20, 41 orders would give (41 + 19) / 20 = 3 pages. The
    // minimum of 1 keeps clamp's bounds in order when nothing matches; a page past the end becomes
    // the last one.
    out.pages =
        static_cast<int>(std::max<int64_t>(1, (out.total + SCHEDULE_PAGE_SIZE - 1) / SCHEDULE_PAGE_SIZE));
    out.page = std::clamp(page, 1, out.pages);
    out.rows = schedule_page(db, view, day, int64_t(out.page - 1) * SCHEDULE_PAGE_SIZE);
    return out;
}

// The comparison is strict, so the goals of `day` itself stay.
bool purge_old_goals(DatabaseManager& db, const std::string& day) {
    return db.execute_sql("DELETE FROM daily_goals WHERE goal_date < ?", {day});
}

ScheduleView read_dashboard_view() {
    const auto v = parse_view(settings::get(read_ui_settings(), settings::DASHBOARD_VIEW));
    return v.value_or(ScheduleView::scheduled);
}

bool save_dashboard_view(ScheduleView v) {
    return update_ui_settings([v](Json& s) { settings::set(s, settings::DASHBOARD_VIEW, view_name(v)); });
}

// Unreadable settings give both defaults. A missing warning value keeps its default while the
// alert is still read; one that is present but unusable returns before the alert is looked at.
StagDays read_stag_days() {
    StagDays out;
    const auto r = read_ui_settings_checked();
    if (r.status == SettingsReadStatus::unreadable || !r.data.is_object()) return out;
    const Json& j = r.data;
    // An unreadable warning threshold leaves both at their defaults.
    if (has_setting(j, settings::STAG_WARN_DAYS.name)) {
        const auto warn = find_setting_int(j, settings::STAG_WARN_DAYS.name, settings::STAG_WARN_DAYS.range);
        if (!warn) return out;
        out.warn = static_cast<int>(*warn);
    }
    out.alert = static_cast<int>(settings::get(j, settings::STAG_ALERT_DAYS));
    return out;
}

bool save_stag_days(const StagDays& days) {
    // Both thresholds are set inside one settings update, so they are handed over as a pair.
    return update_ui_settings([&days](Json& s) {
        settings::set(s, settings::STAG_WARN_DAYS, days.warn);
        settings::set(s, settings::STAG_ALERT_DAYS, days.alert);
    });
}

}  // namespace tw::home
