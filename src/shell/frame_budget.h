#pragma once
// Work on the window's thread that comes in pieces (rows of a list, parts of a
// page, pages built at idle) is cut by time, not by count: a slice goes on
// until its budget of steady-clock time is spent and the rest waits for the
// next turn, so a slower PC gets more turns rather than longer ones.
#include <QObject>
#include <algorithm>
#include <chrono>
#include <functional>

class QWidget;

namespace tw::shell {

class FrameBudget {
public:
    using Clock = std::chrono::steady_clock;
    // About a third of a 60 Hz frame, leaving the rest for input and painting.
    static constexpr std::chrono::microseconds DEFAULT{6000};

    explicit FrameBudget(std::chrono::microseconds budget = DEFAULT)
        : start_(Clock::now()), last_(start_), budget_(budget) {}

    // True once the slice has used its time; the caller stops after the piece
    // it just did (at least one piece is always done, so work moves on).
    bool spent() const { return Clock::now() - start_ >= budget_; }
    // Called after each piece: true when one more piece as long as the
    // longest so far would overrun the budget. For pieces of a few
    // milliseconds each, where stopping only once spent runs a piece over.
    bool no_room_for_another() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        return now - start_ + longest_ >= budget_;
    }
    std::chrono::microseconds used() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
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

// Turns a widget's updates back on (it and what it holds) as
// setUpdatesEnabled(true) does, but without marking all of it for drawing:
// the caller draws it, in parts if it likes. What stood on screen before
// stays until then.
void enable_updates_quietly(QWidget* widget);

}  // namespace tw::shell
