// The window's memory on the shop: resident size after start, after every
// page was opened once from the top bar as staff open it, and over a
// stretch of idle time after that, with how often the window's thread woke
// and how much of a core it took meanwhile. Run in a process of its own
// (bench_main forks it before the timed cases), so nothing the other cases
// allocate counts here.
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bench_screen.h"
#include "bench_support.h"
#include "shell/laundry_app.h"
#include "shell/page.h"
#include "store/clock.h"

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

// What the kernel counted of one thread: its context switches (each a
// wake-up after a sleep, or a turn taken from it) and its CPU time.
struct ThreadUse {
    long long switches = 0;
    double cpu_s = 0;
};
ThreadUse thread_use(long tid) {
    ThreadUse u;
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
    std::ifstream status(dir + "status");
    std::string key;
    while (status >> key) {
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            long long n = 0;
            status >> n;
            u.switches += n;
        }
        std::string rest;
        std::getline(status, rest);
    }
    // utime and stime: the 14th and 15th fields, the 12th and 13th after
    // the name's closing parenthesis.
    std::ifstream stat(dir + "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(line.substr(close + 1));
        std::string field;
        long long ticks = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i)
            if (i >= 12) ticks += std::stoll(field);
        u.cpu_s = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return u;
}

// A notice the start put up over the window (the backup reminder, the
// reminder of orders left too long) answered as staff answer it when they go
// on working: 取消, or 確定 or 知道了 when that is its only button.
void answer_notices() {
    for (int i = 0; i < 5; ++i) {
        QWidget* m = QApplication::activeModalWidget();
        if (!m) return;
        QAbstractButton* b = find_button(m, QStringLiteral("取消"));
        if (!b) b = find_button(m, QStringLiteral("確定"));
        if (!b) b = find_button(m, QStringLiteral("知道了"));
        if (!b) return;
        QPointer<QWidget> notice(m);
        click(b);
        wait_until([&] { return !notice || !notice->isVisible(); }, 10s);
    }
}

// Opens `name` from the top bar: its button, the lower row first for a page
// of the other group. False when the page did not come up.
bool open_from_bar(shell::LaundryApp* w, const std::string& name) {
    answer_notices();
    QPushButton* b = bar_button(*w, name);
    if (!b) return false;
    click(b);
    return wait_until(
        [w, &name] {
            shell::Page* p = w->pages.built(name);
            return p && p->is_built() && p->isVisible() && w->current_page_name == name;
        },
        30s);
}

}  // namespace

nlohmann::json measure_window_memory(int idle_seconds) {
    nlohmann::json out;
    // The shop's own clock: the window's timers fire at their real times,
    // and nothing of the benchmark's moves it (its pump would wake the
    // window's thread every millisecond).
    Clock::use_real();
    const auto started = std::chrono::steady_clock::now();
    auto app = start_window(true);
    shell::LaundryApp* w = app.get();
    // The home page's first load and the start's own timers settle.
    run_for(3s);
    out["after_start_mb"] = round1(rss_mb());
    // Staff come to the counter after the start's notices (the backup
    // reminder 9 s after start, the refund reminder at 11 s) are up, and
    // answer them before they work.
    run_for(std::chrono::duration_cast<std::chrono::milliseconds>(started + 12s -
                                                                  std::chrono::steady_clock::now()));

    // Every page once, from the top bar as staff open it, each given time
    // for its first load.
    std::vector<std::string> names = shell::LaundryApp::STARTUP_PAGES();
    for (const auto& n : shell::LaundryApp::DEFERRED_PAGES()) names.push_back(n);
    nlohmann::json per_page = nlohmann::json::array();
    double before = rss_mb();
    for (const auto& name : names) {
        const bool shown = open_from_bar(w, name);
        if (!shown) std::cerr << "memory: " << name << " did not come up from the top bar\n";
        run_for(1500ms);
        shell::Page* p = w->pages.built(name);
        const double now = rss_mb();
        per_page.push_back({{"page", name},
                            {"shown", shown},
                            {"rss_mb", round1(now)},
                            {"added_mb", round1(now - before)},
                            {"widgets", p ? p->findChildren<QWidget*>().size() : 0}});
        before = now;
    }
    if (!open_from_bar(w, "Dashboard")) std::cerr << "memory: the home page did not come back\n";
    run_for(2s);
    out["pages"] = per_page;
    const double after_pages = rss_mb();
    out["after_pages_mb"] = round1(after_pages);
    out["widgets"] = w->findChildren<QWidget*>().size();
    // What of it is freed heap the allocator keeps.
    const struct mallinfo2 heap = mallinfo2();
    out["heap_in_use_mb"] = round1(static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
    out["heap_kept_free_mb"] = round1(static_cast<double>(heap.fordblks) / (1024.0 * 1024.0));

    // Left alone: the event loop as the program runs it, the resident set
    // read every ten seconds; the window's thread is this one.
    stop_clock_pump();
    const long tid = static_cast<long>(syscall(SYS_gettid));
    double lo = after_pages, hi = after_pages;
    QEventLoop idle;
    QTimer sample;
    sample.setInterval(10s);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const double now = rss_mb();
        lo = std::min(lo, now);
        hi = std::max(hi, now);
    });
    QTimer::singleShot(std::chrono::milliseconds(std::chrono::seconds(idle_seconds)), &idle,
                       &QEventLoop::quit);
    const ThreadUse use0 = thread_use(tid);
    const auto t0 = std::chrono::steady_clock::now();
    sample.start();
    idle.exec();
    sample.stop();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
    const ThreadUse use1 = thread_use(tid);
    const double now = rss_mb();
    lo = std::min(lo, now);
    hi = std::max(hi, now);
    out["idle_s"] = idle_seconds;
    out["after_idle_mb"] = round1(now);
    out["idle_min_mb"] = round1(lo);
    out["idle_max_mb"] = round1(hi);
    out["idle_growth_mb"] = round1(now - after_pages);
    if (wall.count() > 0) {
        out["idle_wakeups_per_s"] = round1(static_cast<double>(use1.switches - use0.switches) / wall.count());
        out["idle_cpu_percent"] = static_cast<double>(static_cast<long long>(
                                      (use1.cpu_s - use0.cpu_s) / wall.count() * 10000 + 0.5)) /
                                  100;
    }
    return out;
}

}  // namespace tw::bench
