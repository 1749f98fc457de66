// The window's pacing: the clock's timers wake the window only for a due
// job, and a sliced job cuts its slices by its budget, queues them as asked
// and drops a run that was started over, stopped or lost its owner.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/frame_budget.h"
#include "store/clock.h"
#include "support/qt/budget_clock.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

using namespace tw::shell;
using namespace std::chrono_literals;
using tw::Clock;

namespace {

class PacingTest : public tw::test::TempHomeTest {};

// On the real clock the one timer waits for the earliest due job, not a
// short tick: a window left alone sleeps between its jobs.
TEST_F(PacingTest, TimersOnTheRealClockWaitForTheEarliestJob) {
    Clock::use_real();
    ClockTimers timers;
    EXPECT_FALSE(timers.armed_wait()) << "nothing due: no timer";

    int polls = 0;
    const auto poll = timers.every(3000, 3000, [&] { ++polls; });
    ASSERT_TRUE(timers.armed_wait());
    EXPECT_GT(*timers.armed_wait(), 1000ms) << "a wait for the job, not a tick";

    // A sooner job moves the timer forward, runs at its time, and the timer
    // goes back to the poll.
    bool soon = false;
    timers.after(40, [&] { soon = true; });
    ASSERT_TRUE(timers.armed_wait());
    EXPECT_LE(*timers.armed_wait(), 40ms);
    ASSERT_TRUE(tw::test::eventually([&] { return soon; }));
    ASSERT_TRUE(tw::test::eventually([&] { return timers.armed_wait() && *timers.armed_wait() > 1000ms; }));
    EXPECT_EQ(polls, 0);

    // A job an hour off is waited for in one go: it runs on elapsed time,
    // which a wall clock set meanwhile does not move.
    const auto far = timers.after(3'600'000, [] {});
    timers.cancel(poll);
    ASSERT_TRUE(timers.armed_wait());
    EXPECT_GT(*timers.armed_wait(), 3'000'000ms);
    timers.cancel(far);
    EXPECT_FALSE(timers.armed_wait()) << "the last job cancelled: no timer";
}

// A fixed clock moved without a word to the timers (a test, the benchmark's
// pump) still has its due jobs run; advance() runs them at their own times.
TEST_F(PacingTest, TimersOnAFixedClockFollowItsMoves) {
    ClockTimers timers;
    std::vector<int> ran;
    timers.after(500, [&] { ran.push_back(1); });
    timers.after(200, [&] {
        ran.push_back(2);
        timers.after(100, [&] { ran.push_back(3); });
    });
    Clock::advance(250ms);
    ASSERT_TRUE(tw::test::eventually([&] { return ran.size() == 1; }));
    timers.advance(300ms);
    EXPECT_EQ(ran, (std::vector<int>{2, 3, 1}));
    EXPECT_FALSE(timers.armed_wait());
}

// A job whose slices the test queues and runs itself, on a budget clock each
// piece moves by `piece_cost`.
struct Harness {
    tw::test::BudgetClock clock;
    QObject owner;
    SlicedJob job;
    std::vector<std::function<void()>> queued;
    std::vector<int> slices;  // pieces per slice
    int in_slice = 0;
    int done = 0;

