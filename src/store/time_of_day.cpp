/*
 * Turns a typed time into zero-padded "HH:MM" text. normalize_hhmm trims, splits at the first
 * colon and checks both parts, and stored_hhmm falls back to the text it was given when that
 * fails.
 */
#include "store/time_of_day.h"

#include <cctype>

namespace tw::time_of_day {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    // The cast is needed because isdigit is undefined for negative char values, which non-ASCII
    // bytes can be.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
}  // namespace

std::optional<std::string> normalize_hhmm(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view h = text.substr(0, colon), m = text.substr(colon + 1);
    // Must come before the digits are indexed below. "7:05:30" fails here, as its second part is
    // "05:30".
    if (h.size() < 1 || h.size() > 2 || m.size() != 2 || !all_digits(h) || !all_digits(m))
        return std::nullopt;
    const int hours = h.size() == 1 ? h[0] - '0' : (h[0] - '0') * 10 + (h[1] - '0');
    // Checking the first minute digit is enough: "59" passes, "60" does not.
    if (hours > 23 || m[0] > '5') return std::nullopt;
    std::string out = "00:00";
    out[0] = static_cast<char>('0' + hours / 10);
    out[1] = static_cast<char>('0' + hours % 10);
    out[3] = m[0];
    out[4] = m[1];
    return out;
}

std::string stored_hhmm(std::string_view text) {
    if (auto t = normalize_hhmm(text)) return *t;
    return std::string(text);
}

}  // namespace tw::time_of_day
