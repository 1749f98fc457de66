// The built program run as the shop runs it: started on a data folder, left
// alone while its start-up timers, the idle building of pages and order lists
// and the scheduler's first passes run, then closed the way the desktop asks a
// program to close. This is the one test that waits on real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "net/line_messaging.h"
#include "net/line_pay.h"
#include "net/relay_client.h"
#include "platform/core/data_folder_lock.h"
#include "platform/core/test_overrides.h"
#include "store/customers.h"
#include "store/database.h"
#include "store/wallet.h"
#include "support/store_reads.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Past every start-up timer (the last fires 11 s after the window shows), the
// idle pre-building and two scheduler passes (one every 50 s).
constexpr auto IDLE_TIME = 100s;
// The exit backup and the sanitised shutdown on a busy machine.
constexpr auto CLOSE_TIME = 90s;

QString program() {
    // The test binary lives in <build>/tests, the program in <build>/src/app.
    if (const char* dir = std::getenv("TW_TEST_BINARY_DIR"); dir && *dir)
        return QString::fromUtf8(dir) + QStringLiteral("/src/app/tidewick");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/tidewick");
}

std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& needles) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const auto& n : needles)
            if (line.find(n) != std::string::npos) {
                out.push_back(line);
                break;
            }
        start = end + 1;
    }
    return out;
}

class IdleRunTest : public tw::test::TempHomeTest {
protected:
    // A small shop: a stored-value customer and a walk-in, more than ten
    // orders waiting (some ready, some unpaid) and fewer than ten picked up.
    void seed_shop() {
        tw::DatabaseManager db(home() / "laundry.db", false);
        const auto member = tw::customers::add_customer(db, "王小明", "0912345678");
        const auto walk_in = tw::customers::add_customer(db, "李美華", "0922333444");
        ASSERT_TRUE(member && walk_in);
        ASSERT_TRUE(
            db.execute_transaction(tw::wallet::build_balance_adjust_ops(db, *member, "儲值", 3000, "開卡")));

        struct Order {
            std::string oid, date, status, payment;
            int ready;
            std::string pickup;
            bool member;
        };
        std::vector<Order> orders;
        for (int i = 1; i <= 12; ++i) {
            char oid[32];
            std::snprintf(oid, sizeof oid, "20260301%03d", i);
            char date[32];
            std::snprintf(date, sizeof date, "2026-03-%02d 10:%02d:00", 1 + i, i);
            orders.push_back({oid, date, "待出", i % 3 == 0 ? "未付" : "現金", i % 2, "", i % 4 == 0});
        }
        orders.push_back(
            {"20260310001", "2026-03-10 09:00:00", "已取件", "現金", 1, "2026-03-12 18:00", false});
        orders.push_back(
            {"20260310002", "2026-03-10 09:30:00", "已取件", "LINE Pay", 1, "2026-03-13 11:00", false});
        orders.push_back(
            {"20260310003", "2026-03-10 10:00:00", "已取件", "儲值金", 1, "2026-03-14 17:30", true});

        for (const auto& o : orders) {
            const std::string& cust = o.member ? *member : *walk_in;
            const int64_t total = 380;
            tw::Ops ops;
            if (o.payment == "儲值金")
                ops = tw::wallet::build_balance_deduct_ops(db, {cust, total, "訂單 " + o.oid});
            ops.push_back(
                {"INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
                 "pickup_time, payment_method, expected_date, is_ready, paid_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?)",
                 {o.oid, o.date, cust, o.member ? "王小明" : "李美華", o.member ? "0912345678" : "0922333444",
                  total, o.status, o.pickup, o.payment, o.date.substr(0, 10), o.ready,
                  o.payment == "未付" ? "" : o.date},
                 ""});
            ops.push_back(
                {"INSERT INTO order_items (oid, item, method, price, qty, subtotal) VALUES "
                 "(?, '襯衫', '水洗', 80, 2, 160), (?, '西裝外套', '乾洗', 220, 1, 220)",
                 {o.oid, o.oid},
                 ""});
            const tw::Outcome done = db.execute_transaction(ops);
            ASSERT_TRUE(done) << o.oid << ": " << done.message;
        }
        seeded_orders_ = static_cast<int64_t>(orders.size());
    }

