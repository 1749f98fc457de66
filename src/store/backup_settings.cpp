// The local backup schedule kept in backup_settings.json.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "store/config.h"
#include "store/database.h"

namespace tw {

void DatabaseManager::load_backup_settings() {
    const auto path = config::BACKUP_CONFIG_FILE();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    try {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto j = nlohmann::json::parse(text);
        if (!j.is_object()) return;
        if (j.contains("enabled") && j["enabled"].is_boolean()) auto_backup_enabled = j["enabled"].get<bool>();
        if (j.contains("backup_on_exit") && j["backup_on_exit"].is_boolean())
            backup_on_exit = j["backup_on_exit"].get<bool>();
        if (j.contains("time") && j["time"].is_string()) backup_time = j["time"].get<std::string>();
        if (j.contains("path") && j["path"].is_string()) custom_backup_path = j["path"].get<std::string>();
        if (j.contains("last_backup_date")) {
            if (j["last_backup_date"].is_string()) last_backup_date = j["last_backup_date"].get<std::string>();
            else last_backup_date.reset();
        }
        if (j.contains("keep_count") && j["keep_count"].is_number())
            backup_keep_count = static_cast<int>(j["keep_count"].get<double>());
        if (j.contains("include_photos") && j["include_photos"].is_boolean())
            backup_include_photos = j["include_photos"].get<bool>();
    } catch (const std::exception& e) {
        spdlog::error("讀取備份設定失敗: {}", e.what());
    }
}

}  // namespace tw
