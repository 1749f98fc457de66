// Damaged and hostile backups, built at test time, through the store's
// restore: every refusal leaves the data folder and the backup folder as
// they were (no backup of the current state, no rotation); an archive in the
// oldest schema the migration handles still restores.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "store/config.h"
#include "store/database.h"
#include "store/restore_limits.h"
#include "store_fixture.h"
#include "support/zip_read.h"

namespace fs = std::filesystem;

namespace tw::restore_corpus {
namespace {

// The first bytes of a JPEG file, enough for the restore to take an entry as a picture.
const std::string JPEG_HEAD = "\xFF\xD8\xFF\xE0";

// One archive entry. For a link, data holds the path the link points to, as Unix zip tools store
// it.
struct ZipItem {
    std::string name, data;
    bool link = false;
    bool store = false;  // kept uncompressed
};

// Writes an archive with exactly the names given, including ones an ordinary zip tool would refuse
// or tidy up. An existing file at p is replaced.
void zip_items(const fs::path& p, const std::vector<ZipItem>& items) {
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(za, nullptr);
    for (const auto& it : items) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
        // items has to live until zip_close.
        zip_source_t* src = zip_source_buffer(za, it.data.data(), it.data.size(), 0);
        const zip_int64_t idx = zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << it.name;
        if (it.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        // The upper 16 bits of the external attributes hold the Unix file mode, and S_IFLNK in it
        // makes the entry a symbolic link.
        if (it.link)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);  // the buffers are read here
}

// `db` changed by `sql`, as bytes.
std::string altered(const fs::path& scratch, const std::string& db, const std::string& sql) {
    {
        // The inner block closes the stream, so all bytes are on file before SQLite opens it.
        // Empty input leaves an empty file, which SQLite treats as a new database.
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << db;
    }
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open(scratch.c_str(), &c), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
    // The connection is closed before the file is read back, so that no change is still waiting in
    // a journal beside it.
    sqlite3_close(c);
    std::ifstream back(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(back), {});
}

// Holds one good backup as bytes, both the whole archive and its database, from which the tests
// build their variants in the folder `in`.
class RestoreCorpusTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C1", "王小明");
        add_order("202603150001", "C1", "待出", "2026-03-15 09:00:00", 300);
        add_line("202603150001", "西裝", "乾洗", "", "", 300);
        write_file(config::PHOTO_DIR() / "202603150001" / "a.jpg", JPEG_HEAD + "shop photo");
        // Taken before the older backups below exist and before the keep count is lowered, so this
        // backup cannot rotate them away.
        const auto good = db->perform_local_backup("手動");
        ASSERT_TRUE(good.ok);
        archive = read_file(good.path);
        db_bytes = test::zip_entry(good.path, "laundry.db");
        ASSERT_FALSE(db_bytes.empty());
        // Older backups that a rotation would take away.
        for (int i = 1; i <= 3; ++i)
            write_file(config::BACKUP_DIR() / ("laundry_2026030" + std::to_string(i) + "_210000_自動.zip"),
                       "older " + std::to_string(i));
        auto sched = db->backup_schedule();
        // With four backups in the folder and two to keep, a rotation during a refused restore
        // would show up as missing files.
        sched.keep_count = 2;
        ASSERT_TRUE(db->set_backup_schedule(sched));
        in = root() / "in";
        fs::create_directories(in);
    }
    void TearDown() override {
        // The limits are an override outside the fixture; nullopt brings the defaults back for the
        // next test.
        set_restore_limits_for_test(std::nullopt);
        StoreTest::TearDown();
    }
    // Every file below the data folder (backups and photos included) with
    // its bytes; the error log records the refusals and is left out.
    std::map<std::string, std::string> data_folder() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(config::BASE_DIR())) {
            const std::string rel = e.path().lexically_relative(config::BASE_DIR()).string();
            if (rel == "app_error.log") continue;
            // Folders are recorded too, so even an empty one left behind by a refused restore
            // makes the comparison fail. The map sorts by path, which makes the result independent
            // of the directory's reading order.
            out[rel] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
        }
        return out;
    }
    fs::path zip_with_db(const std::string& name, const std::string& db) {
        const fs::path p = in / name;
        zip_items(p, {{"laundry.db", db}});
        return p;
    }
    std::string archive, db_bytes;
    fs::path in;
};

