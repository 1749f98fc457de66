// The program clock's two readings: the wall clock, which a test sets or
// jumps as a time sync would, and elapsed time, which only time passing
// moves; timed waits follow elapsed time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "store/clock.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using tw::Clock;

namespace {

class ClockTest : public tw::test::TempHomeTest {};

TEST_F(ClockTest, OnlyTimePassingMovesElapsedTime) {
    Clock::set_fixed(tw::local_time_point(2030, 1, 2, 10));
    const tw::SteadyPoint start = Clock::steady_now();
    // The wall clock jumped, or set back: no time passes.
    Clock::jump_wall(-24h);
    Clock::jump_wall(1h);
    Clock::set_fixed(tw::local_time_point(2030, 1, 1, 9));
    EXPECT_EQ(Clock::now(), tw::local_time_point(2030, 1, 1, 9));
    EXPECT_EQ(Clock::steady_now(), start);

    // Time passing, by advance() or by setting a fixed clock ahead.
    Clock::advance(1500ms);
    Clock::set_fixed(tw::local_time_point(2030, 1, 1, 10) + 1500ms);
    EXPECT_EQ(Clock::now(), tw::local_time_point(2030, 1, 1, 10) + 1500ms);
    EXPECT_EQ(Clock::steady_now() - start, 1h + 1500ms);

    // Back on the real clock, elapsed time goes on from where it stood.
    Clock::use_real();
    EXPECT_GE(Clock::steady_now(), start + 1h + 1500ms);
}

// A wait of 10 s is let go by 10 s of elapsed time, however far the wall
// clock is set back and forward meanwhile.
TEST_F(ClockTest, ATimedWaitRunsOnElapsedTime) {
    tw::StopEvent stop;
    std::atomic<bool> done{false};
    auto waited = std::async(std::launch::async, [&] {
        const tw::SteadyPoint from = Clock::steady_now();
        const bool stopped = stop.wait_for(10s);
        done = true;
        return std::make_pair(stopped, Clock::steady_now() - from);
    });
    for (int guard = 0; !done && guard < 100000; ++guard) {
        Clock::jump_wall(-24h);
        Clock::jump_wall(25h);
        Clock::advance(100ms);
        std::this_thread::yield();
    }
    stop.set();  // a wait that never ends fails here instead of hanging
    const auto [stopped, elapsed] = waited.get();
    EXPECT_FALSE(stopped);
    EXPECT_GE(elapsed, 10s);
}

}  // namespace
