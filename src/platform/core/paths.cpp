#include "platform/core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace tw::platform {
namespace {

fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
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

bool path_is_within(const fs::path& p, const fs::path& root) {
    std::error_code ec;
    fs::path cp = fs::weakly_canonical(p, ec);
    if (ec) return false;
    fs::path cr = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto rel = cp.lexically_relative(cr);
    if (rel.empty()) return false;
    auto first = *rel.begin();
    return first != ".." && !rel.is_absolute();
}

}  // namespace tw::platform
