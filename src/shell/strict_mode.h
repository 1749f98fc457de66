#pragma once
// Strict mode's page gate, how long a passed admin prompt keeps locked pages
// open, and the idle lock with its countdown in the navigation bar. UI thread
// only; settings are read from the file each time, so a change made on the
// settings page counts at the next page switch.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/clock_timers.h"
#include "shell/shell_setup.h"
#include "store/settings_file.h"

class QEvent;

namespace tw::shell {

class LaundryApp;
class Page;
class StaffAuthPopup;

inline constexpr std::string_view LOCKED_AREA_TEXT = "限制區域\n請輸入管理密碼才能進入";

struct IdleCfg {
    bool enabled = false;
    int64_t minutes = 5;
};
// The idle settings of a settings object: an empty or zero minute count means
// 5, anything else below 1 counts as 1.
IdleCfg idle_cfg_of(const Json& settings);
// The idle settings of the file; an unreadable file gives off and 5.
IdleCfg read_idle_cfg();
// Seconds a passed admin prompt keeps locked pages open.
int64_t auth_window_seconds(const IdleCfg& cfg);
// "🔒 9 分 59 秒後自動鎖定"; empty at 0 seconds or fewer.
std::string countdown_text(int64_t remaining_seconds);
// The one lock rule of the page gate and the hotkeys: strict mode, the page
// in `locked_pages` or the settings page, and the last admin pass older than
// the auth window.
bool page_locked_now(const LaundryApp& app, const std::string& page);
// A passed admin prompt: opens locked pages for the auth window, measured in
// elapsed time from now, and names who passed.
void note_admin_pass(LaundryApp& app, const std::string& name);

// Fills the shell's page_gate, idle_reset and arm_idle_lock hooks.
void install_strict_mode(ShellHooks& hooks);

// The gate's and the idle lock's state, a child of the window made on first use.
class StrictMode : public QObject {
    Q_OBJECT
public:
    static StrictMode& of(LaundryApp& app);
    ~StrictMode() override;

    // True when `page` may be shown now; otherwise the page is switched to
    // beneath the lock overlay and the admin prompt follows.
    bool gate(const std::string& page);
    void refresh_idle_cfg();
    void reset_idle();
    // Binds every key and button press of the program to the idle reset.
    void arm();
    void do_idle_lock();
    void start_session_timer();

    // The open admin prompt of the gate, if any.
    StaffAuthPopup* prompt() const;
    const IdleCfg& idle_cfg() const { return cfg_; }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    explicit StrictMode(LaundryApp& app);
    void cover();
    void open_prompt();
    void on_prompt_result(const std::optional<std::string>& name);
    void update_countdown();
    void set_page_enabled(Page* page, bool on);

    LaundryApp& app_;
    IdleCfg cfg_;
    SteadyPoint last_reset_{};
    ClockTimers::Id idle_timer_ = 0;
    ClockTimers::Id prompt_timer_ = 0;
    bool countdown_running_ = false;
    bool filter_installed_ = false;
    QPointer<StaffAuthPopup> prompt_;
    QPointer<Page> covered_;
    // The last input event handled: one press reaches the filter once per
    // widget it passes through.
    const QEvent* last_event_ = nullptr;
    uint64_t last_event_ts_ = 0;
};

}  // namespace tw::shell
