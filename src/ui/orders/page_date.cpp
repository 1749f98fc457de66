/*
 * Turns a date typed with slashes or dashes into zero-padded text, refusing days the calendar does
 * not have.
 */
#include "ui/orders/page_date.h"

#include <cstdio>

#include "platform/core/text.h"

namespace tw::ui {

std::optional<std::string> parse_page_date(const std::string& text) {
    std::string t = text::trim(text);
    for (char& c : t)
        if (c == '/') c = '-';
    const auto parts = text::split(t, '-');
    if (parts.size() != 3) return std::nullopt;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = parts[static_cast<size_t>(i)];
        // Empty or overlong parts and non-digits are refused first, so std::stoi below cannot
        // throw.
        if (p.empty() || p.size() > (i == 0 ? 4u : 2u)) return std::nullopt;
        for (char c : p)
            if (c < '0' || c > '9') return std::nullopt;
        v[i] = std::stoi(p);
    }
    const int y = v[0], m = v[1], d = v[2];
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February 2024 gets 28 + 1 = 29 days; 1900 is divisible by 100 but not by 400, so 1900-02-29
    // is refused.
    const int max_d = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > max_d) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf);
}

}  // namespace tw::ui
