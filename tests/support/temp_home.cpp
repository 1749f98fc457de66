/*
 * Gives a test a private folder tree and process state that does not leak from the test before.
 * SetUp drops leftover overrides, makes a unique root, points the environment at folders inside it
 * and then fixes the clock. TearDown returns the real clock and the starting logger first, and
 * deletes the tree last.
 */
#include "support/temp_home.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tw::test {

TimePoint default_test_time() {
    return local_time_point(2026, 3, 15, 10, 0, 0);
}

namespace {

// The logger a fresh process starts with; each test ends with it again, so no
// test writes into the log file of a folder already removed.
std::shared_ptr<spdlog::logger> process_start_logger() {
    static const std::shared_ptr<spdlog::logger> l = spdlog::default_logger();
    return l;
}

// The test-only address overrides a test before may have left set.
void clear_test_overrides() {
    // Names are collected before any is unset, because unsetenv changes the environ array this
    // loop walks.
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("TIDEWICK_TEST_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& n : names) ::unsetenv(n.c_str());
}

}  // namespace

void TempHomeTest::SetUp() {
    // Called for its effect: the first call stores the default logger, so it has to come before a
    // test installs its own.
    process_start_logger();
    clear_test_overrides();
    // mkdtemp overwrites the X characters in place, so it needs this writable string, and root_ is
    // taken from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "tw_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    for (const char* d : {"home", "xdg_config", "xdg_state", "xdg_runtime", "xdg_data", "xdg_cache", "user"})
        fs::create_directories(root_ / d);
    // The runtime folder must belong to its owner alone; replace drops the group and other bits
    // that the umask let through.
    fs::permissions(root_ / "xdg_runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TIDEWICK_HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "xdg_config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "xdg_state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "xdg_runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg_data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "xdg_cache").c_str(), 1);
    ::setenv("HOME", (root_ / "user").c_str(), 1);
    ::setenv("TZ", "Asia/Taipei", 1);
    ::tzset();
    Clock::set_fixed(default_test_time());
}

void TempHomeTest::TearDown() {
    Clock::use_real();
    spdlog::set_default_logger(process_start_logger());
    std::error_code ec;
    // Removal needs write and search rights on the root, which a test may have taken away. The
    // error code keeps a failed cleanup from throwing.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

void TempHomeTest::write_file(const fs::path& p, const std::string& data) const {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempHomeTest::read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tw::test
