#pragma once
// Reads an amount or a count as printouts show it ("$1,250", "650", "2").
#include <cmath>
#include <string>

#include "platform/core/text.h"

namespace tw {

// Whole number of the text with "," and "$" removed; decimals round half away
// from zero; unreadable text gives 0.
inline long long money_int(const std::string& raw) {
    std::string s;
    for (char c : raw)
        if (c != ',' && c != '$') s.push_back(c);
    s = text::trim(s);
    if (s.empty()) return 0;
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used == s.size()) return v;
        const double d = std::stod(s, &used);
        if (used != s.size() || !std::isfinite(d)) return 0;
        return static_cast<long long>(std::llround(d));
    } catch (...) {
        return 0;
    }
}

}  // namespace tw
