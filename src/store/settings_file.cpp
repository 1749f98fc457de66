#include "store/settings_file.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "store/config.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<uint64_t> g_generation{0};

// Read under the settings lock.
SettingsRead read_locked() {
    SettingsRead r;
    const fs::path p = config::UI_CONFIG_FILE();
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        r.status = SettingsReadStatus::missing;
        return r;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        spdlog::error("讀取設定檔失敗: {}", p.string());
        r.status = SettingsReadStatus::unreadable;
        return r;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Json j = Json::parse(text);
        if (!j.is_object()) throw std::runtime_error("settings file is not a JSON object");
        r.status = SettingsReadStatus::ok;
        r.data = std::move(j);
    } catch (const std::exception& e) {
        spdlog::error("讀取設定檔失敗: {}", e.what());
        r.status = SettingsReadStatus::unreadable;
    }
    return r;
}

}  // namespace

std::string dump_settings_json(const Json& j) {
    return j.dump(4, ' ', false, Json::error_handler_t::replace);
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    fs::path target(path);
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        spdlog::error("寫入檔案失敗(無法建立暫存檔): {}: {}", path, std::strerror(errno));
        return false;
    }
    // Settings hold the shop's own data: private, and the rename carries
    // this mode over whatever the replaced file had.
    if (::fchmod(fd, 0600) != 0) spdlog::warn("設定檔權限設定失敗: {}: {}", path, std::strerror(errno));
    size_t off = 0;
    bool ok = true;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        spdlog::error("寫入檔案失敗: {}: {}", path, std::strerror(errno));
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

Json read_ui_settings() {
    std::lock_guard lk(settings_mutex());
    return read_locked().data;
}

SettingsRead read_ui_settings_checked() {
    std::lock_guard lk(settings_mutex());
    return read_locked();
}

bool update_ui_settings(const std::function<void(Json&)>& change) {
    std::lock_guard lk(settings_mutex());
    SettingsRead cur = read_locked();
    if (cur.status == SettingsReadStatus::unreadable) {
        spdlog::error("設定檔無法讀取,未寫入變更(保留原檔)");
        return false;
    }
    Json obj = cur.status == SettingsReadStatus::ok ? std::move(cur.data) : Json::object();
    try {
        change(obj);
    } catch (const std::exception& e) {
        spdlog::error("套用設定變更失敗: {}", e.what());
        return false;
    }
    std::error_code ec;
    fs::create_directories(config::UI_CONFIG_FILE().parent_path(), ec);
    if (!write_file_atomic(config::UI_CONFIG_FILE().string(), dump_settings_json(obj))) return false;
    g_generation.fetch_add(1);
    return true;
}

uint64_t ui_settings_generation() {
    return g_generation.load();
}

}  // namespace tw
