#pragma once
// Timers of the shell that run on the program clock's elapsed time
// (Clock::steady_now()): in the program one real-time timer waits for the
// earliest due job, so a window left alone sleeps between its jobs, and a
// wall clock set back or forward moves no job; tests fix the clock and call
// advance(), so boot timers, splash waits and idle checks need no real waiting.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "store/clock.h"

namespace tw::shell {

class ClockTimers : public QObject {
    Q_OBJECT
public:
    using Id = uint64_t;
    explicit ClockTimers(QObject* parent = nullptr);

    // Runs `fn` once `delay_ms` of elapsed time has passed. Equal due times run
    // in the order they were asked for. With a `context`, the job is dropped
    // when that object is gone (a closed window never receives it).
    Id after(int64_t delay_ms, std::function<void()> fn, QObject* context = nullptr);
    // Runs `fn` every `period_ms`, the first time after `first_ms`.
    Id every(int64_t first_ms, int64_t period_ms, std::function<void()> fn, QObject* context = nullptr);
    void cancel(Id id);
    bool pending(Id id) const;
    std::size_t size() const { return tasks_.size(); }

    // Fires everything due now; answers how many ran.
    int run_due();
    // Test seam: moves the fixed clock forward step by step, firing each task
    // at its own due time, so chained timers run as they would for real.
    void advance(std::chrono::milliseconds d);
    // How long the timer waits before it looks again; none while it is off.
    std::optional<std::chrono::milliseconds> armed_wait() const;

private:
    struct Task {
        std::function<void()> fn;
        int64_t period_ms = 0;
        bool has_context = false;
        QPointer<QObject> context;
    };
    using Key = std::tuple<SteadyPoint, Id>;
    Id add(SteadyPoint due, Task t);
    // Runs what is due on the next turn, behind the window's drawing.
    void run_soon();
    // Points the timer at the earliest due job, or stops it when none is left.
    void rearm();

    std::map<Key, Task> tasks_;
    std::map<Id, Key> keys_;
    Id next_id_ = 1;
    QTimer timer_;
    std::optional<SteadyPoint> armed_due_;  // the due time the timer waits for
    int armed_ms_ = 0;
    bool soon_ = false;  // a run for jobs due at once is queued
};

}  // namespace tw::shell
