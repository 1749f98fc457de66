#pragma once
// What every benchmark case shares: the generated shop, the per-iteration
// samples behind the median / p99 summary, and the plain-SQLite twin
// connection with its statement cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shop_gen.h"
#include "store/stored_words.h"

namespace tw {
class DatabaseManager;
}

namespace tw::bench {

struct Shop {
    std::filesystem::path home;  // TIDEWICK_HOME of the run
    std::filesystem::path db_file;
    ShopSize size;
    // Seconds each case runs at least. Only the last run of a case counts,
    // and it has at least MIN_SAMPLES iterations: a first run of fewer only
    // finds the case's pace (see pacing()), so the cold first call (the
    // connection's cache, the first show) never stands as the only sample.
    double case_min_time = 1.0;
    // Iterations of each slow on-screen case.
    int screen_runs = 5;
    // Only the on-screen cases are registered (the pinned pass).
    bool screen_only = false;
};
Shop& shop();

// The fewest samples a case's figures rest on; slow cases run a fixed count
// of at least this many.
inline constexpr int MIN_SAMPLES = 5;
// True while a run of a case under its minimum time is shorter than
// MIN_SAMPLES iterations: its iterations report no time to the runner, which
// then goes on with ten times as many, and its samples are dropped as every
// run's but the last.
bool& pacing();

// Samples of the last run of each case, in seconds, by case name.
std::map<std::string, std::vector<double>>& samples();
// One benchmark case: runs the iterations, adding each one's seconds to `out`.
using Case = void (*)(benchmark::State&, std::vector<double>&);

// Longest stretch (ms) the window's thread did not answer, one per
// iteration of the last run of each on-screen case, by case name.
std::map<std::string, std::vector<double>>& ui_samples();
// Where the on-screen case running now adds its stretches (none outside one).
std::vector<double>*& ui_sink();
// Longest time (ms) the screen took to show a hover, one per iteration of
// the last run of each on-screen case, by case name (none offscreen).
std::map<std::string, std::vector<double>>& hover_samples();
std::vector<double>*& hover_sink();

// Cases in registration order: (action, store case, twin case). A case
// with no fair plain-SQLite twin has an empty `twin` and shows its own time
// only. `runs`: its fixed count of iterations (0: as many as fit its time).
struct Pair {
    std::string action, store, twin;
    int runs = 0;
};
std::vector<Pair>& pairs();

// Registers a case and, when `twin_fn` is given, its twin. `runs` fixes the
// number of iterations of both (0: as many as fit the case's minimum time,
// at least MIN_SAMPLES).
void add_case(const std::string& action, const std::string& name, Case store_fn, Case twin_fn,
              std::optional<int64_t> arg = std::nullopt, int runs = 0);
// Iterations of the slow on-screen cases (a window per run, a backup per run).
int screen_runs();

// Times one iteration: the body runs once, its wall time becomes the
// iteration's manual time and one sample.
template <class F>
void timed(benchmark::State& state, std::vector<double>& out, F&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(pacing() ? 0.0 : d.count());
    out.push_back(d.count());
}

// A plain connection to the shop's file, set up as the program's (WAL,
// synchronous FULL), with every statement prepared once and reset after use.
class Twin {
public:
    explicit Twin(const std::filesystem::path& file);
    ~Twin();
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    sqlite3_stmt* stmt(const std::string& sql);
    void exec(const char* sql);
    // Binds text and integers in order, steps to the end, resets; the rows
    // are counted (and read) so the work is the same as a store read.
    int64_t run(const std::string& sql, std::initializer_list<std::variant<int64_t, std::string>> args = {});
    int64_t scalar(const std::string& sql,
                   std::initializer_list<std::variant<int64_t, std::string>> args = {});
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> cache_;
};

// Column `col` of the row being stepped, copied out as text (NULL: "").
std::string column_string(sqlite3_stmt* s, int col);

// The ledger's readiness read the money reports make before they answer
// from it: whether it holds a row, or no order is paid yet (else they fall
// back to the orders' own figures).
bool ledger_ready(Twin& t);

// The picker's rows (customers with their pending counts) read plainly;
// answers the number of rows.
int64_t twin_picker_rows(Twin& t);

// One page of the pending list as the store reads it: the count of open
// orders, then the page by its key. `before_oid` empty: the last page (read
// backwards from the end); else the page ending just before that number.
// Answers the page's numbers, in list order.
inline constexpr int LIST_PER_PAGE = 50;
std::vector<std::string> twin_pending_page(Twin& t, const std::string& before_oid = {});

// --sql-trace=FILE: every statement a case's two sides start, one line each
// (the case, "tidewick" or "sqlite", the statement's text), so a twin can be
// held against what the store runs now. Null when off.
std::FILE*& sql_trace();
// The case running now (its samples' key), as the trace names it.
std::string& running_case();
// Traces `conn` as `side` when the trace is on.
void trace_connection(sqlite3* conn, const char* side);

// The program's store over the shop, opened once for all cases.
DatabaseManager& store();
// The plain twin connection over the shop, opened once for all cases.
Twin& twin();

inline const std::string PENDING{words::ORDER_PENDING};
inline const std::string PICKED_UP{words::ORDER_PICKED_UP};

// Folds the write-ahead log back into the file: the order flips below leave
// a long one, which would weigh on the cases that follow.
void checkpoint();
// Opens picked-up orders (newest first) until `open` are pending; they keep
// their pickup time, which is how close_extra finds them again.
void open_up_to(int64_t open);
void close_extra();

// The periods before today where the shop has takings: 0 a day, 1 a month,
// any other a year.
struct Period {
    std::string start, end;
};
Period period(int64_t kind);

}  // namespace tw::bench
