// The home page's refresh: the figures of the day and one schedule page, as
// the store reads them and as plain SQLite runs the same statements.
#include "bench_support.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/home_queries.h"
#include "store/money.h"
#include "store/stored_words.h"

namespace tw::bench {
namespace {

using benchmark::State;

// Formats the fixed TODAY_* date rather than the real one, so both sides ask about the same day of
// the generated shop whenever the benchmark runs.
std::string shop_today() {
    return format_local(local_time_point(TODAY_Y, TODAY_M, TODAY_D), "%Y-%m-%d");
}

void home_refresh_store(State& state, std::vector<double>& out) {
    // Worked out before the loop, so that formatting the date is not part of the timed work.
    const std::string day = shop_today();
    for (auto _ : state) {
        timed(state, out, [&] {
            benchmark::DoNotOptimize(home::day_figures(store(), day));
            benchmark::DoNotOptimize(home::read_schedule(store(), home::ScheduleView::scheduled, day, 1));
        });
    }
}

void home_refresh_twin(State& state, std::vector<double>& out) {
    // Static, so the connection and its prepared statements outlive one call of the case;
    // shop().db_file must be set before the first call opens it.
    static Twin t(shop().db_file);
    const std::string day = shop_today();
    // The bounds compare as text: for 2026-12-13, a value of "2026-12-13 18:05:00" sorts after the
    // bare day and before the day with " 23:59:59".
    const std::string end = day + " 23:59:59";
    const std::string wallet =
        "SELECT IFNULL(SUM(amount), 0) FROM transaction_logs WHERE date >= ? AND date <= ? AND " +
        wallet_cash_sql();
    for (auto _ : state) {
        timed(state, out, [&] {
            t.scalar("SELECT COUNT(*) FROM orders WHERE date >= ? AND date <= ?", {day, end});
            ledger_ready(t);  // the ledger's cash is read once it can answer
            t.scalar(
                "SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE is_cash = 1 AND ts >= ? AND ts <= ?",
                {day, end});
            t.scalar(wallet, {day, end});
            // Pending orders due today; the next count takes those due earlier, where
            // expected_date > '' keeps undated orders from sorting as overdue.
            t.scalar("SELECT COUNT(*) FROM orders WHERE status = ? AND expected_date = ?", {PENDING, day});
            t.scalar(
                "SELECT COUNT(*) FROM orders WHERE status = ? AND expected_date > '' AND expected_date < ?",
                {PENDING, day});
            t.scalar("SELECT COUNT(*) FROM orders WHERE status = ?", {PENDING});
            t.scalar("SELECT COUNT(*) FROM checkins WHERE date = ?", {day});
            t.scalar("SELECT COUNT(*) FROM orders o WHERE o.status = ? AND o.expected_date > ''", {PENDING});
            // OFFSET 0 matches the page number 1 given to read_schedule, and the oid in the
            // ordering settles ties between orders expected on the same date.
            t.run(
                "SELECT o.oid, o.date, o.expected_date, o.cust_name, o.phone, "
                "(SELECT IFNULL(SUM(i.qty), 0) FROM order_items i WHERE i.oid = o.oid), IFNULL(o.is_ready, "
                "0) "
                "FROM orders o WHERE o.status = ? AND o.expected_date > '' ORDER BY o.expected_date, o.oid "
                "LIMIT ? OFFSET ?",
                {PENDING, int64_t{home::SCHEDULE_PAGE_SIZE}, int64_t{0}});
        });
    }
}

}  // namespace

void register_home_cases() {
    add_case("Home page refresh (figures and one schedule page)", "home_refresh", home_refresh_store,
             home_refresh_twin, std::nullopt);
}

}  // namespace tw::bench
