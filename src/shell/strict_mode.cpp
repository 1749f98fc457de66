/*
 * Decides whether a page may be shown, covers a locked one until an admin passes the prompt, and
 * locks again after a spell without input. A page switch asks gate(), which reads the settings
 * afresh and either lets the page through or goes by way of cover() and open_prompt() to
 * on_prompt_result(). Key and mouse presses lead to reset_idle(), which restarts the timer that
 * ends in do_idle_lock(). The two halves meet in the admin pass kept on the app: the prompt sets
 * it, the idle lock clears it and the gate tests its age.
 */
#include "shell/strict_mode.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QInputEvent>
#include <QLabel>
#include <algorithm>

#include "platform/core/text.h"
#include "shell/laundry_app.h"
#include "shell/nav_bar.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/ui_emoji.h"
#include "store/settings_table.h"
#include "store/settings_values.h"

namespace tw::shell {
namespace {

constexpr std::string_view SETTINGS_PAGE = "SettingsPage";

// The settings as the gate sees them: an unreadable file is free mode with
// the idle lock off.
Json gate_settings() {
    SettingsRead r = read_ui_settings_checked();
    if (r.status == SettingsReadStatus::unreadable) return Json::object();
    return std::move(r.data);
}

bool strict_mode_on(const Json& s) {
    return settings::get(s, settings::OPERATION_MODE) == settings::MODE_STRICT;
}

// The settings page counts as locked even when the list leaves it out. List entries that are not
// strings match nothing.
bool in_locked_pages(const Json& s, const std::string& page) {
    if (page == SETTINGS_PAGE) return true;
    if (!s.is_object() || !s.contains("locked_pages"))
        return false;  // the default names only the settings page
    const Json& list = setting_array(s, "locked_pages");
    return std::any_of(list.begin(), list.end(), [&](const Json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == page;
    });
}

// Elapsed time since the pass, not the stored wall time: a clock set back
// must not keep locked pages open for as long again.
bool auth_fresh(const LaundryApp& app, const IdleCfg& cfg) {
    // Zero means no pass is in force, which is how the idle lock withdraws one. The comparison is
    // strict: with a window of 300 seconds, a pass 299 seconds old still counts and one of exactly
    // 300 does not.
    return app.last_admin_auth_time > 0 &&
           Clock::steady_now() - app.last_admin_auth_steady < std::chrono::seconds(auth_window_seconds(cfg));
}

}  // namespace

IdleCfg idle_cfg_of(const Json& s) {
    IdleCfg cfg;
    cfg.enabled = settings::get(s, settings::IDLE_LOCK_ENABLED);
    const auto& key = settings::IDLE_LOCK_MINUTES;
    const std::string name(key.name);
    // A missing, null or blank value leaves v unset or fails the test, so the struct's own 5
    // minutes stand.
    if (const Json* v = s.is_object() && s.contains(name) ? &s.at(name) : nullptr;
        v && !v->is_null() && !(v->is_string() && text::trim(v->get_ref<const std::string&>()).empty())) {
        const int64_t m = setting_whole(s, key.name, key.def, {-1'000'000'000, 1'000'000'000});
        // Zero falls back to the default and a negative count is raised to 1, so -3 gives 1
        // minute.
        cfg.minutes = m == 0 ? key.def : std::max<int64_t>(1, m);
    }
    return cfg;
}

IdleCfg read_idle_cfg() {
    SettingsRead r = read_ui_settings_checked();
    if (r.status == SettingsReadStatus::unreadable) return {};
    return idle_cfg_of(r.data);
}

// With the idle lock on, the pass lasts as long as the idle time, so 5 minutes give 300 seconds,
// and never under a minute. With it off, the pass lasts 1800 seconds, half an hour.
int64_t auth_window_seconds(const IdleCfg& cfg) {
    return cfg.enabled ? std::max<int64_t>(60, cfg.minutes * 60) : 1800;
}

std::string countdown_text(int64_t remaining) {
    if (remaining <= 0) return {};
    const int64_t m = remaining / 60;
    const int64_t s = remaining % 60;
    std::string t = "🔒 ";
    if (m > 0) {
        // Seconds are padded only behind minutes: 65 gives "1 分 05 秒", while 5 gives "5 秒".
        t += std::to_string(m) + " 分 " + (s < 10 ? "0" : "") + std::to_string(s) + " 秒";
    } else {
        t += std::to_string(s) + " 秒";
    }
    return t + "後自動鎖定";
}

bool page_locked_now(const LaundryApp& app, const std::string& page) {
    // One read serves all three tests, so they can't disagree over a file that changes in between.
    const Json s = gate_settings();
    return strict_mode_on(s) && in_locked_pages(s, page) && !auth_fresh(app, idle_cfg_of(s));
}

void note_admin_pass(LaundryApp& app, const std::string& name) {
    // The wall time only marks that a pass exists; its age is measured from the steady time below.
    // Both must be set together.
    app.last_admin_auth_time = epoch_seconds();
    app.last_admin_auth_steady = Clock::steady_now();
    app.last_auth_user = name;
}

void install_strict_mode(ShellHooks& hooks) {
    hooks.page_gate = [](LaundryApp& app, const std::string& page) { return StrictMode::of(app).gate(page); };
    hooks.idle_reset = [](LaundryApp& app) {
        StrictMode& sm = StrictMode::of(app);
        // The refresh comes first because reset_idle() works from the cached cfg_. Input events
        // call reset_idle() alone and so don't read the file on each press.
        sm.refresh_idle_cfg();
        sm.reset_idle();
    };
    hooks.arm_idle_lock = [](LaundryApp& app) { StrictMode::of(app).arm(); };
}

// ---------------------------------------------------------------- state

StrictMode::StrictMode(LaundryApp& app) : QObject(&app), app_(app) {
    setObjectName(QStringLiteral("strict_mode"));
}

StrictMode::~StrictMode() {
    if (filter_installed_) qApp->removeEventFilter(this);
}

StrictMode& StrictMode::of(LaundryApp& app) {
    if (auto* sm = app.findChild<StrictMode*>(QStringLiteral("strict_mode"), Qt::FindDirectChildrenOnly))
        return *sm;
    // The constructor makes the app its parent and sets the object name, so the next call finds
    // this one and the app deletes it.
    return *new StrictMode(app);
}

StaffAuthPopup* StrictMode::prompt() const {
    return prompt_ && prompt_->isVisible() ? prompt_.data() : nullptr;
}

void StrictMode::set_page_enabled(Page* page, bool on) {
    if (page && page->isEnabled() != on) page->setEnabled(on);
}

bool StrictMode::gate(const std::string& page) {
    const Json s = gate_settings();
    const IdleCfg cfg = idle_cfg_of(s);
    if (!strict_mode_on(s) || !in_locked_pages(s, page)) {
        // The page may still be disabled from an earlier cover, so each way of letting it through
        // enables it again. A page not built yet is null and is passed over.
        set_page_enabled(app_.pages.built(page), true);
        return true;
    }
    if (auth_fresh(app_, cfg)) {
        set_page_enabled(app_.pages.built(page), true);
        start_session_timer();
        return true;
    }
    // A page not built yet is built in steps first while the page on screen
    // stays; the open comes back here once it stands.
    if (app_.build_locked_page_first(page)) return false;
    // The page is raised (and reloads) beneath the overlay; an unsaved order
    // holds the switch, and then the overlay covers the order page.
    app_.switch_to_page(page);
    cover();
    return false;
}

void StrictMode::cover() {
    Page* under = app_.current_page_name ? app_.pages.built(*app_.current_page_name) : nullptr;
    // No focus, input or shortcut of its own reaches the covered page.
    set_page_enabled(under, false);
    covered_ = under;
    app_.lock_label->setText(to_q(LOCKED_AREA_TEXT));
    app_.lock_overlay->show();
    app_.lock_overlay->raise();
    app_.lock_overlay->update();
    // One prompt at a time: a request while it is open brings it forward.
    if (StaffAuthPopup* p = prompt()) {
        p->raise();
        p->activateWindow();
        return;
    }
    // The prompt opens after a delay, so a second request within that time finds no prompt yet;
    // the pending timer keeps it from queuing another.
    if (prompt_timer_ && app_.timers().pending(prompt_timer_)) return;
    prompt_timer_ = app_.timers().after(
        100, [this] { open_prompt(); }, this);
}

void StrictMode::open_prompt() {
    prompt_timer_ = 0;
    if (StaffAuthPopup* p = prompt()) {
        p->raise();
        return;
    }
    QPointer<StrictMode> self(this);
    // The popup belongs to the app, not to this object, so its answer is dropped if this object
    // has gone.
    prompt_ = new StaffAuthPopup(&app_, app_, [self](const std::optional<std::string>& name) {
        if (self) self->on_prompt_result(name);
    });
}

void StrictMode::on_prompt_result(const std::optional<std::string>& name) {
    app_.lock_overlay->hide();
    // No name means nobody passed. The covered page stays disabled, and gate() enables it when it
    // next lets it through.
    if (!name) {
        app_.show_frame("Dashboard");
        return;
    }
    note_admin_pass(app_, *name);
    set_page_enabled(covered_, true);
    // The page on screen may have changed since the cover went up, so it is enabled as well as the
    // covered one.
    if (app_.current_page_name) set_page_enabled(app_.pages.built(*app_.current_page_name), true);
    start_session_timer();
}

// ---------------------------------------------------------------- idle lock

void StrictMode::refresh_idle_cfg() {
    cfg_ = read_idle_cfg();
}

void StrictMode::reset_idle() {
    last_reset_ = Clock::steady_now();
    // The old timer has to go before a new one starts, or it would still lock at its earlier time
    // despite the new input.
    if (idle_timer_) app_.timers().cancel(idle_timer_);
    idle_timer_ = 0;
    if (!cfg_.enabled) return;
    idle_timer_ = app_.timers().after(
        cfg_.minutes * 60000, [this] { do_idle_lock(); }, this);
    // Does nothing while the countdown is running; its next tick reads the new last_reset_ and
    // shows the full time again.
    start_session_timer();
}

void StrictMode::arm() {
    refresh_idle_cfg();
    // Arming again only rereads the settings and restarts the timer. The flag also tells the
    // destructor whether there is a filter to remove.
    if (!filter_installed_) {
        qApp->installEventFilter(this);
        filter_installed_ = true;
    }
    if (cfg_.enabled) spdlog::info("閒置上鎖已啟用: {} 分鐘無操作後上鎖", cfg_.minutes);
    reset_idle();
}

bool StrictMode::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
        const uint64_t ts = static_cast<QInputEvent*>(event)->timestamp();
        // The address alone isn't enough, since a later event can be created at the same one; the
        // timestamp tells them apart. The stored pointer is only compared, never followed.
        if (event != last_event_ || ts != last_event_ts_) {
            last_event_ = event;
            last_event_ts_ = ts;
            reset_idle();
        }
    }
    return QObject::eventFilter(obj, event);
}

