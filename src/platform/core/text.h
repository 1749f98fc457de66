#pragma once
// Small UTF-8 and codec helpers shared by every layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::text {

// The first `n` code points of a UTF-8 text.
std::string utf8_prefix(std::string_view s, size_t n);
// Number of code points.
size_t utf8_length(std::string_view s);
bool utf8_valid(std::string_view s);
// Leading and trailing blanks (ASCII white space) removed.
std::string trim(std::string_view s);
// Every run of white space collapsed to one blank.
std::string collapse_ws(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// The URL-safe alphabet without padding (tokens, signatures).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
std::string hex_encode(std::string_view bytes);
// `s` safe inside HTML text and quoted attributes.
std::string html_escape(std::string_view s);

}  // namespace tw::text
