// The local backup schedule kept in backup_settings.json.
#include <spdlog/spdlog.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "store/config.h"
#include "store/database.h"
#include "store/settings_read.h"
#include "store/settings_values.h"
#include "store/time_of_day.h"

namespace tw {
namespace {

// The scheduler and the settings page both write the file; one lock of its
// own, never held together with a store lock.
std::mutex& backup_cfg_mutex() {
    // Built on the first call, and C++ makes that construction thread-safe, so whichever thread
    // gets here first needs no set-up.
    static std::mutex mu;
    return mu;
}

// A backup count as written by us (a whole number, maybe as 3.0); none for
// anything else, checked before any cast.
std::optional<int> whole_count(const Json& v) {
    constexpr auto MAX = std::numeric_limits<int>::max();
    if (v.is_number_unsigned()) {
        // Compared as uint64_t before narrowing: 4294967297 cast straight to int would typically
        // come out as 1 and pass for a real count.
        const auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(MAX)) return static_cast<int>(u);
    } else if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (i >= 0 && i <= MAX) return static_cast<int>(i);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 gives 3, while 3.5 fails the floor test. The finite and range tests come first
        // because casting a double that int cannot hold is undefined behaviour.
        if (std::isfinite(d) && d >= 0 && d <= MAX && std::floor(d) == d) return static_cast<int>(d);
    }
    return std::nullopt;
}

}  // namespace

// Copies the fields under one lock, so a caller never sees half of an update made by
// set_backup_schedule. The initialiser is positional: its order has to follow the member order of
// BackupSchedule.
DatabaseManager::BackupSchedule DatabaseManager::backup_schedule() const {
    std::lock_guard lk(backup_fields_mu_);
    return {auto_backup_enabled, backup_on_exit,    backup_time,          custom_backup_path,
            last_backup_date,    backup_keep_count, backup_include_photos};
}

// last_backup_date stays as the store holds it: a daily backup made while
// staff edited the settings is not undone by their save.
bool DatabaseManager::set_backup_schedule(const BackupSchedule& s) {
    {
        // The inner block ends this lock before write_backup_settings runs, because that call
        // takes backup_fields_mu_ again through backup_schedule().
        std::lock_guard lk(backup_fields_mu_);
        auto_backup_enabled = s.enabled;
        backup_on_exit = s.backup_on_exit;
        backup_time = s.time;
        custom_backup_path = s.path;
        backup_keep_count = s.keep_count;
        backup_include_photos = s.include_photos;
    }
    return write_backup_settings(true);
}

// Fills the fields key by key from the file. A key that is absent leaves its field as it was, so
// an older or partial file still loads.
void DatabaseManager::load_backup_settings() {
    const auto path = config::BACKUP_CONFIG_FILE();
    bool unreadable = false;
    {
        // Lock order is file lock first, then field lock, the same as in write_backup_settings.
        // Taking them the other way round in either place could deadlock.
        std::lock_guard lk(backup_cfg_mutex());
        std::lock_guard fk(backup_fields_mu_);
        std::string why;
        const SettingsRead read = read_settings_file(path, &why);
        if (read.status == SettingsReadStatus::missing) return;
        const Json& j = read.data;
        if (read.status != SettingsReadStatus::ok) {
            // True only when the flag was not yet set, so repeated failed loads log each time but
            // queue a single notice. The flag also makes write_backup_settings refuse saves that
            // do not come from staff.
            unreadable = !backup_settings_unreadable_;
            backup_settings_unreadable_ = true;
            spdlog::error("讀取備份設定失敗(暫用預設值,原檔保留不動): {}: {}", path.string(), why);
        } else {
            if (j.contains("enabled") && j["enabled"].is_boolean())
                auto_backup_enabled = j["enabled"].get<bool>();
            if (j.contains("backup_on_exit") && j["backup_on_exit"].is_boolean())
                backup_on_exit = j["backup_on_exit"].get<bool>();
            if (j.contains("time") && j["time"].is_string())
                backup_time = time_of_day::stored_hhmm(j["time"].get<std::string>());
            if (j.contains("path") && j["path"].is_string())
                custom_backup_path = j["path"].get<std::string>();
            // A present key that is not a string, such as the null written when there has been no
            // backup, clears the date. A missing key leaves it alone.
            if (j.contains("last_backup_date")) {
                if (j["last_backup_date"].is_string())
                    last_backup_date = j["last_backup_date"].get<std::string>();
                else
                    last_backup_date.reset();
            }
            if (j.contains("keep_count")) {
                if (auto n = whole_count(j["keep_count"]))
                    backup_keep_count = *n;
                else
                    spdlog::warn("備份設定 keep_count 無效({}),改用預設值 {}", j["keep_count"].dump(),
                                 BackupSchedule{}.keep_count);
            }
            if (j.contains("include_photos") && j["include_photos"].is_boolean())
                backup_include_photos = j["include_photos"].get<bool>();
        }
    }
    // Queued after both locks above are released, so notices_mu_ is not nested inside them.
    if (unreadable) push_startup_notice("備份設定檔無法讀取，暫用預設值(原檔未變更)");
}

bool DatabaseManager::save_backup_settings() {
    return write_backup_settings(false);
}

// Writes a snapshot of the fields, not the live ones. from_staff decides whether a file that
// failed to load may be replaced.
bool DatabaseManager::write_backup_settings(bool from_staff) {
    const BackupSchedule s = backup_schedule();
    // ordered_json keeps insertion order, so the keys appear in the file in the order set here.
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
    // dump throws on text that is not valid UTF-8, which a folder path could contain; the catch
    // turns that into a logged false.
    try {
        // Compact, non-ASCII (a folder path) as \u escapes.
        std::string text = j.dump(-1, ' ', true);
        std::lock_guard lk(backup_cfg_mutex());
        {
            // The file on disk may hold what staff set in a form we cannot
            // read; only their own save on the settings page replaces it.
            std::lock_guard fk(backup_fields_mu_);
            // Checked while the file lock is held. The field lock ends with this block, so readers
            // of the schedule do not wait for the disk write.
            if (backup_settings_unreadable_ && !from_staff) {
                spdlog::warn("備份設定檔無法讀取,先不寫入(等設定頁儲存時再寫): {}",
                             config::BACKUP_CONFIG_FILE().string());
                return false;
            }
        }
        if (!write_file_atomic(config::BACKUP_CONFIG_FILE().string(), text)) {
            spdlog::error("Save config failed: {}", "the file could not be replaced");
            return false;
        }
        // Cleared only after the replacement succeeded. From here on the file is one we wrote, so
        // saves with from_staff false go through again.
        std::lock_guard fk(backup_fields_mu_);
        backup_settings_unreadable_ = false;
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Save config failed: {}", e.what());
        return false;
    }
}

void DatabaseManager::push_startup_notice(std::string text) {
    std::lock_guard lk(notices_mu_);
    startup_notices_.push_back(std::move(text));
}

std::vector<std::string> DatabaseManager::take_startup_notices() {
    std::lock_guard lk(notices_mu_);
    std::vector<std::string> out;
    // Swapping under the lock hands over the notices and empties the queue in one step, so a
    // notice reaches one caller and is not shown twice.
    out.swap(startup_notices_);
    return out;
}

}  // namespace tw
