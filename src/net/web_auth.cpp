/*
 * Issues and checks the portal's signed session tokens, checks the admin password, and limits how
 * often it can be tried. A token is an encoded body, a dot, and an HMAC of that body under the
 * install secret; checking one recomputes the HMAC, then reads the fields back. The secret is
 * cached behind a mutex, while the password is fetched again for each check, so a change takes
 * effect at once. The lock-out table and the sign-in bucket keep their own state under their own
 * mutexes. The password check consults neither of them, so its callers have to combine them.
 */
#include "net/web_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/text.h"
#include "store/admin_password.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace tw::net::web_auth {
namespace {

std::string b64url(std::string_view bytes) {
    return text::base64url_encode(bytes);
}

// Maps the URL alphabet back to plain base64 and restores the padding, so 14 characters gain two
// '='. Input already holding '+', '/' or '=' is refused, which leaves each character just one
// accepted spelling.
std::optional<std::string> unb64url(std::string_view s) {
    std::string t(s);
    for (char& c : t) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    while (t.size() % 4) t.push_back('=');
    return text::base64_decode(t);
}

std::string hmac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

// 48 bytes encode to 64 characters with no padding. That text itself, not the bytes behind it, is
// what gets stored and used as the HMAC key.
std::string random_secret() {
    unsigned char buf[48];
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random source");
    return b64url(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

// A tag of the password, never the password: a token made under another
// password no longer matches.
std::string password_tag(std::string_view secret, std::string_view password) {
    // The "|pw|" part keeps this input apart from what signature() hashes for an encoded body,
    // which contains no '|'. The first 12 bytes of the HMAC become 16 characters.
    return b64url(hmac(secret, std::string(SIGNIN_SALT) + "|pw|" + std::string(password)).substr(0, 12));
}

std::string signature(std::string_view secret, std::string_view body) {
    return b64url(hmac(secret, std::string(SIGNIN_SALT) + "|" + std::string(body)));
}

bool same_bytes(std::string_view a, std::string_view b) {
    // The size test comes first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
    // running time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Fields of the token body "user\ntime\ntag\nnonce" (tokens made before the
// nonce have none).
std::optional<std::tuple<std::string, int64_t, std::string>> parse_body(const std::string& body) {
    const auto a = body.find('\n');
    const auto b = a == std::string::npos ? a : body.find('\n', a + 1);
    if (b == std::string::npos) return std::nullopt;
    const std::string t = body.substr(a + 1, b - a - 1);
    // Digits only, so no sign or space gets through, and at most 18 of them, which always fits
    // int64_t and keeps std::stoll from throwing.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto c = body.find('\n', b + 1);
    // Without a third newline the tag runs to the end of the body; with one, the nonce after it is
    // dropped.
    return std::make_tuple(body.substr(0, a), std::stoll(t),
                           body.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
}

// Makes each sign-in its own session, so signing out ends only that one.
std::string nonce() {
    unsigned char buf[9];
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random source");
    return b64url(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

struct SecretCache {
    std::mutex mu;  // _secret_lock
    std::filesystem::path path;
    std::string value;
};
SecretCache& secret_cache() {
    static SecretCache c;
    return c;
}

std::string load_or_make_secret(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            if (!in.bad()) {
                const std::string plain = decrypt_secret(text::trim(ss.str()));
                // An empty result falls through, and a fresh secret then replaces the file. Tokens
                // signed with the earlier secret stop matching.
                if (!plain.empty()) return plain;
            }
        }
        const std::string fresh = random_secret();
        const auto wrapped = encrypt_secret(fresh);
        // The secret is returned as lasting only once its wrapped form is on disk. A failure here
        // goes to the catch below, which hands out a different, unsaved secret.
        if (!wrapped || !write_file_atomic(path.string(), *wrapped))
            throw std::runtime_error("cannot write " + path.string());
        return fresh;
    } catch (const std::exception& e) {
        spdlog::error("web_auth secret init failed: {}", e.what());
        return random_secret();
    }
}

}  // namespace

std::string get_secret() {
    auto& c = secret_cache();
    const auto path = config::BASE_DIR() / "web_secret.key";
    // Held through the load as well, so two first callers cannot each create a secret. An unsaved
    // secret is cached too, which keeps tokens valid for the rest of the run.
    std::lock_guard lk(c.mu);
    // Kept per data folder: a second folder (a test, a restored copy) has its own.
    if (c.value.empty() || c.path != path) {
        c.value = load_or_make_secret(path);
        c.path = path;
    }
    return c.value;
}

std::string get_master_key() {
    try {
        return stored_admin_password();
    } catch (const std::exception& e) {
        spdlog::error("讀取管理密碼失敗: {}", e.what());
        // Callers take empty as "no password": verify_credential and verify_token_with both refuse
        // it, so a failed read lets nobody in.
        return {};
    }
}

std::string make_token_with(std::string_view secret, std::string_view user, int64_t issued_at,
                            std::string_view password) {
    const std::string body = b64url(std::string(user) + "\n" + std::to_string(issued_at) + "\n" +
                                    password_tag(secret, password) + "\n" + nonce());
    // The signature covers the encoded text, not the raw fields, so it can be checked before
    // anything is decoded.
    return body + "." + signature(secret, body);
}

std::string make_token(std::string_view user) {
    return make_token_with(get_secret(), user, epoch_seconds(), get_master_key());
}

std::optional<std::string> verify_token_with(std::string_view token, std::string_view secret,
                                             std::string_view password, int64_t max_age) {
    if (token.empty() || password.empty() || secret.empty()) return std::nullopt;
    // The base64url alphabet has no '.', so the first dot is the separator.
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view body = token.substr(0, dot);
    // Checked before decoding, so only a body signed with this secret reaches the parser.
    if (!same_bytes(signature(secret, body), token.substr(dot + 1))) return std::nullopt;
    const auto raw = unb64url(body);
    if (!raw) return std::nullopt;
    const auto fields = parse_body(*raw);
    if (!fields) return std::nullopt;
    const auto& [user, issued, tag] = *fields;
    const int64_t age = epoch_seconds() - issued;
    // A token issued at 1000 with max_age 300 passes up to and including 1300. One issued later
    // than the current clock is refused, as happens after the clock is set back.
    if (age < 0 || age > max_age) return std::nullopt;
    if (!same_bytes(tag, password_tag(secret, password))) return std::nullopt;
    return user;
}

std::optional<std::string> verify_token(std::string_view token, int64_t max_age) {
    if (token.empty()) return std::nullopt;
    try {
        return verify_token_with(token, get_secret(), get_master_key(), max_age);
    } catch (const std::exception& e) {
        spdlog::error("登入憑證驗證失敗: {}", e.what());
        return std::nullopt;
    }
}

std::pair<bool, std::optional<std::string>> verify_credential(std::string_view pwd) {
    const std::string typed = text::trim(pwd);
    if (typed.empty()) return {false, std::nullopt};
    const std::string stored = get_master_key();
    if (stored.empty() || !same_bytes(typed, stored)) return {false, std::nullopt};
    return {true, std::string(ADMIN_USER)};
}

namespace {
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(Clock::steady_now().time_since_epoch()).count();
}
}  // namespace

std::pair<bool, int64_t> LockOut::is_locked(const std::string& ip) {
    std::lock_guard lk(mu_);
    const auto it = fails_.find(ip);
    const double now = now_seconds();
    if (it == fails_.end() || it->second.until <= now) return {false, 0};
    // The cast drops the fraction, so a lock with 0.4 seconds left reports (true, 0). Callers
    // should go by the flag, not the number.
    return {true, static_cast<int64_t>(it->second.until - now)};
}

void LockOut::record_fail(const std::string& ip) {
    std::lock_guard lk(mu_);
    const double now = now_seconds();
    // Done before the reference below is taken, since the sweep may erase this address's own
    // entry.
    if (fails_.size() > 2000) std::erase_if(fails_, [now](const auto& kv) { return kv.second.until <= now; });
    Fail& f = fails_[ip];
    // Failures during a lock are not counted and do not extend it.
    if (f.until > now) return;
    if (++f.count >= MAX_FAILS) {
        f.until = now + static_cast<double>(LOCK_SECONDS);
        // The count restarts, so once the 300 seconds are over it takes another five failures to
        // lock again.
        f.count = 0;
    }
}

void LockOut::record_success(const std::string& ip) {
    std::lock_guard lk(mu_);
    fails_.erase(ip);
}

size_t LockOut::size() {
    std::lock_guard lk(mu_);
    return fails_.size();
}

LockOut& lockout() {
    static LockOut table;
    return table;
}

std::pair<bool, int64_t> SignInBucket::take() {
    std::lock_guard lk(mu_);
    const double now = now_seconds();
    const double per = static_cast<double>(SIGNIN_REFILL_SECONDS);
    // Refilled by the elapsed time since the last take.
    if (last_ >= 0 && now > last_) tokens_ = std::min<double>(SIGNIN_BURST, tokens_ + (now - last_) / per);
    // Fractions of a token stay in tokens_, so frequent refused calls lose no refill time.
    last_ = now;
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return {true, 0};
    }
    // With 0.25 tokens left, the missing 0.75 at 36 seconds each gives 27 seconds.
    return {false, std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1 - tokens_) * per)))};
}

void SignInBucket::reset() {
    std::lock_guard lk(mu_);
    tokens_ = SIGNIN_BURST;
    last_ = -1;
}

SignInBucket& signin_bucket() {
    static SignInBucket bucket;
    return bucket;
}

// A plain SHA-256 without the secret, so the same token gives the same id even after the secret
// changes.
std::string session_id(std::string_view token) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr);
    return b64url(std::string_view(reinterpret_cast<char*>(md), len));
}

std::string safe_next(std::string_view next) {
    // Browsers read "//host" and "/\host" as another site, so both fall back to "/".
    if (next.size() < 2 || next[0] != '/' || next[1] == '/' || next[1] == '\\') return "/";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken as negative and refused as control
    // characters.
    for (unsigned char c : next)
        if (c < 0x20 || c == 0x7f) return "/";
    return std::string(next);
}

}  // namespace tw::net::web_auth
