// The rounds: start the writer, kill it at a seeded random moment after its
// first confirmed write (now and then while it starts), check the file and
// the backups made meanwhile, and go on over the same data folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "crash/crash.h"
#include "store/config.h"

extern char** environ;

namespace tw::crash {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Far beyond a writer's start on a loaded machine; past it the writer hangs.
constexpr auto FIRST_WRITE_WITHIN = std::chrono::seconds(120);

// A writer with `max_ops` closes cleanly after them, with its exit backup.
pid_t spawn_writer(const std::filesystem::path& driver, uint64_t seed, int round, int64_t max_ops) {
    std::vector<std::string> args = {driver.string(),      "write",   "--seed",
                                     std::to_string(seed), "--round", std::to_string(round)};
    if (max_ops >= 0) args.insert(args.end(), {"--ops", std::to_string(max_ops), "--exit-backup"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Waits for the child until `deadline`; answers whether it ended (its status in `status`).
bool wait_until(pid_t pid, SteadyClock::time_point deadline, int& status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) {
            status = -1;
            return true;
        }
        const auto now = SteadyClock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

// A write the store committed: neither an intent nor a refusal.
bool confirmed(const Ack& a) {
    return !a.kind.empty() && a.kind.back() != '?' && a.kind.back() != '!';
}

// The acknowledgements read so far, the checker that has seen them, and the
// backup archives already checked.
struct Checked {
    StoreChecker checker{true};
    std::vector<Ack> acks;
    uint64_t offset = 0;
    std::set<std::filesystem::path> archives;

    void read() { read_new_acks(ack_file(), offset, acks); }
    bool confirmed_since(size_t from) const {
        return std::any_of(acks.begin() + static_cast<std::ptrdiff_t>(from), acks.end(), confirmed);
    }

    // Answers how many archives were new.
    int check_into(RoundsResult& out, const std::string& where) {
        read();
        for (const auto& p : checker.check(store_file(), acks)) out.problems.push_back(where + ": " + p);
        int fresh = 0;
        for (const auto& zip : backup_archives()) {
            if (!archives.insert(zip).second) continue;
            ++fresh;
            for (const auto& p : check_archive(zip)) out.problems.push_back(where + ": " + p);
        }
        out.archives_checked += fresh;
        return fresh;
    }
};

// Waits until the writer confirms a write after acknowledgement `from`, or
// until `deadline`; answers whether it did. `status` holds the writer's end
// when it ended first.
bool wait_for_confirmed(Checked& checked, size_t from, pid_t pid, SteadyClock::time_point deadline,
                        bool& ended, int& status) {
    for (;;) {
        checked.read();
        if (checked.confirmed_since(from)) return true;
        const auto next = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(5));
        if (wait_until(pid, next, status)) {
            ended = true;
            return false;
        }
        if (SteadyClock::now() >= deadline) return false;
    }
}

}  // namespace

RoundsResult run_rounds(const RoundsOptions& o) {
    RoundsResult out;
    std::mt19937_64 rng(o.seed);
    std::uniform_int_distribution<int> start_kill(1, std::max(1, o.start_kill_every));
    std::uniform_real_distribution<double> share(0.0, 1.0);
    // How long the last writer took to its first confirmed write; until one
    // did, the longest kill delay.
    auto startup = std::chrono::milliseconds(o.max_delay_ms);
    Checked checked;
    for (int round = 0; round < o.rounds && out.problems.empty(); ++round) {
        // Both drawn every round, so a seed replays the same kinds of rounds.
        const bool at_start = start_kill(rng) == 1;
        const double at = share(rng);
        checked.read();
        const size_t acks_before = checked.acks.size();
        const auto started = SteadyClock::now();
        const pid_t pid = spawn_writer(o.driver, o.seed, round, -1);
        std::string where = "round " + std::to_string(round);
        if (pid < 0) {
            out.problems.push_back(where + ": cannot start " + o.driver.string());
            break;
        }
        // The kill moment is real time by design: the store is meant to be cut
        // wherever it happens to be.
        SteadyClock::time_point kill_at;
        int status = 0;
        if (at_start) {
            const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(startup * at);
            kill_at = started + delay;
            where += " (kill " + std::to_string(delay.count()) + " ms after its start)";
        } else {
            bool ended = false;
            if (!wait_for_confirmed(checked, acks_before, pid, started + FIRST_WRITE_WITHIN, ended, status)) {
                if (ended) {
                    out.problems.push_back(where + ": the writer ended by itself before a write (" +
                                           status_text(status) + ")");
                    break;
                }
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                out.problems.push_back(where + ": the writer confirmed no write within " +
                                       std::to_string(FIRST_WRITE_WITHIN.count()) + " s");
                break;
            }
            const auto now = SteadyClock::now();
            startup = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
            const auto delay = std::chrono::milliseconds(static_cast<int64_t>(o.max_delay_ms * at));
            kill_at = now + delay;
            where += " (kill " + std::to_string(delay.count()) + " ms after its first confirmed write)";
        }
        if (wait_until(pid, kill_at, status)) {
            out.problems.push_back(where + ": the writer ended by itself (" + status_text(status) + ")");
            break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++out.kills;
        out.archives_in_rounds += checked.check_into(out, where);
        if (checked.confirmed_since(acks_before)) ++out.kills_after_write;
    }
    if (out.problems.empty()) {
        // A last clean start, a few writes and a close with its backup, as at
        // the end of a day.
        const std::string where = "clean run after the last kill";
        const pid_t pid = spawn_writer(o.driver, o.seed, o.rounds, 10);
        int status = 0;
        if (pid < 0) {
            out.problems.push_back(where + ": cannot start " + o.driver.string());
        } else if (!wait_until(pid, SteadyClock::now() + std::chrono::seconds(120), status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            out.problems.push_back(where + ": the writer did not finish within 120 s");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            out.problems.push_back(where + ": the writer failed (" + status_text(status) + ")");
        } else if (checked.check_into(out, where) == 0 && out.problems.empty()) {
            out.problems.push_back(where + ": its exit backup is not in " + config::BACKUP_DIR().string());
        }
    }
    for (const auto& a : checked.acks) ++out.acks_by_kind[a.kind];
    if (out.problems.empty() && out.acks_by_kind.empty()) out.problems.push_back("no write was acknowledged");
    return out;
}

}  // namespace tw::crash
