#pragma once
// The rotating error log every layer writes to (through spdlog's default
// logger): app_error.log, 2 MiB, three old files .1 (newest) to .3, level
// WARNING and up, lines "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message".
#include <spdlog/common.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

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

// For a line that a request from anyone can bring about again and again (a
// missing icon, an unreadable settings file): true when it is due, the
// first time `key` fails in the log now open and again whenever `state`
// (what failed and why) differs from the last one seen. Keys are the code's
// own names or the shop's own values, never a request's, so the table
// stays small.
bool log_due(std::string_view key, std::string_view state);
// `key` works again: its next failure is due whatever its state.
void log_recovered(std::string_view key);

// How often one cause of log_cause is written at most.
inline constexpr std::chrono::hours LOG_CAUSE_WINDOW{1};
// For a line that outside input can bring about at any rate (a phone's
// refused files and pickups, an address looked up every minute): writes
// `line` (`cause` itself when empty) at `level` the first time `cause` comes
// in the log now open, then at most once per LOG_CAUSE_WINDOW of `now` (the
// program clock's elapsed time); a line written after some were left out
// says how many. `cause` is the place and the reason, never an order number,
// a file name or an address, so the table stays small.
void log_cause(spdlog::level::level_enum level, std::string_view cause,
               std::chrono::steady_clock::time_point now, std::string_view line = {});

}  // namespace tw::platform
