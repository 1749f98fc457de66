#pragma once
// The rotating error log every layer writes to (through spdlog's default
// logger): app_error.log, 2 MiB, three old files .1 (newest) to .3, level
// WARNING and up, lines "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message".
#include <cstddef>
#include <filesystem>
#include <optional>

namespace tw::platform {

inline constexpr std::size_t LOG_MAX_BYTES = 2097152;
inline constexpr int LOG_BACKUPS = 3;

// Opens the log in `data_dir`, else in the fallback folder, else the console.
// Answers the file chosen (none for the console).
std::optional<std::filesystem::path> open_error_log(const std::filesystem::path& data_dir);
// $XDG_STATE_HOME/Tidewick (or ~/.local/state/Tidewick).
std::filesystem::path fallback_log_dir();
// Flushes the log file (tests and shutdown).
void flush_error_log();

}  // namespace tw::platform
