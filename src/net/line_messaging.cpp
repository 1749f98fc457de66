/*
 * Sends pushes through the LINE Messaging API and reads the monthly quota, using the stored
 * channel token as bearer credential. push_text and push_flex build a one-message array and hand
 * it to push_messages, which reports missing settings, transport errors and refusals as a returned
 * flag and text. The quota path works the other way inside: its helpers throw, and
 * get_message_quota catches that and answers none. No state is kept between calls.
 */
#include "net/line_messaging.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>

#include "net/https_client.h"
#include "net/relay_client.h"
#include "platform/core/test_overrides.h"
#include "platform/core/text.h"

namespace tw::net {

namespace {

// Trailing slashes are dropped from the override because the appended paths start with one;
// otherwise the request would go to "//v2/bot".
std::string api_base() {
    if (const char* env = platform::test_override(platform::TestOverride::line_api_url); env && *env) {
        std::string u = env;
        while (!u.empty() && u.back() == '/') u.pop_back();
        return u;
    }
    return LINE_API_HOST;
}

// The body is cleaned before the cut, so utf8_prefix gets valid UTF-8 whatever the server sent.
std::string http_error_text(const HttpsResponse& r) {
    return "HTTP " + std::to_string(r.status) + " " + text::utf8_prefix(utf8_clean(r.body), 150);
}

// Absent, null or blank text is 0, 12.9 is cut to 12, and the text "37" is read as 37. Other types
// throw, so the caller ends with no quota instead of a wrong number.
int64_t lenient_int(const LineJson& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        const std::string s = text::trim(it->get<std::string>());
        if (s.empty()) return 0;
        size_t pos = 0;
        int64_t v = std::stoll(s, &pos);  // throws on garbage: the read fails as a whole
        // stoll stops at the first character it can't use, so "12abc" would pass as 12 without
        // this check.
        if (pos != s.size()) throw std::invalid_argument("not an integer: " + s);
        return v;
    }
    throw std::invalid_argument(std::string("not an integer field: ") + key);
}

LineJson get_json(const std::string& path, const std::string& token) {
    HttpsRequest req;
    req.method = "GET";
    req.url = api_base() + path;
    req.timeout = std::chrono::seconds(8);
    req.headers.emplace_back("authorization", "Bearer " + token);
    HttpsResponse r = https_request(req);
    if (!r.ok) throw std::runtime_error("transport: " + r.error);
    if (r.status >= 400) throw std::runtime_error(http_error_text(r));
    // With exceptions off, bad JSON comes back as a discarded value, so both it and a non-object
    // answer leave through the one throw.
    auto j = LineJson::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("answer is not a JSON object");
    return j;
}

}  // namespace

// The lead byte gives the sequence length n: 0xE4 >> 4 is 14, so 3 bytes. A continuation byte or
// an impossible lead byte gives 0.
std::string utf8_clean(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A bad sequence costs one byte, not n, so valid characters after a stray lead byte
        // survive: E4 41 42 loses E4 and keeps "AB".
        if (n == 0 || i + n > s.size() || !text::utf8_valid(s.substr(i, n))) {
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

std::string get_push_token() {
    auto cfg = get_config();
    auto it = cfg.find("channel_token");
    return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Outcome push_messages(const std::string& uid, const LineJson& messages) {
    const std::string token = get_push_token();
    if (token.empty()) return {false, "尚未設定發送金鑰(access token)"};
    if (uid.empty()) return {false, "缺少顧客 UID"};
    HttpsRequest req;
    req.method = "POST";
    req.url = api_base() + "/v2/bot/message/push";
    req.timeout = std::chrono::seconds(10);
    req.body = LineJson{{"to", uid}, {"messages", messages}}.dump();
    req.headers.emplace_back("content-type", "application/json");
    req.headers.emplace_back("authorization", "Bearer " + token);
    HttpsResponse r = https_request(req);
    if (!r.ok) return {false, r.error.empty() ? std::string("連線失敗") : r.error};
    if (r.status >= 400) return {false, http_error_text(r)};
    return {true, "ok"};
}

Outcome push_text(const std::string& uid, const std::string& text) {
    return push_messages(uid, LineJson::array({LineJson{{"type", "text"}, {"text", text}}}));
}

Outcome push_flex(const std::string& uid, const std::string& alt_text, const LineJson& contents) {
    return push_messages(
        uid, LineJson::array({LineJson{{"type", "flex"}, {"altText", alt_text}, {"contents", contents}}}));
}

std::optional<LineQuota> get_message_quota() {
    const std::string token = get_push_token();
    if (token.empty()) return std::nullopt;
    try {
        LineJson quota = get_json("/v2/bot/message/quota", token);
        LineJson usage = get_json("/v2/bot/message/quota/consumption", token);
        LineQuota q;
        q.used = lenient_int(usage, "totalUsage");
        auto type = quota.find("type");
        if (type != quota.end() && type->is_string() && type->get<std::string>() == "limited") {
            q.limited = true;
            q.limit = lenient_int(quota, "value");
            // Usage can pass the limit: 203 used of 200 leaves 0, not -3.
            q.remaining = std::max<int64_t>(0, q.limit - q.used);
        }
        return q;
    } catch (const std::exception& e) {
        spdlog::warn("get_message_quota failed: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace tw::net
