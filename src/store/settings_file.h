#pragma once
// The one access path to ui_settings.json. Every writer goes through
// update_ui_settings, which applies its change to the object now on disk
// under one program-wide lock and replaces the file whole, so no writer's keys
// are ever lost and no reader sees half a file.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

namespace tw {

using Json = nlohmann::ordered_json;

// The whole settings object; empty when the file is missing or unreadable.
Json read_ui_settings();

enum class SettingsReadStatus { ok, missing, unreadable };
struct SettingsRead {
    SettingsReadStatus status = SettingsReadStatus::missing;
    Json data = Json::object();
};
// Like read_ui_settings, but tells a missing file from a damaged one, for
// callers that must not fall back to defaults on a damaged file.
SettingsRead read_ui_settings_checked();

// Applies `change` to the object on disk and writes it back atomically.
// False (file untouched) when the file cannot be read or written.
bool update_ui_settings(const std::function<void(Json&)>& change);

// Bumped by every successful write through update_ui_settings in this process.
uint64_t ui_settings_generation();

// Serialisation of the settings file: four-space indent, characters kept.
std::string dump_settings_json(const Json& j);

// Atomic replace of a file: temp file in the same folder, fsync, rename.
bool write_file_atomic(const std::string& path, const std::string& data);

}  // namespace tw
