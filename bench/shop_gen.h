#pragma once
// The synthetic shop the benchmarks run on: years of orders, pieces,
// customers and their ledger, written into the program's own schema. The
// same seed and sizes always give the same file.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::bench {

struct ShopSize {
    int64_t customers = 10'000;
    int64_t orders = 200'000;
    int64_t pieces = 800'000;  // spread over the orders, at least one each
    int64_t pending = 2'000;   // the newest orders still waiting
    int years = 10;            // ending the day before `today`
    uint64_t seed = 20261214;
};

// "YYYY-MM-DD" the generated shop counts as today (the benchmarks fix the
// program clock to it).
inline constexpr int TODAY_Y = 2026, TODAY_M = 12, TODAY_D = 14;

// Creates `db_file` (replacing any file there) through the store, which makes
// the schema, then fills it with plain inserts into its tables. Throws on a
// database error.
void generate_shop(const std::filesystem::path& db_file, const ShopSize& size);

}  // namespace tw::bench
