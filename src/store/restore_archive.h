#pragma once
// A backup archive chosen for restore: its directory read against the
// restore limits before anything is written, and entries extracted no
// further than their recorded size.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/restore_limits.h"

namespace tw::restore_archive {

struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    std::uint64_t size = 0;  // uncompressed, as the directory records it
};

// What a restore would read from the archive.
struct Plan {
    std::optional<Entry> db;    // the first "laundry.db"
    std::vector<Entry> photos;  // every "photos/..." entry that is not a folder
    std::uint64_t photo_bytes = 0;
};

// Throws std::runtime_error with the reason for staff when the archive
// breaks a limit or its directory cannot be read.
Plan inspect(zip_t* za, const RestoreLimits& limits);

// Throws when `db_dir` and `photo_dir` have too little room for what the
// restore writes there, with the limits' margin left over.
void check_free_space(const std::filesystem::path& db_dir, const std::filesystem::path& photo_dir,
                      std::uint64_t db_bytes, std::uint64_t photo_bytes, const RestoreLimits& limits);

// Writes the entry to `target` (private to the user). Reading stops as soon
// as the entry gives more than its recorded size; fewer bytes, more bytes or
// a bad checksum throw. When `accept` refuses the entry's first bytes,
// nothing is written and the answer is false.
bool extract(zip_t* za, const Entry& entry, const std::filesystem::path& target,
             const std::function<bool(std::string_view head)>& accept = nullptr);

// Whether `head` (the first bytes of a file) begins as an image: JPEG, PNG,
// GIF, WebP, BMP, TIFF or HEIF/AVIF.
bool looks_like_image(std::string_view head);

// "備份檔已損壞,無法讀取(detail)", `detail` in our own words for staff.
std::string damaged(const std::string& detail);

// "備份檔已損壞,無法讀取"; the zip library's own (English) reason goes to the
// log only.
std::string damaged_by_library(const std::string& library_text);

}  // namespace tw::restore_archive
