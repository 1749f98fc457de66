#pragma once
// What the scheduler thread calls in the network layer. The store cannot link
// against it, so the network layer registers these callbacks at start; until
// it does, the scheduler skips those jobs and says so once in the log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// The month's LINE message quota.
struct LineQuota {
    bool limited = false;
    int64_t limit = 0;
    int64_t used = 0;
    std::optional<int64_t> remaining;
};

// Alert left for the home page after a notice run.
struct LineQuotaAlert {
    std::string kind;                 // "exhausted" or "low"
    std::vector<std::string> missed;  // customers not notified ("exhausted" only)
    std::optional<int64_t> remaining;
    std::optional<int64_t> limit;
};

// Result of one notice kind in a run.
struct NoticeKindSummary {
    std::string kind;
    int64_t sent = 0;
    std::vector<std::string> missed;
};

// The parts of the `auto_notify` block the schedule looks at.
struct NoticeSchedule {
    bool any_enabled = false;
    std::string send_time = "10:00";
    std::string last_run_date;
};

// The parts of the `cloud_backup` block the schedule looks at.
struct CloudBackupStatus {
    bool enabled = false;
    std::string last_upload_date;
};

struct BackgroundHooks {
    std::function<CloudBackupStatus()> cloud_status;
    // True when enabled and never uploaded, or last uploaded two or more days before `today`.
    std::function<bool(const std::string& today)> cloud_is_overdue;
    // (ok, message); records the upload day itself on success.
    std::function<std::pair<bool, std::string>()> perform_cloud_backup;

    std::function<NoticeSchedule()> notice_schedule;
    // One run of the automatic notices; records the day of the run itself.
    std::function<std::vector<NoticeKindSummary>(bool force)> run_auto_notify;
    // None when the channel is not set up or the call failed.
    std::function<std::optional<LineQuota>()> get_message_quota;
};

}  // namespace tw
