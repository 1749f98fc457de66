#pragma once
// Work on the window's thread that comes in pieces (rows of a list, parts of a
// page, pages built at idle) is cut by time, not by count: a slice goes on
// until its budget of steady-clock time is spent and the rest waits for the
// next turn, so a slower PC gets more turns rather than longer ones.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tw::shell {

class FrameBudget {
public:
    using Clock = std::chrono::steady_clock;
    // About a third of a 60 Hz frame, leaving the rest for input and painting.
    static constexpr std::chrono::microseconds DEFAULT{6000};

    explicit FrameBudget(std::chrono::microseconds budget = DEFAULT)
        : start_(Clock::now()), budget_(budget) {}

    // True once the slice has used its time; the caller stops after the piece
    // it just did (at least one piece is always done, so work moves on).
    bool spent() const { return Clock::now() - start_ >= budget_; }
    std::chrono::microseconds used() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    }

private:
    Clock::time_point start_;
    std::chrono::microseconds budget_;
};

// Runs `next` (the next slice) once the window has had its turn. A zero
// timer: the event loop fires timers only after the input and the painting
// that wait, where a queued call (what a zero single shot becomes) runs
// ahead of them, so a slice and the painting of the one before would share
// a turn. Dropped when `context` goes.
inline void after_this_turn(QObject* context, std::function<void()> next) {
    auto* t = new QTimer(context);
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, context, [t, next = std::move(next)] {
        t->deleteLater();
        next();
    });
    t->start(0);
}

}  // namespace tw::shell
