// The database file at open: another program's file is refused untouched, an
// older file of ours is brought up to date and stamped, a damaged one stops
// writes; and the shop's files are private whatever the umask.
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "support/db_damage.h"
#include "support/store_reads.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Makes `p` with `sql` through SQLite itself, as another program would.
void make_sqlite(const fs::path& p, const std::string& sql) {
    sqlite3* c = nullptr;
    // An ASSERT leaves only this helper, not the calling test, so callers that depend on the file
    // check HasFatalFailure() or the file itself.
    ASSERT_EQ(sqlite3_open(p.c_str(), &c), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err);
    // Copied before sqlite3_free releases the text; err stays null when the SQL succeeds.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    // Closing the last connection folds a WAL back into the main file and removes -wal and -shm.
    // The result code is asserted only afterwards, so a failed statement does not leave the handle
    // open.
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Returns the permission bits without the file type. A file that cannot be read by stat gives 0,
// which matches none of the modes expected here.
mode_t stat_mode(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Appends to the file name itself, where operator/ would start a new path component. An empty
// suffix gives the database file, which lets the clean-up loops cover it along with its side
// files.
fs::path beside(const fs::path& db, const char* suffix) {
    fs::path p = db;
    p += suffix;
    return p;
}

using OpenChecksTest = test::TempHomeTest;

TEST_F(OpenChecksTest, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        std::string sql;  // empty: `raw` is the file
        std::string raw;
    };
    // The first case has fitting orders columns, so only the application id can give it away. The
    // WAL case matters for the side files: its header still says WAL after closing, and an
    // ordinary connection would create -wal and -shm just by reading it. The third and fourth set
    // no id and have to be told by their tables, the last is no SQLite file.
    const std::vector<Case> cases = {
        {"other application id, even with our orders columns",
         "PRAGMA application_id = 305419896; CREATE TABLE orders (oid TEXT, date TEXT, cust_id TEXT, "
         "total INTEGER, status TEXT); INSERT INTO orders VALUES ('A1', '2026-01-01', 'C1', 5, 'x');",
         ""},
        {"other application id in WAL mode",
         "PRAGMA journal_mode = WAL; PRAGMA application_id = 1; CREATE TABLE t (x); INSERT INTO t VALUES "
         "(1);",
         ""},
        {"an orders table of another shape",
         "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, amount REAL); "
         "INSERT INTO orders (customer, amount) VALUES ('someone', 12.5);",
         ""},
        {"only unrelated tables",
         "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('hi');",
         ""},
        {"not a database at all", "", std::string(4096, 'x')},
    };
    const fs::path db_file = config::DB_FILE();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make_sqlite would otherwise add its tables to the previous case's file.
        fs::remove(db_file);
        if (c.sql.empty())
            write_file(db_file, c.raw);
        else
            make_sqlite(db_file, c.sql);
        ::chmod(db_file.c_str(), 0644);
        // Read before the open, so any header, id or schema change shows up as a byte difference.
        const std::string before = read_file(db_file);
        // Stops the case if the helper failed and left nothing to compare.
        ASSERT_FALSE(before.empty());

        try {
            DatabaseManager db(db_file, false);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), DatabaseManager::FOREIGN_DB_MSG);
        }
        EXPECT_EQ(read_file(db_file), before) << "not one byte changed";
        // Our own files are set to 0600, so an unchanged 0644 shows that not even the mode of a
        // foreign file is touched.
        EXPECT_EQ(stat_mode(db_file), 0644u);
        for (const char* s : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(beside(db_file, s))) << s;
    }
}

