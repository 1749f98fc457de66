#pragma once
// Typed reads of single values from the settings object (ui_settings.json or
// one of its blocks). Nothing here throws: a missing or null key gives the
// default quietly; a value of the wrong type, or a number out of range, gives
// the default and one warning naming the key and the type found (each key and
// value is warned about once per run, so readers on timers do not flood the
// log). Values themselves are never logged: some keys hold secrets.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings_file.h"

namespace tw {

struct SettingRange {
    int64_t lo = std::numeric_limits<int64_t>::min();
    int64_t hi = std::numeric_limits<int64_t>::max();
};

// Present and not null.
bool has_setting(const Json& obj, std::string_view key);

// ---- strict: the value must have the JSON type asked for ----
// true / false only.
std::optional<bool> find_setting_bool(const Json& obj, std::string_view key);
// Whole numbers; a decimal number with no fraction counts as one.
std::optional<int64_t> find_setting_int(const Json& obj, std::string_view key, SettingRange range = {});
// Any number.
std::optional<double> find_setting_double(const Json& obj, std::string_view key);
std::optional<std::string> find_setting_string(const Json& obj, std::string_view key);

// ---- lenient, for keys older files or the settings page store loosely ----
// Booleans, numbers (non-zero is on) and the texts "1"/"true"/"yes"/"on" and
// "0"/"false"/"no"/"off"/"" (any case, blanks around allowed).
std::optional<bool> find_setting_flag(const Json& obj, std::string_view key);
// Whole numbers, numbers with their fraction dropped, true/false as 1/0, and
// text spelling a whole number (sign and blanks around allowed).
std::optional<int64_t> find_setting_whole(const Json& obj, std::string_view key, SettingRange range = {});

// The same reads with the key's default.
bool setting_bool(const Json& obj, std::string_view key, bool def);
int64_t setting_int(const Json& obj, std::string_view key, int64_t def, SettingRange range = {});
double setting_double(const Json& obj, std::string_view key, double def);
std::string setting_string(const Json& obj, std::string_view key, std::string_view def);
bool setting_flag(const Json& obj, std::string_view key, bool def);
int64_t setting_whole(const Json& obj, std::string_view key, int64_t def, SettingRange range = {});

// A nested block or list (a reference into `obj`); an empty one when missing
// or of another type.
const Json& setting_object(const Json& obj, std::string_view key);
const Json& setting_array(const Json& obj, std::string_view key);

// For readers with a rule of their own: the one warning for `key` holding
// `found` where `expected` was wanted.
void warn_setting_type(std::string_view key, const Json& found, std::string_view expected);

}  // namespace tw
