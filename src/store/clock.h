#pragma once
// The one clock of the program. Every "now" and "today" reads it, and every
// timed wait of the core goes through StopEvent, so tests can set the time
// and move it forward instead of waiting for real.
//
// Two readings: now() is the wall clock, for what belongs to the calendar
// (dates, times of day, stored times); steady_now() is elapsed time, for
// every delay, period, timeout and rate window, so a wall clock set back or
// forward while the program runs changes none of them.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

using SysClock = std::chrono::system_clock;
using TimePoint = SysClock::time_point;
using SteadyClock = std::chrono::steady_clock;
using SteadyPoint = SteadyClock::time_point;

class Clock {
public:
    static TimePoint now();
    // Elapsed time; never goes back, whatever the wall clock does.
    static SteadyPoint steady_now();
    // Test seam: freeze the clock with the wall reading `t`; later waits
    // follow advance(). On a clock already fixed, a `t` ahead is that much
    // time passing (as advance()), one behind is the wall clock set back (as
    // jump_wall()).
    static void set_fixed(TimePoint t);
    // Test seam: time passes on a fixed clock (both readings move) and the
    // waits that are due wake.
    static void advance(std::chrono::milliseconds d);
    // Test seam: the wall clock of a fixed clock is set back (negative) or
    // forward; no time passes, so no wait, delay or window moves.
    static void jump_wall(std::chrono::milliseconds d);
    static void use_real();
    static bool is_fixed();
};

// Local calendar time of a point.
std::tm local_tm(TimePoint t);
// Local wall time to a point; fields as on a calendar (month 1-12).
TimePoint local_time_point(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
std::string format_local(TimePoint t, const char* fmt);
// "%Y-%m-%d %H:%M:%S" of now.
std::string now_text();
// "%Y-%m-%d" of today.
std::string today_text();
// The calendar day a "YYYY-MM-DD..." text starts with; none for any other text.
std::optional<std::chrono::sys_days> day_of(std::string_view text);
int64_t epoch_seconds();
int64_t epoch_millis();

// A stop signal whose timed waits run on the program clock's elapsed time.
class StopEvent {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits until `d` of elapsed time has passed or the event is set.
    // Answers true when the event is set.
    bool wait_for(std::chrono::milliseconds d);

private:
    bool set_ = false;
};

}  // namespace tw
