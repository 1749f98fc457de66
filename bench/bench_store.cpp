// Store primitives on a real database file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "store/database.h"

static void BM_GuardedTransaction(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "tw_bench_store";
    // The runner may call this function several times, and k restarts at 1 each time: rows left
    // behind would clash on the primary key.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tw::DatabaseManager db(dir / "laundry.db", false);
    db.execute_sql("CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY, v INTEGER)");
    int64_t k = 0;
    for (auto _ : state) {
        // A fresh key per iteration lets the update hit the row just inserted: k = 3 goes in with
        // v = 3 and ends at 4.
        ++k;
        tw::Ops ops{{"INSERT INTO t (k, v) VALUES (?, ?)", {k, k}, ""},
                    {"UPDATE t SET v = v + 1 WHERE k = ?", {k}, "missing"}};
        benchmark::DoNotOptimize(db.execute_transaction(ops));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GuardedTransaction);
