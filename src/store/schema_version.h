#pragma once
// The schema generation of laundry.db, as restore and the open both check it.
#include <cstdint>
#include <string_view>

namespace tw {

// The schema generation this program writes as user_version. It has never
// numbered its schema (each migration probes for its column); a later
// version that does writes above it, and its files are not ours to read.
inline constexpr int64_t SCHEMA_USER_VERSION = 0;

// Said of a backup or of laundry.db whose user_version is above ours.
inline constexpr std::string_view NEWER_VERSION_TEXT = "來自較新版本的程式,這個版本讀不懂,請先更新程式";

}  // namespace tw
