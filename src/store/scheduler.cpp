// The scheduler thread: every 50 seconds, the day's local backup, the cloud
// backup and automatic notices (network jobs registered as hooks), and the
// photo retention clean-up, each at most once a day.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/core/text.h"
#include "store/auto_tagging.h"
#include "store/config.h"
#include "store/database.h"
#include "store/photo_space.h"
#include "store/photos.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "store/stored_words.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// The pause is counted from the end of a pass, not its start: the local backup and the photo
// clean-up run on the scheduler thread itself and lengthen a pass, while the cloud upload and the
// notices get threads of their own.
constexpr auto PASS_INTERVAL = std::chrono::seconds(50);
constexpr int CLOUD_MAX_DELAY_SECONDS = 600;

// Logs counts only, so the names in `missed` stay out of the log: a kind "x" with 3 sent and 1
// missed gives "{x: sent=3 missed=1}", and an empty summary gives "{}".
std::string summary_text(const std::vector<NoticeKindSummary>& summary) {
    std::vector<std::string> parts;
    for (const auto& k : summary)
        parts.push_back(k.kind + ": sent=" + std::to_string(k.sent) +
                        " missed=" + std::to_string(k.missed.size()));
    return "{" + text::join(parts, ", ") + "}";
}

}  // namespace

void DatabaseManager::start_scheduler() {
    // A finished but unjoined thread is still joinable, so the scheduler can start again only
    // after bg_thread_ has been joined.
    if (bg_thread_.joinable()) return;
    bg_running_ = true;
    bg_thread_ = std::thread([this] {
        try {
            while (run_scheduler_pass()) {
                if (bg_stop_.wait_for(PASS_INTERVAL)) break;
            }
        } catch (const std::exception& e) {
            spdlog::error("Scheduler thread ended: {}", e.what());
        }
        bg_running_ = false;
    });
}

void DatabaseManager::set_background_hooks(BackgroundHooks hooks) {
    std::lock_guard lk(hooks_mu_);
    hooks_ = std::move(hooks);
}

// Callers get a copy so that no hook runs under hooks_mu_: a network call may be slow, and
// log_hook_missing takes the same mutex.
BackgroundHooks DatabaseManager::hooks_copy() {
    std::lock_guard lk(hooks_mu_);
    return hooks_;
}

void DatabaseManager::log_hook_missing(const char* name) {
    std::lock_guard lk(hooks_mu_);
    if (hooks_missing_logged_.insert(name).second) spdlog::warn("背景工作尚未接上,先略過: {}", name);
}

bool DatabaseManager::run_scheduler_pass() {
    if (bg_stop_.is_set()) return false;
    // Date and time come from one clock reading; two readings around midnight could pair
    // yesterday's date with "00:00".
    const TimePoint now = Clock::now();
    const std::string today = format_local(now, "%Y-%m-%d");
    const std::string hm = format_local(now, "%H:%M");

    const BackupSchedule sched = backup_schedule();
    try {
        // Times compare as text, which works for zero-padded HH:MM: "09:05" is past "09:00", but
        // an unpadded "9:00" would sort after "10:30". A start later in the day still catches up,
        // since any time past the set one qualifies.
        if (sched.enabled && sched.last_backup_date != today && hm >= sched.time) {
            update_ui_status("syncing");
            const LocalBackupResult r = perform_local_backup("自動");
            update_ui_status("online");
            note_auto_backup_result(r.ok, r.error, today);
        }
    } catch (const std::exception& e) {
        spdlog::error("Local backup failed: {}", e.what());
        note_auto_backup_result(false, e.what(), today);
    }

    // The first pass runs while the store is being built, before the network
    // layer could register its jobs: say nothing about missing hooks then.
    const bool first_pass = !first_pass_done_.exchange(true);
    const BackgroundHooks hooks = hooks_copy();
    try {
        if (!hooks.cloud_status || !hooks.cloud_is_overdue || !hooks.perform_cloud_backup) {
            if (!first_pass) log_hook_missing("cloud backup");
        } else if (hm >= sched.time || hooks.cloud_is_overdue(today)) {
            // Reached on every pass once the time has come, or earlier when an upload is overdue.
            // The trigger itself turns the call away when cloud backup is off, today's upload is
            // recorded or a job is still running.
            trigger_cloud_backup_async();
        }
    } catch (const std::exception& e) {
        spdlog::error("Cloud backup schedule check failed: {}", e.what());
    }

    try {
        if (!hooks.notice_schedule || !hooks.run_auto_notify) {
            if (!first_pass) log_hook_missing("auto notify");
        } else {
            NoticeSchedule ns = hooks.notice_schedule();
            if (ns.any_enabled && ns.last_run_date != today && hm >= ns.send_time)
                trigger_auto_notify_async();
        }
    } catch (const std::exception& e) {
        spdlog::error("Auto-notify schedule check failed: {}", e.what());
    }

    // A stop may have arrived during the backup or the checks above; the clean-up is then not
    // begun.
    if (bg_stop_.is_set()) return false;

    if (last_gc_date != today) {
        perform_photo_garbage_collection();
        // Set before the tag scan, so a scan that fails or finds the settings unreadable waits for
        // the next day instead of repeating every pass.
        last_gc_date = today;
        // The auto-tag scan shares the once-a-day gate of the photo clean-up.
        try {
            const SettingsRead s = read_ui_settings_checked();
            if (s.status == SettingsReadStatus::ok) auto_tagging::apply_auto_tags(*this, s.data, today);
        } catch (const std::exception& e) {
            spdlog::error("Auto-tag scan failed: {}", e.what());
        }
    }
    return true;
}

