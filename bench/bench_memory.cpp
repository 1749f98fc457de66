// The window's memory on the shop: resident size after start, after every
// page was opened once, and over a stretch of idle time after that. Run in a
// process of its own (bench_main forks it before the timed cases), so nothing
// the other cases allocate counts here.
#include <malloc.h>

#include <QApplication>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_screen.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "shell/page.h"

namespace tw::bench {

namespace {

using namespace std::chrono_literals;

// The process's resident set (VmRSS) in MB.
double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long long kib = 0;
            in >> kib;
            return static_cast<double>(kib) / 1024.0;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

double round1(double v) {
    return static_cast<double>(static_cast<long long>(v * 10 + 0.5)) / 10;
}

}  // namespace

nlohmann::json measure_window_memory(int idle_seconds) {
    nlohmann::json out;
    auto app = start_window(true);
    shell::LaundryApp* w = app.get();
    // The home page's first load and the start's own timers settle.
    run_for(3s);
    out["after_start_mb"] = round1(rss_mb());

    // Every page once, from the top bar as staff open it, each given time
    // for its first load.
    std::vector<std::string> names = shell::LaundryApp::STARTUP_PAGES();
    for (const auto& n : shell::LaundryApp::DEFERRED_PAGES()) names.push_back(n);
    nlohmann::json per_page = nlohmann::json::array();
    for (const auto& name : names) {
        w->show_frame(name);
        const bool shown = wait_until(
            [w, &name] {
                shell::Page* p = w->pages.built(name);
                return p && p->is_built() && p->isVisible() && w->current_page_name == name;
            },
            30s);
        run_for(1500ms);
        shell::Page* p = w->pages.built(name);
        per_page.push_back({{"page", name},
                            {"shown", shown},
                            {"rss_mb", round1(rss_mb())},
                            {"widgets", p ? p->findChildren<QWidget*>().size() : 0}});
    }
    w->show_frame("Dashboard");
    run_for(2s);
    out["pages"] = per_page;
    const double after_pages = rss_mb();
    out["after_pages_mb"] = round1(after_pages);
    out["widgets"] = w->findChildren<QWidget*>().size();
    // What of it is freed heap the allocator keeps: given back, then measured.
    const struct mallinfo2 heap = mallinfo2();
    out["heap_in_use_mb"] = round1(static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
    out["heap_kept_free_mb"] = round1(static_cast<double>(heap.fordblks) / (1024.0 * 1024.0));

    // Left alone: sampled every ten seconds.
    double lo = after_pages, hi = after_pages;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(idle_seconds);
    while (std::chrono::steady_clock::now() < end) {
        run_for(std::min<std::chrono::milliseconds>(
            10s,
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()) +
                1ms));
        const double now = rss_mb();
        lo = std::min(lo, now);
        hi = std::max(hi, now);
    }
    out["idle_s"] = idle_seconds;
    out["after_idle_mb"] = round1(rss_mb());
    out["idle_min_mb"] = round1(lo);
    out["idle_max_mb"] = round1(hi);
    out["idle_growth_mb"] = round1(rss_mb() - after_pages);
    return out;
}

}  // namespace tw::bench
