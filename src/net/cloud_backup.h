#pragma once
// Off-site copies of the database in the relay's backup vault. Each copy is
// the store's archive without photos, encrypted with the shop's own 32-byte
// key; the key stays wrapped in the settings file and is handed to staff once
// as a printed rescue code, from which a new computer rebuilds it.
//
// File: "TWKB1" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag, with
// the magic as associated data.
// Rescue code: RFC 4648 Base32 of key + first 3 bytes of SHA-256(key), 56
// characters printed as 14 groups of 4 joined by "-".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "store/database.h"
#include "store/scheduler_hooks.h"
#include "store/settings_file.h"

namespace tw::net::cloud_backup {

inline constexpr std::string_view MAGIC = "TWKB1";
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t CHECK_LEN = 3;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr int REMIND_AFTER_DAYS = 7;
inline constexpr int REMIND_EVERY_DAYS = 7;

// A rescue code that cannot be read; the message is shown to staff as is.
class RescueCodeError : public std::runtime_error {
public:
    explicit RescueCodeError(const std::string& message) : std::runtime_error(message) {}
};

// Wrong key, or a damaged, foreign or altered file.
class BackupCryptoError : public std::runtime_error {
public:
    explicit BackupCryptoError(const std::string& message) : std::runtime_error(message) {}
};

// ---- Base32 (RFC 4648, upper case, no fill for whole 5-byte groups) ----
std::string base32_encode(std::string_view bytes);
// None for a character outside A-Z, 2-7 or a length that no byte string has.
std::optional<std::string> base32_decode(std::string_view text);

// ---- key and rescue code ----
std::string generate_key();
// Throws BackupCryptoError for a key that is not 32 bytes.
std::string key_to_rescue_code(std::string_view key);
// Tolerates blanks, dashes, lower case and 0/1/8 for O/I/B; throws RescueCodeError.
std::string rescue_code_to_key(std::string_view code);

// ---- files (whole in memory; an archive without photos is small) ----
// Both answer the destination and throw BackupCryptoError.
std::filesystem::path encrypt_file(const std::filesystem::path& src, const std::filesystem::path& dest,
                                   std::string_view key);
std::filesystem::path decrypt_file(const std::filesystem::path& src, const std::filesystem::path& dest,
                                   std::string_view key);

// ---- the `cloud_backup` settings block ----
struct Settings {
    bool enabled = false;
    bool has_key = false;  // the key itself is never handed out here
    std::string last_upload_date;
    std::string last_result;
    bool exit_upload = true;
    std::string last_backup_reminder;
};
Settings get_settings();
// Merges `update` into the block; other blocks and keys stay. Throws
// std::runtime_error when the file was not replaced.
void save_settings(const Json& update);
// The stored key unwrapped and decoded; none when unset or not Base64. A
// value that no longer unwraps gives an empty key.
std::optional<std::string> get_key();
// (key, created): the stored key when it is 32 bytes, else a new one saved
// wrapped. Throws std::runtime_error, storing nothing, when it cannot be kept.
std::pair<std::string, bool> ensure_key();
// Keeps a key rebuilt from a rescue code. BackupCryptoError for a wrong
// length; std::runtime_error (stored value unchanged) when it cannot be kept.
void store_key(std::string_view key);

// ---- reminders and schedule ----
// Whole days from a to b ("%Y-%m-%d"); none when either is not a date.
std::optional<int64_t> days_between(const std::string& a, const std::string& b);
// Whether to remind a shop that never backed up to the cloud. `days_in_use`
// counts from the first order's date; none when unknown.
bool should_remind_backup(std::optional<int64_t> days_in_use, bool has_orders, const std::string& today_str,
                          const Settings& settings, const std::string& last_remind);
void mark_reminded(const std::string& today_str);
// Whether the scheduler should upload at once; `today_str` empty means today.
bool is_overdue(const std::string& today_str = "");

// ---- one backup run ----
// (ok, message); never throws. Records the outcome in `last_result`, except
// for the three refusals before any work (off, no key, relay not set up).
std::pair<bool, std::string> perform_cloud_backup(DatabaseManager& db);

// The scheduler's cloud job.
void install_hooks(BackgroundHooks& hooks, DatabaseManager& db);

}  // namespace tw::net::cloud_backup
