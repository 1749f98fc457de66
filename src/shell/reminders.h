#pragma once
// The shell's start-up reminders: open refund jobs, a shop never backed up to
// the cloud, orders waiting far too long, the stock-count day, and the
// notices of photos a phone has just uploaded. Each catches and logs its own
// errors; none stops the window. UI thread only.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/portal_state.h"
#include "shell/shell_setup.h"
#include "store/refund_jobs.h"

namespace tw::shell {

class BasePopup;
class UnifiedDialog;

// Whether a stock-count cycle ("每天", "每週三", "每月 15 號", "每月 末日") falls on `day`.
bool stock_count_due(const std::string& cycle, std::chrono::year_month_day day);
// The refund reminder's text for the open jobs.
std::string refund_reminder_text(const std::vector<refunds::RefundJob>& jobs);
// Photo counts summed per order number, in first-seen order. Events without
// an order number are skipped; one that is not letters and digits is logged
// and dropped.
std::vector<std::pair<std::string, int>> sum_upload_events(const std::vector<net::MobileUploadEvent>& events);

struct ReminderOps {
    // Opens the photo workspace on an order with its item texts; none until
    // the workspace exists (staff then get the "not yet" toast).
    std::function<void(LaundryApp&, const std::string& oid, const std::vector<std::string>& items)>
        open_photo_workspace;
};

class Reminders : public QObject {
    Q_OBJECT
public:
    // The window's reminders, made on first use (with `ops` then).
    static Reminders& of(LaundryApp& app, const ReminderOps& ops = {});

    void remind_refund_jobs_startup();
    void remind_cloud_backup_startup();
    void check_stale_reminder();
    // The stock-count check; arms nothing (the shell's hourly timer repeats it).
    void check_global_reminders();
    void poll_mobile_photo_events();

private:
    Reminders(LaundryApp& app, ReminderOps ops);
    void show_next_photo_notice();
    void open_photo_workspace(const std::string& oid);

    LaundryApp& app_;
    ReminderOps ops_;
    std::deque<std::pair<std::string, int>> photo_queue_;
    bool notice_open_ = false;
    QPointer<UnifiedDialog> stock_dialog_;
};

// Fills the reminder hooks of the boot timers and `check_global_reminders`.
void install_reminders(ShellHooks& hooks, ReminderOps ops = {});

}  // namespace tw::shell
