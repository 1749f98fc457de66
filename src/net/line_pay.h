#pragma once
// Client of the LINE Pay offline payment API, version 4: pay by the
// customer's one-time key, status check, refund and a key test. Every answer
// becomes a three-way result; money that may have moved is never reported as
// not charged or not refunded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/test_overrides.h"

namespace tw::net {

using PayJson = nlohmann::ordered_json;

// Test-only: replaces both platform hosts (e.g. a local fake server).
#ifdef TW_TEST_OVERRIDES
inline constexpr const char* LINE_PAY_URL_ENV =
    platform::test_override_name(platform::TestOverride::line_pay_url);
#endif
inline constexpr std::string_view LINE_PAY_SANDBOX_HOST = "https://sandbox-api-pay.line.me";
inline constexpr std::string_view LINE_PAY_PRODUCTION_HOST = "https://api-pay.line.me";

// Time-outs and the pause between polls. Production uses the defaults; tests
// install short time-outs and a wait that returns at once, process-wide, so the
// gateway the checkout calls uses them too.
struct LinePayOptions {
    std::chrono::milliseconds pay_timeout{45000};
    std::chrono::milliseconds check_timeout{20000};
    std::chrono::milliseconds refund_timeout{20000};
    std::chrono::milliseconds ping_timeout{15000};
    // Empty: sleep for real.
    std::function<void(std::chrono::milliseconds)> wait;
};
void set_line_pay_options(LinePayOptions options);
LinePayOptions line_pay_options();

// status: "success", "pending", "failed" or "uncertain".
struct PayResult {
    std::string status;
    std::string message;
};
// state: "ok", "failed" or "unknown".
struct RefundResult {
    std::string state;
    std::string message;
};
// raw: the platform's answer object, or null.
struct PingResult {
    bool ok = false;
    std::string message;
    PayJson raw;
};

// Base64 of HMAC-SHA256(secret, secret + path + body + nonce).
std::string line_pay_signature(std::string_view secret, std::string_view path, std::string_view body,
                               std::string_view nonce);
// A fresh random version-4 UUID, 36 characters.
std::string uuid4();

class LinePayClient {
public:
    static const std::set<std::string>& AUTH_ERROR_CODES();
    static const std::set<std::string>& PENDING_CODES();
    static const std::set<std::string>& REFUND_RETRYABLE();
    // Refund code to the text shown to staff; none for other codes.
    static std::optional<std::string> REFUND_ERROR_HINT(const std::string& code);

    LinePayClient(std::string channel_id, std::string channel_secret, bool is_sandbox = true);

    PayResult pay(const std::string& order_id, int64_t amount, const std::string& barcode,
                  const std::string& product_name = "洗衣服務");
    PayResult check(const std::string& order_id);
    RefundResult refund_state(const std::string& order_id, int64_t amount);
    PingResult ping_test();
    // Shop-facing text of a payment the platform refused.
    std::string failed_message(const std::string& code, const std::string& raw) const;

    const std::string& channel_id() const { return channel_id_; }
    bool is_sandbox() const { return is_sandbox_; }
    const std::string& base_url() const { return base_url_; }

private:
    struct Answer {
        bool transport_failed = true;
        PayJson res;  // null unless the body parsed as JSON
        std::string body;
    };
    Answer request(const std::string& method, const std::string& path, const PayJson* payload,
                   std::chrono::milliseconds timeout);
    PayResult poll_pending(const std::string& order_id);
    PayResult reconcile(const std::string& order_id, const std::string& hint);
    void wait(std::chrono::milliseconds d) const;

    std::string channel_id_;
    std::string channel_secret_;  // plain in memory only; never logged
    bool is_sandbox_;
    std::string base_url_;
    LinePayOptions options_;
};

}  // namespace tw::net
