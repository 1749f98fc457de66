// The rounds: start the writer, kill it at a seeded random moment, check the
// file, and go on over the same data folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "crash/crash.h"

extern char** environ;

namespace tw::crash {
namespace {

using SteadyClock = std::chrono::steady_clock;

pid_t spawn_writer(const std::filesystem::path& driver, uint64_t seed, int round, int64_t max_ops) {
    std::vector<std::string> args = {driver.string(),      "write",   "--seed",
                                     std::to_string(seed), "--round", std::to_string(round)};
    if (max_ops >= 0) args.insert(args.end(), {"--ops", std::to_string(max_ops)});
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
        // The kill moment is real time by design: the store is meant to be cut
        // wherever it happens to be.
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

// The acknowledgements read so far and the checker that has seen them.
struct Checked {
    StoreChecker checker{true};
    std::vector<Ack> acks;
    uint64_t offset = 0;

    void check_into(RoundsResult& out, const std::string& where) {
        read_new_acks(ack_file(), offset, acks);
        for (const auto& p : checker.check(store_file(), acks)) out.problems.push_back(where + ": " + p);
    }
};

}  // namespace

RoundsResult run_rounds(const RoundsOptions& o) {
    RoundsResult out;
    std::mt19937_64 rng(o.seed);
    std::uniform_int_distribution<int> delay_of(o.min_delay_ms, o.max_delay_ms);
    Checked checked;
    for (int round = 0; round < o.rounds && out.problems.empty(); ++round) {
        const int delay = delay_of(rng);
        const std::string where =
            "round " + std::to_string(round) + " (kill after " + std::to_string(delay) + " ms)";
        const pid_t pid = spawn_writer(o.driver, o.seed, round, -1);
        if (pid < 0) {
            out.problems.push_back(where + ": cannot start " + o.driver.string());
            break;
        }
        int status = 0;
        if (wait_until(pid, SteadyClock::now() + std::chrono::milliseconds(delay), status)) {
            out.problems.push_back(where + ": the writer ended by itself (" + status_text(status) + ")");
            break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++out.kills;
        const size_t acks_before = checked.acks.size();
        checked.check_into(out, where);
        if (checked.acks.size() > acks_before) ++out.kills_while_writing;
    }
    if (out.problems.empty()) {
        // A last clean start, a few writes and a close, as at the end of a day.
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
        } else {
            checked.check_into(out, where);
        }
    }
    for (const auto& a : checked.acks) ++out.acks_by_kind[a.kind];
    if (out.problems.empty() && out.acks_by_kind.empty()) out.problems.push_back("no write was acknowledged");
    return out;
}

}  // namespace tw::crash