// The reported day is set when the message is taken, not here. Until then each failing pass
// replaces the pending text with the newest reason. A success clears both, so another failure
// later the same day is announced again.
void DatabaseManager::note_auto_backup_result(bool ok, const std::string& reason, const std::string& today) {
    std::lock_guard lk(auto_fail_mu_);
    if (ok) {
        auto_fail_pending_.reset();
        auto_fail_reported_day_.clear();
        return;
    }
    // Retried every pass: staff hear of it once a day, not every 50 seconds.
    if (auto_fail_reported_day_ == today) return;
    std::string shown = reason.empty() ? "原因已寫入錯誤記錄檔" : text::utf8_prefix(reason, 80);
    // The ellipsis marks a real cut: with an empty reason the stand-by text is longer than the
    // reason, so none is added.
    if (shown.size() < reason.size()) shown += "…";
    auto_fail_pending_ = std::move(shown);
    auto_fail_pending_day_ = today;
}

std::optional<std::string> DatabaseManager::take_auto_backup_failure() {
    std::lock_guard lk(auto_fail_mu_);
    std::optional<std::string> out;
    out.swap(auto_fail_pending_);
    // The day of the failure counts, not the day of reading: one noted at 23:59 and taken at 00:01
    // leaves the new day free to report its own.
    if (out) auto_fail_reported_day_ = auto_fail_pending_day_;
    return out;
}

void DatabaseManager::trigger_cloud_backup_async() {
    const BackgroundHooks hooks = hooks_copy();
    if (!hooks.cloud_status || !hooks.perform_cloud_backup) {
        log_hook_missing("cloud backup");
        return;
    }
    const CloudBackupStatus st = hooks.cloud_status();
    if (!st.enabled || st.last_upload_date == today_text()) return;
    // Claims the single job slot. From here on every path must clear the flag, in the thread's
    // last step or in the catch below, or no further upload would start.
    if (cloud_backup_running_.exchange(true)) return;
    try {
        // Spread the shops' uploads over ten minutes.
        static thread_local std::mt19937 rng{std::random_device{}()};
        // Both ends are included, 0 to 600 seconds. The running flag stays set during the delay,
        // so the dozen or so passes that fit into it start no second job.
        const int delay = std::uniform_int_distribution<int>(0, CLOUD_MAX_DELAY_SECONDS)(rng);
        std::lock_guard lk(jobs_mu_);
        // Assigning to a joinable std::thread terminates the program, so the finished predecessor
        // is joined first. The flag was clear, so its work is already over and the join is short.
        if (cloud_job_.joinable()) cloud_job_.join();
        cloud_job_ = std::thread([this, hooks, delay] {
            try {
                // A true return means stop was requested during the delay: the upload is skipped,
                // but the flag is still cleared below.
                if (!bg_stop_.wait_for(std::chrono::seconds(delay))) {
                    auto [ok, msg] = hooks.perform_cloud_backup();
                    if (ok)
                        spdlog::info("Cloud backup: ok={} {}", ok, msg);
                    else
                        spdlog::warn("Cloud backup: ok={} {}", ok, msg);
                }
            } catch (const std::exception& e) {
                spdlog::error("Cloud backup failed: {}", e.what());
            }
            cloud_backup_running_ = false;
        });
    } catch (const std::exception& e) {
        spdlog::error("Cloud backup trigger failed: {}", e.what());
        cloud_backup_running_ = false;
    }
}

