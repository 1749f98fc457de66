// The local backup schedule kept in backup_settings.json.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "store/settings_values.h"

namespace tw {
namespace {

// The scheduler and the settings page both write the file; one lock of its
// own, never held together with a store lock.
std::mutex& backup_cfg_mutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

DatabaseManager::BackupSchedule DatabaseManager::backup_schedule() const {
    std::lock_guard lk(_backup_fields_mu);
    return {auto_backup_enabled, backup_on_exit,    backup_time,          custom_backup_path,
            last_backup_date,    backup_keep_count, backup_include_photos};
}

bool DatabaseManager::set_backup_schedule(const BackupSchedule& s) {
    {
        std::lock_guard lk(_backup_fields_mu);
        auto_backup_enabled = s.enabled;
        backup_on_exit = s.backup_on_exit;
        backup_time = s.time;
        custom_backup_path = s.path;
        last_backup_date = s.last_backup_date;
        backup_keep_count = s.keep_count;
        backup_include_photos = s.include_photos;
    }
    return save_backup_settings();
}

void DatabaseManager::load_backup_settings() {
    const auto path = config::BACKUP_CONFIG_FILE();
    std::lock_guard lk(backup_cfg_mutex());
    std::lock_guard fk(_backup_fields_mu);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    try {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto j = Json::parse(text);
        if (!j.is_object()) return;
        if (j.contains("enabled") && j["enabled"].is_boolean())
            auto_backup_enabled = j["enabled"].get<bool>();
        if (j.contains("backup_on_exit") && j["backup_on_exit"].is_boolean())
            backup_on_exit = j["backup_on_exit"].get<bool>();
        if (j.contains("time") && j["time"].is_string()) backup_time = j["time"].get<std::string>();
        if (j.contains("path") && j["path"].is_string()) custom_backup_path = j["path"].get<std::string>();
        if (j.contains("last_backup_date")) {
            if (j["last_backup_date"].is_string())
                last_backup_date = j["last_backup_date"].get<std::string>();
            else
                last_backup_date.reset();
        }
        if (j.contains("keep_count") && j["keep_count"].is_number())
            backup_keep_count = static_cast<int>(
                setting_whole(j, "keep_count", backup_keep_count,
                              {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}));
        if (j.contains("include_photos") && j["include_photos"].is_boolean())
            backup_include_photos = j["include_photos"].get<bool>();
    } catch (const std::exception& e) {
        spdlog::error("讀取備份設定失敗: {}", e.what());
    }
}

bool DatabaseManager::save_backup_settings() {
    const BackupSchedule s = backup_schedule();
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["enabled"] = s.enabled;
    j["backup_on_exit"] = s.backup_on_exit;
    j["time"] = s.time;
    j["path"] = s.path;
    if (s.last_backup_date)
        j["last_backup_date"] = *s.last_backup_date;
    else
        j["last_backup_date"] = nullptr;
    j["keep_count"] = s.keep_count;
    j["include_photos"] = s.include_photos;
    try {
        // Compact, non-ASCII (a folder path) as \u escapes.
        std::string text = j.dump(-1, ' ', true);
        std::lock_guard lk(backup_cfg_mutex());
        if (!write_file_atomic(config::BACKUP_CONFIG_FILE().string(), text)) {
            spdlog::error("Save config failed: {}", "the file could not be replaced");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Save config failed: {}", e.what());
        return false;
    }
}

}  // namespace tw
