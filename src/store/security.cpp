#include "store/security.h"

#include <spdlog/spdlog.h>

#include "platform/core/error_log.h"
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
    const char* why = nullptr;
    std::optional<std::string> plain;
    if (auto blob = text::base64_decode(stored.substr(SECRET_PREFIX.size())); !blob)
        why = "invalid Base64";
    else if (plain = platform::unprotect_data(*blob); !plain)
        why = "cannot unprotect data with this user's key";
    else if (!text::utf8_valid(*plain))
        why = "not UTF-8";
    if (why == nullptr) return *plain;
    // The admin password is read on every phone request with a cookie: a
    // stored value that cannot be unwrapped is said once, not each time.
    if (platform::log_due("decrypt_secret\n" + std::string(stored), why))
        spdlog::error("decrypt_secret failed: {}", why);
    return {};
}

bool is_encrypted(std::string_view stored) {
    return text::starts_with(stored, SECRET_PREFIX);
}

}  // namespace tw
