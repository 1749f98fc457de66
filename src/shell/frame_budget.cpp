/*
 * Runs long work on the window's thread in slices, going back to the event loop between them.
 * SlicedJob::start wraps the work in a SliceRun; run_slice calls its piece until a limit or the
 * end of the work, and queue_slice asks for the next slice. Each run carries the generation it
 * began with, and start and stop both raise the job's, so a stale slice still in the queue does
 * nothing. The shared state has no lock, so a job must stay on one thread.
 */
#include "shell/frame_budget.h"

#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace tw::shell {

namespace {

BudgetClockFn& budget_clock() {
    static BudgetClockFn fn;
    return fn;
}

// The window's drawing is asked for at low priority, behind every ordinary
// posted event; a job's next slice is posted at the same priority, so it
// queues behind a drawing already asked for.
class LaterEvent : public QEvent {
public:
    static Type kind() {
        static const Type t = static_cast<Type>(QEvent::registerEventType());
        return t;
    }
    LaterEvent(QObject* context, std::function<void()> fn)
        : QEvent(kind()), context_(context), fn_(std::move(fn)) {}
    void run() {
        if (!context_) return;
        // A drawing asked for after this slice was queued (a hover, the echo
        // of a keystroke read meanwhile) is still behind it: it goes first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        // Tested again because the drawing just sent can run code that deletes the context.
        if (context_) fn_();
    }

private:
    QPointer<QObject> context_;
    std::function<void()> fn_;
};

class LaterRunner : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override {
        if (e->type() != LaterEvent::kind()) return QObject::event(e);
        static_cast<LaterEvent*>(e)->run();
        return true;
    }
};

}  // namespace

void set_budget_clock(BudgetClockFn now) {
    budget_clock() = std::move(now);
}

std::chrono::steady_clock::time_point budget_now() {
    const auto& fn = budget_clock();
    return fn ? fn() : std::chrono::steady_clock::now();
}

struct SlicedJob::State {
    uint64_t gen = 0;
    bool running = false;
    bool end_slice = false;
};

namespace {

// One start's worth of work, kept alive by the closures that queue its slices. It holds the job's
// state weakly, so a queued slice does not keep a deleted job going.
struct SliceRun {
    std::weak_ptr<SlicedJob::State> state;
    uint64_t gen = 0;
    QPointer<QObject> context;
    std::function<bool()> piece;
    Slicing how;

    bool current() const {
        const auto st = state.lock();
        return st && st->gen == gen && context;
    }
    // The generation test keeps an old run from clearing `running` for a newer one.
    void finish() const {
        if (const auto st = state.lock(); st && st->gen == gen) st->running = false;
    }
};

void queue_slice(const std::shared_ptr<SliceRun>& run, const Slicing::Queue& queue);

void run_slice(const std::shared_ptr<SliceRun>& run) {
    if (!run->current()) return;
    if (run->how.ready && !run->how.ready()) {
        // `ready` is the caller's code and may have stopped or restarted the job, so the run is
        // checked again before it is queued.
        if (run->current()) queue_slice(run, run->how.wait ? run->how.wait : run->how.next);
        return;
    }
    FrameBudget budget(run->how.budget);
    int pieces = 0;
    bool more = true;
    for (;;) {
        const auto st = run->state.lock();
        // Cleared before each piece, so only a request made during this piece ends the slice.
        if (st) st->end_slice = false;
        try {
            more = run->piece();
        } catch (const std::exception& e) {
            spdlog::error("sliced job dropped: {}", e.what());
            // A run that throws ends here: neither `slice_end` nor `done` is called for it.
            run->finish();
            return;
        }
        ++pieces;
        // The piece may have started a newer run or closed the owner.
        if (!run->current()) return;
        if (!more || st->end_slice) break;
        if (run->how.cap > 0 && pieces >= run->how.cap) break;
        // With a budget of 6 ms and pieces of 2.5 ms, the room check stops after two (5 + 2.5 is
        // over 6); the plain check goes on at 5 and stops after the third, at 7.5.
        if (run->how.room_check ? budget.no_room_for_another() : budget.spent()) break;
    }
    if (run->how.slice_end) {
        run->how.slice_end();
        if (!run->current()) return;
    }
    if (more) {
        queue_slice(run, run->how.next);
        return;
    }
    // Finished before `done` is called, so `done` sees running() false and may start the job again
    // without its new run being marked as ended.
    run->finish();
    if (run->how.done) run->how.done();
}

void queue_slice(const std::shared_ptr<SliceRun>& run, const Slicing::Queue& queue) {
    if (queue)
        queue([run] { run_slice(run); });
    else
        after_drawing(run->context, [run] { run_slice(run); });
}

}  // namespace

// Covers the owner's death twice: the QPointer if it is gone before the slice is queued, the
// timer's context if it goes during the pause.
Slicing::Queue pause_of(QObject* context, int ms) {
    QPointer<QObject> owner(context);
    return [owner, ms](std::function<void()> slice) {
        if (owner) QTimer::singleShot(ms, owner, std::move(slice));
    };
}

SlicedJob::SlicedJob() : state_(std::make_shared<State>()) {}

void SlicedJob::start(QObject* context, std::function<bool()> piece, Slicing how) {
    ++state_->gen;
    state_->running = true;
    auto run = std::make_shared<SliceRun>();
    run->state = state_;
    run->gen = state_->gen;
    run->context = context;
    run->piece = std::move(piece);
    const bool now = how.first_now;
    run->how = std::move(how);
    // With `first_now` the first slice runs inside this call, so a short job may have called
    // `done` before start returns.
    if (now)
        run_slice(run);
    else
        queue_slice(run, run->how.next);
}

// Nothing is taken out of the queue; the raised generation makes the waiting slice return at once,
// and `done` is not called.
void SlicedJob::stop() {
    ++state_->gen;
    state_->running = false;
}

bool SlicedJob::running() const {
    return state_->running;
}

void SlicedJob::end_slice() {
    state_->end_slice = true;
}

void after_drawing(QObject* context, std::function<void()> fn) {
    static QPointer<LaterRunner> runner;
    // The runner belongs to the application and the QPointer clears when it is deleted, so a later
    // call makes a new one.
    if (!runner) runner = new LaterRunner(QCoreApplication::instance());
    QCoreApplication::postEvent(runner, new LaterEvent(context, std::move(fn)), Qt::LowEventPriority);
}

void enable_updates_quietly(QWidget* widget) {
    if (!widget) return;
    // Qt keeps two flags: this one marks a widget turned off by itself, WA_UpdatesDisabled also
    // one turned off through its parent. Clearing them directly avoids the full repaint
    // setUpdatesEnabled(true) asks for.
    widget->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    // Children turned off with it follow; one turned off on its own stays so.
    const auto follow = [](const auto& self, QWidget* w) -> void {
        w->setAttribute(Qt::WA_UpdatesDisabled, false);
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (c && !c->isWindow() && !c->testAttribute(Qt::WA_ForceUpdatesDisabled)) self(self, c);
        }
    };
    follow(follow, widget);
}

}  // namespace tw::shell
