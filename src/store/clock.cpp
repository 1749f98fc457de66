/*
 * Serves wall time, elapsed time and interruptible waits from one process-wide state behind one
 * mutex and one condition variable. While the clock is fixed, both readings come from stored
 * values; otherwise they come from the system clocks, the elapsed one shifted by an offset.
 * Changes that can end a wait notify the shared variable, and each waiter then tests its own
 * condition again. The text and epoch functions for "now" read Clock::now(), so a fixed clock
 * governs them too.
 */
#include "store/clock.h"

#include <condition_variable>
#include <mutex>

namespace tw {
namespace {

struct ClockState {
    // Guards the fields below and also the set_ flag of every StopEvent, so a flag change cannot
    // slip in between a waiter's test and its sleep.
    std::mutex mu;
    std::condition_variable cv;
    bool fixed = false;
    TimePoint fixed_at{};
    SteadyPoint steady_at{};  // the steady reading while fixed
    // Added to the real steady clock, so the reading goes on from where a
    // fixed clock left it and never back.
    SteadyClock::duration steady_offset{};
};

SteadyPoint real_steady(const ClockState& s) {
    return SteadyClock::now() + s.steady_offset;
}

ClockState& state() {
    static ClockState s;
    return s;
}

}  // namespace

TimePoint Clock::now() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return s.fixed ? s.fixed_at : SysClock::now();
}

SteadyPoint Clock::steady_now() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return s.fixed ? s.steady_at : real_steady(s);
}

void Clock::set_fixed(TimePoint t) {
    auto& s = state();
    {
        std::lock_guard lk(s.mu);
        // Freezing starts from the current elapsed reading, so it makes no jump. Fixed at 10:00, a
        // new time of 10:05 adds five minutes to steady_at, while 09:55 leaves it alone.
        if (!s.fixed)
            s.steady_at = real_steady(s);
        else if (t > s.fixed_at)
            s.steady_at += std::chrono::duration_cast<SteadyClock::duration>(t - s.fixed_at);
        s.fixed = true;
        s.fixed_at = t;
    }
    s.cv.notify_all();
}

void Clock::advance(std::chrono::milliseconds d) {
    auto& s = state();
    {
        std::lock_guard lk(s.mu);
        if (!s.fixed) return;
        s.fixed_at += d;
        s.steady_at += d;
    }
    s.cv.notify_all();
}

void Clock::jump_wall(std::chrono::milliseconds d) {
    auto& s = state();
    std::lock_guard lk(s.mu);
    // Needs no notify: waits compare steady_at, which stays put here.
    if (s.fixed) s.fixed_at += d;
}

void Clock::use_real() {
    auto& s = state();
    {
        std::lock_guard lk(s.mu);
        // With steady_at at 500 s and a real reading of 200 s the offset becomes 300 s, so the
        // next reading goes on from 500 s.
        if (s.fixed) s.steady_offset = s.steady_at - SteadyClock::now();
        s.fixed = false;
    }
    s.cv.notify_all();
}

bool Clock::is_fixed() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return s.fixed;
}

std::tm local_tm(TimePoint t) {
    std::time_t tt = SysClock::to_time_t(t);
    std::tm out{};
    localtime_r(&tt, &out);
    return out;
}

TimePoint local_time_point(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    return SysClock::from_time_t(std::mktime(&tm));
}

std::string format_local(TimePoint t, const char* fmt) {
    std::tm tm = local_tm(t);
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string now_text() {
    return format_local(Clock::now(), "%Y-%m-%d %H:%M:%S");
}
std::string today_text() {
    return format_local(Clock::now(), "%Y-%m-%d");
}

int64_t epoch_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

int64_t epoch_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void StopEvent::set() {
    auto& s = state();
    {
        std::lock_guard lk(s.mu);
        set_ = true;
    }
    s.cv.notify_all();
}

void StopEvent::clear() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    set_ = false;
}

bool StopEvent::is_set() const {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return set_;
}

bool StopEvent::wait_for(std::chrono::milliseconds d) {
    auto& s = state();
    std::unique_lock lk(s.mu);
    if (s.fixed) {
        const SteadyPoint deadline = s.steady_at + d;
        // A switch to the real clock also ends this wait; the answer is then false unless the
        // event is set.
        s.cv.wait(lk, [&] { return set_ || !s.fixed || s.steady_at >= deadline; });
        return set_;
    }
    const auto real_deadline = SteadyClock::now() + d;
    // Freezing the clock ends a real wait early, since its deadline no longer means anything.
    s.cv.wait_until(lk, real_deadline, [&] { return set_ || s.fixed; });
    return set_;
}

std::optional<std::chrono::sys_days> day_of(std::string_view t) {
    if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    const std::chrono::year_month_day ymd{std::chrono::year(num(0, 4)),
                                          std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(num(8, 2)))};
    // "2024-02-30" passes the digit checks and is turned down here.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

}  // namespace tw
