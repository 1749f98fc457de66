#pragma once
// Settings files read within bounds: ui_settings.json and
// backup_settings.json come from the shop's disk, where anything may have
// been left in them. A file beyond the bounds is read as one that cannot be
// parsed; what the program writes stays far inside them, and a write that
// would cross them is refused.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings_file.h"

namespace tw {

inline constexpr std::size_t SETTINGS_MAX_BYTES = 1024 * 1024;
inline constexpr int SETTINGS_MAX_DEPTH = 64;

// JSON text as an object of settings, its keys in file order (a repeated key:
// the last value at the first place). None, with the reason in `error`, when
// it is not JSON, not an object, or nested deeper than SETTINGS_MAX_DEPTH.
std::optional<Json> parse_settings_json(std::string_view text, std::string* error = nullptr);

// Reads and parses the settings file at `path` within the bounds; a failure
// is `unreadable` with its reason in `error` (nothing is logged).
SettingsRead read_settings_file(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace tw
