/*
 * Derives folders from environment variables, with fixed fallbacks, and offers two folder checks
 * built on the file system. Nothing is cached: each call reads the environment again.
 */
#include "platform/core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace tw::platform {
namespace {

fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (v && *v) return fs::path(v);
    return {};
}

fs::path home_dir() {
    fs::path h = env_path("HOME");
    return h.empty() ? fs::path("/tmp") : h;
}

}  // namespace

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable link the current folder stands in.
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path xdg_config_home() {
    fs::path p = env_path("XDG_CONFIG_HOME");
    return p.empty() ? home_dir() / ".config" : p;
}

fs::path xdg_state_home() {
    fs::path p = env_path("XDG_STATE_HOME");
    return p.empty() ? home_dir() / ".local" / "state" : p;
}

fs::path xdg_runtime_dir() {
    fs::path p = env_path("XDG_RUNTIME_DIR");
    return p.empty() ? temp_dir() : p;
}

fs::path temp_dir() {
    fs::path p = env_path("TMPDIR");
    return p.empty() ? fs::path("/tmp") : p;
}

bool create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return false;
    fs::path p;
    // Goes from the top down: "/a/b" tries "/", "/a", then "/a/b", and a folder that exists
    // answers EEXIST.
    for (const auto& part : dir) {
        p /= part;
        if (::mkdir(p.c_str(), 0700) == 0) {
            // The umask could only have taken bits away; make it exact.
            ::chmod(p.c_str(), 0700);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    std::error_code ec;
    // EEXIST also comes back for a plain file, so the end result is checked.
    return fs::is_directory(dir, ec);
}

bool path_is_within(const fs::path& p, const fs::path& root) {
    std::error_code ec;
    // Resolves links in the part that exists; the rest of the path may be absent.
    fs::path cp = fs::weakly_canonical(p, ec);
    if (ec) return false;
    fs::path cr = fs::weakly_canonical(root, ec);
    if (ec) return false;
    // Compares whole components: against "/a/b", "/a/b/c" gives "c" and is inside, while "/a/bc"
    // gives "../bc" and is not. The root itself gives "." and counts as inside.
    auto rel = cp.lexically_relative(cr);
    if (rel.empty()) return false;
    auto first = *rel.begin();
    return first != ".." && !rel.is_absolute();
}

}  // namespace tw::platform
