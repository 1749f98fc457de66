// Reading and importing a 20,000-row customer workbook into a shop of
// 30,000 customers (target: under 3 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "sheet/import_mapping.h"
#include "sheet/reader.h"
#include "sheet/writer.h"
#include "shop_gen.h"
#include "store/customer_transfer.h"
#include "store/database.h"

namespace {

namespace fs = std::filesystem;
namespace im = tw::sheet::import_mapping;

constexpr int IMPORT_ROWS = 20'000;

// A list from another system: most customers new, one in ten already on
// file (their phone written with hyphens), one in four with a LINE id.
void write_list(tw::DatabaseManager& db, const fs::path& file) {
    // At most 2,000 rows come back, and row i of the sheet reuses known[i], so the customers
    // already on file fill the top of the list.
    auto known = db.fetch_or_empty("SELECT name, phone FROM customers ORDER BY rowid LIMIT ?",
                                   {int64_t{IMPORT_ROWS / 10}});
    tw::sheet::Writer w(file);
    const char* heads[] = {"客戶名稱", "行動電話", "LINE UID", "備註", "生日", "地址", "會員等級"};
    for (uint16_t c = 0; c < 7; ++c) w.text(0, c, heads[c]);
    for (int i = 0; i < IMPORT_ROWS; ++i) {
        const uint32_t r = static_cast<uint32_t>(i) + 1;
        char phone[32];
        // Nine digits with no leading zero: i = 2000 gives "970002000", which the else branch
        // stores as the number 970002000.
        std::snprintf(phone, sizeof phone, "9%08d", 70'000'000 + i);
        if (static_cast<size_t>(i) < known.size()) {
            const std::string p = known[static_cast<size_t>(i)][1].as_text();
            w.text(r, 0, known[static_cast<size_t>(i)][0].as_text());
            // The hyphen goes in after the fourth character, so "0912000111" becomes
            // "0912-000111"; a phone of four characters or fewer stays whole.
            w.text(r, 1, p.size() > 4 ? p.substr(0, 4) + "-" + p.substr(4) : p);
        } else {
            w.text(r, 0, "匯入客戶" + std::to_string(i));
            w.number(r, 1, std::stod(phone));  // a number, as spreadsheets keep phones
        }
        if (i % 4 == 0) w.text(r, 2, "U" + std::to_string(1'000'000 + i));
        w.text(r, 3, "舊系統備註");
        w.text(r, 5, "台北市中山區");
        w.text(r, 6, "一般");
    }
    if (!w.save().ok) throw std::runtime_error("bench list not written");
}

}  // namespace

static void BM_CustomerImport20kInto30k(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "tw_bench_customer_import";
    // Clears whatever an interrupted run left behind, so the shop is generated into an empty
    // directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
    tw::bench::ShopSize size;
    size.customers = 30'000;
    size.orders = 2'000;
    size.pieces = 2'000;
    size.pending = 100;
    tw::bench::generate_shop(dir / "shop.db", size);
    const fs::path list = dir / "list.xlsx";
    {
        // The inner scope closes this connection before the loop copies shop.db, since only the
        // main file is copied and not a write-ahead log beside it.
        tw::DatabaseManager db(dir / "shop.db", false);
        write_list(db, list);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration imports into a new copy; in a reused one, the customers added by the run
        // before would already be on file.
        fs::copy_file(dir / "shop.db", dir / "run.db", fs::copy_options::overwrite_existing);
        // A log left from the previous run.db does not belong to the new copy and must be gone
        // before SQLite opens it.
        fs::remove(dir / "run.db-wal");
        auto db = std::make_unique<tw::DatabaseManager>(dir / "run.db", false);
        state.ResumeTiming();

        const auto read = tw::sheet::read_first_sheet(list);
        const auto p = im::prepare(read.rows);
        im::ColumnChoice choice;
        // The guess names a column for each key, while map_rows takes positions, so each name is
        // looked up in p.columns.
        for (const auto& [key, col] : im::guess_mapping(p.columns))
            choice[key] =
                static_cast<size_t>(std::find(p.columns.begin(), p.columns.end(), col) - p.columns.begin());
        const auto r = tw::customer_transfer::import_customers(*db, im::map_rows(p.data, choice));
        if (!r.ok) state.SkipWithError(r.message.c_str());
        // Plain assignment, so the counters report the last iteration and not a sum.
        state.counters["added"] = r.value.added;
        state.counters["skipped"] = r.value.skipped;

        // Closing the database stays out of the measured time; the timer must run again before the
        // iteration ends, as the loop expects.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_CustomerImport20kInto30k)->Unit(benchmark::kMillisecond)->Iterations(2);
