// The settings page's build: all tabs at once (first opening before any idle
// pre-build) and the slowest single step of the idle pre-build, which must
// stay short enough not to hold up the counter. And start-up to the window
// with the shop's settings file as it is and with 10,000 keys left in it
// beside the shop's own: the file is parsed once per change, not once per
// reader, so the wide file starts about as fast.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/app_setup.h"
#include "bench_screen.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "ui/settings/settings_page.h"

namespace tw::bench {
namespace {

// A window of its own per run, gone before the program's QApplication.
std::unique_ptr<shell::LaundryApp> settings_window() {
    shell::LaundryApp::Options opt;
    opt.splash = false;
    opt.open_store = [] { return std::make_unique<DatabaseManager>(shop().db_file, false); };
    return std::make_unique<shell::LaundryApp>(ui::make_shell_setup(), std::move(opt));
}

void BM_SettingsEnsureBuilt(benchmark::State& state) {
    auto app = settings_window();
    for (auto _ : state) {
        auto* page = new ui::SettingsPage(app->container, *app, true);
        const auto t0 = std::chrono::steady_clock::now();
        page->ensure_built();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(d.count());
        delete page;
    }
}
BENCHMARK(BM_SettingsEnsureBuilt)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SettingsSlowestStep(benchmark::State& state) {
    auto app = settings_window();
    double slowest_index = 0;
    for (auto _ : state) {
        auto* page = new ui::SettingsPage(app->container, *app, true);
        double worst = 0;
        int i = 0;
        bool more = true;
        while (more) {
            const auto t0 = std::chrono::steady_clock::now();
            more = page->build_step();
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            if (d.count() > worst) {
                worst = d.count();
                slowest_index = i;
            }
            ++i;
        }
        state.SetIterationTime(worst);
        delete page;
    }
    state.counters["slowest_step"] = slowest_index + 1;
}
BENCHMARK(BM_SettingsSlowestStep)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupSettingsFile(benchmark::State& state) {
    const std::filesystem::path file = config::UI_CONFIG_FILE();
    std::error_code ec;
    const bool had = std::filesystem::exists(file, ec);
    std::string own;
    if (had) {
        std::ifstream in(file, std::ios::binary);
        own.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Json wide = read_ui_settings();
    for (int64_t i = 0; i < state.range(0); ++i)
        wide["left_over_" + std::to_string(i)] = "值 " + std::to_string(i);
    const std::string text = dump_settings_json(wide);
    // One start first, untimed: the first window of the process pays for
    // fonts and style sheets whatever the file holds.
    start_window().reset();
    for (auto _ : state) {
        // Written anew each time, so every start parses it as a fresh one does.
        if (!write_file_atomic(file.string(), text)) return state.SkipWithError("settings file not written");
        std::unique_ptr<shell::LaundryApp> app;
        const auto t0 = std::chrono::steady_clock::now();
        app = start_window();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        if (!app->started()) return state.SkipWithError("start-up failed");
        state.SetIterationTime(d.count());
    }
    state.counters["file_kb"] = static_cast<double>(text.size()) / 1024.0;
    if (had)
        (void)write_file_atomic(file.string(), own);
    else
        std::filesystem::remove(file, ec);
}
BENCHMARK(BM_StartupSettingsFile)
    ->Arg(0)
    ->Arg(10'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::bench
