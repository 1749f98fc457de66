#pragma once
// The program's one main window and the `controller` every page receives:
// the store, the page registry, the settings copy for printing, small caches,
// navigation, the boot timers, idle pre-building, closing and restart.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/clock_timers.h"
#include "shell/frame_budget.h"
#include "shell/page.h"
#include "shell/page_registry.h"
#include "shell/shell_setup.h"
#include "shell/thread_group.h"
#include "store/database.h"
#include "store/settings_file.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tw::platform {
class CloseRequestWatch;
class ClosingMark;
}  // namespace tw::platform

namespace tw::shell {

class NavBar;
class SplashScreen;

// Result of one backup run: success, and the reason when it failed.
struct BackupOutcome {
    bool ok = false;
    std::string message;
};

class LaundryApp : public QWidget {
    Q_OBJECT
public:
    // The six pages built at start, then the four built on first use.
    static const std::vector<std::string>& STARTUP_PAGES();
    static const std::vector<std::string>& DEFERRED_PAGES();

    struct Options {
        bool splash = true;
        // Opens the store; the default opens laundry.db of the data folder.
        std::function<std::unique_ptr<DatabaseManager>()> open_store;
    };

    explicit LaundryApp(ShellSetup setup);
    LaundryApp(ShellSetup setup, Options options);
    ~LaundryApp() override;

    // False when start-up could not finish (the store did not open); the
    // process then ends with exit_code().
    bool started() const { return started_; }
    int exit_code() const { return exit_code_; }

    // ---- the controller ----
    std::unique_ptr<DatabaseManager> db;
    PageRegistry pages;
    Json print_settings = Json::object();
    std::map<std::string, Rows> cache;
    std::string last_auth_user;
    std::optional<std::string> current_page_name;
    int64_t last_admin_auth_time = 0;
    // The same pass on the elapsed-time clock: the auth window is measured on it.
    SteadyPoint last_admin_auth_steady{};
    QWidget* container = nullptr;
    QFrame* lock_overlay = nullptr;
    QLabel* lock_label = nullptr;

    const std::map<std::string, QPushButton*>& nav_btns() const;
    NavBar& nav() { return *nav_; }
    ClockTimers& timers() { return timers_; }
    const ShellHooks& hooks() const { return hooks_; }

    void show_frame(const std::string& name);
    // The switch itself, without the gate (the gate uses it to raise a
    // locked page beneath its overlay).
    void switch_to_page(const std::string& name);
    // For the gate of a locked page: a staged page not built yet is built in
    // steps first, as on a first open, and comes back through show_frame
    // once it stands. False when there is nothing to build first (the gate
    // raises the page at once).
    bool build_locked_page_first(const std::string& name);
    void apply_hotkeys();
    void check_global_reminders();
    void restart_for_settings();
    // Ends the program for an update's folder swap: no closing question, no
    // exit backup (the update took its own snapshot).
    void end_for_update();
    void sync_booking_orders(const std::string& cust_id);
    OrderPageContract* order_page();

    // ---- boot ----
    void main_window_ready(UpdateInfo update_info);
    const UpdateInfo& pending_update_info() const { return pending_update_info_; }
    SplashScreen* splash() const { return splash_; }
    // Milliseconds of elapsed time since the last key, button, motion or wheel event.
    int64_t idle_ms() const;
    void note_input();

    // ---- closing ----
    void on_closing();
    // A close asked by the desktop (SIGTERM, SIGHUP) rather than by staff:
    // as the close box, but nobody is there to answer a question, so the
    // unsaved order is dropped, the backup offer counts as declined, and a
    // question of a close already on screen is closed unanswered.
    void close_unattended();

    // Seams for the ways the process ends and restarts (tests replace them).
    // Orderly end: the event loop returns `code`.
    std::function<void(int code)> exit_process;
    // End without destructors, for a scheduler that did not stop in time.
    std::function<void(int code)> hard_exit;
    // Starts a new copy of the program; false when it could not.
    std::function<bool()> start_new_copy;
    // The exit backup (mode, include photos).
    std::function<BackupOutcome(const std::string& mode, bool include_photos)> run_backup;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    void construct(Options options);
    void splash_stage(const QString& text, double fraction);
    Page* build_page(const std::string& name, bool at_startup);
    void confirm_exit(const std::string& asked);
    void start_boot_timers();
    void run_hook(const char* what, const ShellHooks::AppFn& fn);
    void prebuild_pages();
    // Builds a page not built yet a part per turn of the window's thread, so
    // no turn takes longer than a frame: its frame first (shown beneath the
    // page on screen), then each staged part on a later turn. `done` runs on
    // the turn after the last part; not when the build failed.
    void build_in_steps(const std::string& name, std::function<void()> done);
    // One piece of that build; false once the page is built (or the build ended).
    bool build_step_of(const std::string& name);
    // Lets `raised` draw and holds the drawing of every other built page.
    void hold_drawing_beneath(Page* raised);
    // A first open: the page is built in steps while the page on screen
    // stays, then shown through show_frame. False when `name` needs no build
    // (or cannot be built in steps now); the caller shows it at once.
    bool open_after_build(const std::string& name);
    void end_opening();
    void prewarm_lists(size_t index);
    void prebuild_settings();
    void relaunch_app();
    void end_process(int code, bool scheduler_stopped);
    // From the exit backup on, until the process ends.
    bool closing() const { return closing_backup_running_ || closing_done_; }
    // Shows `text` in a modal popup while a worker runs the backup; `done`
    // runs on the UI thread once it ended (a failure is logged and kept for
    // the next start, never shown: nobody may be there to answer a box).
    void backup_with_popup(const QString& text, const std::string& mode,
                           std::function<void(const BackupOutcome&)> done);

    ShellHooks hooks_;
    PageCatalog catalog_;
    ClockTimers timers_;
    NavBar* nav_ = nullptr;
    SplashScreen* splash_ = nullptr;
    bool started_ = false;
    bool startup_pages_done_ = false;
    // The page being built in steps, and the page a click waits for.
    std::optional<std::string> building_;
    SlicedJob build_job_;
    SlicedJob settings_job_;  // the settings page's parts, built at idle
    std::optional<std::string> opening_;
    bool opening_cursor_ = false;
    // build_page leaves the page hidden; the page it so left, until shown.
    bool hold_show_ = false;
    QPointer<Page> unshown_;
    bool closing_done_ = false;
    bool closing_backup_running_ = false;
    bool unattended_close_ = false;     // a signal asked; no questions
    bool close_question_open_ = false;  // a question of the close is on screen
    platform::CloseRequestWatch* close_requests_ = nullptr;
    // Tells a new start on the data folder that this copy is closing.
    std::unique_ptr<platform::ClosingMark> closing_mark_;
    int exit_code_ = 0;
    UpdateInfo pending_update_info_;
    SteadyPoint last_input_{};
    bool input_filter_installed_ = false;
    std::thread warmup_;
    // The splash's update check; declared last, so it is joined first.
    ThreadGroup workers_;
};

}  // namespace tw::shell