    // Starts the program offscreen, its output into `out`; with `own` named,
    // in runtime and temporary folders of its own (as another session has).
    void start_program(QProcess& p, const fs::path& out, const std::string& own = {},
                       const std::map<std::string, std::string>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : extra)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        if (!own.empty()) {
            const fs::path runtime = root() / ("runtime_" + own);
            const fs::path tmp = root() / ("tmp_" + own);
            fs::create_directories(runtime);
            fs::create_directories(tmp);
            fs::permissions(runtime, fs::perms::owner_all);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
            env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp.string()));
        }
        // Anything that reaches out stays on this machine (a closed port).
        for (const char* name :
             {tw::net::TEST_RELAY_URLS_ENV, tw::net::TEST_LINE_API_URL_ENV, tw::net::LINE_PAY_URL_ENV})
            env.insert(QString::fromUtf8(name), QStringLiteral("http://127.0.0.1:9"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(QString::fromStdString(out.string()));
        p.start(program(), {});
        ASSERT_TRUE(p.waitForStarted(30000)) << "program did not start";
    }

    // SIGTERM, as the session's close sends it: a clean end with `code`.
    static void close_as_staff(QProcess& p, int code = 0) {
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
        const bool ended = p.waitForFinished(static_cast<int>(std::chrono::milliseconds(CLOSE_TIME).count()));
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        EXPECT_TRUE(ended) << "the program did not end after SIGTERM";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), code);
    }

    // Starts the program, leaves it idle, sends SIGTERM and checks a clean end.
    void run_idle_then_close() {
        const fs::path out = root() / "program_output.txt";
        QProcess p;
        start_program(p, out);
        if (HasFatalFailure()) return;

        // Alive the whole time: a poll that returns early when the process ends.
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < std::chrono::milliseconds(IDLE_TIME).count()) {
            if (p.waitForFinished(1000) || p.state() == QProcess::NotRunning) {
                ADD_FAILURE() << "the program ended after " << idle.elapsed() / 1000 << " s, exit code "
                              << p.exitCode() << (p.exitStatus() == QProcess::CrashExit ? " (crashed)" : "");
                report(out);
                return;
            }
        }

        ASSERT_NO_FATAL_FAILURE(close_as_staff(p));

        const std::string output = read_file(out);
        const std::vector<std::string> none;
        EXPECT_EQ(lines_with(output, {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"}), none);
        EXPECT_EQ(lines_with(read_file(home() / "app_error.log"), {"[CRITICAL]"}), none);

        // The exit backup of a close with backup_on_exit on (the default).
        std::vector<std::string> backups;
        const std::regex exit_backup(R"(laundry_\d{8}_\d{6}_關閉自動備份\.zip)");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home() / "Backups", ec))
            if (std::regex_match(e.path().filename().string(), exit_backup) && e.file_size() > 0)
                backups.push_back(e.path().filename().string());
        EXPECT_EQ(backups.size(), 1u) << "no exit backup in " << (home() / "Backups");
        if (HasFailure()) report(out);
    }

    // Whether another process holds the data folder (the probe lets go at once).
    bool folder_held_elsewhere() const {
        const int fd = ::open((home() / tw::platform::DATA_FOLDER_LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    // A program is up: it holds the folder and has its database open.
    bool program_up() const { return folder_held_elsewhere() && fs::exists(home() / "laundry.db-wal"); }
    // The start's refusal of a folder another program holds, as logged.
    size_t refusals() const {
        const std::string line =
            "資料庫初始化失敗: " + tw::DatabaseManager::in_use_message(home() / "laundry.db");
        return lines_with(read_file(home() / "app_error.log"), {line}).size();
    }
    size_t exit_backups() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home() / "Backups", ec))
            n += e.path().filename().string().find("關閉自動備份") != std::string::npos;
        return n;
    }
    // SIGTERM, as the session's close sends it; the exit code, -1 when it did not end cleanly.
    static int end_with_signal(QProcess& p) {
        if (::kill(static_cast<pid_t>(p.processId()), SIGTERM) != 0) return -1;
        if (!p.waitForFinished(static_cast<int>(std::chrono::milliseconds(CLOSE_TIME).count()))) {
            p.kill();
            p.waitForFinished(10000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Every file below the data folder but the error log: its size and time.
    std::map<std::string, std::pair<uintmax_t, int64_t>> shop_files() const {
        std::map<std::string, std::pair<uintmax_t, int64_t>> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(home(), ec)) {
            const std::string name = fs::relative(e.path(), home()).string();
            if (name.rfind("app_error.log", 0) == 0) continue;
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0) continue;
            out[name] = {e.is_directory() ? 0 : static_cast<uintmax_t>(st.st_size),
                         int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
        }
        return out;
    }

    void report(const fs::path& out) {
        std::cerr << "---- program output (tail) ----\n";
        const std::string o = read_file(out);
        std::cerr << (o.size() > 20000 ? o.substr(o.size() - 20000) : o) << "\n";
        std::cerr << "---- app_error.log ----\n" << read_file(home() / "app_error.log") << "\n";
    }

    int64_t seeded_orders_ = 0;
};

// The desktop ends the program while its exit backup cannot be made (the
// backup folder's name is taken by a file): the program still ends, with
// code 0, and keeps the failure for the next start.
TEST_F(IdleRunTest, CloseSignalEndsTheProgramWhenTheExitBackupFails) {
    write_file(home() / "Backups", "a file where the backup folder should be");
    const fs::path out = root() / "program_output.txt";
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, out));
    // The single-instance lock is taken after the close signals are handled.
    const fs::path lock = root() / "xdg_runtime" / "Tidewick_SingleInstance_v3.lock";
    ASSERT_TRUE(
        tw::test::wait_until([&] { return fs::exists(lock); }, std::chrono::milliseconds(CLOSE_TIME)));

    ASSERT_NO_FATAL_FAILURE(close_as_staff(p));
    EXPECT_FALSE(lines_with(read_file(home() / "app_error.log"), {"Backup on exit failed"}).empty());
    EXPECT_TRUE(fs::exists(home() / ".exit_backup_failed")) << "kept for the next start";
    if (HasFailure()) report(out);
}

