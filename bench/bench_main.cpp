// The benchmark program: makes the synthetic shop, runs each case beside its
// plain-SQLite twin and prints (and writes as JSON) median, p99 and ratio.
//   tw_bench [--shop-customers=N] [--shop-orders=N] [--shop-pieces=N]
//            [--shop-pending=N] [--shop-years=N] [--seed=N] [--shop-dir=DIR]
//            [--case-min-time=SECONDS] [--screen-runs=N] [--memory-idle=SECONDS]
//            [--summary-json=FILE] [--screen-only] [--pass=NAME]
//            [--sql-trace=FILE] [Google Benchmark flags]
// --memory-idle: how long the window's memory is watched left alone, after
// start and after opening every page, in a process of its own (600 s; a
// negative number skips it).
// --screen-only: the on-screen cases only, and only they in the table.
// --pass=NAME: the summary goes into the --summary-json file under NAME,
// beside what that file holds already (the pinned pass of scripts/bench).
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "shell/application.h"
#include "shell/dialogs.h"
#include "shell/startup.h"
#include "shell/table_style.h"
#include "shell/ui_emoji.h"
#include "store/clock.h"
#include "store/database.h"

namespace tw::bench {

// Built on the first call and then shared. main() fills in the sizes, home and db_file through
// this reference before store() or a Twin opens the file.
Shop& shop() {
    static Shop s;
    return s;
}
std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> m;
    return m;
}
// Keyed by the same case name as samples(), but in milliseconds: the table prints these values as
// they stand, while those of samples() are seconds and go through ms().
std::map<std::string, std::vector<double>>& ui_samples() {
    static std::map<std::string, std::vector<double>> m;
    return m;
}
// Returns a reference to the pointer itself, so a caller can point it at the vector that is to
// receive values; null means none is set.
std::vector<double>*& ui_sink() {
    static std::vector<double>* sink = nullptr;
    return sink;
}
std::map<std::string, std::vector<double>>& hover_samples() {
    static std::map<std::string, std::vector<double>> m;
    return m;
}
std::vector<double>*& hover_sink() {
    static std::vector<double>* sink = nullptr;
    return sink;
}
bool& pacing() {
    static bool on = false;
    return on;
}
// The table and the JSON cases follow the order in which the pairs were added here, not the order
// of the names.
std::vector<Pair>& pairs() {
    static std::vector<Pair> v;
    return v;
}
// The case running now, as the trace names it.
std::string& running_case() {
    static std::string name;
    return name;
}
// Stays null without --sql-trace, and also when fopen fails; trace_connection then installs
// nothing and the run goes on untraced.
std::FILE*& sql_trace() {
    static std::FILE* f = nullptr;
    return f;
}
// SQLite keeps the `side` pointer as the callback's context, so the text must live as long as the
// connection; the string literals passed here do.
void trace_connection(sqlite3* conn, const char* side) {
    if (!sql_trace() || !conn) return;
    // SQLITE_TRACE_STMT calls back as a statement starts to run, with its SQL text still holding
    // the ? placeholders. Each line is the running case, the side and the SQL, separated by tabs.
    sqlite3_trace_v2(
        conn, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* x) {
            std::fprintf(sql_trace(), "%s\t%s\t%s\n", running_case().c_str(), static_cast<const char*>(ctx),
                         static_cast<const char*>(x));
            return 0;
        },
        const_cast<char*>(side));
}

DatabaseManager& store() {
    static DatabaseManager db(shop().db_file, false);
    // A static initialiser runs once, so the connection gets its trace on the first call only; the
    // comma expression just gives the static a value to hold.
    static const bool traced = (trace_connection(db.connection(), "tidewick"), true);
    (void)traced;
    return db;
}

Twin& twin() {
    static Twin t(shop().db_file);
    return t;
}

