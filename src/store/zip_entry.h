#pragma once
// The one check of a zip entry before it is written below a folder.
#include <zip.h>

#include <string_view>

namespace tw {

// True when `rel` (the entry's name, or the part of it below a known prefix)
// is a plain relative path: no absolute part, no "." or "..", no back-slash
// or NUL, and the entry is not a link. A trailing "/" (a folder) is allowed.
bool zip_entry_is_plain(zip_t* za, zip_uint64_t idx, std::string_view rel);

}  // namespace tw
