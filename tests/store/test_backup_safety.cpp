// Backups that keep what staff set, never replace one another, leave nothing
// half-made behind, and tell staff when the automatic one fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "store/config.h"
#include "store/database.h"
#include "store_fixture.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

constexpr const char* SETTINGS_UNREADABLE = "備份設定檔無法讀取，暫用預設值(原檔未變更)";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

fs::perms mode_of(const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::mask;
}

class BackupSafetyTest : public test::StoreTest {
protected:
    // A new store over the same data folder, as at the next start.
    void reopen() {
        db.reset();
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    }
    void at(int day, int hour, int minute) { Clock::set_fixed(local_time_point(2026, 3, day, hour, minute)); }
};

TEST_F(BackupSafetyTest, UnreadableSettingsFileIsKeptUntilStaffSave) {
    const fs::path file = config::BACKUP_CONFIG_FILE();
    for (const std::string& damaged : {std::string("{\"enabled\": false, \"keep_count\": 3"),
                                       std::string("[\"not\", \"an\", \"object\"]"), std::string()}) {
        SCOPED_TRACE(damaged);
        fs::remove_all(config::BACKUP_DIR());
        write_file(file, damaged);
        reopen();
        EXPECT_EQ(db->take_startup_notices(), std::vector<std::string>{SETTINGS_UNREADABLE});
        EXPECT_TRUE(db->take_startup_notices().empty()) << "said once";
        EXPECT_TRUE(db->auto_backup_enabled);  // the defaults serve this run

        // The daily backup runs and succeeds, but does not write over the file.
        at(15, 21, 30);
        ASSERT_TRUE(db->run_scheduler_pass());
        EXPECT_EQ(names_in(config::BACKUP_DIR()).size(), 1u);
        EXPECT_EQ(db->last_backup_date, "2026-03-15");
        EXPECT_FALSE(db->save_backup_settings());
        db->load_backup_settings();
        EXPECT_TRUE(db->take_startup_notices().empty());
        EXPECT_EQ(read_file(file), damaged);

        // Staff save on the settings page: the file is theirs again.
        auto sched = db->backup_schedule();
        sched.keep_count = 5;
        ASSERT_TRUE(db->set_backup_schedule(sched));
        EXPECT_NE(read_file(file).find("\"keep_count\":5"), std::string::npos);
        EXPECT_TRUE(db->save_backup_settings());
        reopen();
        EXPECT_EQ(db->backup_keep_count, 5);
        EXPECT_TRUE(db->take_startup_notices().empty());
        at(15, 10, 0);
    }
}