TEST_F(OpenChecksTest, OlderFileIsMigratedAndStampedNewFileStampedFromTheStart) {
    const fs::path db_file = config::DB_FILE();
    // This older shape has no is_ready or paid_at in orders and carries no application id, so it
    // has to be recognised by its tables.
    make_sqlite(db_file,
                "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone "
                "TEXT, total INTEGER, staff TEXT, status TEXT, pickup_time TEXT);"
                "CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, created_at "
                "TEXT);"
                "INSERT INTO customers VALUES ('C0001', '王小明', '0912345678', '', '2025-01-01');"
                "INSERT INTO orders VALUES ('202501010001', '2025-01-01 09:00', 'C0001', '王小明', "
                "'0912345678', 300, '', '待出', NULL);"
                "INSERT INTO orders VALUES ('202501010002', '2025-01-01 10:00', 'C0001', '王小明', "
                "'0912345678', 150, '', '已取件', '2025-01-03 12:00');");
    {
        DatabaseManager db(db_file, false);
        EXPECT_FALSE(db.damaged_reason());
        EXPECT_FALSE(db.in_maintenance());
        EXPECT_EQ(test::read_int(db, "PRAGMA application_id"), DatabaseManager::APPLICATION_ID);
        EXPECT_EQ(test::read_int(db, "SELECT SUM(total) FROM orders"), 450);
        // Both old rows, the one already picked up included, get the defaults 0 and '' in the
        // added columns.
        EXPECT_EQ(test::read_int(db, "SELECT COUNT(*) FROM orders WHERE is_ready = 0 AND paid_at = ''"), 2);
        EXPECT_EQ(test::read_text(db, "SELECT name FROM customers WHERE id = 'C0001'"), "王小明");
        // Writes to an added column; the second open below reads it back.
        EXPECT_TRUE(db.execute_sql("UPDATE orders SET is_ready = 1 WHERE oid = '202501010001'"));
    }
    {
        // Stamped: opened again as ours.
        DatabaseManager db(db_file, false);
        // Still 1, so opening an already migrated file does not put the column back to its
        // default.
        EXPECT_EQ(test::read_int(db, "SELECT is_ready FROM orders WHERE oid = '202501010001'"), 1);
    }

    // The managers above are closed by now, so the path is empty and the next constructor creates
    // the file from nothing.
    fs::remove(db_file);
    DatabaseManager fresh(db_file, false);
    EXPECT_EQ(test::read_int(fresh, "PRAGMA application_id"), DatabaseManager::APPLICATION_ID);
    EXPECT_FALSE(fresh.in_maintenance());
}

TEST_F(OpenChecksTest, DamagedFileStopsWritesAndKeepsReads) {
    const fs::path db_file = config::DB_FILE();
    {
        // The inner scope closes the manager, so the rows are in the main file before a page of it
        // is damaged.
        DatabaseManager db(db_file, false);
        ASSERT_TRUE(
            db.execute_sql("INSERT INTO customers (id, name, phone) VALUES ('C0001', '林太太', '0911')"));
        ASSERT_TRUE(
            db.execute_sql("INSERT INTO orders (oid, date, cust_id, total, status) VALUES "
                           "('202603150001', '2026-03-15 09:00', 'C0001', 200, '待出')"));
    }
    // Only the orders table is hit, so customers stays readable for the checks below.
    test::damage_table_page(db_file, "orders");
    // Taken after the damage: this state, not the healthy one, has to survive the open.
    const std::string damaged = read_file(db_file);

    {
        DatabaseManager db(db_file, false);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(db.damaged_reason());
        EXPECT_FALSE(db.damaged_reason()->empty());
        EXPECT_TRUE(db.in_maintenance());
        EXPECT_EQ(db.maintenance_reason(), DatabaseManager::DAMAGED_MAINTENANCE_REASON);

        EXPECT_EQ(test::read_text(db, "SELECT name FROM customers WHERE id = 'C0001'"), "林太太");
        // The customers table is intact, yet the write is refused: damage in one table stops
        // writes to the whole file, through execute_sql and through transactions alike.
        EXPECT_FALSE(db.execute_sql("INSERT INTO customers (id, name) VALUES ('C0002', '新客')"));
        const Outcome refused =
            db.execute_transaction({{"UPDATE customers SET name = 'x' WHERE id = 'C0001'", {}, ""}});
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.message.find("資料庫檔案損壞"), std::string::npos) << refused.message;
        EXPECT_EQ(test::read_text(db, "SELECT name FROM customers WHERE id = 'C0001'"), "林太太");
    }
    // Compared after the manager has closed, when anything waiting in a WAL would have reached the
    // main file.
    EXPECT_EQ(read_file(db_file), damaged) << "nothing written to the damaged file";
}