// Runs each damaged file through the same restore and compares the data folder and the customers
// with one snapshot taken beforehand. The files are made outside the data folder, or making them
// would itself change the comparison.
TEST_F(RestoreCorpusTest, RefusedFilesChangeNothing) {
    // Changes a single bit and keeps the length, so the archive's structure stays readable and the
    // checksum or the decompression has to notice.
    auto flip = [](std::string s, size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x10);
        return s;
    };
    // Starts from the good database on each call, so the changes of one case do not reach the
    // next.
    auto db_with = [&](const std::string& sql) { return altered(root() / "scratch.db", db_bytes, sql); };
    // Starts from the default limits and changes one of them, so that the refusal can be traced to
    // that limit.
    auto tight = [](std::function<void(RestoreLimits&)> edit) {
        RestoreLimits l;
        edit(l);
        return l;
    };
    const std::string zeros(64u << 20, '\0');
    // make runs inside the loop, just before its restore. The message is compared by its beginning
    // because some messages go on with measured sizes.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::string message_start;
        std::optional<RestoreLimits> limits = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"truncated to half",
         [&] {
             // A zip keeps its directory at the end, so half a file has lost it.
             write_file(in / "half.zip", archive.substr(0, archive.size() / 2));
             return in / "half.zip";
         },
         "還原失敗: 備份檔已損壞,無法讀取"},
        {"end record cut off",
         [&] {
             // The end record is at least 22 bytes long; cutting 10 damages it although the
             // entries before it are whole.
             write_file(in / "cut.zip", archive.substr(0, archive.size() - 10));
             return in / "cut.zip";
         },
         "還原失敗: 備份檔已損壞,無法讀取"},
        {"a bit flipped in the database's data",
         [&] {
             write_file(in / "flip.zip", flip(archive, 200));
             return in / "flip.zip";
         },
         "還原失敗: 備份檔已損壞,無法讀取"},
        {"only names outside the archive's root",
         [&] {
             // Both entries hold a good database, so the refusal comes from the names alone:
             // neither counts as laundry.db at the root.
             zip_items(in / "names.zip", {{"../laundry.db", db_bytes}, {"/laundry.db", db_bytes}});
             return in / "names.zip";
         },
         "還原失敗: 備份檔缺少資料庫(laundry.db),無法還原"},
        {"zip bomb: 64 MiB of zeros as a photo",
         [&] {
             // Zeros shrink about a thousandfold, to some tens of kilobytes. The default limits
             // apply, and it is the ratio that is refused, not the size.
             zip_items(in / "bomb.zip", {{"laundry.db", db_bytes}, {"photos/1/a.jpg", zeros}});
             return in / "bomb.zip";
         },
         "還原失敗: 備份檔裡的「photos/1/a.jpg」壓縮比異常(解開後大得不合理),為了安全不還原"},
        {"too many entries",
         [&] {
             // The database and 60 photos make 61 entries against a limit of 50.
             std::vector<ZipItem> items{{"laundry.db", db_bytes}};
             for (int i = 0; i < 60; ++i)
                 items.push_back({"photos/1/" + std::to_string(i) + ".jpg", JPEG_HEAD});
             zip_items(in / "many.zip", items);
             return in / "many.zip";
         },
         "還原失敗: 備份檔的項目太多(61 個,上限 50 個)", tight([](RestoreLimits& l) { l.max_entries = 50; })},
        {"database above its limit", [&] { return zip_with_db("big_db.zip", db_bytes); },
         "還原失敗: 備份裡的資料庫太大(", tight([](RestoreLimits& l) { l.db_max_bytes = 16 * 1024; })},
        {"bare database above its limit",
         [&] {
             write_file(in / "big.db", db_bytes);
             return in / "big.db";
         },
         "還原失敗: 備份裡的資料庫太大(", tight([](RestoreLimits& l) { l.db_max_bytes = 16 * 1024; })},
        {"photos above their limit",
         [&] {
             // Each photo is 4 + 3000 = 3004 bytes and fits under 4000 alone; together they are
             // 6008, so the limit must be applied to the sum.
             zip_items(in / "photos.zip", {{"laundry.db", db_bytes},
                                           {"photos/1/a.jpg", JPEG_HEAD + std::string(3000, 'a')},
                                           {"photos/1/b.jpg", JPEG_HEAD + std::string(3000, 'b')}});
             return in / "photos.zip";
         },
         "還原失敗: 備份裡的照片總量太大(", tight([](RestoreLimits& l) { l.photos_max_bytes = 4000; })},
        {"not enough free space",
         [&] {
             // The archive is the good one. The refusal comes from the replaced free_space, which
             // reports 100 MiB.
             write_file(in / "space.zip", archive);
             return in / "space.zip";
         },
         "還原失敗: 磁碟空間不足,無法還原(",
         tight([](RestoreLimits& l) { l.free_space = [](const fs::path&) { return 100ull << 20; }; })},
        {"another program's database",
         [&] { return zip_with_db("foreign.zip", db_with("PRAGMA application_id = 1234567")); },
         "還原失敗: 這個檔案不是本系統的備份(是別的程式的資料庫)"},
        {"a newer program's database",
         [&] { return zip_with_db("future.zip", db_with("PRAGMA user_version = 999")); },
         "還原失敗: 這份備份來自較新版本的程式,這個版本讀不懂,請先更新程式再還原"},
        {"an extra table", [&] { return zip_with_db("table.zip", db_with("CREATE TABLE evil (x TEXT)")); },
         "還原失敗: 備份的資料庫含有本系統沒有的資料表「evil」,為了安全不還原"},
        {"an extra column",
         [&] { return zip_with_db("column.zip", db_with("ALTER TABLE customers ADD COLUMN evil TEXT")); },
         "還原失敗: 備份的資料庫含有本系統沒有的欄位「customers.evil」,為了安全不還原"},
        {"a generated column",
         [&] {
             // SQLite's table_info leaves generated columns out and table_xinfo lists them, so a
             // check built on the former would miss this one.
             return zip_with_db("generated.zip",
                                db_with("ALTER TABLE customers ADD COLUMN g TEXT AS (upper(name)) VIRTUAL"));
         },
         "還原失敗: 備份的資料庫含有本系統沒有的欄位「customers.g」,為了安全不還原"},
        {"an expression index",
         [&] {
             return zip_with_db("expr.zip", db_with("CREATE INDEX idx_expr ON orders(lower(cust_name))"));
         },
         "還原失敗: 備份的資料庫含有本系統沒有的索引「idx_expr」,為了安全不還原"},
        {"one of our index names on an expression",
         [&] {
             // The name is one the schema has, so comparing names would let this index pass; what
             // it is built on has to be compared as well.
             return zip_with_db("ours.zip",
                                db_with("DROP INDEX idx_orders_date; "
                                        "CREATE INDEX idx_orders_date ON orders(substr(date, 1, 4))"));
         },
         "還原失敗: 備份的資料庫含有本系統沒有的索引「idx_orders_date」,為了安全不還原"},
        {"a view",
         [&] {
             return zip_with_db("view.zip", db_with("CREATE VIEW foreign_view AS SELECT * FROM customers"));
         },
         "還原失敗: 備份的資料庫含有本系統沒有的檢視表「foreign_view」,為了安全不還原"},
        {"a bare database with an extra table",
         [&] {
             write_file(in / "extra.db", db_with("CREATE TABLE evil (x TEXT)"));
             return in / "extra.db";
         },
         "還原失敗: 備份的資料庫含有本系統沒有的資料表「evil」,為了安全不還原"},
    };
    const auto before = data_folder();
    const Rows rows = db->fetch_or_empty("SELECT * FROM customers");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without limits pass nullopt, which also clears the limits of the case before.
        set_restore_limits_for_test(c.limits);
        // Backup names carry the time to the second, so a backup taken by mistake would get a name
        // of its own instead of replacing an earlier file.
        Clock::advance(std::chrono::seconds(1));
        const auto [ok, msg] = db->restore_from_file(c.make());
        EXPECT_FALSE(ok);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(msg.rfind(c.message_start, 0), 0u) << msg;
        EXPECT_EQ(data_folder(), before);
        EXPECT_EQ(db->fetch_or_empty("SELECT * FROM customers"), rows);
    }
    // A refusal must also leave maintenance mode again, and the write shows that the open database
    // still accepts changes.
    EXPECT_FALSE(db->in_maintenance());
    EXPECT_TRUE(db->execute_sql("UPDATE customers SET name = name"));
}