// Copies the write-ahead log into the database file and cuts the log to zero length, so that
// writes made while preparing a case do not leave a long log for the next one to read through.
void checkpoint() {
    twin().exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Raises the number of pending orders to `open`. With 1,200 pending and 1,500 wanted, the 300
// picked-up orders with the highest oid become pending; when enough are pending already, only the
// checkpoint runs.
void open_up_to(int64_t open) {
    const int64_t now_open = twin().scalar("SELECT COUNT(*) FROM orders WHERE status = ?", {PENDING});
    if (open > now_open)
        twin().run(
            "UPDATE orders SET status = ? WHERE oid IN (SELECT oid FROM orders WHERE status = ? "
            "ORDER BY oid DESC LIMIT ?)",
            {PENDING, PICKED_UP, open - now_open});
    checkpoint();
}

// Undoes open_up_to. That update changes the status alone, so a reopened order still carries its
// pickup_time, and this tells it from an order that was pending all along, provided those have an
// empty pickup_time.
void close_extra() {
    twin().run("UPDATE orders SET status = ? WHERE status = ? AND pickup_time <> ''", {PICKED_UP, PENDING});
    checkpoint();
}

// Kind 0 is a single day, 1 a full month and any other value a full year, with both ends written
// as dates. The dates are fixed so that runs stay comparable.
Period period(int64_t kind) {
    if (kind == 0) return {"2026-12-13", "2026-12-13"};
    if (kind == 1) return {"2026-11-01", "2026-11-30"};
    return {"2025-01-01", "2025-12-31"};
}

Twin::Twin(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("twin: open failed");
    // The twin shares its file with the store's connection, so a statement that meets a lock waits
    // up to 10 seconds before it fails as busy.
    sqlite3_busy_timeout(db_, 10'000);
    trace_connection(db_, "sqlite");
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode, FULL syncs the log at each commit, so the twin's write times include the cost
    // of making a commit durable.
    exec("PRAGMA synchronous=FULL");
}
Twin::~Twin() {
    // Statements go before the connection, because sqlite3_close refuses to close one that still
    // has unfinalized statements.
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
}
void Twin::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("twin: ") + sql + ": " + sqlite3_errmsg(db_));
}
// Compiles a statement once per exact SQL text and hands back the same one afterwards, so repeated
// runs measure execution rather than parsing. The Twin owns the statement; run() and scalar()
// leave it reset for the next user.
sqlite3_stmt* Twin::stmt(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    // The PERSISTENT flag tells SQLite that the statement will be kept and reused many times.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error("twin: " + sql + ": " + sqlite3_errmsg(db_));
    return cache_.emplace(sql, s).first->second;
}
namespace {
void bind_all(sqlite3_stmt* s, std::initializer_list<std::variant<int64_t, std::string>> args) {
    // SQLite numbers its parameters from 1, and the arguments are bound in the order of the
    // placeholders.
    int i = 1;
    for (const auto& a : args) {
        if (const auto* n = std::get_if<int64_t>(&a))
            sqlite3_bind_int64(s, i++, *n);
        else {
            const auto& t = std::get<std::string>(a);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the argument strings need not
            // live until the statement is stepped.
            sqlite3_bind_text(s, i++, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
    }
}
}  // namespace
// Steps the statement to its end and returns the number of rows it produced, so an UPDATE without
// RETURNING gives 0, not the number of rows it changed.
int64_t Twin::run(const std::string& sql, std::initializer_list<std::variant<int64_t, std::string>> args) {
    sqlite3_stmt* s = stmt(sql);
    bind_all(s, args);
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ++rows;
        // Read every column as the store's rows do.
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(s, c));
    }
    // The reset comes before the check of rc, so a failed statement also goes back to the cache
    // ready for use and no longer holds its read lock.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) throw std::runtime_error("twin: " + sql + ": " + sqlite3_errmsg(db_));
    return rows;
}
// Reads the first column of the first row and stops there; no row gives 0, and so does a NULL,
// which SQLite converts to 0.
int64_t Twin::scalar(const std::string& sql, std::initializer_list<std::variant<int64_t, std::string>> args) {
    sqlite3_stmt* s = stmt(sql);
    bind_all(s, args);
    const int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    // A SELECT left on its first row would keep its read transaction open and could hold back the
    // truncating checkpoint, so it is reset at once.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return v;
}

void register_cases();
// Closes the program window of the screen cases before the application ends.
void release_ui();
// The window's resident memory after start, after opening every page and
// over `idle_seconds` left alone (bench_memory.cpp).
nlohmann::json measure_window_memory(int idle_seconds);

}  // namespace tw::bench

namespace {

using namespace tw::bench;

// Why a case stopped, by its key in samples() (name, side, argument).
std::map<std::string, std::string>& case_errors() {
    static std::map<std::string, std::string> m;
    return m;
}

// The console's own table, keeping beside it why a case stopped, for the
// case's row of the summary.
class KeepErrors : public benchmark::ConsoleReporter {
public:
    // Files each error under the name the samples use: function "x" with argument 50 becomes
    // "x/50", and without arguments just "x". main() looks it up by the pair's store and twin
    // keys.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.error_occurred)
                case_errors()[r.run_name.function_name +
                              (r.run_name.args.empty() ? std::string() : "/" + r.run_name.args)] =
                    r.error_message;
        ConsoleReporter::ReportRuns(runs);
    }
};