// True means the thread was started, not that notices went out. False covers a missing hook, a run
// already in progress and a thread that could not start. `force` goes to the hook unchanged.
bool DatabaseManager::trigger_auto_notify_async(bool force) {
    const BackgroundHooks hooks = hooks_copy();
    if (!hooks.run_auto_notify) {
        log_hook_missing("auto notify");
        return false;
    }
    if (auto_notify_running_.exchange(true)) return false;
    try {
        std::lock_guard lk(jobs_mu_);
        if (notify_job_.joinable()) notify_job_.join();
        notify_job_ = std::thread([this, hooks, force] {
            try {
                auto summary = hooks.run_auto_notify(force);
                spdlog::info("Auto-notify done: {}", summary_text(summary));
                // Runs on the job's thread before the flag is cleared, so two runs cannot work out
                // their alerts at the same time.
                line_quota_alert_step(summary, hooks);
            } catch (const std::exception& e) {
                spdlog::error("Auto-notify run failed: {}", e.what());
            }
            auto_notify_running_ = false;
        });
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Auto-notify trigger failed: {}", e.what());
        auto_notify_running_ = false;
        return false;
    }
}

void DatabaseManager::line_quota_alert_step(const std::vector<NoticeKindSummary>& summary,
                                            const BackgroundHooks& hooks) {
    line_quota_dirty_ = true;
    std::vector<std::string> missed;
    int64_t sent = 0;
    for (const auto& k : summary) {
        missed.insert(missed.end(), k.missed.begin(), k.missed.end());
        sent += k.sent;
    }
    std::optional<LineQuota> quota;
    // The quota is a network read, made only when the run sent or missed something. If it fails,
    // `quota` stays empty and the step goes on.
    if (!missed.empty() || sent > 0) {
        if (!hooks.get_message_quota) {
            log_hook_missing("LINE quota");
        } else {
            try {
                quota = hooks.get_message_quota();
            } catch (const std::exception& e) {
                spdlog::warn("LINE quota read failed: {}", e.what());
            }
        }
    }
    std::optional<LineQuotaAlert> alert;
    // Missed customers take precedence over a low quota and raise the alert even when the quota
    // could not be read; its numbers are then left empty.
    if (!missed.empty()) {
        alert = LineQuotaAlert{"exhausted", missed, quota ? quota->remaining : std::nullopt,
                               quota ? std::optional<int64_t>(quota->limit) : std::nullopt};
    } else if (quota && quota->limited && sent > 0 && quota->limit != 0 && quota->remaining &&
               *quota->remaining <= std::max<int64_t>(10, quota->limit / 10)) {
        // Low means at most a tenth of the limit is left, but no less than 10: a limit of 200
        // warns from 20, a limit of 50 from 10 instead of 5.
        alert = LineQuotaAlert{"low", {}, quota->remaining, quota->limit};
    }
    // A run without an alert leaves an earlier unread one in place; a new alert replaces it.
    if (alert) {
        std::lock_guard lk(alert_mu_);
        pending_line_alert_ = std::move(alert);
    }
}

// The swap empties the slot under the lock, so each alert is handed out once.
std::optional<LineQuotaAlert> DatabaseManager::take_pending_line_alert() {
    std::lock_guard lk(alert_mu_);
    std::optional<LineQuotaAlert> out;
    out.swap(pending_line_alert_);
    return out;
}

// Waits for the two jobs, not for the scheduler thread. Set bg_stop_ beforehand: otherwise a cloud
// job still in its delay can hold this for up to 600 seconds plus the upload. A notice run is
// waited for until its hook returns. The jobs must not take jobs_mu_, which is held throughout.
void DatabaseManager::join_background_jobs() {
    std::lock_guard lk(jobs_mu_);
    if (cloud_job_.joinable()) cloud_job_.join();
    if (notify_job_.joinable()) notify_job_.join();
}

void DatabaseManager::perform_photo_garbage_collection() {
    photo_space::collect_garbage(*this);
}

}  // namespace tw
