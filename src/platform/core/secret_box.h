#pragma once
// Per-user protection of secrets kept in the shop's files: AES-256-GCM under
// a random key that lives in the user's own config folder (mode 0600), so a
// settings file copied to another account or machine yields nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// Location of the per-user key file.
std::filesystem::path secret_key_path();
// Wraps `plain` into an opaque blob (nonce | ciphertext | tag); empty on failure.
std::optional<std::string> protect_data(std::string_view plain);
// Unwraps a blob made by protect_data with this user's key.
std::optional<std::string> unprotect_data(std::string_view blob);

}  // namespace tw::platform
