// crash_driver: kill-and-check rounds over the store.
//   crash_driver [--rounds N] [--seed S] [--keep]
//       runs N rounds (20 by default) in a fresh data folder; the seed (random
//       unless given) is printed so a failing run can be replayed
//   crash_driver write --seed S --round R [--ops K [--exit-backup]]
//       the writer of one round, in the data folder of TIDEWICK_HOME
//   crash_driver check
//       checks the data folder of TIDEWICK_HOME and its backups as they are
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "crash/crash.h"

namespace fs = std::filesystem;

namespace {

// The loop stops one short of the end so that argv[i + 1] exists; a name given as the last word
// therefore counts as absent. With a repeated name the first one wins.
std::optional<std::string> arg_value(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::string(argv[i + 1]);
    return std::nullopt;
}

bool has_flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// Its exit code keeps a wrong command line apart from found problems (1) and a thrown exception
// (2).
int usage() {
    std::fprintf(stderr,
                 "usage: crash_driver [--rounds N] [--seed S] [--keep]\n"
                 "       crash_driver write --seed S --round R [--ops K [--exit-backup]]\n"
                 "       crash_driver check\n");
    return 64;
}

// Doubles as the exit code of the caller: 0 for an empty list, 1 otherwise.
int print_problems(const std::vector<std::string>& problems) {
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", p.c_str());
    return problems.empty() ? 0 : 1;
}

// A private data folder and XDG folders, as every test has.
fs::path make_home() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // tmpl holds the real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "tw_crash_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path root = tmpl;
    for (const char* d : {"home", "xdg_config", "xdg_state", "xdg_runtime", "xdg_data", "xdg_cache", "user"})
        fs::create_directories(root / d);
    // The XDG rules want the runtime folder open to its owner alone; replace drops whatever group
    // and other bits the umask left.
    fs::permissions(root / "xdg_runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TIDEWICK_HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg_config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "xdg_state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "xdg_runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg_data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "xdg_cache").c_str(), 1);
    ::setenv("HOME", (root / "user").c_str(), 1);
    return root;
}

int run_rounds_command(int argc, char** argv) {
    tw::crash::RoundsOptions o;
    // The resolved path of this executable, so that starting the writer depends neither on argv[0]
    // nor on PATH.
    o.driver = fs::read_symlink("/proc/self/exe");
    if (auto r = arg_value(argc, argv, "--rounds")) o.rounds = std::stoi(*r);
    auto seed = arg_value(argc, argv, "--seed");
    o.seed = seed ? std::stoull(*seed) : std::random_device{}();
    // Comes after the numbers are parsed, so a malformed one throws before a folder exists, and
    // before run_rounds, whose writers inherit the variables set here.
    const fs::path root = make_home();
    std::printf("crash rounds: %d, seed %llu (replay: %s --rounds %d --seed %llu)\n", o.rounds,
                static_cast<unsigned long long>(o.seed), o.driver.c_str(), o.rounds,
                static_cast<unsigned long long>(o.seed));
    // Piped output is buffered, so without the flush the seed could be lost if the rounds die
    // midway.
    std::fflush(stdout);
    const auto result = tw::crash::run_rounds(o);
    std::printf("kills: %d, %d of them after a confirmed write\n", result.kills, result.kills_after_write);
    std::printf("backup archives checked: %d, %d of them made in the killed rounds\n",
                result.archives_checked, result.archives_in_rounds);
    std::printf("acknowledged writes:");
    for (const auto& [kind, n] : result.acks_by_kind)
        std::printf(" %s=%lld", kind.c_str(), static_cast<long long>(n));
    std::printf("\n");
    // Returning here skips the removal below, so a failed run keeps its folder even without
    // --keep.
    if (!result.problems.empty()) {
        std::fprintf(stderr, "crash rounds FAILED (seed %llu); data folder kept at %s\n",
                     static_cast<unsigned long long>(o.seed), root.c_str());
        return print_problems(result.problems);
    }
    if (has_flag(argc, argv, "--keep"))
        std::printf("data folder kept at %s\n", root.c_str());
    else
        fs::remove_all(root);
    return 0;
}

}  // namespace

// The time zone is set before any command runs, and the writers started by the rounds inherit it
// through the environment.
int main(int argc, char** argv) {
    // The shop's own time zone, whatever the machine's.
    ::setenv("TZ", "Asia/Taipei", 1);
    ::tzset();
    try {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "write") {
            auto seed = arg_value(argc, argv, "--seed");
            auto round = arg_value(argc, argv, "--round");
            // Neither has a default here: the rounds pass one seed to all their writers and tell
            // them apart by the round number.
            if (!seed || !round) return usage();
            tw::crash::WriterOptions w;
            w.seed = std::stoull(*seed);
            w.round = std::stoi(*round);
            if (auto ops = arg_value(argc, argv, "--ops")) w.max_ops = std::stoll(*ops);
            // Without --ops, max_ops stays at -1 and the writer runs until killed, so there is no
            // clean close for a backup to follow.
            w.exit_backup = w.max_ops >= 0 && has_flag(argc, argv, "--exit-backup");
            return tw::crash::run_writer(w);
        }
        if (cmd == "check") {
            if (!::getenv("TIDEWICK_HOME")) return usage();
            // A new checker has verified nothing yet, so this one call goes through the whole
            // acknowledgement file.
            tw::crash::StoreChecker checker(true);
            auto problems =
                checker.check(tw::crash::store_file(), tw::crash::read_acks(tw::crash::ack_file()));
            // Archive problems join those of the store, so one bad archive is enough for FAILED
            // and exit code 1.
            for (const auto& zip : tw::crash::backup_archives())
                for (auto& p : tw::crash::check_archive(zip)) problems.push_back(std::move(p));
            std::printf("%s\n", problems.empty() ? "ok" : "FAILED");
            return print_problems(problems);
        }
        // rfind from position 0 matches only a leading "--": "--rounds 5" or no argument at all
        // runs the rounds, while an unknown word such as "verify" gets the usage text.
        if (!cmd.empty() && cmd.rfind("--", 0) != 0) return usage();
        return run_rounds_command(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_driver: %s\n", e.what());
        return 2;
    }
}
