/*
 * Drives the database manager's backups, cloud uploads, notice runs and photo clean-up under a
 * fixed clock. Most scheduling tests set the clock and call run_scheduler_pass() themselves, so
 * one pass can be judged without a scheduler thread; two start the real thread to check how it
 * stops. Functions passed to set_background_hooks supply the upload and notice answers and capture
 * the test's locals by reference, so a test joins the background jobs before it reads or changes
 * what they share. Outcomes are read from archive files, the error log, the tables and the
 * one-shot take_ calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store_fixture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

class SchedulerTest : public test::StoreTest {
protected:
    int archives() {
        int n = 0;
        std::error_code ec;
        // With the error_code form a missing backup folder gives an empty range, so the count is 0
        // before the first backup instead of an exception.
        for (const auto& e : fs::directory_iterator(config::BACKUP_DIR(), ec))
            if (e.path().filename().string().rfind("laundry_", 0) == 0) ++n;
        return n;
    }
    // Year and month are pinned, so day 16 here is the "2026-03-16" expected below.
    void at(int day, int hour, int minute) { Clock::set_fixed(local_time_point(2026, 3, day, hour, minute)); }
    std::string log_text() {
        // Flushed first, as lines still buffered would be missing from the text read back.
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    // Moves on by one character after a hit, so overlapping matches count: "aa" occurs twice in
    // "aaa". An empty needle gives the length plus one.
    static size_t count_of(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }
};

TEST_F(SchedulerTest, DailyBackupRunsOncePerDayAfterBackupTime) {
    std::vector<std::string> statuses;
    db->set_status_callback([&](const std::string& s) { statuses.push_back(s); });
    // The steps run in order on one database and archives_after is a running total, so a step
    // depends on those before it.
    struct Step {
        int day, hour, minute, archives_after;
    } steps[] = {
        {15, 20, 59, 0},  // before the backup time
        {15, 21, 0, 1},   // at it
        {15, 21, 5, 1},   // once a day
        {15, 23, 59, 1},  //
        {16, 20, 0, 1},   // next day, too early
        {16, 22, 30, 2},  // started late: the first pass makes it
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.day) + " " + std::to_string(s.hour) + ":" + std::to_string(s.minute));
        at(s.day, s.hour, s.minute);
        EXPECT_TRUE(db->run_scheduler_pass());
        EXPECT_EQ(archives(), s.archives_after);
    }
    EXPECT_EQ(db->last_backup_date, "2026-03-16");
    // Two backups give two "syncing", "online" pairs after one leading "online", five entries in
    // all. The passes that make no backup must not report syncing.
    EXPECT_EQ(statuses, (std::vector<std::string>{"online", "syncing", "online", "syncing", "online"}));
    // The network jobs are not registered here: said once, not at every pass.
    EXPECT_EQ(count_of(log_text(), "背景工作尚未接上,先略過: cloud backup"), 1u);

    // 21:30 on the 17th is past the backup time on a day without an archive, so the count can stay
    // at 2 only because of the flag.
    db->auto_backup_enabled = false;
    at(17, 21, 30);
    db->run_scheduler_pass();
    EXPECT_EQ(archives(), 2);
}

TEST_F(SchedulerTest, StopAnswersFalseWhileAHeldBackupRuns) {
    // entered tells the test that the scheduler thread is inside the snapshot; release keeps it
    // there until the test lets go.
    std::promise<void> entered, release;
    // A shared future can be copied into the lambda, which a plain future cannot.
    auto released = release.get_future().share();
    db->set_snapshot_hook([&, released] {
        // A promise takes one value, so the hook must run once here; a second call would throw
        // std::future_error.
        entered.set_value();
        released.wait();
    });
    // Set before the thread starts, so its first pass already sees the backup as due.
    db->backup_time = "09:00";  // the clock stands at 10:00: due in the first pass
    db->start_scheduler();
    // The limit turns a backup that does not begin into a failed test instead of a hang.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The thread is held in the hook, so the 50 ms run out and the call reports that the work has
    // not ended.
    EXPECT_FALSE(db->stop_background_tasks(0.05));
    // The counter keeps working while the snapshot runs.
    EXPECT_TRUE(db->execute_sql("INSERT INTO customers (id, name) VALUES ('C1', '櫃台照常')"));
    EXPECT_EQ(db->fetch_or_empty("SELECT name FROM customers WHERE id = 'C1'").size(), 1u);
    // Must come before the second stop, which would otherwise wait its 30 seconds for a held
    // thread.
    release.set_value();
    EXPECT_TRUE(db->stop_background_tasks(30));
    EXPECT_EQ(archives(), 1);  // the backup finished before the stop was seen
}

TEST_F(SchedulerTest, StopDuringTheWaitEndsTheThreadAtOnce) {
    db->start_scheduler();
    // The clock is fixed and never advanced: only the stop can end the wait.
    EXPECT_TRUE(db->stop_background_tasks(10));
}

TEST_F(SchedulerTest, CloudBackupStartsWhenOverdueOrAfterBackupTime) {
    CloudBackupStatus status{true, "2026-03-14"};
    // Atomic, because a job thread counts while the test thread reads.
    std::atomic<int> uploads{0};
    std::promise<void> uploaded;
    BackgroundHooks h;
    h.cloud_status = [&] { return status; };
    // Dates in this form sort as text. On 2026-03-15 the limit becomes "2026-03-14": an upload on
    // the 14th is not overdue, one on the 13th is.
    h.cloud_is_overdue = [&](const std::string& today) {
        return status.last_upload_date.empty() || status.last_upload_date < today.substr(0, 8) + "14";
    };
    h.perform_cloud_backup = [&] {
        if (++uploads == 1) uploaded.set_value();
        return std::make_pair(true, std::string("ok"));
    };
    db->set_background_hooks(h);

    // Last upload yesterday: not before the backup time.
    db->run_scheduler_pass();
    // Without the join, a zero could merely mean that a job had not reached its upload yet.
    db->join_background_jobs();
    EXPECT_EQ(uploads, 0);

    // Two days ago: the first pass starts a job, whatever the time; the
    // upload waits its random delay (at most ten minutes) on the clock.
    status.last_upload_date = "2026-03-13";
    db->run_scheduler_pass();
    auto fut = uploaded.get_future();
    // A job may begin its wait after an advance was made, so the clock moves 601 seconds, one more
    // than the longest delay, at each poll until the upload is seen.
    ASSERT_TRUE(test::wait_until([&] {
        Clock::advance(std::chrono::seconds(601));
        return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    db->join_background_jobs();
    EXPECT_EQ(uploads, 1);

    // Uploaded today: nothing more.
    status.last_upload_date = today_text();
    db->run_scheduler_pass();
    db->join_background_jobs();
    EXPECT_EQ(uploads, 1);
}

TEST_F(SchedulerTest, NoticeRunLeavesQuotaAlertForTheHomePage) {
    // In a summary the number counts sent notices and the names are those missed. Missed names
    // from several kinds are joined in order and give "exhausted", even when the quota is unknown.
    // Without missed names, a limited quota gives "low" at 40 left but nothing at 60, and no alert
    // comes when nothing was sent.
    struct Case {
        const char* name;
        std::vector<NoticeKindSummary> summary;
        std::optional<LineQuota> quota;
        std::optional<LineQuotaAlert> expected;
    } cases[] = {
        {"missed three",
         {{"pickup", 2, {"王小明", "李大華"}}, {"overdue", 0, {"C0003"}}},
         LineQuota{true, 500, 500, 0},
         LineQuotaAlert{"exhausted", {"王小明", "李大華", "C0003"}, 0, 500}},
        {"missed, quota unreadable",
         {{"overdue", 0, {"王小明"}}},
         std::nullopt,
         LineQuotaAlert{"exhausted", {"王小明"}, std::nullopt, std::nullopt}},
        {"low", {{"overdue", 5, {}}}, LineQuota{true, 500, 460, 40}, LineQuotaAlert{"low", {}, 40, 500}},
        {"enough left", {{"overdue", 5, {}}}, LineQuota{true, 500, 440, 60}, std::nullopt},
        {"unlimited", {{"overdue", 5, {}}}, LineQuota{false, 0, 5, std::nullopt}, std::nullopt},
        {"nothing sent", {{"overdue", 0, {}}}, LineQuota{true, 500, 495, 5}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundHooks h;
        std::vector<bool> forced;
        h.run_auto_notify = [&](bool force) {
            forced.push_back(force);
            return c.summary;
        };
        h.get_message_quota = [&] { return c.quota; };
        db->set_background_hooks(h);
        db->trigger_auto_notify_async(true);
        db->join_background_jobs();
        // One entry shows that the hook ran once, and its value that the force flag was passed
        // through.
        EXPECT_EQ(forced, std::vector<bool>{true});
        // Taking the flag also clears it, so the second call must answer false.
        EXPECT_TRUE(db->take_line_quota_dirty());
        EXPECT_FALSE(db->take_line_quota_dirty());
        auto alert = db->take_pending_line_alert();
        // An ASSERT, because c.expected is dereferenced below and both sides must agree that an
        // alert exists.
        ASSERT_EQ(alert.has_value(), c.expected.has_value());
        if (alert) {
            EXPECT_EQ(alert->kind, c.expected->kind);
            EXPECT_EQ(alert->missed, c.expected->missed);
            EXPECT_EQ(alert->remaining, c.expected->remaining);
            EXPECT_EQ(alert->limit, c.expected->limit);
        }
        EXPECT_FALSE(db->take_pending_line_alert().has_value());  // shown once
    }
}

TEST_F(SchedulerTest, NoticesAreTriggeredOnceTheSendTimeHasCome) {
    NoticeSchedule ns{true, "10:30", ""};
    std::atomic<int> runs{0};
    BackgroundHooks h;
    h.notice_schedule = [&] { return ns; };
    h.run_auto_notify = [&](bool) {
        ++runs;
        // The run records its own date, so the third pass finds today's run done. The joins keep
        // this write apart from the read of ns in the next pass.
        ns.last_run_date = today_text();
        return std::vector<NoticeKindSummary>{};
    };
    db->set_background_hooks(h);
    at(15, 10, 29);
    db->run_scheduler_pass();
    db->join_background_jobs();
    EXPECT_EQ(runs, 0);
    at(15, 10, 30);
    db->run_scheduler_pass();
    db->join_background_jobs();
    EXPECT_EQ(runs, 1);
    db->run_scheduler_pass();
    db->join_background_jobs();
    EXPECT_EQ(runs, 1);
}

TEST_F(SchedulerTest, PhotoRetentionDeletesOnlyOldPickedUpPhotos) {
    const fs::path pdir = config::PHOTO_DIR();
    // Now: 2026-03-15 10:00. Picked up 30 days 23 hours ago, 31 days ago, and a pending order.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO orders (oid, status, pickup_time) VALUES ('A', '已取件', '2026-02-12 "
                        "11:00'), ('B', '已取件', '2026-02-12 10:00'), "
                        "('C', '待出', ''), ('D', '已取件', 'not a time')"));
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO order_photos (oid, item_name, file_name) VALUES ('A', '', 'a.jpg'), ('B', '', 'b.jpg'), "
        "('C', '', 'c.jpg'), ('D', '', 'd.jpg')"));
    // Adding 32 turns an ASCII capital into its small letter, so "A" gives A/a.jpg, the file_name
    // stored above.
    for (const char* o : {"A", "B", "C", "D"})
        write_file(pdir / o / (std::string(1, static_cast<char>(o[0] + 32)) + ".jpg"), "jpg");
    auto photos = [&] { return db->fetch_or_empty("SELECT oid FROM order_photos ORDER BY oid").size(); };

    // The one case that deletes stands last, as the others expect all four photos. With 30 days, A
    // at 30 days 23 hours still counts as 30 and stays, while B at 31 goes. The default of 90
    // keeps both.
    struct Case {
        const char* settings;  // nullptr: no settings file
        size_t photos_left;
    } cases[] = {
        {"{\"photo_retention\": \"永久保留\"}", 4},
        {"{\"photo_retention\": ", 4},  // damaged file: skip rather than guess
        {nullptr, 4},                   // default 90 days
        {"{\"photo_retention\": \"30\"}", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no file");
        // Clears the settings of the previous case, which the "no file" case would otherwise read.
        fs::remove(config::UI_CONFIG_FILE());
        if (c.settings) write_file(config::UI_CONFIG_FILE(), c.settings);
        db->perform_photo_garbage_collection();
        EXPECT_EQ(photos(), c.photos_left);
    }
    EXPECT_TRUE(fs::exists(pdir / "A" / "a.jpg"));
    EXPECT_FALSE(fs::exists(pdir / "B"));  // emptied folder removed
    EXPECT_TRUE(fs::exists(pdir / "C" / "c.jpg"));
    EXPECT_TRUE(fs::exists(pdir / "D" / "d.jpg"));
    // D was the fourth photo inserted, hence ID 4. Its unreadable pickup time is logged and the
    // photo kept.
    EXPECT_NE(log_text().find("Photo GC failed for photo ID 4: "), std::string::npos);
}

TEST_F(SchedulerTest, AnUnpaddedBackupTimeInTheFileRunsAtThatHour) {
    // Compared as text, "09:00" sorts before "9:00", so a backup at nine shows that the hour is
    // not matched as written.
    write_file(config::BACKUP_CONFIG_FILE(), R"({"enabled": true, "time": "9:00"})");
    db->load_backup_settings();
    at(15, 8, 59);
    db->run_scheduler_pass();
    EXPECT_EQ(archives(), 0);
    at(15, 9, 0);
    db->run_scheduler_pass();
    EXPECT_EQ(archives(), 1);
}

TEST_F(SchedulerTest, ANoticeRunStartsOnlyWhenNoneIsGoing) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> runs{0};
    BackgroundHooks h;
    h.run_auto_notify = [&](bool) {
        // Only the first run waits and sets the promise; the later one must pass straight through.
        if (++runs == 1) {
            entered.set_value();
            released.wait();
        }
        return std::vector<NoticeKindSummary>{};
    };
    db->set_background_hooks(h);
    EXPECT_TRUE(db->trigger_auto_notify_async(true));
    entered.get_future().wait();
    // The first run is still held, so this trigger is refused rather than queued: runs ends at 2,
    // not 3.
    EXPECT_FALSE(db->trigger_auto_notify_async(true));
    release.set_value();
    db->join_background_jobs();
    EXPECT_TRUE(db->trigger_auto_notify_async(true));
    db->join_background_jobs();
    EXPECT_EQ(runs, 2);
    // With no notice hook there is nothing to start, and the trigger says so by answering false.
    db->set_background_hooks({});
    EXPECT_FALSE(db->trigger_auto_notify_async(true));
}

}  // namespace
}  // namespace tw