// Takes the nearest sample without interpolating. With 10 samples, the median is index 0.5 * 9 +
// 0.5 = 5, the sixth smallest, and p99 is index 9, the largest. The vector comes by value, so
// sorting leaves the caller's run order alone.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

std::string machine_text() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it; the loop stops at the first CPU, as the file
            // repeats the line for each logical one.
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::ifstream mem("/proc/meminfo");
    std::string key;
    long long kib = 0;
    // The first line of /proc/meminfo is MemTotal in kB, so one word and one number are enough.
    mem >> key >> kib;
    // Adding half a GiB before the integer division rounds to the nearest: 16,300,000 KiB is about
    // 15.5 GiB and prints as 16.
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " threads, " +
           std::to_string((kib + 512 * 1024) / (1024 * 1024)) + " GiB";
}

// The 1, 5 and 15 minute load averages.
std::string load_text() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string thousands(int64_t n) {
    std::string s = std::to_string(n);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

// Takes seconds and prints milliseconds with fewer decimals as they grow: 0.0004567 gives 0.457,
// 0.01234 gives 12.34 and 0.25 gives 250.
std::string ms(double s) {
    char b[32];
    const double v = s * 1000;
    std::snprintf(b, sizeof b, v < 1 ? "%.3f" : v < 100 ? "%.2f" : "%.0f", v);
    return b;
}

// The application as main() sets the program up.
std::unique_ptr<tw::shell::Application> make_qt_app(char** argv) {
    tw::shell::apply_widget_scale_env();
    // Qt keeps a reference to argc for the life of the application, so it has to be static. The
    // count of 1 shows Qt the program name alone and not the benchmark's flags.
    static int qt_argc = 1;
    auto qt_app = std::make_unique<tw::shell::Application>(qt_argc, argv);
    tw::shell::ui_emoji::install();
    tw::shell::install_zebra_rows(*qt_app);
    tw::shell::apply_light_appearance(*qt_app);
    tw::shell::install_qt_translations(*qt_app);
    tw::shell::apply_start_scale();
    // A native box (a failure shown by a case) answers "do nothing" instead
    // of waiting for a hand on the mouse.
    tw::shell::seam::DialogScript::set_scripted(true);
    return qt_app;
}

// Measures the window's memory in a child process of its own, before this
// process makes its application: the child answers its figures as JSON
// through a pipe. None when it failed.
std::optional<nlohmann::json> memory_in_child(char** argv, int idle_seconds) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            // The child builds its own application after the fork, since a Qt application cannot
            // be carried over into a forked process; the settings main() made before the fork are
            // inherited.
            auto qt_app = make_qt_app(argv);
            text = measure_window_memory(idle_seconds).dump();
            release_ui();
        } catch (const std::exception& e) {
            std::cerr << "memory: " << e.what() << "\n";
        }
        // A pipe may accept only part of the text at a time, so the loop goes on from where the
        // last write ended. After an exception the text is empty and nothing is sent.
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fds[1]);
        // Nothing of the parent's (its store, its files) is closed from here.
        std::_Exit(0);
    }
    // The parent must give up its own write end, or the read loop below would never see the end of
    // the data.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to the end before waiting for the child: a child with more text than the pipe holds
    // blocks in write, and waiting for it first would leave both processes stuck.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Collects the ended child so that it does not stay behind as a zombie. Its exit status is not
    // used; whether it sent readable JSON decides the result.
    waitpid(pid, &status, 0);
    if (text.empty()) return std::nullopt;
    try {
        // A child that ended halfway through writing leaves incomplete JSON, which fails to parse
        // and counts as no figures.
        return nlohmann::json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes our own flags out of argv before Google Benchmark reads the rest.
bool take_flag(const std::string& arg, const char* name, std::string& out) {
    // The equals sign belongs to the prefix, so "--seed=7" gives "7", while a bare "--seed" does
    // not match and is left for Google Benchmark to judge. `out` changes only on a match.
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    out = arg.substr(prefix.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A reference into the shared Shop, so the flags parsed below set the sizes that generate_shop
    // and the other readers of shop() see.
    ShopSize& size = shop().size;
    std::string dir, summary_json, pass, v;
    // Seconds the memory case leaves the window alone; negative skips it.
    int memory_idle = 600;
    // Google Benchmark expects the program name first, as in a normal argv; arguments that are not
    // ours are added after it.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (take_flag(a, "shop-customers", v))
            size.customers = std::stoll(v);
        else if (take_flag(a, "shop-orders", v))
            size.orders = std::stoll(v);
        else if (take_flag(a, "shop-pieces", v))
            size.pieces = std::stoll(v);
        else if (take_flag(a, "shop-pending", v))
            size.pending = std::stoll(v);
        else if (take_flag(a, "shop-years", v))
            size.years = std::stoi(v);
        else if (take_flag(a, "seed", v))
            size.seed = std::stoull(v);
        else if (take_flag(a, "case-min-time", v))
            shop().case_min_time = std::stod(v);
        else if (take_flag(a, "screen-runs", v))
            shop().screen_runs = std::max(1, std::stoi(v));
        else if (take_flag(a, "memory-idle", v))
            memory_idle = std::stoi(v);
        else if (take_flag(a, "shop-dir", v))
            dir = v;
        else if (take_flag(a, "summary-json", v))
            summary_json = v;
        else if (take_flag(a, "pass", v))
            pass = v;
        else if (take_flag(a, "sql-trace", v))
            sql_trace() = std::fopen(v.c_str(), "w");
        else if (a == "--screen-only")
            shop().screen_only = true;
        else
            rest.push_back(argv[i]);
    }
    // The process id in the default folder name keeps two runs at the same time from sharing one
    // shop.
    if (dir.empty())
        dir = (std::filesystem::temp_directory_path() / ("tw_bench_" + std::to_string(getpid()))).string();
    // Made absolute so that the paths derived from it, and those put into the environment, hold
    // whatever the working directory is.
    shop().home = std::filesystem::absolute(dir);
    shop().db_file = shop().home / "laundry.db";
    std::filesystem::create_directories(shop().home);
    // Everything the store touches stays in the shop's folder.
    setenv("TIDEWICK_HOME", shop().home.c_str(), 1);
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const auto d = shop().home / "xdg" / var;
        std::filesystem::create_directories(d);
        // The XDG rules want the runtime folder open to its owner alone; this call replaces the
        // permissions, giving 0700 to each of the five folders.
        std::filesystem::permissions(d, std::filesystem::perms::owner_all);
        setenv(var, d.c_str(), 1);
    }
    // "Today" of the generated shop, so every run does the same work.
    tw::Clock::set_fixed(tw::local_time_point(TODAY_Y, TODAY_M, TODAY_D, 10));

    const auto g0 = std::chrono::steady_clock::now();
    // Must be finished before the first store() or twin(), which open this file and keep it open,
    // and before the fork, whose child shows the same shop.
    generate_shop(shop().db_file, size);
    const std::chrono::duration<double> gen = std::chrono::steady_clock::now() - g0;
    std::cerr << "shop: " << size.orders << " orders, " << size.pieces << " pieces, " << size.customers
              << " customers, " << size.pending << " pending; "
              << std::filesystem::file_size(shop().db_file) / (1024 * 1024) << " MiB, made in " << gen.count()
              << " s\n";

    // The screen cases run in a real window on the X display; without one
    // (CI's small shop) they draw offscreen and their stalls say little.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::cerr << "no X display: the on-screen cases draw offscreen\n";
        // Set only when neither variable is given, so a platform chosen by the caller stands. It
        // has to happen before the fork and before make_qt_app, because Qt picks its platform when
        // the application is built.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Taken before the memory child and the cases run, so it shows what else kept the machine busy
    // at the start and not the benchmark's own load.
    const std::string load_start = load_text();
    std::optional<nlohmann::json> memory;
    if (memory_idle >= 0) {
        std::cerr << "memory: the window in a process of its own, " << memory_idle << " s idle\n";
        memory = memory_in_child(argv, memory_idle);
        if (!memory) std::cerr << "memory: the measuring process gave no figures\n";
    }
    // Stays after memory_in_child, which forks and needs a parent without a Qt application.
    auto qt_app = make_qt_app(argv);
    std::string display = QGuiApplication::platformName().toStdString();
    // "xcb" is the name of Qt's X11 platform; for others the plain platform name goes into the
    // report.
    if (display == "xcb") {
        const QScreen* s = QGuiApplication::primaryScreen();
        display =
            "X display " + qEnvironmentVariable("DISPLAY").toStdString() +
            (s ? " (" + std::to_string(s->size().width()) + "x" + std::to_string(s->size().height()) + ")"
               : std::string());
    }

    // Comes before the run because the runner executes what is registered by then, and the report
    // below goes by pairs().
    register_cases();
    int n = static_cast<int>(rest.size());
    // Initialize removes the flags it knows from `rest` and lowers n to match, so whatever remains
    // after the program name is a mistyped flag and ends the program with 1.
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    KeepErrors reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    release_ui();

    const std::string load_end = load_text();

    nlohmann::json out;
    out["machine"] = machine_text();
    out["load_average_start"] = load_start;
    out["load_average_end"] = load_end;
    out["window"] = display;
    out["shop"] = {{"customers", size.customers},
                   {"orders", size.orders},
                   {"pieces", size.pieces},
                   {"pending", size.pending},
                   {"years", size.years},
                   {"seed", size.seed},
                   {"file_mib", std::filesystem::file_size(shop().db_file) / (1024 * 1024)}};
    std::ostringstream table;
    table << "Shop: " << thousands(size.orders) << " orders, " << thousands(size.pieces) << " pieces, "
          << thousands(size.customers) << " customers, " << thousands(size.pending) << " pending ("
          << std::filesystem::file_size(shop().db_file) / (1024 * 1024) << " MiB), seed " << size.seed
          << ".\n"
          << "Machine: " << machine_text() << "; load average (1, 5, 15 min) " << load_start
          << " at the start, " << load_end << " at the end.\n"
          << "Window: " << display << ".\n\n"
          << "| Action | Tidewick median / p99 (ms) | Plain SQLite median / p99 (ms) | Ratio | Longest stall "
             "of the window, median / worst (ms) | Input to screen, median / worst (ms) |\n"
          << "|---|---|---|---|---|---|\n";
    auto fixed2 = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
    };
    for (const auto& p : pairs()) {
        // Indexing creates an empty entry for a case that did not run, which the check for
        // filtered cases relies on. The reference stays valid when later lookups add entries, as
        // map nodes do not move.
        const auto& a = samples()[p.store];
        // A case that could not finish its runs says why instead of
        // standing on fewer samples.
        std::string error;
        size_t done = a.size();
        // The store's side is looked up first, so its error is the one reported when both sides
        // stopped. An empty key means that the case has no twin.
        for (const std::string& key : {p.store, p.twin})
            if (const auto it = case_errors().find(key); !key.empty() && it != case_errors().end()) {
                error = it->second;
                done = samples()[key].size();
                break;
            }
        if (!error.empty()) {
            // Reads like "stopped after 12 of 50 runs: reason", or just "stopped: reason" when the
            // pair has no planned number of runs.
            const std::string why = (p.runs > 0 ? "stopped after " + std::to_string(done) + " of " +
                                                      std::to_string(p.runs) + " runs"
                                                : std::string("stopped")) +
                                    ": " + error;
            table << "| " << p.action << " | " << why << " | — | — | — | — |\n";
            out["cases"].push_back({{"action", p.action}, {"error", error}, {"samples", done}});
            continue;
        }
        if (a.empty()) continue;  // filtered out
        const double am = quantile(a, 0.5), ap = quantile(a, 0.99);
        nlohmann::json c = {{"action", p.action}, {"median_s", am}, {"p99_s", ap}, {"samples", a.size()}};
        std::string twin_cell = "no fair twin", ratio_cell = "—", stall_cell = "—", hover_cell = "—";
        // Without twin samples the cells keep their starting texts and the JSON row has no twin
        // fields.
        if (!p.twin.empty() && !samples()[p.twin].empty()) {
            const auto& b = samples()[p.twin];
            const double bm = quantile(b, 0.5), bp = quantile(b, 0.99);
            // Above 1 the store is the slower side: 12 ms against 10 ms gives 1.20. A twin median
            // of 0 gives 0 instead of a division by zero.
            const double ratio = bm > 0 ? am / bm : 0;
            c["twin_median_s"] = bm;
            c["twin_p99_s"] = bp;
            c["twin_samples"] = b.size();
            c["ratio"] = ratio;
            twin_cell = ms(bm) + " / " + ms(bp);
            ratio_cell = fixed2(ratio) + "×";
        }
        if (const auto it = ui_samples().find(p.store); it != ui_samples().end() && !it->second.empty()) {
            const double med = quantile(it->second, 0.5);
            const double worst = *std::max_element(it->second.begin(), it->second.end());
            c["ui_longest_ms"] = med;
            c["ui_longest_max_ms"] = worst;
            c["ui_longest_samples_ms"] = it->second;
            stall_cell = fixed2(med) + " / " + fixed2(worst);
        } else if (shop().screen_only) {
            // Leaves the loop before the row is written, so a case without stall samples is
            // missing from both the table and the JSON.
            continue;  // not on screen
        }
        if (const auto it = hover_samples().find(p.store);
            it != hover_samples().end() && !it->second.empty()) {
            const double med = quantile(it->second, 0.5);
            const double worst = *std::max_element(it->second.begin(), it->second.end());
            c["input_to_screen_ms"] = med;
            c["input_to_screen_max_ms"] = worst;
            c["input_to_screen_samples_ms"] = it->second;
            hover_cell = fixed2(med) + " / " + fixed2(worst);
        }
        table << "| " << p.action << " | " << ms(am) << " / " << ms(ap) << " | " << twin_cell << " | "
              << ratio_cell << " | " << stall_cell << " | " << hover_cell << " |\n";
        out["cases"].push_back(c);
    }
    // The key appears with the first pushed row, so a run whose cases were all filtered out still
    // gives readers an empty array.
    if (!out.contains("cases")) out["cases"] = nlohmann::json::array();
    if (memory) {
        char line[400];
        // The type of each default decides what value() returns, so 0.0 goes with %.0f and the
        // plain 0 with %d; a mismatch would break the formatting.
        std::snprintf(line, sizeof line,
                      "\nMemory (resident set of the window in a process of its own): %.0f MB after start, "
                      "%.0f MB after opening every page once from the top bar, %.0f MB after %d s idle "
                      "(%.0f-%.0f MB over "
                      "the idle).\n",
                      memory->value("after_start_mb", 0.0), memory->value("after_pages_mb", 0.0),
                      memory->value("after_idle_mb", 0.0), memory->value("idle_s", 0),
                      memory->value("idle_min_mb", 0.0), memory->value("idle_max_mb", 0.0));
        table << line;
        // The wake-up figures are present only when the idle stretch took measurable time.
        if (memory->contains("idle_wakeups_per_s")) {
            std::snprintf(
                line, sizeof line,
                "Left alone, the window's thread woke %.1f times a second and took %.2f %% of a core.\n",
                memory->value("idle_wakeups_per_s", 0.0), memory->value("idle_cpu_percent", 0.0));
            table << line;
        }
        // What each page added, largest first, those above 5 MB.
        std::vector<std::pair<double, std::string>> added;
        for (const auto& pg : memory->value("pages", nlohmann::json::array()))
            if (pg.value("added_mb", 0.0) > 5)
                added.emplace_back(pg.value("added_mb", 0.0), pg.value("page", ""));
        // Sorting through reverse iterators puts the largest first; equal sizes fall back on the
        // page name, in descending order.
        std::sort(added.rbegin(), added.rend());
        if (!added.empty()) {
            table << "Pages that added over 5 MB at their first opening:";
            for (size_t i = 0; i < added.size(); ++i) {
                std::snprintf(line, sizeof line, "%s %s %.0f MB", i ? "," : "", added[i].second.c_str(),
                              added[i].first);
                table << line;
            }
            table << ".\n";
        }
        for (const auto& pg : memory->value("pages", nlohmann::json::array()))
            if (!pg.value("shown", true))
                table << "Memory: " << pg.value("page", "") << " did not come up from the top bar.\n";
        out["memory"] = *memory;
    }
    std::cout << "\n" << table.str();
    out["table"] = table.str();
    if (!summary_json.empty()) {
        // Without --pass this run's summary is the whole file and replaces what was there; with
        // it, the other passes are kept and only the entry of the same name is overwritten.
        nlohmann::json whole = out;
        if (!pass.empty()) {
            // Beside the passes already written; a missing or unreadable file starts anew.
            whole = nlohmann::json::object();
            if (std::ifstream in(summary_json); in) {
                try {
                    whole = nlohmann::json::parse(in);
                } catch (const std::exception&) {
                    whole = nlohmann::json::object();
                }
            }
            // Valid JSON of another kind, such as an array, cannot take a named entry, so it is
            // replaced by an empty object.
            if (!whole.is_object()) whole = nlohmann::json::object();
            whole[pass] = out;
        }
        // Opening the file for writing empties it, so this comes only after the earlier passes
        // have been read into `whole`.
        std::ofstream(summary_json) << whole.dump(2) << "\n";
    }
    return 0;
}