    Slicing how(Slicing s = {}) {
        s.next = [this](std::function<void()> slice) { queued.push_back(std::move(slice)); };
        s.slice_end = [this] {
            slices.push_back(in_slice);
            in_slice = 0;
        };
        s.done = [this] { ++done; };
        s.first_now = true;
        return s;
    }
    // Runs the queued slices until none is left.
    void drain() {
        while (!queued.empty()) {
            auto next = std::move(queued.front());
            queued.erase(queued.begin());
            next();
        }
    }
};

TEST_F(PacingTest, SlicesHoldWhatTheirBudgetHolds) {
    struct Case {
        const char* name;
        bool room_check;
        int cap;
        int end_after;  // the piece that ends its slice itself; 0: none
        std::vector<int> slices;
    };
    const Case cases[] = {
        // 2 ms a piece in a 6 ms budget.
        {"spent", false, 0, 0, {3, 3, 3, 1}},
        {"room for another", true, 0, 0, {2, 2, 2, 2, 2}},
        {"capped", false, 2, 0, {2, 2, 2, 2, 2}},
        {"a piece ends its slice", false, 0, 2, {2, 3, 3, 2}},
    };
    for (const auto& c : cases) {
        Harness h;
        int left = 10, made = 0;
        Slicing s;
        s.room_check = c.room_check;
        s.cap = c.cap;
        h.job.start(
            &h.owner,
            [&] {
                ++made;
                ++h.in_slice;
                h.clock.advance(2ms);
                if (made == c.end_after) h.job.end_slice();
                return --left > 0;
            },
            h.how(s));
        EXPECT_TRUE(h.job.running()) << c.name;
        h.drain();
        EXPECT_EQ(h.slices, c.slices) << c.name;
        EXPECT_EQ(h.done, 1) << c.name;
        EXPECT_FALSE(h.job.running()) << c.name;
    }
}

// Started again, stopped, its owner gone or its piece failing: the old run
// does no more pieces and never reports done.
TEST_F(PacingTest, ADroppedRunDoesNoMorePieces) {
    for (const char* how : {"restart", "stop", "owner gone", "throws"}) {
        Harness h;
        auto owner = std::make_unique<QObject>();
        int old_pieces = 0;
        h.job.start(
            owner.get(),
            [&] {
                ++old_pieces;
                h.clock.advance(6ms);
                if (std::string(how) == "throws" && old_pieces == 2) throw std::runtime_error("broken part");
                return true;
            },
            h.how());
        ASSERT_EQ(old_pieces, 1) << how;
        ASSERT_EQ(h.queued.size(), 1u) << how;
        int new_pieces = 0;
        if (std::string(how) == "restart")
            h.job.start(
                &h.owner, [&] { return ++new_pieces < 3; }, h.how());
        else if (std::string(how) == "stop")
            h.job.stop();
        else if (std::string(how) == "owner gone")
            owner.reset();
        h.drain();
        EXPECT_EQ(old_pieces, std::string(how) == "throws" ? 2 : 1) << how;
        EXPECT_EQ(h.done, std::string(how) == "restart" ? 1 : 0) << how;
        EXPECT_EQ(new_pieces, std::string(how) == "restart" ? 3 : 0) << how;
        if (std::string(how) != "owner gone") {
            EXPECT_FALSE(h.job.running()) << how;
        }
    }
}

// A slice not ready waits through its own queue and asks again; the pieces
// run once it is.
TEST_F(PacingTest, ASliceWaitsUntilItsJobIsReady) {
    Harness h;
    bool ready = false;
    int waits = 0, pieces = 0;
    std::vector<std::function<void()>> waiting;
    Slicing s;
    s.ready = [&] { return ready; };
    s.wait = [&](std::function<void()> slice) {
        ++waits;
        waiting.push_back(std::move(slice));
    };
    h.job.start(
        &h.owner, [&] { return ++pieces < 2; }, h.how(s));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(pieces, 0);
    auto again = std::move(waiting.back());
    waiting.clear();
    again();
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(pieces, 0);
    ready = true;
    waiting.back()();
    h.drain();
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(h.done, 1);
}

// Left to its default queue, each slice runs behind the window's drawing on
// a later turn of the event loop.
TEST_F(PacingTest, SlicesQueuedBehindTheDrawingRunOnLaterTurns) {
    tw::test::BudgetClock clock;
    QObject owner;
    SlicedJob job;
    int pieces = 0;
    bool done = false;
    Slicing s;
    s.done = [&] { done = true; };
    job.start(
        &owner,
        [&] {
            clock.advance(6ms);
            return ++pieces < 3;
        },
        s);
    EXPECT_EQ(pieces, 0) << "the first slice waits for the next turn";
    ASSERT_TRUE(tw::test::eventually([&] { return done; }));
    EXPECT_EQ(pieces, 3);
}

}  // namespace
