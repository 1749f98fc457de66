#pragma once
// The desktop's polite ways to end a program: SIGTERM (logout, shutdown,
// `kill`) and SIGHUP (the terminal went away). Ctrl+C in a console keeps its
// default handling.
// The handler only writes a byte to a socket pair; the UI thread reads it and
// runs the program's own close (the scheduler stop and the exit backup, as
// when the close button is clicked).
#include <signal.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tw::platform {

class QuitSignals {
public:
    // Handles the two signals until destroyed, then restores what was there.
    // `on_quit` runs on the thread that made this object, once for each batch
    // of signals received. One object at a time per process.
    explicit QuitSignals(std::function<void()> on_quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the handler could not be set up; the signals then keep
    // their default action.
    bool active() const { return active_; }

private:
    void take_signals();

    std::function<void()> on_quit_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction old_[3] = {};
    bool active_ = false;
};

}  // namespace tw::platform