// A store that cannot open stops the start behind an error box; a close
// signal then ends the program instead of leaving it waiting on the box.
TEST_F(IdleRunTest, CloseSignalEndsAStartStoppedByADamagedDatabase) {
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    {
        std::fstream db(home() / "laundry.db", std::ios::in | std::ios::out | std::ios::binary);
        db.write("not a database..", 16);  // the header, where SQLite's magic text stands
    }
    const fs::path out = root() / "program_output.txt";
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, out));
    // The box goes up right after the refusal is logged.
    ASSERT_TRUE(tw::test::wait_until(
        [&] { return !lines_with(read_file(home() / "app_error.log"), {"資料庫初始化失敗"}).empty(); },
        std::chrono::milliseconds(CLOSE_TIME)));

    ASSERT_NO_FATAL_FAILURE(close_as_staff(p, 1));
    if (HasFailure()) report(out);
}

// A FIFO that nobody writes in place of each settings file: the start reads
// both as unreadable at once and goes on to the window, and a close signal
// then ends the program as usual (with its exit backup).
TEST_F(IdleRunTest, FifosInPlaceOfTheSettingsFilesNeitherHoldTheStartNorTheClose) {
    for (const char* name : {"ui_settings.json", "backup_settings.json"})
        ASSERT_EQ(::mkfifo((home() / name).c_str(), 0600), 0) << name;
    const fs::path out = root() / "program_output.txt";
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, out));
    // Both files were looked at and refused.
    const auto refused = [&] {
        const std::string log = read_file(home() / "app_error.log");
        return !lines_with(log, {"讀取設定檔失敗"}).empty() && !lines_with(log, {"讀取備份設定失敗"}).empty();
    };
    const bool read_both = tw::test::wait_until(refused, std::chrono::milliseconds(CLOSE_TIME));
    EXPECT_TRUE(read_both) << "the start did not get past the settings files";

    ASSERT_NO_FATAL_FAILURE(close_as_staff(p));
    for (const char* name : {"ui_settings.json", "backup_settings.json"})
        EXPECT_EQ(fs::status(home() / name).type(), fs::file_type::fifo) << name << " left alone";
    // The window existed: its close made the exit backup.
    bool exit_backup = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "Backups", ec))
        exit_backup = exit_backup || e.path().filename().string().find("關閉自動備份") != std::string::npos;
    EXPECT_TRUE(exit_backup);
    if (HasFailure()) report(out);
}

