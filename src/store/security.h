#pragma once
// Wrapping of every secret kept in settings: "dpapi:" + Base64 of a blob that
// only this user on this machine can open. A value without the prefix is an
// older plain value.
#include <optional>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view SECRET_PREFIX = "dpapi:";

// Empty input gives empty text; none when wrapping failed (store nothing then).
std::optional<std::string> encrypt_secret(std::string_view plain);
// Empty text when the value cannot be unwrapped; plain values pass through.
std::string decrypt_secret(std::string_view stored);
bool is_encrypted(std::string_view stored);

}  // namespace tw
