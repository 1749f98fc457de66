#include "shell/clock_timers.h"

#include <spdlog/spdlog.h>

#include "shell/frame_budget.h"

namespace tw::shell {

namespace {

// A fixed clock (tests, the benchmark) is moved by whoever holds it, without
// a word to the timers: they look this often while a job waits.
constexpr int FIXED_CLOCK_LOOK_MS = 8;
// A QTimer takes an int of milliseconds.
constexpr int64_t LONGEST_WAIT_MS = 24 * 3600 * 1000;

}  // namespace

ClockTimers::ClockTimers(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // Precise: a coarse timer may fire a little early and wake the window
    // twice for one job.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        armed_due_.reset();
        run_soon();
    });
}

void ClockTimers::rearm() {
    if (tasks_.empty()) {
        timer_.stop();
        armed_due_.reset();
        return;
    }
    int wait_ms = FIXED_CLOCK_LOOK_MS;
    const SteadyPoint due = std::get<0>(tasks_.begin()->first);
    if (!Clock::is_fixed()) {
        if (timer_.isActive() && armed_due_ == due) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::steady_now()).count();
        if (wait <= 0) {
            timer_.stop();
            armed_due_.reset();
            run_soon();
            return;
        }
        wait_ms = static_cast<int>(std::min(wait, LONGEST_WAIT_MS));
    } else if (timer_.isActive()) {
        return;
    }
    armed_due_ = due;
    armed_ms_ = wait_ms;
    timer_.start(wait_ms);
}

std::optional<std::chrono::milliseconds> ClockTimers::armed_wait() const {
    if (!timer_.isActive()) return std::nullopt;
    return std::chrono::milliseconds(armed_ms_);
}

void ClockTimers::run_soon() {
    if (soon_) return;
    soon_ = true;
    // Behind what the window has to draw, so a job that is one slice of a
    // longer one never holds a hover or a keystroke's echo for a slice more.
    after_drawing(this, [this] {
        soon_ = false;
        run_due();
    });
}

ClockTimers::Id ClockTimers::add(SteadyPoint due, Task t) {
    const Id id = next_id_++;
    const Key key{due, id};
    tasks_.emplace(key, std::move(t));
    keys_.emplace(id, key);
    // Due at once (a job's next slice, most often): on the next turn rather
    // than at the next look.
    if (due <= Clock::steady_now()) run_soon();
    if (!soon_) rearm();
    return id;
}

ClockTimers::Id ClockTimers::after(int64_t delay_ms, std::function<void()> fn, QObject* context) {
    return add(Clock::steady_now() + std::chrono::milliseconds(std::max<int64_t>(0, delay_ms)),
               {std::move(fn), 0, context != nullptr, context});
}

ClockTimers::Id ClockTimers::every(int64_t first_ms, int64_t period_ms, std::function<void()> fn,
                                   QObject* context) {
    return add(Clock::steady_now() + std::chrono::milliseconds(std::max<int64_t>(0, first_ms)),
               {std::move(fn), std::max<int64_t>(1, period_ms), context != nullptr, context});
}

void ClockTimers::cancel(Id id) {
    auto it = keys_.find(id);
    if (it == keys_.end()) return;
    tasks_.erase(it->second);
    keys_.erase(it);
    if (!soon_) rearm();
}

bool ClockTimers::pending(Id id) const {
    return keys_.count(id) != 0;
}

int ClockTimers::run_due() {
    int ran = 0;
    const SteadyPoint now = Clock::steady_now();
    // Only what is due at this moment: tasks added while running wait for the
    // next pass even with a zero delay, as a real timer would.
    const Id limit = next_id_;
    while (!tasks_.empty()) {
        auto it = tasks_.begin();
        while (it != tasks_.end() && std::get<1>(it->first) >= limit) ++it;
        if (it == tasks_.end() || std::get<0>(it->first) > now) break;
        const Id id = std::get<1>(it->first);
        Task task = std::move(it->second);
        tasks_.erase(it);
        keys_.erase(id);
        if (task.has_context && !task.context) continue;
        if (task.period_ms > 0) {
            // Re-armed before running so the task may cancel itself.
            const Key key{now + std::chrono::milliseconds(task.period_ms), id};
            tasks_.emplace(key, task);
            keys_.emplace(id, key);
        }
        try {
            task.fn();
        } catch (const std::exception& e) {
            spdlog::error("timer job failed: {}", e.what());
        }
        ++ran;
    }
    if (!soon_) rearm();
    return ran;
}

void ClockTimers::advance(std::chrono::milliseconds d) {
    const SteadyPoint end = Clock::steady_now() + d;
    run_due();
    // Bounded so a job that re-arms itself with no delay cannot hang a test.
    for (int guard = 0; guard < 1000000 && !tasks_.empty(); ++guard) {
        const SteadyPoint due = std::get<0>(tasks_.begin()->first);
        if (due > end) break;
        const SteadyPoint now = Clock::steady_now();
        if (due > now) Clock::advance(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        run_due();
    }
    const SteadyPoint now = Clock::steady_now();
    if (end > now) Clock::advance(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    run_due();
}

}  // namespace tw::shell
