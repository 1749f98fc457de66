#pragma once
// Pushes to customers straight through the LINE Messaging API with the shop's
// channel token, and the month's message quota. Nothing here retries or
// throws; callers decide on text fallback and on stopping at "HTTP 429".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/test_overrides.h"
#include "store/result.h"
#include "store/scheduler_hooks.h"

namespace tw::net {

using LineJson = nlohmann::ordered_json;

inline constexpr const char* LINE_API_HOST = "https://api.line.me";
// Test-only: replaces LINE_API_HOST (a local fake server).
#ifdef TW_TEST_OVERRIDES
inline constexpr const char* TEST_LINE_API_URL_ENV =
    platform::test_override_name(platform::TestOverride::line_api_url);
#endif

// The stored channel access token, read afresh; empty when none.
std::string get_push_token();

// The message is "ok" on success; a refused push carries "HTTP <code> <body>".
Outcome push_messages(const std::string& uid, const LineJson& messages);
Outcome push_text(const std::string& uid, const std::string& text);
Outcome push_flex(const std::string& uid, const std::string& alt_text, const LineJson& contents);

// None when no token is stored or either call fails. For an unlimited plan
// `limited` is false, `limit` 0 and `remaining` none.
std::optional<LineQuota> get_message_quota();

// Valid UTF-8 of `s` with undecodable bytes dropped.
std::string utf8_clean(std::string_view s);

}  // namespace tw::net
