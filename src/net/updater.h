#pragma once
// The look-up half of self-update: the manifest the vendor publishes through
// the relay, its Ed25519 signature, the version comparison and the verified
// download. The signature covers every SHA-256 the update later checks, so
// the addresses in a manifest need no trust of their own.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/test_overrides.h"
#include "store/settings_file.h"

namespace tw::net::updater {

// {"version", "url", "sha256", "notes", "sig", "signed_parts", "parts"}.
using UpdateManifest = Json;

inline constexpr const char* UPDATER_USER_AGENT = "Tidewick-Updater";
inline constexpr std::chrono::seconds CHECK_TIMEOUT{8};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{120};

#ifdef TW_TEST_OVERRIDES
// Test-only: comma-separated extra public keys (64 hex digits each), added to
// the built-in ones. Packaged builds ignore it.
inline constexpr const char* TEST_UPDATE_PUBKEYS_ENV =
    platform::test_override_name(platform::TestOverride::update_pubkeys);
#endif

// The built-in public keys (set with the build), then any test key.
std::vector<std::string> public_keys();

// The signed text: "upd.v1|" + version|sha256|exe|internal|assets|sha256(notes).
std::string manifest_payload(const UpdateManifest& manifest);
// Never throws. May drop `parts` when they disagree with `signed_parts`.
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
// (ok, message); "ok" when the file at `dest_path` has the expected hash.
std::pair<bool, std::string> download_and_verify(const std::string& url, const std::string& sha256,
                                                 const std::filesystem::path& dest_path,
                                                 std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT,
                                                 const ProgressCb& progress_cb = nullptr);

}  // namespace tw::net::updater
