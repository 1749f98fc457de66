#pragma once
// Sign-in of the phone portal: the install secret, signed session tokens, the
// admin-password check and the per-address lock-out after wrong passwords.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::net::web_auth {

inline constexpr std::string_view SESSION_COOKIE = "twk_session";
inline constexpr int64_t SESSION_TTL = 2592000;  // 30 days
inline constexpr std::string_view ADMIN_USER = "管理員";
inline constexpr int MAX_FAILS = 5;
inline constexpr int64_t LOCK_SECONDS = 300;
// Keeps these signatures apart from anything else signed with the secret.
inline constexpr std::string_view SIGNIN_SALT = "tidewick.portal.signin";

// The install secret (web_secret.key of the data folder, wrapped), made on
// first use; a secret for this run only when the file cannot be kept.
std::string get_secret();
// The admin password in plain text, or empty.
std::string get_master_key();

// Tokens carry the user, the issue time (epoch seconds) and a tag of the
// admin password in force when they were made, so a changed password ends
// them. Only cookie-safe characters.
std::string make_token(std::string_view user);
std::string make_token_with(std::string_view secret, std::string_view user, int64_t issued_at,
                            std::string_view password);
// The user of a valid token; none for an empty, forged, expired or outdated one.
std::optional<std::string> verify_token(std::string_view token, int64_t max_age = SESSION_TTL);
std::optional<std::string> verify_token_with(std::string_view token, std::string_view secret,
                                             std::string_view password, int64_t max_age = SESSION_TTL);

// (true, "管理員") when the trimmed password equals the stored admin password.
std::pair<bool, std::optional<std::string>> verify_credential(std::string_view pwd);

// Wrong-password counting per client address; times are the program clock's
// elapsed time, so a wall clock set back never lengthens a lock-out.
class LockOut {
public:
    // (locked, whole seconds left).
    std::pair<bool, int64_t> is_locked(const std::string& ip);
    void record_fail(const std::string& ip);
    void record_success(const std::string& ip);
    size_t size();

private:
    struct Fail {
        int count = 0;
        double until = 0;  // elapsed-time seconds; 0 = never locked
    };
    std::mutex mu_;
    std::map<std::string, Fail> fails_;
};
// The portal's one table (in memory; a restart clears it).
LockOut& lockout();

// Password checks for the whole shop, whatever the address: a bucket of
// SIGNIN_BURST checks refilled with one every SIGNIN_REFILL_SECONDS, so
// guessing from many addresses reaches the password about a hundred times an
// hour at most. Times on the program clock's elapsed time.
inline constexpr int SIGNIN_BURST = 10;
inline constexpr int64_t SIGNIN_REFILL_SECONDS = 36;

class SignInBucket {
public:
    // Takes one check: (taken, whole seconds until the next one when not).
    std::pair<bool, int64_t> take();
    // Full again.
    void reset();

private:
    std::mutex mu_;
    double tokens_ = SIGNIN_BURST;
    double last_ = -1;  // elapsed-time seconds of the last refill; -1 = never
};
// The portal's one bucket (in memory).
SignInBucket& signin_bucket();

// The id under which a signed-out session is remembered: a digest of its
// token, so the token itself is never stored.
std::string session_id(std::string_view token);

// A sign-in target kept only as "/" followed by a character other than "/"
// and "\" with no control character; anything else gives "/".
std::string safe_next(std::string_view next);

}  // namespace tw::net::web_auth
