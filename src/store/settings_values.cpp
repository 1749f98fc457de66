/*
 * Turns one value of a JSON settings object into a typed result. Each typed read looks the key up
 * with find_value, tests the JSON type, and for whole numbers converts without overflow and then
 * checks the range. The find_ functions return an empty optional both for an absent value and for
 * an unusable one, but only the unusable one reaches warn_setting_type. The setting_ functions add
 * the default. The only changing shared state is the set of warnings already given, guarded by a
 * mutex.
 */
#include "store/settings_values.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/core/text.h"

namespace tw {
namespace {

// Treats null as missing, which is why neither leads to a warning. The pointer leads into `obj`
// and holds only while that object is left unchanged.
const Json* find_value(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// The untouched default range reads as plain "integer"; a range of 1 to 60 reads as "integer in
// [1, 60]".
std::string range_text(const SettingRange& r) {
    if (r.lo == SettingRange{}.lo && r.hi == SettingRange{}.hi) return "integer";
    return "integer in [" + std::to_string(r.lo) + ", " + std::to_string(r.hi) + "]";
}

bool in_range(int64_t v, const SettingRange& r) {
    return v >= r.lo && v <= r.hi;
}

// A double as a whole number without undefined conversions: none when not
// finite or beyond int64_t.
std::optional<int64_t> whole_of(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    // 2^63 is one above the largest int64_t and is exact as a double, so it must be refused with
    // >=. -2^63 is itself a valid int64_t, so the lower test is a plain <.
    if (d < -0x1p63 || d >= 0x1p63) return std::nullopt;
    return static_cast<int64_t>(d);
}

// The JSON integer as int64_t; none beyond it.
std::optional<int64_t> integer_of(const Json& v) {
    // Must be tested first: reading an unsigned value above the int64_t maximum directly as
    // int64_t would wrap to a negative number.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return v.get<int64_t>();
}

// Accepts one optional sign and then digits to the end, so "", "-" and "12.5" give none.
std::optional<int64_t> whole_text(const std::string& raw) {
    const std::string s = text::trim(raw);
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    int64_t out = 0;
    // from_chars takes a leading '-' but not a '+', so the plus is stepped over: " +12 " is
    // trimmed to "+12", parsed from the '1' and gives 12.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), out);
    // Digits alone can still be too large: "9223372036854775808" fails here with a range error.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which bytes of non-ASCII text can be as plain
    // char; hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void warn_setting_type(std::string_view key, const Json& found, std::string_view expected) {
    static std::mutex mu;
    static std::unordered_set<std::string> seen;
    // The id joins key, expected type and a hash of the value, with NUL between them so
    // neighbouring parts cannot run together. Hashing keeps the value's own text out of the set.
    std::string id(key);
    id += '\0';
    id += expected;
    id += '\0';
    // The replace handler stops dump from throwing on text that is not valid UTF-8.
    id +=
        std::to_string(std::hash<std::string>{}(found.dump(-1, ' ', false, Json::error_handler_t::replace)));
    {
        // The lock covers the set only; the log call comes after it is released.
        std::lock_guard lk(mu);
        // Bounded: a run that sees this many different wrong values may repeat itself.
        if (seen.size() >= 4096) seen.clear();
        if (!seen.insert(std::move(id)).second) return;
    }
    spdlog::warn("設定 {} 的型別不符(應為 {},實為 {}),改用預設值", key, expected, found.type_name());
}

bool has_setting(const Json& obj, std::string_view key) {
    return find_value(obj, key) != nullptr;
}

std::optional<bool> find_setting_bool(const Json& obj, std::string_view key) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    warn_setting_type(key, *v, "boolean");
    return std::nullopt;
}

std::optional<int64_t> find_setting_int(const Json& obj, std::string_view key, SettingRange range) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    std::optional<int64_t> n;
    // True for signed and unsigned integers alike; integer_of tells them apart.
    if (v->is_number_integer()) {
        n = integer_of(*v);
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        // 3.0 is taken as 3, while 3.5 leaves `n` empty and ends in the same warning as a number
        // out of range.
        if (std::isfinite(d) && std::trunc(d) == d) n = whole_of(d);
    }
    if (n && in_range(*n, range)) return n;
    warn_setting_type(key, *v, range_text(range));
    return std::nullopt;
}

std::optional<double> find_setting_double(const Json& obj, std::string_view key) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d)) return d;
    }
    warn_setting_type(key, *v, "number");
    return std::nullopt;
}

std::optional<std::string> find_setting_string(const Json& obj, std::string_view key) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    warn_setting_type(key, *v, "string");
    return std::nullopt;
}

std::optional<bool> find_setting_flag(const Json& obj, std::string_view key) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    // Any non-zero number is on, including 0.5 and negative ones.
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const std::string s = lower(text::trim(v->get<std::string>()));
        if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
        // Blank text is off, not missing. A text in neither list, such as "2", falls through to
        // the warning.
        if (s.empty() || s == "0" || s == "false" || s == "no" || s == "off") return false;
    }
    warn_setting_type(key, *v, "boolean, number or on/off text");
    return std::nullopt;
}

// The number 7.9 gives 7, but the text "7.9" is refused, because whole_text allows no decimal
// point. The range is checked after conversion, so true counts as 1 there.
std::optional<int64_t> find_setting_whole(const Json& obj, std::string_view key, SettingRange range) {
    const Json* v = find_value(obj, key);
    if (!v) return std::nullopt;
    std::optional<int64_t> n;
    if (v->is_number_integer())
        n = integer_of(*v);
    else if (v->is_number_float())
        n = whole_of(v->get<double>());
    else if (v->is_boolean())
        n = v->get<bool>() ? 1 : 0;
    else if (v->is_string())
        n = whole_text(v->get<std::string>());
    if (n && in_range(*n, range)) return n;
    warn_setting_type(key, *v, range_text(range) + " or its text");
    return std::nullopt;
}

bool setting_bool(const Json& obj, std::string_view key, bool def) {
    return find_setting_bool(obj, key).value_or(def);
}

// The range applies to the stored value only; `def` is returned as given, even when it lies
// outside.
int64_t setting_int(const Json& obj, std::string_view key, int64_t def, SettingRange range) {
    return find_setting_int(obj, key, range).value_or(def);
}

double setting_double(const Json& obj, std::string_view key, double def) {
    return find_setting_double(obj, key).value_or(def);
}

std::string setting_string(const Json& obj, std::string_view key, std::string_view def) {
    if (auto s = find_setting_string(obj, key)) return std::move(*s);
    return std::string(def);
}

bool setting_flag(const Json& obj, std::string_view key, bool def) {
    return find_setting_flag(obj, key).value_or(def);
}

int64_t setting_whole(const Json& obj, std::string_view key, int64_t def, SettingRange range) {
    return find_setting_whole(obj, key, range).value_or(def);
}

// The result refers either into `obj` or to an empty object that lives as long as the program, so
// do not pass a temporary and keep the reference.
const Json& setting_object(const Json& obj, std::string_view key) {
    static const Json empty = Json::object();
    const Json* v = find_value(obj, key);
    if (!v) return empty;
    if (v->is_object()) return *v;
    warn_setting_type(key, *v, "object");
    return empty;
}

const Json& setting_array(const Json& obj, std::string_view key) {
    static const Json empty = Json::array();
    const Json* v = find_value(obj, key);
    if (!v) return empty;
    if (v->is_array()) return *v;
    warn_setting_type(key, *v, "array");
    return empty;
}

}  // namespace tw
