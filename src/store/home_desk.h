#pragma once
// The home page's reads and writes for the counter's LINE side: the share of
// customers bound to LINE, the bookings it reviews and counts, and the
// guarded status of a booking decision.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/arrivals.h"

namespace tw {
class DatabaseManager;
}

namespace tw::home {

struct LineShare {
    int64_t bound = 0;
    int64_t total = 0;
};
// A read error gives 0 and 0.
LineShare line_bound_counts(DatabaseManager& db);

// Days ahead the review and the count look at, and days back that an active
// booking still shows (as overdue).
inline constexpr int BOOKING_DAYS_AHEAD = 60;
inline constexpr int BOOKING_OVERDUE_DAYS = 7;
bool is_active_booking(const std::string& status);
// Bookings from `today` to 60 days on, and active ones up to 7 days back;
// in the store's order (date, time).
std::vector<arrivals::BookingRow> review_bookings(DatabaseManager& db, const std::string& today);
// The active ones among them.
int64_t active_booking_count(DatabaseManager& db, const std::string& today);

// Sets the status only while the booking still has `expected`; false when
// it changed meanwhile, is gone, or the write failed.
bool set_booking_status_if(DatabaseManager& db, const std::string& booking_id, const std::string& expected,
                           const std::string& status, const std::string& decider, int64_t handled_ts);

}  // namespace tw::home