// A bad photo entry does not refuse the archive, unlike a bad database. The first two names would
// land outside the photo folder once "photos/" is removed: one climbs up a level, the other
// becomes the absolute path /tmp/abs.jpg.
TEST_F(RestoreCorpusTest, UnsafeAndOddPhotoEntriesAreSkippedAndTheRestRestored) {
    const fs::path p = in / "mixed.zip";
    zip_items(p, {{"laundry.db", db_bytes},
                  {"photos/../evil.jpg", JPEG_HEAD},
                  {"photos//tmp/abs.jpg", JPEG_HEAD},
                  {"photos/1/link.jpg", "/etc/passwd", true},
                  {"photos/1/notes.jpg", "not an image at all"},
                  {"photos/1/ok.png", std::string("\x89PNG\r\n\x1A\n", 8) + "png body"},
                  {"photos/1/ok.jpg", JPEG_HEAD + "jpeg body", false, true}});
    const auto [ok, msg] = db->restore_from_file(p);
    ASSERT_TRUE(ok) << msg;
    const fs::path pdir = config::PHOTO_DIR();
    EXPECT_EQ(read_file(pdir / "1" / "ok.jpg"), JPEG_HEAD + "jpeg body");
    EXPECT_EQ(read_file(pdir / "1" / "ok.png"), std::string("\x89PNG\r\n\x1A\n", 8) + "png body");
    EXPECT_FALSE(fs::exists(pdir / "1" / "notes.jpg"));
    // symlink_status looks at the link itself. A plain exists(path) would follow it and report on
    // the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pdir / "1" / "link.jpg")));
    EXPECT_FALSE(fs::exists(config::BASE_DIR() / "evil.jpg"));
    EXPECT_FALSE(fs::exists(pdir / "tmp"));
    EXPECT_NE(log_text().find("還原照片略過不是圖片的項目: photos/1/notes.jpg"), std::string::npos);
    // Only the accepted archive got the backup of the state before it, and
    // then the rotation.
    size_t pre_restore = 0;
    // Adds one for each file name that contains the marker, since true counts as 1.
    for (const auto& e : fs::directory_iterator(config::BACKUP_DIR()))
        pre_restore += e.path().filename().string().find("還原前自動備份") != std::string::npos;
    EXPECT_EQ(pre_restore, 1u);
}

