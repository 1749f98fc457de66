/*
 * Converts a stored value to the type a caller asks for, whatever type it holds. The numeric
 * readers use the fallback for NULL and for text that does not begin with a number.
 */
#include "store/sql_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tw {

int64_t Value::as_int(int64_t fallback) const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return std::isfinite(*p) ? static_cast<int64_t>(*p) : fallback;
    if (auto p = std::get_if<std::string>(&v_)) {
        const char* s = p->c_str();
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        // Parsing stops at the first character that does not fit: "12abc" gives 12, "abc" the
        // fallback.
        if (end != s) return v;
    }
    return fallback;
}

double Value::as_real(double fallback) const {
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<std::string>(&v_)) {
        const char* s = p->c_str();
        char* end = nullptr;
        double v = std::strtod(s, &end);
        if (end != s) return v;
    }
    return fallback;
}

std::string Value::as_text() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v_)) {
        char buf[64];
        // Fifteen significant digits hide binary rounding: 0.1 prints as "0.1" and 3.0 as "3".
        std::snprintf(buf, sizeof buf, "%.15g", *p);
        return buf;
    }
    return {};
}

}  // namespace tw