// A program on the data folder, and a second one started once it is up
// from another session's runtime folder: the second is refused with code 1,
// as is a tool opening the store, and only the first makes an exit backup.
TEST_F(IdleRunTest, ASecondProgramOnTheDataFolderIsRefusedWhateverItsRuntimeFolder) {
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    QProcess first, second;
    ASSERT_NO_FATAL_FAILURE(start_program(first, root() / "first_output.txt", "first"));
    ASSERT_TRUE(tw::test::wait_until([&] { return program_up(); }, std::chrono::milliseconds(CLOSE_TIME)));
    try {
        tw::DatabaseManager tool(home() / "laundry.db", false);
        ADD_FAILURE() << "a store opened beside the running program";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), tw::DatabaseManager::in_use_message(home() / "laundry.db"));
    }

    ASSERT_NO_FATAL_FAILURE(start_program(second, root() / "second_output.txt", "second"));
    EXPECT_TRUE(tw::test::wait_until([&] { return refusals() == 1; }, std::chrono::milliseconds(CLOSE_TIME)));
    EXPECT_EQ(end_with_signal(second), 1);
    EXPECT_EQ(end_with_signal(first), 0);
    EXPECT_EQ(exit_backups(), 1u);
    if (HasFailure()) report(root() / "first_output.txt");
}

// Two programs started at the same moment from different runtime folders:
// one runs, the other is refused; one exit backup.
TEST_F(IdleRunTest, TwoProgramsStartedTogetherRunAsOne) {
    QProcess a, b;
    ASSERT_NO_FATAL_FAILURE(start_program(a, root() / "a_output.txt", "a"));
    ASSERT_NO_FATAL_FAILURE(start_program(b, root() / "b_output.txt", "b"));
    EXPECT_TRUE(tw::test::wait_until([&] { return refusals() == 1 && program_up(); },
                                     std::chrono::milliseconds(CLOSE_TIME)));
    std::vector<int> codes{end_with_signal(a), end_with_signal(b)};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(exit_backups(), 1u);
    if (HasFailure()) report(root() / "a_output.txt");
}

// A refused start leaves the shop's files as they were: no database,
// settings, photo or backup file made or written (the error log gains its line).
TEST_F(IdleRunTest, ARefusedStartTouchesNothingOfTheShop) {
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    const tw::DatabaseManager tool(home() / "laundry.db", false);
    const auto before = shop_files();
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, root() / "program_output.txt", "refused"));
    EXPECT_TRUE(tw::test::wait_until([&] { return refusals() == 1; }, std::chrono::milliseconds(CLOSE_TIME)));
    EXPECT_EQ(end_with_signal(p), 1);
    EXPECT_EQ(shop_files(), before);
    if (HasFailure()) report(root() / "program_output.txt");
}

// A start while the folder's holder is still ending (a restart's old copy)
// waits for it and then runs.
TEST_F(IdleRunTest, AStartWaitsForTheCopyThatIsEnding) {
    auto ending = tw::platform::DataFolderLock::claim(home());
    ASSERT_EQ(ending.status(), tw::platform::DataFolderLock::Status::held);
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, root() / "program_output.txt", "restarted"));
    ASSERT_TRUE(tw::test::wait_until(
        [&] {
            return !lines_with(read_file(home() / "app_error.log"), {"正由另一個程式使用,等候它結束"})
                        .empty();
        },
        std::chrono::milliseconds(CLOSE_TIME)));
    ending = {};
    EXPECT_TRUE(tw::test::wait_until([&] { return program_up(); }, std::chrono::milliseconds(CLOSE_TIME)));
    EXPECT_EQ(end_with_signal(p), 0);
    EXPECT_EQ(refusals(), 0u);
    if (HasFailure()) report(root() / "program_output.txt");
}

