/*
 * Measures and trims the space the order photos take. Folder size, its text form and the warning
 * threshold are independent helpers, while collect_garbage does the deleting: it settles the
 * retention first, then takes the photos of picked-up orders one at a time, removing the file
 * before its row. A retention that cannot be read or that keeps photos forever ends the run before
 * the database is touched.
 */
#include "store/photo_space.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/core/text.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/photos.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/stored_words.h"

namespace fs = std::filesystem;

namespace tw::photo_space {
namespace {

constexpr int64_t DEFAULT_RETENTION_DAYS = 90;

// "%Y-%m-%d %H:%M" (seconds, when present, are ignored).
std::optional<TimePoint> parse_pickup_time(const std::string& s) {
    int y, mo, d, h, mi;
    char tail = 0;
    if (s.size() < 16) return std::nullopt;
    // The %c catches whatever is left after the minutes: a well-formed text fills five fields,
    // while "2024-3-5 10:20:30", cut to 16 characters, fills six and is refused.
    if (std::sscanf(s.substr(0, 16).c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
        return std::nullopt;
    // Only the bare 16 characters or a 19-character form with seconds passes; "2024-03-05
    // 14:30:59" counts as 14:30.
    if (s.size() != 16 && !(s.size() == 19 && s[16] == ':')) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || h < 0 || mi < 0) return std::nullopt;
    return local_time_point(y, mo, d, h, mi, 0);
}

bool is_image_name(std::string name) {
    // tolower needs a value in the unsigned char range; a plain char from a non-ASCII name may be
    // negative.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.ends_with(".png") || name.ends_with(".jpg") || name.ends_with(".jpeg");
}

// Reads text as a whole number once the ends are trimmed: " 30 " gives 30, while "30 days", "+5",
// an empty text and a number beyond int64 give none.
std::optional<int64_t> whole_text(const std::string& raw) {
    const std::string s = text::trim(raw);
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return n;
}

}  // namespace

FolderSize folder_size(const fs::path& folder) {
    FolderSize out;
    std::error_code ec;
    // The status of the link itself is asked, so a folder given as a link counts as empty.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto st = it->symlink_status();
        if (fs::is_symlink(st) || !fs::is_regular_file(st)) continue;
        out.bytes += it->file_size();
        if (is_image_name(it->path().filename().string())) ++out.images;
    }
    return out;
}

std::string format_size(uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1048576.0;
    char buf[64];
    // Exactly 1024 MiB still prints as "1024.00 MB"; 1610612736 bytes, which is 1536 MiB, prints
    // as "1.50 GB".
    if (mb > 1024.0)
        std::snprintf(buf, sizeof buf, "%.2f GB", mb / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.2f MB", mb);
    return buf;
}

std::optional<int64_t> warning_threshold_gb(const Json& s) {
    const std::string v = settings::get(s, settings::PHOTO_SIZE_WARNING_GB);
    if (v == settings::PHOTO_WARNING_NEVER) return std::nullopt;
    auto n = whole_text(v);
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

CleanupResult collect_garbage(DatabaseManager& db) {
    CleanupResult out;
    try {
        int64_t retention_days = DEFAULT_RETENTION_DAYS;
        const SettingsRead rd = read_ui_settings_checked();
        if (rd.status == SettingsReadStatus::unreadable) {
            // Without the shop's retention we would guess; keep every photo.
            spdlog::warn("照片自動清理略過: 設定檔讀不到,保留天數不明,這次不刪任何照片");
            return out;
        }
        if (rd.data.is_object() && rd.data.contains("photo_retention")) {
            const auto& v = rd.data["photo_retention"];
            if (v.is_string()) {
                if (text::trim(v.get<std::string>()) == "永久保留") return out;
                // A negative or unreadable text leaves the default of 90 days in force and is
                // reported.
                if (auto n = whole_text(v.get<std::string>()); n && *n >= 0)
                    retention_days = *n;
                else
                    warn_setting_type("photo_retention", v, "days as text or 永久保留");
            } else if (auto n = find_setting_int(rd.data, "photo_retention", {0, INT64_MAX})) {
                retention_days = *n;
            }
        }

        photos::ensure_photo_tables(db);
        // The join passes over rows whose order no longer exists;
        // photos::clean_all_orphaned_photos deals with those.
        const Rows rows = db.fetch_or_empty(
            "SELECT p.id, p.oid, p.file_name, o.pickup_time FROM order_photos p "
            "JOIN orders o ON o.oid = p.oid "
            "WHERE o.status = ? AND IFNULL(o.pickup_time, '') <> ''",
            {std::string(words::ORDER_PICKED_UP)});
        const TimePoint now = Clock::now();
        for (const Row& r : rows) {
            // Read outside the inner try so that its handler can name the photo; one failure is
            // counted and the loop goes on.
            const std::string pid = r[0].as_text();
            try {
                const std::string oid = r[1].as_text();
                const std::string file_name = r[2].as_text();
                auto picked = parse_pickup_time(r[3].as_text());
                if (!picked) throw std::runtime_error("unreadable pickup time '" + r[3].as_text() + "'");
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *picked).count();
                // Rounds down for times ahead of now as well: one second in the future gives -((1
                // + 86399) / 86400) = -1, not 0.
                const int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
                // With 90 days kept, a pickup 90 days and 23 hours ago gives 90 and stays; at 91
                // full days the photo goes.
                if (days <= retention_days) continue;
                auto path = photos::confined_photo_path(oid, file_name);
                if (!path) throw std::runtime_error("order number or file name not of the accepted form");
                std::error_code ec;
                // symlink_status sees a broken link as present, so the link itself is removed. A
                // file already gone just loses its row.
                if (fs::exists(fs::symlink_status(*path, ec))) {
                    fs::remove(*path, ec);
                    // The row stays with a file that would not go, so the
                    // next clean-up tries again.
                    if (ec) throw std::runtime_error("file not deleted: " + ec.message());
                }
                if (!db.execute_sql("DELETE FROM order_photos WHERE id = ?", {r[0].as_int()}))
                    throw std::runtime_error("row not deleted");
                ++out.deleted;
                spdlog::info("Photo GC: Deleted {} (over {} days)", file_name, retention_days);
                photos::remove_empty_photo_dir(oid);
            } catch (const std::exception& inner_e) {
                ++out.failed;
                spdlog::warn("Photo GC failed for photo ID {}: {}", pid, inner_e.what());
            }
        }
    } catch (const std::exception& e) {
        spdlog::error("Photo Garbage Collection failed: {}", e.what());
    }
    return out;
}

}  // namespace tw::photo_space
