/*
 * Gives the process one private folder tree under the system's temporary directory and points the
 * environment at it. The first call of home() does the whole setup; later calls only return the
 * stored path. fresh_dir() goes through home() first, and both share the path held by root(),
 * which the exit handler deletes.
 */
#include "fuzz_home.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "store/clock.h"

namespace fs = std::filesystem;

namespace tw::fuzz {

namespace {

fs::path& root() {
    static fs::path r;
    return r;
}

void remove_root() {
    std::error_code ec;
    if (!root().empty()) fs::remove_all(root(), ec);
}

}  // namespace

const fs::path& home() {
    static const fs::path h = [] {
        std::string tmpl = (fs::temp_directory_path() / "tw_fuzz_XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl then names the created folder.
        if (!::mkdtemp(tmpl.data())) std::abort();
        root() = tmpl;
        // Registered after root() has built its static path, so the handler runs before that path
        // is destroyed.
        std::atexit(remove_root);
        for (const char* d :
             {"home", "xdg_config", "xdg_state", "xdg_runtime", "xdg_data", "xdg_cache", "user"})
            fs::create_directories(root() / d);
        fs::permissions(root() / "xdg_runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("TIDEWICK_HOME", (root() / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root() / "xdg_config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root() / "xdg_state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root() / "xdg_runtime").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root() / "xdg_data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root() / "xdg_cache").c_str(), 1);
        ::setenv("HOME", (root() / "user").c_str(), 1);
        ::setenv("TZ", "Asia/Taipei", 1);
        ::tzset();
        Clock::set_fixed(local_time_point(2026, 3, 15, 10, 0, 0));
        // The readers log what they refuse; millions of lines help nobody.
        spdlog::set_level(spdlog::level::off);
        return root() / "home";
    }();
    return h;
}

fs::path fresh_dir(const std::string& name) {
    // Without this, root() could still be empty and the path below would be relative to the
    // working directory.
    home();
    const fs::path d = root() / "scratch" / name;
    std::error_code ec;
    // Gives back owner access an earlier input may have removed, so the folder can be emptied; ec
    // absorbs the error when it doesn't exist yet.
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(d, ec);
    fs::create_directories(d);
    return d;
}

// The parent folder must exist. Truncation keeps a 3-byte input from ending in the tail of an
// earlier 10-byte one, and the stream closes on return, before a reader opens the file.
void put_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tw::fuzz