// A start while another copy makes its closing backup (slowed here past the
// start's usual wait): it waits while the closing copy's mark stays fresh,
// then runs; both closes make their exit backup.
TEST_F(IdleRunTest, AStartWaitsForACopyMakingItsClosingBackup) {
    using tw::platform::test_override_name;
    using tw::platform::TestOverride;
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    const std::map<std::string, std::string> short_wait{
        {test_override_name(TestOverride::data_folder_wait_ms), "1000"}};
    auto slow_close = short_wait;
    slow_close[test_override_name(TestOverride::exit_backup_delay_ms)] = "8000";
    QProcess first, second;
    ASSERT_NO_FATAL_FAILURE(start_program(first, root() / "first_output.txt", "first", slow_close));
    ASSERT_TRUE(tw::test::wait_until([&] { return program_up(); }, std::chrono::milliseconds(CLOSE_TIME)));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    const fs::path mark = home() / tw::platform::DATA_FOLDER_CLOSING_FILE;
    ASSERT_TRUE(tw::test::wait_until([&] { return fs::exists(mark); }, std::chrono::milliseconds(CLOSE_TIME)))
        << "the closing copy keeps no mark";

    ASSERT_NO_FATAL_FAILURE(start_program(second, root() / "second_output.txt", "second", short_wait));
    EXPECT_TRUE(first.waitForFinished(static_cast<int>(std::chrono::milliseconds(CLOSE_TIME).count())));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(fs::exists(mark)) << "the mark stays after its copy ended";
    EXPECT_TRUE(tw::test::wait_until([&] { return program_up() && exit_backups() == 1; },
                                     std::chrono::milliseconds(CLOSE_TIME)));
    const std::string log = read_file(home() / "app_error.log");
    EXPECT_EQ(lines_with(log, {"正在關閉(關閉備份),等候它結束"}).size(), 1u) << log;
    EXPECT_EQ(refusals(), 0u);
    EXPECT_EQ(end_with_signal(second), 0);
    EXPECT_EQ(exit_backups(), 2u);
    if (HasFailure()) report(root() / "second_output.txt");
}