void StrictMode::do_idle_lock() {
    idle_timer_ = 0;
    try {
        spdlog::info("閒置自動上鎖");
        // The pass is withdrawn before the switch below, because the gate would otherwise find it
        // fresh and leave a locked page open.
        app_.last_admin_auth_time = 0;
        app_.last_auth_user.clear();
        // The page on screen goes through the switch again: a locked page
        // is covered and asks, any other reloads; the switch re-arms the timer.
        if (app_.current_page_name) app_.show_frame(*app_.current_page_name);
    } catch (const std::exception& e) {
        spdlog::error("閒置自動上鎖失敗: {}", e.what());
    }
}

void StrictMode::start_session_timer() {
    // One chain of ticks at a time: a second would rewrite the label twice a second.
    // update_countdown() clears the flag when it stops, so a later reset can start it anew.
    if (countdown_running_) return;
    countdown_running_ = true;
    update_countdown();
}

void StrictMode::update_countdown() {
    QLabel* label = app_.nav().countdown_label();
    const Json s = gate_settings();
    if (!strict_mode_on(s) || !cfg_.enabled) {
        ui_emoji::set_text(label, QString());
        countdown_running_ = false;
        return;
    }
    const int64_t elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::steady_now() - last_reset_).count();
    // With 5 minutes set and 61,500 ms gone, 238,500 ms remain, shown as 3 minutes 58 seconds. In
    // the last second the whole seconds are 0, so the label is already empty before the next tick
    // ends the chain.
    const int64_t remaining_ms = cfg_.minutes * 60000 - elapsed_ms;
    if (remaining_ms <= 0) {
        ui_emoji::set_text(label, QString());
        countdown_running_ = false;
        return;
    }
    ui_emoji::set_text(label, to_q(countdown_text(remaining_ms / 1000)));
    app_.timers().after(
        1000, [this] { update_countdown(); }, this);
}

}  // namespace tw::shell
