// The settings page's build: all tabs at once (first opening before any idle
// pre-build) and the slowest single step of the idle pre-build, which must
// stay short enough not to hold up the counter.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "app/app_setup.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "store/database.h"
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

}  // namespace
}  // namespace tw::bench
