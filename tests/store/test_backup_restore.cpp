/*
 * Checks the store's backup and restore on real files: archives made through the store, and zip or
 * SQLite files built by hand, go to restore_from_file, after which rows, photos, messages and
 * leftovers are compared. BackupRestoreTest seeds two customers with an order each; all_rows()
 * taken before and after shows whether the data changed, and work_folder_left() whether the
 * temporary folder was removed. A restore first takes its own backup of the live data, so the
 * backup folder and rotation matter to it. Backup names carry Clock's time to the second, so
 * several tests move the clock between steps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store_fixture.h"
#include "support/zip_read.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// A file that cannot be opened gives an empty set, so the caller's comparison fails instead of the
// helper crashing. zip_discard closes the archive without writing to it.
std::set<std::string> zip_names(const fs::path& p) {
    std::set<std::string> out;
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.insert(zip_get_name(za, i, 0));
    zip_discard(za);
    return out;
}

// Writes a zip of (name, data) entries; `links` are stored as symbolic links.
void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries,
               const std::set<std::string>& links = {}) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // libzip does not copy the buffer and reads it only in zip_close, so the bytes must outlive
    // the loop. The reserve matters as well: a growing vector would move its strings, and a short
    // string keeps its characters inside the object.
    std::vector<std::string> keep;
    keep.reserve(entries.size());
    for (const auto& [name, data] : entries) {
        keep.push_back(data);
        zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
        zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << name;
        // Zip keeps the Unix file mode in the upper 16 bits of the external attributes, hence the
        // shift. The entry's data then serves as the link's target.
        if (links.count(name))
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

// A path that is missing or is not a folder gives an empty list through `ec` rather than an
// exception. Directory order is unspecified, so the names are sorted for comparison.
std::vector<std::string> backup_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes a bare SQLite file made by `sql` (not through our store).
void make_sqlite(const fs::path& p, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class BackupRestoreTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C1", "王小明");
        add_cust("C2", "李大華");
        add_order("202603150001", "C1", "待出", "2026-03-15 09:00:00", 300);
        add_order("202603150002", "C2", "已取件", "2026-03-15 09:10:00", 120);
        add_line("202603150001", "西裝", "乾洗", "", "", 300);
        add_line("202603150002", "襯衫", "水洗", "", "", 120);
    }
    // ORDER BY 1 fixes the row order, so two calls can be compared directly even after the file
    // has been replaced.
    Rows all_rows() {
        Rows out;
        for (const char* t : {"customers", "orders", "order_items"}) {
            Rows r = db->fetch_or_empty(std::string("SELECT * FROM ") + t + " ORDER BY 1");
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    bool work_folder_left() {
        for (const auto& e : fs::directory_iterator(config::BASE_DIR()))
            if (e.path().filename().string().rfind("twk_restore_", 0) == 0) return true;
        return false;
    }
};

TEST_F(BackupRestoreTest, BackupThenRestoreGivesBackRowsAndDropsForeignTriggers) {
    // A trigger we never made must not survive a restore (a view refuses the
    // whole file: see the restore corpus).
    ASSERT_TRUE(db->execute_sql(
        "CREATE TRIGGER foreign_trg AFTER INSERT ON customers BEGIN DELETE FROM orders; END"));
    Clock::set_fixed(local_time_point(2026, 3, 15, 21, 5, 9));
    const Rows before = all_rows();
    auto res = db->perform_local_backup("自動");
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.path, config::BACKUP_DIR() / "laundry_20260315_210509_自動.zip");
    EXPECT_EQ(zip_names(res.path), std::set<std::string>{"laundry.db"});
    {
        // A plain deflated entry, as any zip tool reads it.
        int err = 0;
        zip_t* za = zip_open(res.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        ASSERT_NE(za, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat(za, "laundry.db", 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        EXPECT_LT(st.comp_size, st.size);
        zip_discard(za);
    }
    EXPECT_EQ(db->last_backup_date, "2026-03-15");
    // The snapshot read through its own connection (the live one stays free).
    EXPECT_EQ(log_text().find("fallback to locked path"), std::string::npos);

    // Dropped before add_cust("C3"), which would fire it and empty the orders table. The archive
    // still contains it, so the restore has to take it out.
    ASSERT_TRUE(db->execute_sql("DROP TRIGGER foreign_trg"));
    ASSERT_TRUE(db->execute_sql("DELETE FROM order_items"));
    ASSERT_TRUE(db->execute_sql("UPDATE customers SET name = '改過' WHERE id = 'C1'"));
    add_cust("C3", "新客");
    // Makes sure the data really differs, or the equality after the restore would prove nothing.
    ASSERT_NE(all_rows(), before);

    // Sixty seconds later is 21:06:09, the time in the name of the backup that the restore makes
    // of the live data.
    Clock::advance(std::chrono::seconds(60));
    auto [ok, msg] = db->restore_from_file(res.path);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "還原成功，請重啟程式。");
    EXPECT_EQ(all_rows(), before);
    auto objects =
        db->fetch_or_empty("SELECT name FROM sqlite_master WHERE type IN ('trigger','view') ORDER BY name");
    std::set<std::string> names;
    for (const auto& r : objects) names.insert(r[0].as_text());
    EXPECT_EQ(names.count("foreign_trg"), 0u);
    EXPECT_EQ(names.count("trg_pay_ev_new_order"), 1u);  // ours are made again
    // With trusted_schema off, SQLite refuses functions not marked innocuous in triggers and
    // views, so a schema taken from a backup file cannot call them.
    EXPECT_EQ(db->fetch_or_empty("PRAGMA trusted_schema")[0][0].as_int(), 0);
    // The store keeps working on the restored file, in WAL mode.
    add_cust("C9", "x");
    EXPECT_EQ(db->fetch_or_empty("PRAGMA journal_mode")[0][0].as_text(), "wal");
    EXPECT_TRUE(fs::exists(config::BACKUP_DIR() / "laundry_20260315_210609_還原前自動備份.zip"));
    EXPECT_FALSE(work_folder_left());
}

// Restored photos must begin as images do.
std::string jpeg(const std::string& body) {
    return "\xFF\xD8\xFF\xE0" + body;
}

TEST_F(BackupRestoreTest, PhotosAreArchivedAndRestoredNextToNewerOnes) {
    const fs::path pdir = config::PHOTO_DIR();
    write_file(pdir / "202603150001" / "a.jpg", jpeg("old photo"));
    auto res = db->perform_local_backup();  // 手動: photos included
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(zip_names(res.path), (std::set<std::string>{"laundry.db", "photos/202603150001/a.jpg"}));

    write_file(pdir / "202603150001" / "a.jpg", "changed");
    // A folder of no order, idle for two days: the start-up clean-up would
    // take it, but a restore never runs it.
    write_file(pdir / "202603010007" / "x.jpg", "not yet bound");
    // Set after the file is written, because creating a file in the folder renews the folder's own
    // time.
    fs::last_write_time(pdir / "202603010007",
                        std::chrono::file_clock::from_sys(Clock::now() - std::chrono::hours(48)));
    write_file(pdir / "202603150009" / "new.jpg", "newer photo");
    Clock::advance(std::chrono::seconds(1));
    auto [ok, msg] = db->restore_from_file(res.path);
    ASSERT_TRUE(ok) << msg;
    // The archive's copy overwrites the changed one, while photos the archive does not have are
    // left alone: a restore merges folders and does not mirror them.
    EXPECT_EQ(read_file(pdir / "202603150001" / "a.jpg"), jpeg("old photo"));
    EXPECT_EQ(read_file(pdir / "202603150009" / "new.jpg"), "newer photo");
    EXPECT_EQ(read_file(pdir / "202603010007" / "x.jpg"), "not yet bound");
}

TEST_F(BackupRestoreTest, BadFilesAreRefusedAndLiveDataStaysInUse) {
    auto good = db->perform_local_backup("自動");
    ASSERT_TRUE(good.ok);
    const std::string archive = read_file(good.path);
    const fs::path in = root() / "in";
    fs::create_directories(in);

    // An SQLite file of another program: no order_items.
    make_sqlite(in / "other.db", "CREATE TABLE customers (id TEXT); CREATE TABLE orders (oid TEXT)");
    write_file(in / "tiny.db", "hello");
    // Long enough to get past the size check that stops the 5-byte file, so it fails later, when
    // SQLite tries to read it.
    write_file(in / "text.db", std::string(2000, 'x'));
    write_file(in / "truncated.zip", archive.substr(0, archive.size() / 2));
    write_zip(in / "photos_only.zip", {{"photos/1/a.jpg", "x"}});

    struct Case {
        const char* file;
        std::string expected_prefix;
    } cases[] = {
        {"missing.db", "檔案不存在"},
        {"tiny.db", "還原失敗: 備份裡的資料庫檔案不完整"},
        {"text.db", "還原失敗: 備份的資料庫讀不開"},
        {"other.db", "還原失敗: 這個檔案不是本系統的備份(缺少 order_items)"},
        {"truncated.zip", "還原失敗: 備份檔已損壞,無法讀取"},
        {"photos_only.zip", "還原失敗: 備份檔缺少資料庫(laundry.db),無法還原"},
    };
    const Rows before = all_rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Clock::advance(std::chrono::seconds(1));
        auto [ok, msg] = db->restore_from_file(in / c.file);
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg.rfind(c.expected_prefix, 0), 0u) << msg;
        EXPECT_EQ(all_rows(), before);
        EXPECT_FALSE(db->in_maintenance());
        // An update that changes no value, to show that writes are still accepted after the
        // refusal.
        EXPECT_TRUE(db->execute_sql("UPDATE customers SET name = name"));
        EXPECT_FALSE(work_folder_left());
    }
    EXPECT_EQ(DatabaseManager::validate_restore_db(config::DB_FILE()), std::make_pair(true, std::string()));
}

TEST_F(BackupRestoreTest, ZipEntriesCannotWriteOutsidePhotos) {
    auto good = db->perform_local_backup("自動");
    ASSERT_TRUE(good.ok);
    // A genuine database gets the archive past the database checks, so the photo entries are
    // reached.
    const std::string dbbytes = test::zip_entry(good.path, "laundry.db");
    const fs::path evil = root() / "evil.zip";
    // With the prefix "photos/" removed, "photos//tmp/abs.txt" leaves the absolute path
    // /tmp/abs.txt, and joining that to a std::filesystem path would discard the photo folder. The
    // two entries with ".." point one and two levels above that folder.
    write_zip(evil,
              {{"laundry.db", dbbytes},
               {"photos/../evil.txt", "x"},
               {"photos/1/../../../evil2.txt", "x"},
               {"photos//tmp/abs.txt", "x"},
               {"photos/1/link.jpg", "/etc/passwd"},
               {"photos/1/ok.jpg", jpeg("fine")}},
              {"photos/1/link.jpg"});
    auto [ok, msg] = db->restore_from_file(evil);
    // Unacceptable entries are skipped one by one; they do not fail the restore.
    ASSERT_TRUE(ok) << msg;
    const fs::path pdir = config::PHOTO_DIR();
    EXPECT_EQ(read_file(pdir / "1" / "ok.jpg"), jpeg("fine"));
    EXPECT_FALSE(fs::exists(config::BASE_DIR() / "evil.txt"));
    EXPECT_FALSE(fs::exists(root() / "evil2.txt"));
    EXPECT_FALSE(fs::exists(root().parent_path() / "evil2.txt"));
    EXPECT_FALSE(fs::exists(pdir / "tmp" / "abs.txt"));
    // symlink_status looks at the link itself. Plain exists() follows it and would miss one whose
    // target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pdir / "1" / "link.jpg")));
    std::vector<std::string> under_photos;
    for (const auto& e : fs::recursive_directory_iterator(pdir)) under_photos.push_back(e.path().string());
    EXPECT_EQ(under_photos.size(), 2u);  // the folder "1" and ok.jpg
}

TEST_F(BackupRestoreTest, RotationKeepsNewestAndNeverCountsPartialFiles) {
    const fs::path bdir = config::BACKUP_DIR();
    const fs::path custom = root() / "雲端同步";
    fs::create_directories(custom);
    // File i gets a time 100 - i hours ago, so the fifth is the newest of the old ones and all are
    // older than the backup made below.
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (int i = 1; i <= 5; ++i) {
        const auto name = "laundry_2026031" + std::to_string(i) + "_210000_自動.zip";
        write_file(bdir / name, "old");
        fs::last_write_time(bdir / name, base + std::chrono::hours(i));
    }
    write_file(bdir / "notes.txt", "keep me");
    write_file(bdir / ".partial_laundry_20260316_210000_自動.zip", "half");  // an interrupted backup
    auto sched = db->backup_schedule();
    sched.keep_count = 3;
    sched.path = custom.string();
    ASSERT_TRUE(db->set_backup_schedule(sched));
    auto res = db->perform_local_backup("手動");
    ASSERT_TRUE(res.ok);
    // Three archives remain, the new one and numbers 5 and 4. The partial file and notes.txt
    // neither use up a place nor get deleted.
    EXPECT_EQ(backup_names(bdir),
              (std::vector<std::string>{
                  ".partial_laundry_20260316_210000_自動.zip", "laundry_20260314_210000_自動.zip",
                  "laundry_20260315_100000_手動.zip", "laundry_20260315_210000_自動.zip", "notes.txt"}));
    EXPECT_EQ(backup_names(custom), std::vector<std::string>{"laundry_20260315_100000_手動.zip"});
    EXPECT_EQ(fs::last_write_time(custom / res.path.filename()), fs::last_write_time(res.path));

    // The settings file: seven keys in order, compact, the path escaped.
    EXPECT_EQ(read_file(config::BACKUP_CONFIG_FILE()),
              "{\"enabled\":true,\"backup_on_exit\":true,\"time\":\"21:00\",\"path\":\"" +
                  (root() / "").string() +
                  "\\u96f2\\u7aef\\u540c\\u6b65\",\"last_backup_date\":\"2026-03-15\",\"keep_count\":3,"
                  "\"include_photos\":false}");
    // A second manager on the same data reads the settings back from disk, which also shows that a
    // successful backup saves its date.
    DatabaseManager again(config::DB_FILE(), false);
    EXPECT_EQ(again.custom_backup_path, custom.string());
    EXPECT_EQ(again.backup_keep_count, 3);
    EXPECT_EQ(again.last_backup_date, "2026-03-15");
}

TEST_F(BackupRestoreTest, MissingDatabaseFailsTheBackupAndLeavesNoArchive) {
    db.reset();
    fs::remove(config::DB_FILE());
    db = std::make_unique<DatabaseManager>(root() / "elsewhere.db", false);
    // This store's own file is gone after it opened.
    fs::remove(root() / "elsewhere.db");
    auto res = db->perform_local_backup("自動");
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(backup_names(config::BACKUP_DIR()).empty());
    // SQLite creates a missing file by default; the backup must not do so, or it would archive an
    // empty database as if it were the shop's.
    EXPECT_FALSE(fs::exists(root() / "elsewhere.db"));
    // The date stays unset, as a failed backup must not count as the day's backup.
    EXPECT_EQ(db->last_backup_date, std::nullopt);
    EXPECT_NE(log_text().find("Local backup failed: "), std::string::npos);
}

TEST_F(BackupRestoreTest, RestoringTheOldestArchiveWhenRotationIsDue) {
    auto oldest = db->perform_local_backup("自動");
    ASSERT_TRUE(oldest.ok);
    const Rows at_oldest = all_rows();
    add_cust("C5", "後來的客人");
    Clock::advance(std::chrono::minutes(1));
    ASSERT_TRUE(db->perform_local_backup("自動").ok);
    fs::last_write_time(oldest.path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Two archives exist already, so the backup made before the restore is the third and rotation
    // would remove the oldest, the very file being restored. It must be spared and still be
    // readable.
    db->backup_keep_count = 2;
    Clock::advance(std::chrono::minutes(1));
    auto [ok, msg] = db->restore_from_file(oldest.path);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(all_rows(), at_oldest);
    EXPECT_TRUE(fs::exists(oldest.path));
}

TEST_F(BackupRestoreTest, UnwritableBackupFolderStopsRestoreBeforeAnything) {
    auto good = db->perform_local_backup("自動");
    ASSERT_TRUE(good.ok);
    // Kept outside the backup folder, which is about to be replaced by a plain file.
    const fs::path kept = root() / "kept.zip";
    fs::copy_file(good.path, kept);
    fs::remove_all(config::BACKUP_DIR());
    write_file(config::BACKUP_DIR(), "a file where the folder should be");
    add_cust("C7", "留著");
    const Rows before = all_rows();
    auto [ok, msg] = db->restore_from_file(kept);
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg,
              "還原前的自動備份失敗,為了安全已中止還原(原資料未被更動)。\n"
              "請先確認備份資料夾可以寫入、磁碟空間足夠,再試一次。");
    EXPECT_EQ(all_rows(), before);
    EXPECT_FALSE(work_folder_left());
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A file that passes the checks before the swap but is refused when the
// store opens it: its orders table lacks columns every version had.
void make_schema_breaking_backup(const fs::path& p) {
    // All three required tables are present, which is what lets it through. Customer Z would show
    // up in all_rows() if the file stayed in use.
    make_sqlite(p,
                "CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT);"
                "CREATE TABLE orders (oid TEXT PRIMARY KEY, total INTEGER);"
                "CREATE TABLE order_items (id INTEGER PRIMARY KEY, oid TEXT);"
                "INSERT INTO customers VALUES ('Z', 'from the bad file');");
}

TEST_F(BackupRestoreTest, FailedSwapRollsBackToTheLiveFile) {
    const fs::path bad = root() / "bad.db";
    make_schema_breaking_backup(bad);
    const Rows before = all_rows();
    auto [ok, msg] = db->restore_from_file(bad);
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg.rfind("還原失敗: ", 0), 0u) << msg;
    EXPECT_EQ(all_rows(), before);
    EXPECT_FALSE(db->in_maintenance());
    add_cust("C8", "還能寫");
    // The work folder may go here because the live file has been moved back out of it.
    EXPECT_FALSE(work_folder_left());
    EXPECT_NE(log_text().find("還原失敗:已把原本的資料庫換回來"), std::string::npos);
}

TEST_F(BackupRestoreTest, FailedRollbackKeepsTheOldFileAndStaysInMaintenance) {
    const fs::path bad = root() / "bad.db";
    make_schema_breaking_backup(bad);
    const Rows before = all_rows();
    // Throws at the step that would move the old file back, so both the swap and its rollback
    // fail.
    db->set_restore_step_hook([](std::string_view step) {
        if (step == "rollback_move") throw std::runtime_error("disk gone");
    });
    auto [ok, msg] = db->restore_from_file(bad);
    EXPECT_FALSE(ok);
    fs::path kept;
    for (const auto& e : fs::directory_iterator(config::BASE_DIR()))
        if (e.path().filename().string().rfind("twk_restore_", 0) == 0) kept = e.path() / "previous.db";
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(
        msg,
        "還原失敗: 還原失敗,而且沒辦法把原本的資料庫換回來。\n\n★ 你原本的資料還在,完整保留在這個檔案:\n" +
            kept.string() +
            "\n\n請先不要刪除它,也不要再按還原。把這個路徑提供給廠商,或自行複製該檔案到安全位置後,"
            "改名為 laundry.db 放回程式資料夾即可。\n(技術原因:disk gone)");
    // No new empty laundry.db: the store refuses writes and reads nothing.
    EXPECT_FALSE(fs::exists(config::DB_FILE()));
    // Maintenance stays on after the call returns, unlike after a restore that was rolled back. It
    // blocks the insert below, and neither that nor the read may create laundry.db, which would
    // stand in the place the old file has to return to.
    EXPECT_TRUE(db->in_maintenance());
    EXPECT_EQ(db->maintenance_reason(), "資料還原失敗,尚未復原資料,暫停寫入");
    EXPECT_TRUE(db->fetch_or_empty("SELECT * FROM customers").empty());
    EXPECT_FALSE(db->execute_sql("INSERT INTO customers (id, name) VALUES ('X', 'x')"));
    EXPECT_FALSE(fs::exists(config::DB_FILE()));

    // The kept file holds the shop's data whole.
    db.reset();
    // The store is closed first, and the kept file is then put back by hand as the message tells
    // the user to do.
    fs::rename(kept, config::DB_FILE());
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    EXPECT_EQ(all_rows(), before);
}

TEST_F(BackupRestoreTest, OlderBackupGainsCurrentColumnsAndSeeds) {
    const fs::path old = root() / "old.db";
    // The file has only the columns of an early schema and no payment_methods table at all.
    make_sqlite(
        old,
        "CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, created_at TEXT);"
        "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
        "total INTEGER, staff TEXT, status TEXT, pickup_time TEXT);"
        "CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, item TEXT, method TEXT, "
        "color TEXT, pattern TEXT, price INTEGER, qty INTEGER, subtotal INTEGER);"
        "INSERT INTO customers VALUES ('OLD1', '老客人', '0912', '', '2020-01-01');"
        "INSERT INTO orders VALUES ('202001010001', '2020-01-01 10:00:00', 'OLD1', '老客人', '0912', 200, "
        "'', '已取件', '2020-01-02 10:00');");
    auto [ok, msg] = db->restore_from_file(old);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(scalar("SELECT is_ready FROM orders WHERE oid = '202001010001'"), 0);
    // Just OLD1 is left: the fixture's two customers were replaced, not merged.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM payment_methods"), 0);
}

}  // namespace
}  // namespace tw
