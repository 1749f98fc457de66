#include "store/security.h"

#include <spdlog/spdlog.h>

#include "platform/core/secret_box.h"
#include "platform/core/text.h"

namespace tw {

std::optional<std::string> encrypt_secret(std::string_view plain) {
    if (plain.empty()) return std::string();
    auto blob = platform::protect_data(plain);
    if (!blob) {
        spdlog::error("encrypt_secret failed: 無法加密(金鑰無法使用)");
        return std::nullopt;
    }
    return std::string(SECRET_PREFIX) + text::base64_encode(*blob);
}

std::string decrypt_secret(std::string_view stored) {
    if (stored.empty()) return {};
    if (!is_encrypted(stored)) return std::string(stored);
    auto blob = text::base64_decode(stored.substr(SECRET_PREFIX.size()));
    if (!blob) {
        spdlog::error("decrypt_secret failed: {}", "invalid Base64");
        return {};
    }
    auto plain = platform::unprotect_data(*blob);
    if (!plain) {
        spdlog::error("decrypt_secret failed: {}", "cannot unprotect data with this user's key");
        return {};
    }
    if (!text::utf8_valid(*plain)) {
        spdlog::error("decrypt_secret failed: {}", "not UTF-8");
        return {};
    }
    return *plain;
}

bool is_encrypted(std::string_view stored) {
    return text::starts_with(stored, SECRET_PREFIX);
}

}  // namespace tw