// The wall clock set back an hour while the idle lock counts down (a time
// sync after a start with the clock ahead): the lock still comes one minute
// after it was armed, and the log's own times show the hour going back.
TEST_F(IdleRunTest, IdleLockComesOnTimeAfterTheWallClockIsSetBack) {
    write_file(home() / "ui_settings.json", R"({"idle_lock_enabled": true, "idle_lock_minutes": 1})");
    const fs::path offset = root() / "wall_offset";
    write_file(offset, "0");
    QString asan = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ASAN_OPTIONS"));
    // Our clock comes before the sanitizer's runtime in the load order.
    asan += (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("verify_asan_link_order=0");
    const fs::path out = root() / "program_output.txt";
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(start_program(p, out, {},
                                          {{"LD_PRELOAD", TW_FAKE_WALL_CLOCK},
                                           {"TIDEWICK_FAKE_WALL_FILE", offset.string()},
                                           {"TIDEWICK_TEST_LOG_INFO", "1"},
                                           {"ASAN_OPTIONS", asan.toStdString()}}));
    const auto logged = [&](const char* what) {
        const auto lines = lines_with(read_file(home() / "app_error.log"), {what});
        return lines.empty() ? std::string() : lines.front();
    };
    std::string armed;
    if (!tw::test::wait_until([&] { return !(armed = logged("閒置上鎖已啟用")).empty(); },
                              std::chrono::milliseconds(CLOSE_TIME))) {
        ADD_FAILURE() << "the idle lock was never armed";
        report(out);
        close_as_staff(p);
        return;
    }
    QElapsedTimer since_armed;
    since_armed.start();
    write_file(offset, "-3600");

    std::string locked;
    // A minute, and as much again for a sanitised program on a busy machine.
    const bool came = tw::test::wait_until([&] { return !(locked = logged("閒置自動上鎖")).empty(); }, 120s);
    const qint64 after_ms = since_armed.elapsed();
    EXPECT_TRUE(came) << "no idle lock " << after_ms / 1000 << " s after it was armed";
    if (came) {
        EXPECT_GE(after_ms, 50000) << "the lock came before its minute";
        // "YYYY-MM-DD HH:MM:SS,mmm [INFO] ...": the lock's time is an hour
        // less a minute before the arming's.
        const auto stamp = [](const std::string& line) {
            std::tm tm{};
            std::istringstream in(line.substr(0, 19));
            in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
            tm.tm_isdst = -1;
            return static_cast<int64_t>(std::mktime(&tm));
        };
        const int64_t moved = stamp(locked) - stamp(armed);
        EXPECT_LT(moved, -3000) << armed << " / " << locked;
        EXPECT_GT(moved, -3600) << armed << " / " << locked;
    }
    ASSERT_NO_FATAL_FAILURE(close_as_staff(p));
    EXPECT_EQ(lines_with(read_file(out), {"ERROR: AddressSanitizer", "runtime error:"}),
              std::vector<std::string>{});
    if (HasFailure()) report(out);
}

// On a 3840 x 2160 screen the first start takes 2.0 from the screen's width
// and writes the settings file without a scale (the date of its reminder of
// orders waiting too long); the second start on that file takes 2.0 again.
TEST_F(IdleRunTest, ABigScreenKeepsItsScaleAtTheSecondStart) {
    using tw::platform::test_override_name;
    using tw::platform::TestOverride;
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path screen = root() / "screen_3840.json";
    write_file(screen, R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": 3840, "height": 2160,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    const std::map<std::string, std::string> big{
        {"QT_QPA_PLATFORM", "offscreen:configfile=" + screen.string()},
        {test_override_name(TestOverride::log_info), "1"}};
    const fs::path settings = home() / "ui_settings.json";
    const auto starts = [&] { return lines_with(read_file(home() / "app_error.log"), {"啟動縮放"}); };
    const auto reminder_written = [&] {
        const auto j = nlohmann::json::parse(read_file(settings), nullptr, false);
        return j.is_object() && j.contains("last_stale_reminder_date");
    };
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first start" : "second start");
        const fs::path out = root() / ("start_" + std::to_string(run) + "_output.txt");
        QProcess p;
        ASSERT_NO_FATAL_FAILURE(start_program(p, out, {}, big));
        // Each start is left until it is up (its scale is logged before it
        // takes close signals), the first until it has written the file.
        EXPECT_TRUE(tw::test::wait_until(
            [&] { return starts().size() == run && program_up() && (run > 1 || reminder_written()); },
            std::chrono::milliseconds(CLOSE_TIME)));
        ASSERT_NO_FATAL_FAILURE(close_as_staff(p));
        const auto lines = starts();
        ASSERT_EQ(lines.size(), run);
        EXPECT_NE(lines.back().find("啟動縮放 200%(螢幕寬 3840 px)"), std::string::npos) << lines.back();
        if (run == 1) {
            const auto j = nlohmann::json::parse(read_file(settings), nullptr, false);
            EXPECT_TRUE(j.is_object() && !j.contains("scale")) << read_file(settings);
        }
        if (HasFailure()) report(out);
    }
}

TEST_F(IdleRunTest, FreshDataFolderIdlesAndClosesCleanly) {
    run_idle_then_close();
    EXPECT_TRUE(fs::exists(home() / "laundry.db"));
}

TEST_F(IdleRunTest, ShopWithOrdersIdlesAndClosesCleanly) {
    seed_shop();
    ASSERT_FALSE(HasFatalFailure());
    run_idle_then_close();
    tw::DatabaseManager db(home() / "laundry.db", false);
    EXPECT_EQ(tw::test::read_int(db, "SELECT COUNT(*) FROM orders"), seeded_orders_);
    EXPECT_EQ(tw::test::read_int(db, "SELECT balance FROM customers WHERE name = '王小明'"), 2620);
}

}  // namespace