// Overwrites `n` bytes at the start of a closed database file.
void damage_header(const fs::path& db_file, size_t n, char with) {
    // Opening with both in and out keeps the existing content; out alone would truncate the file
    // to nothing.
    std::fstream f(db_file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    const std::string junk(n, with);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    // Flushing inside the assertion brings a write error to light here, where the destructor would
    // swallow it.
    ASSERT_TRUE(f.flush());
}

// Gives the constructor's error text, or "opened" when there was no refusal, which matches none of
// the expected messages. The manager is closed again before the return.
std::string open_refusal() {
    try {
        DatabaseManager db(config::DB_FILE(), false);
        return "opened";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// What opening the store says to an ordinary user. Root passes every folder
// and file permission, so as root the open runs in a child that gave root
// up, with the data folder handed to that user first.
std::string open_refusal_as_user(const fs::path& root_dir, const fs::path& home) {
    // An ordinary user is already bound by the permission bits, so no child is needed.
    if (::geteuid() != 0) return open_refusal();
    constexpr uid_t NOBODY = 65534;
    // Others get only the execute bit, enough for the child to pass through to the data folder but
    // not to list this one.
    fs::permissions(root_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    // The result is kept only to satisfy the compiler.
    [[maybe_unused]] int rc = ::chown(home.c_str(), NOBODY, NOBODY);
    // lchown changes a symbolic link itself, not the file it points to.
    for (const auto& e : fs::recursive_directory_iterator(home))
        rc = ::lchown(e.path().c_str(), NOBODY, NOBODY);
    // The pipe carries the refusal text back, since the child's memory is separate after the fork.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Order matters: dropping the groups and changing the gid need root, so setuid comes last.
        // Exit code 3 reaches the parent as "the child failed". _exit skips the exit handlers and
        // buffered output copied from the test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
        const std::string said = open_refusal();
        // The text is far shorter than a pipe's buffer, so a single write takes it whole.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[4096];
    // The loop ends when read returns 0, which happens only once every write end is closed, the
    // parent's own copy included. Draining the pipe before waitpid also means the child can never
    // block on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash or a failed change of user must not pass for a refusal text, so only a normal exit
    // with 0 counts.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return said;
}

// A file of ours whose header no longer reads is named as damage, with the
// folder to restore from, whether the header still carries our id or the
// file is the one this program opened last; another file stays foreign.
TEST_F(OpenChecksTest, DamagedHeaderOfOurOwnFileIsNamedAsDamage) {
    const fs::path db_file = config::DB_FILE();
    struct Case {
        const char* name;
        size_t bytes;  // overwritten from the start of the file
        bool copied;   // the file was replaced by a copy of itself since it was opened
        bool ours;
    };
    // SQLite's header is 100 bytes: the first 16 hold the format string and the application id
    // sits at offset 68. Overwriting 16 therefore leaves our id readable, while zeroing 100
    // removes it, and then only the memory of the file opened last can tell it is ours.
    const Case cases[] = {
        {"first bytes overwritten, id kept", 16, false, true},
        {"whole header zeroed, the file opened last", 100, false, true},
        {"whole header zeroed, a file never opened here", 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s : {"", "-wal", "-shm"}) fs::remove(beside(db_file, s));
        {
            // Opening it here makes this the file opened last, and closing it moves the row into
            // the main file before the header is hit.
            DatabaseManager db(db_file, false);
            ASSERT_TRUE(db.execute_sql("INSERT INTO customers (id, name) VALUES ('C0001', '林太太')"));
        }
        damage_header(db_file, c.bytes, '\0');
        // Copy and rename put a different file with the same bytes at the same path. The differing
        // verdicts for the last two cases show that the path alone does not identify a file as
        // ours.
        if (c.copied) {
            const fs::path copy = beside(db_file, ".copy");
            fs::copy_file(db_file, copy);
            fs::rename(copy, db_file);
        }
        const std::string before = read_file(db_file);
        const std::string said = open_refusal();
        if (c.ours) {
            // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with
            // the words.
            EXPECT_EQ(said.rfind("資料庫檔案 laundry.db 的檔頭已損壞", 0), 0u) << said;
            EXPECT_NE(said.find(config::BACKUP_DIR().string()), std::string::npos);
        } else {
            EXPECT_EQ(said, DatabaseManager::FOREIGN_DB_MSG);
        }
        EXPECT_EQ(read_file(db_file), before) << "not one byte changed";
        for (const char* s : {"-wal", "-shm"}) EXPECT_FALSE(fs::exists(beside(db_file, s))) << s;
    }
}

// A folder or file the program may not write gets a reason in the shop's
// words that names the folder; SQLite's own text goes to the log only.
TEST_F(OpenChecksTest, FolderAndPermissionFailuresAreNamedInTheShopsWords) {
    const fs::path db_file = config::DB_FILE();
    struct Case {
        const char* name;
        bool with_file;
        fs::perms folder, file;
        const char* reason;
    };
    // Without the write bit no entry can be created in the folder, so SQLite cannot add its -wal,
    // -shm or journal there even when the database file itself is writable.
    const auto ro = fs::perms::owner_read | fs::perms::owner_exec;
    const auto rwx = fs::perms::owner_all;
    // In the second case no file exists, so its file permission is never applied.
    const Case cases[] = {
        {"read-only folder with the shop's file", true, ro, fs::perms::owner_read | fs::perms::owner_write,
         "資料夾是唯讀的"},
        {"read-only folder on the first start", false, ro, fs::perms::none, "資料夾是唯讀的"},
        {"a file this user may not read", true, rwx, fs::perms::none, "沒有權限讀寫資料庫檔案"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing files needs write permission on the folder, which the previous case may have
        // taken away.
        fs::permissions(home(), rwx, fs::perm_options::replace);
        for (const char* s : {"", "-wal", "-shm"}) fs::remove(beside(db_file, s));
        if (c.with_file) {
            // Constructing and closing the manager is enough to leave a complete database behind.
            DatabaseManager db(db_file, false);
        }
        if (c.with_file) fs::permissions(db_file, c.file, fs::perm_options::replace);
        // Locked only now, because the manager above had to create its file here first.
        fs::permissions(home(), c.folder, fs::perm_options::replace);
        const std::string said = open_refusal_as_user(root(), home());
        // Opened up again before any check, so the next case and the clean-up can work in the
        // folder.
        fs::permissions(home(), rwx, fs::perm_options::replace);
        if (c.with_file) fs::permissions(db_file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(said.rfind(c.reason, 0), 0u) << said;
        EXPECT_NE(said.find(home().string()), std::string::npos) << said;
        // Words from SQLite's own messages, such as "unable to open database file". The refusal
        // includes the data folder's path, so that path must not contain them either.
        for (const char* english : {"unable", "database", "disk I/O", "permission"})
            EXPECT_EQ(said.find(english), std::string::npos) << said;
    }
}

// A file a later version numbered (user_version above ours) is refused
// before anything writes to it, as restore refuses it.
TEST_F(OpenChecksTest, AFileOfANewerVersionIsRefusedAndLeftAsItWas) {
    const fs::path db_file = config::DB_FILE();
    {
        DatabaseManager db(db_file, false);
        ASSERT_TRUE(db.execute_sql("INSERT INTO customers (id, name) VALUES ('C0001', '林太太')"));
    }
    // Changes only the version number; the application id stays ours, so the refusal has to come
    // from the version and not from the foreign-file check.
    make_sqlite(db_file, "PRAGMA user_version = 7");
    ASSERT_FALSE(HasFatalFailure());
    // With no side files left, the main file alone holds the whole state that is compared below.
    for (const char* s : {"-wal", "-shm"}) ASSERT_FALSE(fs::exists(beside(db_file, s))) << s;
    const std::string before = read_file(db_file);

    // Compared in full, because the message itself promises that the file was not changed.
    EXPECT_EQ(open_refusal(),
              "資料庫檔案 laundry.db 來自較新版本的程式,這個版本讀不懂,請先更新程式(檔案未做任何變更)");
    EXPECT_EQ(read_file(db_file), before) << "not one byte changed";
    for (const char* s : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(beside(db_file, s))) << s;
}

// Another program holding the file locked past the busy wait is named as
// such, and the file is left as it was.
TEST_F(OpenChecksTest, ADatabaseLockedByAnotherProgramIsNamedAsSuch) {
    const fs::path db_file = config::DB_FILE();
    struct Case {
        const char* name;
        bool wal;  // ours as this program leaves it; else an older file in rollback mode
    };
    const Case cases[] = {{"our file in WAL mode", true}, {"an older file in rollback mode", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s : {"", "-wal", "-shm"}) fs::remove(beside(db_file, s));
        if (c.wal) {
            DatabaseManager db(db_file, false);
            ASSERT_TRUE(db.execute_sql("INSERT INTO customers (id, name) VALUES ('C0001', '林太太')"));
        } else {
            make_sqlite(
                db_file,
                "CREATE TABLE orders (oid TEXT, date TEXT, cust_id TEXT, total INTEGER, status TEXT); "
                "INSERT INTO orders VALUES ('A1', '2026-01-01', 'C1', 5, '待出');");
            ASSERT_FALSE(HasFatalFailure());
        }
        // Read before the lock is taken. On POSIX systems, closing any descriptor of a file drops
        // the locks the whole process holds on it, so reading it later would quietly release the
        // other connection's lock.
        const std::string before = read_file(db_file);

        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db_file.c_str(), &other), SQLITE_OK);
        // In rollback mode this shuts out readers as well; in WAL mode it shuts out only other
        // writers. The two cases therefore meet the lock at different points of the open, but must
        // end in the same message.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string said = open_refusal();
        // Lock and connection are given up before the file is read again for the comparison.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        EXPECT_EQ(said.rfind("資料庫檔案 laundry.db 正被另一個程式使用中，請先關閉那個程式", 0), 0u) << said;
        EXPECT_NE(said.find(home().string()), std::string::npos) << said;
        EXPECT_EQ(read_file(db_file), before) << "not one byte changed";
    }
}

TEST_F(OpenChecksTest, ShopFilesArePrivateWhateverTheUmask) {
    // A data folder the program has to make itself, under a lax umask.
    const fs::path data = root() / "shop" / "data";
    ::setenv("TIDEWICK_HOME", data.c_str(), 1);
    // With 022 a plain mkdir would give 0755 and a plain new file 0644, so the private modes below
    // must be set on purpose.
    const mode_t old_umask = ::umask(022);
    // The umask belongs to the whole process, so it is put back by a destructor, which also runs
    // when an ASSERT leaves the test early.
    struct RestoreUmask {
        mode_t m;
        ~RestoreUmask() { ::umask(m); }
    } restore_umask{old_umask};

    // If anything in this process asked for the folder before setenv, the old path sticks and the
    // rest would check the wrong place.
    ASSERT_EQ(config::BASE_DIR(), data) << "the data folder is fixed once per process";
    EXPECT_EQ(stat_mode(data), 0700u);
    EXPECT_EQ(stat_mode(config::PHOTO_DIR()), 0700u);
    ASSERT_TRUE(platform::open_error_log(data));
    EXPECT_EQ(stat_mode(data / "app_error.log"), 0600u);

    // Settings files, also when an older, readable one is replaced.
    write_file(config::UI_CONFIG_FILE(), "{}");
    ::chmod(config::UI_CONFIG_FILE().c_str(), 0644);
    // The file was just set to 0644, so keeping the mode of the replaced file would fail the next
    // check.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["shop_name"] = "澈羽洗衣"; }));
    EXPECT_EQ(stat_mode(config::UI_CONFIG_FILE()), 0600u);

    auto db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    ASSERT_TRUE(db->save_backup_settings());
    EXPECT_EQ(stat_mode(config::BACKUP_CONFIG_FILE()), 0600u);
    EXPECT_EQ(stat_mode(config::DB_FILE()), 0600u);
    // A write makes sure the WAL files exist. They are checked while the manager is open, since
    // closing it normally removes them.
    ASSERT_TRUE(db->execute_sql("INSERT INTO customers (id, name) VALUES ('C0001', '林太太')"));
    for (const char* s : {"-wal", "-shm"}) {
        ASSERT_TRUE(fs::exists(beside(config::DB_FILE(), s))) << s;
        EXPECT_EQ(stat_mode(beside(config::DB_FILE(), s)), 0600u) << s;
    }

    // Photos and the database come back private from a backup.
    const fs::path photo = config::PHOTO_DIR() / "202603150001" / "a.jpg";
    write_file(photo, "\xFF\xD8\xFF\xE0jpeg bytes");
    const auto bk = db->perform_local_backup("手動", true);
    ASSERT_TRUE(bk.ok);
    // With the original gone, the bytes and mode checked below can only come from the restore.
    fs::remove(photo);
    // Restores through the manager that is still open; the last read uses the same object, so it
    // has to serve the restored file afterwards.
    const auto [ok, msg] = db->restore_from_file(bk.path);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(read_file(photo), "\xFF\xD8\xFF\xE0jpeg bytes");
    EXPECT_EQ(stat_mode(photo), 0600u);
    EXPECT_EQ(stat_mode(config::DB_FILE()), 0600u);
    EXPECT_EQ(test::read_text(*db, "SELECT name FROM customers WHERE id = 'C0001'"), "林太太");
}

}  // namespace
}  // namespace tw
