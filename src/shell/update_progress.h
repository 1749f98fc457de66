#pragma once
// The full-screen progress screen of an update: runs the installation on a
// worker, shows each phase, counts down and ends the program so the swap
// script can exchange the folders. Only shows; the work is the updater's.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/thread_group.h"
#include "store/result.h"
#include "store/settings_file.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tw::shell {

class ClockTimers;
class LaundryApp;

// The step line and progress (0 to 1) of a phase; none when it changes nothing.
std::optional<std::pair<QString, double>> update_phase_view(const std::string& phase,
                                                            std::optional<double> fraction);
// Whole percent, fraction dropped: "33%".
QString percent_text(double progress);

struct UpdateFlowOps {
    using Progress = std::function<void(const std::string&, std::optional<double>, const std::string&)>;
    // Runs on the worker.
    std::function<Outcome(const Json& info, const Progress& progress)> apply;
    // Run on the UI thread after the countdown.
    std::function<Outcome()> finalize;
    std::function<void()> end_program;
    ClockTimers* timers = nullptr;
};

class UpdateProgressScreen : public QWidget {
    Q_OBJECT
public:
    UpdateProgressScreen(QWidget* parent, const Json& info, UpdateFlowOps ops);
    // Covers the screen and starts the installation 250 ms later.
    void start();

    QLabel* step_label() const { return step_; }
    QLabel* percent_label() const { return percent_; }
    QLabel* error_label() const { return error_; }
    QLabel* version_label() const { return version_; }
    QPushButton* close_button() const { return close_btn_; }
    double progress() const { return progress_; }

private:
    void begin();
    void on_phase(const std::string& phase, std::optional<double> fraction);
    void on_result(bool ok, const std::string& message);
    void countdown(int n);
    void set_progress(double p);
    void show_failure(const QString& step, const QString& text);

    ThreadGroup workers_;
    Json info_;
    UpdateFlowOps ops_;
    QLabel* version_ = nullptr;
    QLabel* step_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* close_btn_ = nullptr;
    double progress_ = 0;
};

// Opens the progress screen over the main window; the installation starts
// by itself. After the go-ahead the program ends through the shell's end path.
UpdateProgressScreen* start_update_flow(LaundryApp& app, const Json& info);

}  // namespace tw::shell