TEST_F(BackupSafetyTest, KeepCountOutsideItsRangeFallsBackToTheDefault) {
    const struct {
        const char* json;
        int want;
    } cases[] = {
        {"1e300", 0}, {"-5", 0}, {"\"x\"", 0}, {"2.5", 0}, {"1e10", 0}, {"null", 0}, {"3", 3}, {"4.0", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        write_file(config::BACKUP_CONFIG_FILE(),
                   std::string("{\"time\":\"22:15\",\"keep_count\":") + c.json + "}");
        reopen();
        EXPECT_EQ(db->backup_keep_count, c.want);
        EXPECT_EQ(db->backup_time, "22:15");  // the rest of the file still counts
        EXPECT_TRUE(db->take_startup_notices().empty());
    }
    EXPECT_NE(log_text().find("keep_count 無效(1e+300)"), std::string::npos);
}

TEST_F(BackupSafetyTest, BackupsOfTheSameSecondNeverReplaceEachOther) {
    const fs::path bdir = config::BACKUP_DIR();
    const fs::path custom = root() / "雲端同步";
    fs::create_directories(custom);
    // A file of that name is already there (a copy staff put back by hand).
    write_file(bdir / "laundry_20260315_100000_手動.zip", "staff copy");
    auto sched = db->backup_schedule();
    sched.path = custom.string();
    ASSERT_TRUE(db->set_backup_schedule(sched));

    std::vector<std::string> made;
    for (int i = 0; i < 2; ++i) {
        auto res = db->perform_local_backup("手動");
        ASSERT_TRUE(res.ok);
        made.push_back(res.path.filename().string());
    }
    EXPECT_EQ(made, (std::vector<std::string>{"laundry_20260315_100000_手動_2.zip",
                                              "laundry_20260315_100000_手動_3.zip"}));
    EXPECT_EQ(read_file(bdir / "laundry_20260315_100000_手動.zip"), "staff copy");
    EXPECT_EQ(names_in(custom), (std::vector<std::string>{"laundry_20260315_100000_手動_2.zip",
                                                          "laundry_20260315_100000_手動_3.zip"}));

    // Private to the shop's user account.
    EXPECT_EQ(mode_of(bdir), fs::perms::owner_all);
    for (const auto& name : made) {
        EXPECT_EQ(mode_of(bdir / name), fs::perms::owner_read | fs::perms::owner_write) << name;
        EXPECT_EQ(mode_of(custom / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }

    // Rotation counts the numbered ones like any other.
    sched.keep_count = 2;
    ASSERT_TRUE(db->set_backup_schedule(sched));
    auto res = db->perform_local_backup("手動");
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.path.filename().string(), "laundry_20260315_100000_手動_4.zip");
    EXPECT_EQ(names_in(bdir), (std::vector<std::string>{"laundry_20260315_100000_手動_3.zip",
                                                        "laundry_20260315_100000_手動_4.zip"}));
    EXPECT_EQ(names_in(custom), names_in(bdir));
}

TEST_F(BackupSafetyTest, LeftoversOfAnInterruptedBackupGoAtTheNextStart) {
    const fs::path bdir = config::BACKUP_DIR();
    const fs::path custom = root() / "custom";
    fs::create_directories(custom);
    auto sched = db->backup_schedule();
    sched.path = custom.string();
    ASSERT_TRUE(db->set_backup_schedule(sched));
    const std::vector<fs::path> leftovers = {
        bdir / ".snapshot_a1B2c3.db",
        bdir / ".snapshot_a1B2c3.db-journal",
        bdir / ".partial_laundry_20260315_100000_手動_x9Y8z7.zip",
        bdir / ".partial_laundry_20260315_100000_手動_x9Y8z7.zip.Qw3rTy",
        custom / ".partial_laundry_20260315_100000_手動_k4L5m6.zip",
    };
    for (const auto& p : leftovers) write_file(p, "half");
    const std::vector<fs::path> kept = {bdir / "laundry_20260301_210000_自動.zip", bdir / "notes.txt",
                                        custom / "laundry_20260301_210000_自動.zip",
                                        custom / ".partial_mine.txt"};
    for (const auto& p : kept) write_file(p, "keep");

    // A store over some other file (a backup being checked) leaves them.
    DatabaseManager other(root() / "checked.db", false);
    for (const auto& p : leftovers) EXPECT_TRUE(fs::exists(p)) << p;

    reopen();
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_EQ(read_file(p), "keep") << p;
}

TEST_F(BackupSafetyTest, InterruptedRestoreGetsTheLiveFileBack) {
    add_cust("C1", "王小明");
    db.reset();
    const fs::path work = config::BASE_DIR() / "twk_restore_Ab12Cd";
    fs::create_directories(work);
    write_file(work / "restore_candidate.db", "staged");
    // The restore stopped after the live file went aside.
    fs::rename(config::DB_FILE(), work / "previous.db");

    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    EXPECT_EQ(db->fetch_or_empty("SELECT name FROM customers WHERE id = 'C1'").size(), 1u);
    EXPECT_EQ(db->take_startup_notices(), std::vector<std::string>{"上次還原中斷，已將原資料庫放回"});
    EXPECT_FALSE(fs::exists(work));

    // The swap had finished: the database in place stays, so does the old copy.
    db.reset();
    fs::create_directories(work);
    fs::copy_file(config::DB_FILE(), work / "previous.db");
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    add_cust("C2", "李大華");
    EXPECT_TRUE(fs::exists(work / "previous.db"));
    EXPECT_TRUE(db->take_startup_notices().empty());
}

TEST_F(BackupSafetyTest, FailingAutomaticBackupIsToldOnceADay) {
    // A file where the backup folder should be: every backup fails.
    write_file(config::BACKUP_DIR(), "not a folder");
    at(15, 21, 0);
    db->run_scheduler_pass();
    auto first = db->take_auto_backup_failure();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty());
    EXPECT_EQ(db->take_auto_backup_failure(), std::nullopt);

    // Retried every pass; still failing the same day: nothing new.
    for (int i = 0; i < 3; ++i) {
        Clock::advance(std::chrono::seconds(50));
        db->run_scheduler_pass();
    }
    EXPECT_EQ(db->take_auto_backup_failure(), std::nullopt);

    // Still failing the next day: told again, once.
    at(16, 21, 0);
    db->run_scheduler_pass();
    db->run_scheduler_pass();
    EXPECT_TRUE(db->take_auto_backup_failure().has_value());
    EXPECT_EQ(db->take_auto_backup_failure(), std::nullopt);

    // A failure the day after, then a success before anyone asked: nothing.
    at(17, 21, 0);
    db->run_scheduler_pass();
    fs::remove(config::BACKUP_DIR());
    Clock::advance(std::chrono::seconds(50));
    db->run_scheduler_pass();
    EXPECT_EQ(db->last_backup_date, "2026-03-17");
    EXPECT_EQ(db->take_auto_backup_failure(), std::nullopt);

    // After the success, a new failure is told at once.
    fs::remove_all(config::BACKUP_DIR());
    write_file(config::BACKUP_DIR(), "not a folder");
    at(18, 21, 0);
    db->run_scheduler_pass();
    EXPECT_TRUE(db->take_auto_backup_failure().has_value());
}

}  // namespace
}  // namespace tw
