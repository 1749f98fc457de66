#pragma once
// The look-up half of self-update: the manifest the vendor publishes through
// the relay, its Ed25519 signature, the version comparison and the verified
// download. The signature covers every SHA-256 the update later checks, so
// the addresses in a manifest need no trust of their own.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/test_overrides.h"
#include "store/result.h"
#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net::updater {

// {"version", "url", "sha256", "notes", "sig", "signed_parts", "parts"}.
using UpdateManifest = Json;

inline constexpr const char* UPDATER_USER_AGENT = "Tidewick-Updater";
inline constexpr std::chrono::seconds CHECK_TIMEOUT{8};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{120};
// A manifest answer above this is not read; the address counts as not answering.
inline constexpr std::size_t MANIFEST_MAX_BYTES = 64 * 1024;
// A download that moves fewer than STALL_MIN_BYTES in any STALL_WINDOW is abandoned.
inline constexpr std::chrono::seconds STALL_WINDOW{60};
inline constexpr std::uint64_t STALL_MIN_BYTES = 1024;

#ifdef TW_TEST_OVERRIDES
// Test-only: the stall window in whole seconds instead of STALL_WINDOW.
inline constexpr const char* TEST_UPDATE_STALL_SECONDS_ENV =
    platform::test_override_name(platform::TestOverride::update_stall_seconds);
// Test-only: comma-separated extra public keys (64 hex digits each), added to
// the built-in ones. Packaged builds ignore it.
inline constexpr const char* TEST_UPDATE_PUBKEYS_ENV =
    platform::test_override_name(platform::TestOverride::update_pubkeys);
#endif

// The built-in public keys (set with the build), then any test key.
std::vector<std::string> public_keys();

// The signed text: "upd.v2|" + version|sha256|exe|internal|assets|sha256(notes)
// |size|exe_size|internal_size|assets_size, the sizes in bytes as decimal
// digits (`size` of the package at the top level, the others in
// `signed_parts`), empty when absent. Throws for a field of the wrong type.
std::string manifest_payload(const UpdateManifest& manifest);
// The size the signature declares for the package (`part` empty) or for
// "exe", "internal" or "assets"; none when the manifest gives none.
std::optional<std::uint64_t> signed_size(const UpdateManifest& manifest, std::string_view part = {});
// Never throws. False also when the package size, or the size of a part
// that has a signed hash, is missing. May drop `parts` when they disagree
// with `signed_parts`.
bool verify_manifest(UpdateManifest& manifest, const std::optional<std::vector<std::string>>& pub_hexes = {});

std::array<int, 3> parse_version(const std::string& text);
bool is_newer(const std::string& remote, const std::string& current);
std::string current_version();

// Each built-in relay base + "/update/latest", in the order tried.
std::vector<std::string> manifest_urls();

// The verified manifest of a newer version, or none. Never throws.
std::optional<UpdateManifest> check_for_update(const std::optional<std::string>& current = std::nullopt,
                                               const std::optional<std::string>& url = std::nullopt,
                                               std::chrono::milliseconds timeout = CHECK_TIMEOUT);

// Lower-case hex SHA-256 of a file; none when it cannot be read.
std::optional<std::string> sha256_of(const std::filesystem::path& path);

// (phase, fraction, message): "download" with a fraction from 0 to 1 when
// the length is known, then "verify" without one.
using ProgressCb =
    std::function<void(const std::string& phase, std::optional<double> fraction, const std::string& message)>;
// Succeeds (message "ok") when the file at `dest_path` has the expected
// size and hash. The download stops as soon as it passes `size`, and when it
// moves too little for a stall window.
Outcome download_and_verify(const std::string& url, const std::string& sha256,
                            std::optional<std::uint64_t> size, const std::filesystem::path& dest_path,
                            std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT,
                            const ProgressCb& progress_cb = nullptr);

// ---- installation and folder swap ----

inline constexpr const char* EXE_NAME = "tidewick";
inline constexpr const char* PROGRAM_PARTS[] = {"tidewick", "_internal", "assets"};
inline constexpr const char* COMPONENT_FILE = "_component.json";
inline constexpr const char* WORK_AREA_NAME = "Tidewick_update";
inline constexpr const char* SCRIPT_NAME = "apply_update.sh";
inline constexpr int SWAP_WAIT_ROUNDS = 120;
inline constexpr int SWAP_PAUSE_SEC = 2;

// Installs beside the running program: builds the new program folder in the
// work area and starts the swap script. On true the caller must finish with
// finalize_and_confirm and end the program at once.
Outcome apply_update(UpdateManifest manifest, std::optional<std::filesystem::path> current_dir = std::nullopt,
                     std::optional<int> app_pid = std::nullopt,
                     std::optional<std::filesystem::path> work_parent = std::nullopt,
                     const ProgressCb& progress_cb = nullptr, DatabaseManager* db = nullptr);
// The last synchronisation and the go-ahead; false: keep running.
Outcome finalize_and_confirm(DatabaseManager* db = nullptr);

void stage_update(const std::filesystem::path& new_dir, const std::filesystem::path& current_dir);
Outcome snapshot_db_into(const std::filesystem::path& new_dir, DatabaseManager* db = nullptr,
                         std::optional<std::filesystem::path> db_file = std::nullopt);
Outcome sync_photos_into(const std::filesystem::path& new_dir,
                         std::optional<std::filesystem::path> photo_dir = std::nullopt);
Outcome finalize_data_sync(DatabaseManager* db = nullptr);
Outcome allow_swap();
bool cancel_swap(const std::string& reason = "");

struct PendingStage {
    std::filesystem::path new_dir, current_dir, go_file, cancel_file;
};
void set_pending_stage(const std::filesystem::path& new_dir, const std::filesystem::path& current_dir,
                       const std::filesystem::path& go_file, const std::filesystem::path& cancel_file);
void clear_pending_stage();
PendingStage pending_stage();

// The new program folder, or none when the single parts cannot build it.
std::optional<std::filesystem::path> assemble_delta(const UpdateManifest& manifest,
                                                    const std::filesystem::path& current_dir,
                                                    const std::filesystem::path& new_dir,
                                                    const std::filesystem::path& work,
                                                    const ProgressCb& progress_cb = nullptr);
Json read_component(const std::filesystem::path& dir);
bool write_component(const std::filesystem::path& dir, const std::string& exe_sha,
                     const std::string& internal_sha, const std::string& version,
                     const std::string& assets_sha = "");
// The fixed text of the swap script; everything variable is an argument.
std::string swap_script();
void prune_old_workspace(const std::filesystem::path& parent);
std::filesystem::path resolve_extracted_root(const std::filesystem::path& dir);
// Extracts every entry below `dest`; an unsafe entry refuses the whole archive
// before anything is written. Returns the refused name, or empty.
std::string extract_zip(const std::filesystem::path& zip, const std::filesystem::path& dest);

// Test seams: whether this run counts as the packaged program, and the pause
// and round count the script is started with.
void set_frozen_for_test(std::optional<bool> frozen);
void set_swap_timing_for_test(std::optional<std::pair<int, int>> rounds_and_pause);

}  // namespace tw::net::updater
