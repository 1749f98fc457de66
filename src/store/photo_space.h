#pragma once
// Disk space of the order photos: the folder's size, its display and the
// retention clean-up of photos of orders picked up long enough ago.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::photo_space {

struct FolderSize {
    uint64_t bytes = 0;  // every regular file, links left out
    int64_t images = 0;  // .png, .jpg, .jpeg in any letter case
};
// Walks `folder` and its sub-folders without following links. A missing
// folder is empty; throws std::filesystem::filesystem_error when the walk
// fails part way.
FolderSize folder_size(const std::filesystem::path& folder);
// "12.34 MB", or "1.50 GB" once above 1024 MiB.
std::string format_size(uint64_t bytes);
// The start-up warning's threshold in GB; none for "不提醒" or a value that
// is not a positive whole number (a missing key gives the default).
std::optional<int64_t> warning_threshold_gb(const Json& settings);

struct CleanupResult {
    int64_t deleted = 0;
    int64_t failed = 0;  // files that would not go; their rows stay
};
// Deletes photos (file and row) of orders picked up more than
// `photo_retention` whole days ago; "永久保留" deletes nothing. An order
// folder left empty goes too. Logs what failed.
CleanupResult collect_garbage(DatabaseManager& db);

}  // namespace tw::photo_space