TEST_F(RestoreCorpusTest, ABackupInTheOldestSchemaRestoresAndIsMigrated) {
    // The three tables every version had, in their first columns, no id.
    const std::string oldest = altered(
        root() / "oldest.db", "",
        "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
        "total INTEGER, staff TEXT, status TEXT, pickup_time TEXT);"
        "CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, item TEXT, method TEXT, "
        "color TEXT, pattern TEXT, price INTEGER, qty INTEGER, subtotal INTEGER);"
        "CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, created_at TEXT);"
        "INSERT INTO customers VALUES ('OLD1', '老客人', '0912', '', '2015-01-01');"
        "INSERT INTO orders VALUES ('201501010001', '2015-01-01 10:00:00', 'OLD1', '老客人', '0912', 200, "
        "'', "
        "'已取件', '2015-01-02 10:00');"
        "INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES ('201501010001', '襯衫', "
        "'水洗', 200, 1, 200);");
    // The database was built from empty bytes, so it carries no application id, and such a file
    // must still be accepted as a backup.
    const fs::path p = in / "oldest.zip";
    zip_items(p, {{"laundry.db", oldest}, {"photos/201501010001/a.jpg", JPEG_HEAD + "old"}});
    const auto [ok, msg] = db->restore_from_file(p);
    ASSERT_TRUE(ok) << msg;
    // The restore replaces the data and does not merge it: C1 from SetUp is gone and OLD1 is the
    // one customer left.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = '201501010001'"), 200);
    // The old table has no is_ready column; the migration adds it and existing orders read 0.
    EXPECT_EQ(scalar("SELECT is_ready FROM orders WHERE oid = '201501010001'"), 0);
    // color2 is new as well. The comparison would not match NULL, so the added column must be
    // filled with empty text.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE color2 = ''"), 1);
    // The restored database now bears this program's id, which the built file lacked.
    EXPECT_EQ(scalar("PRAGMA application_id"), DatabaseManager::APPLICATION_ID);
    EXPECT_EQ(read_file(config::PHOTO_DIR() / "201501010001" / "a.jpg"), JPEG_HEAD + "old");
    // The restored file's own backup would restore again.
    EXPECT_TRUE(db->perform_local_backup("手動").ok);
}

}  // namespace
}  // namespace tw::restore_corpus
