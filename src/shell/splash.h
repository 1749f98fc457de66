#pragma once
// The start-up splash: stays at least 2.8 s, waits for the update check at
// most 5.0 s, then fades out and hands over to the main window. All waits run
// on the shell's clock timers.
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/clock_timers.h"
#include "shell/shell_setup.h"
#include "shell/thread_group.h"
#include "store/clock.h"

class QLabel;
class QProgressBar;

namespace tw::shell {

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t MIN_MS = 2800;
    static constexpr int64_t MAX_UPDATE_WAIT_MS = 5000;

    // The update check runs on a job of `workers`, which outlive the splash
    // (the check may still be waiting on the network when the splash goes).
    SplashScreen(ClockTimers& timers, ThreadGroup& workers, std::function<UpdateInfo()> check_for_update,
                 std::function<void(UpdateInfo)> on_complete, bool early);
    ~SplashScreen() override;

    // Construction progress: the fraction only rises, never past 0.9.
    void stage(const QString& text, double fraction);
    // The shell's construction is complete; the splash may finish.
    void set_construction_done();
    // Stops the splash's timer before it is handed to deleteLater: the timers
    // belong to the window, which may be gone by the time the splash is.
    void stop_ticking();

    QString status_text() const;
    double progress() const { return shown_progress_; }
    bool finished() const { return finished_; }
    // The update check's worker has handed its answer over.
    bool update_answered() const {
        std::lock_guard lk(update_->mu);
        return update_->done;
    }

private:
    struct UpdateState {
        std::mutex mu;
        bool done = false;
        UpdateInfo result;
    };
    void tick();
    void become_ready();
    void fade_in();
    void fade_out();
    void finish();
    double elapsed_s() const;
    void set_status(const QString& text, const char* color);

    ClockTimers& timers_;
    std::function<void(UpdateInfo)> on_complete_;
    std::shared_ptr<UpdateState> update_;
    SteadyPoint start_;
    double stage_fraction_ = 0.0;
    double shown_progress_ = 0.0;
    bool construction_done_ = false;
    bool ready_ = false;
    bool finished_ = false;
    UpdateInfo handed_;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    ClockTimers::Id tick_id_ = 0;
};

}  // namespace tw::shell
