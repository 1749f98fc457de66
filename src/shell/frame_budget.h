#pragma once
// Work on the window's thread that comes in pieces (rows of a list, parts of a
// page, pages built at idle) is cut by time, not by count: a slice goes on
// until its budget of steady-clock time is spent and the rest waits for the
// next turn, so a slower PC gets more turns rather than longer ones.
#include <QObject>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace tw::shell {

// The time budgets read: the steady clock in the program. A test that checks
// how work is sliced sets a clock it advances itself, so a loaded machine
// cuts the same slices as a quiet one; an empty function restores the
// steady clock.
using BudgetClockFn = std::function<std::chrono::steady_clock::time_point()>;
void set_budget_clock(BudgetClockFn now);
std::chrono::steady_clock::time_point budget_now();

class FrameBudget {
public:
    using Clock = std::chrono::steady_clock;
    // About a third of a 60 Hz frame, leaving the rest for input and painting.
    static constexpr std::chrono::microseconds DEFAULT{6000};

    explicit FrameBudget(std::chrono::microseconds budget = DEFAULT)
        : start_(budget_now()), last_(start_), budget_(budget) {}

    // True once the slice has used its time; the caller stops after the piece
    // it just did (at least one piece is always done, so work moves on).
    bool spent() const { return budget_now() - start_ >= budget_; }
    // Called after each piece: true when one more piece as long as the
    // longest so far would overrun the budget. For pieces of a few
    // milliseconds each, where stopping only once spent runs a piece over.
    bool no_room_for_another() {
        const auto now = budget_now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        return now - start_ + longest_ >= budget_;
    }
    std::chrono::microseconds used() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(budget_now() - start_);
    }

private:
    Clock::time_point start_;
    Clock::time_point last_;
    Clock::duration longest_{};
    std::chrono::microseconds budget_;
};

// Runs `fn` on a later turn, after what the window has waiting to be drawn,
// unless `context` is gone by then. The next slice of a job goes this way: a
// zero-time timer would run every slice of the job before the window drew
// anything, a hover or a keystroke's echo included.
void after_drawing(QObject* context, std::function<void()> fn);

// How a sliced job cuts its slices.
struct Slicing {
    // Queues one slice: the way the next slice of a job is asked for.
    using Queue = std::function<void(std::function<void()> slice)>;

    std::chrono::microseconds budget = FrameBudget::DEFAULT;
    // Stop a slice once one more piece as long as the longest so far would
    // overrun the budget (pieces of a few milliseconds), rather than once the
    // budget is spent.
    bool room_check = false;
    // At most this many pieces a slice; 0: as many as the budget holds.
    int cap = 0;
    // The first slice runs at once rather than queued as the next ones are.
    bool first_now = false;
    // Runs after the last piece (not when the run is dropped).
    std::function<void()> done;
    // How the next slice is queued; empty: behind the window's drawing. Work
    // paced by the program clock (a ClockTimers job) or given a pause
    // between slices (background work at idle) says so here.
    Queue next;
    // Asked before each slice; while it answers false the slice is queued
    // again through `wait` (or `next`) instead of running.
    std::function<bool()> ready;
    Queue wait;
    // Runs after the last piece of each slice (the last slice's too, before
    // `done`): what a slice gathers and shows once.
    std::function<void()> slice_end;
};

// A queue that runs a slice `ms` later, unless `context` is gone by then.
Slicing::Queue pause_of(QObject* context, int ms);

// A job on the window's thread done in pieces: `piece` does one and answers
// true while more remain. Its slices run behind the window's drawing, each
// within its budget. Starting it again drops the run under way, and a run
// whose owner (`context`) or job is gone is dropped too, so a newer fill or
// a closed page never gets an old run's pieces. A piece that throws ends its
// run, with a log line.
class SlicedJob {
public:
    SlicedJob();
    void start(QObject* context, std::function<bool()> piece, Slicing how = {});
    // Drops the run under way, if any.
    void stop();
    bool running() const;
    // Called by a piece: the slice ends after it, whatever its budget says
    // (a step that stands in a turn of its own).
    void end_slice();

    struct State;  // shared with the run's queued slices

private:
    std::shared_ptr<State> state_;
};

// Turns a widget's updates back on (it and what it holds) as
// setUpdatesEnabled(true) does, but without marking all of it for drawing:
// the caller draws it, in parts if it likes. What stood on screen before
// stays until then.
void enable_updates_quietly(QWidget* widget);

}  // namespace tw::shell
