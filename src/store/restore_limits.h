#pragma once
// How much a backup chosen for restore may bring. Every bound is checked
// against the archive's directory before anything is written, and again
// while its entries are read, so a refused archive changes nothing on disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tw {

struct RestoreLimits {
    // Entries of one archive: about 270 photos a day for ten years.
    std::uint64_t max_entries = 1'000'000;
    // laundry.db alone: many times a busy shop's ten-year database.
    std::uint64_t db_max_bytes = 1ull << 30;
    // Every photo together: well above ten years of a busy shop's photos.
    std::uint64_t photos_max_bytes = 512ull << 30;
    // Uncompressed to compressed size of one entry; photos hardly compress
    // and a database rarely beyond 20:1, a zip bomb near 1000:1.
    std::uint64_t max_ratio = 100;
    // Entries smaller than this are not held to the ratio (a new database
    // of empty pages compresses far better and is harmless).
    std::uint64_t ratio_floor_bytes = 1ull << 20;
    // Left free on the disk after the restore wrote everything.
    std::uint64_t free_margin_bytes = 256ull << 20;
    // Bytes free for a folder; none when unknown. Unset: the file system's.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// The limits in force: the defaults above, or those a test set.
RestoreLimits restore_limits();
// Test seam: other limits until called with none.
void set_restore_limits_for_test(std::optional<RestoreLimits> limits);

}  // namespace tw
