/*
 * Counts LINE-bound customers, and selects and updates bookings for review. The review list and
 * the active count both come from review_bookings, so they apply the same window and filter. Days
 * are handled as padded text and compared as such.
 */
#include "store/home_desk.h"

#include <chrono>

#include "store/clock.h"
#include "store/database.h"

namespace tw::home {
namespace {

const char* const ACTIVE_1 = "待處理";
const char* const ACTIVE_2 = "已確認";

// Goes through a calendar day so that months and years carry over: 2024-03-05 less 7 is
// 2024-02-27. A day that cannot be read comes back unchanged.
std::string shift_day(const std::string& day, int days) {
    const auto d = day_of(day);
    if (!d) return day;
    const std::chrono::year_month_day ymd{*d + std::chrono::days(days)};
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return b;
}

}  // namespace

LineShare line_bound_counts(DatabaseManager& db) {
    const Rows rows = db.fetch_or_empty(
        "SELECT (SELECT COUNT(*) FROM customers WHERE IFNULL(line_uid, '') <> ''), (SELECT COUNT(*) FROM "
        "customers)");
    if (rows.empty() || rows.front().size() < 2) return {};
    return {rows.front()[0].as_int(), rows.front()[1].as_int()};
}

bool is_active_booking(const std::string& status) {
    return status == ACTIVE_1 || status == ACTIVE_2;
}

std::vector<arrivals::BookingRow> review_bookings(DatabaseManager& db, const std::string& today) {
    std::vector<arrivals::BookingRow> out;
    // With today 2024-05-10 the store is asked for 2024-05-03 to 2024-07-09; a booking of
    // 2024-05-08 then stays only if its status is active.
    for (auto& b : arrivals::get_bookings(db, shift_day(today, -BOOKING_OVERDUE_DAYS),
                                          shift_day(today, BOOKING_DAYS_AHEAD)))
        if (b.appt_date >= today || is_active_booking(b.status)) out.push_back(std::move(b));
    return out;
}

int64_t active_booking_count(DatabaseManager& db, const std::string& today) {
    int64_t n = 0;
    for (const auto& b : review_bookings(db, today)) n += is_active_booking(b.status) ? 1 : 0;
    return n;
}

bool set_booking_status_if(DatabaseManager& db, const std::string& booking_id, const std::string& expected,
                           const std::string& status, const std::string& decider, int64_t handled_ts) {
    // The expected status is tested in the UPDATE itself, so no other write can slip in between a
    // check and the change.
    const Outcome r = db.execute_transaction(
        {{"UPDATE bookings SET status = ?, handled_by = ?, handled_ts = ? WHERE id = ? AND status = ?",
          {status, decider, handled_ts, booking_id, expected},
          "預約狀態已變更"}});
    return r.ok;
}

}  // namespace tw::home
