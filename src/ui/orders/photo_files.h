#pragma once
// The photo files of the desk's photo workspace: decoding under a size
// limit, storing a new photo, thumbnails, and rewriting a photo in place.
// No widgets: these run on workers.
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

#include "store/clock.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::ui::photo_files {

// The portal's upload limit; every decode here refuses more.
inline constexpr int64_t MAX_PIXELS = 120'000'000;
inline constexpr int MAX_EDGE = 1920;
inline constexpr int JPEG_QUALITY = 95;

// Reads the size from the file header first and refuses more than
// MAX_PIXELS, then decodes upright by its EXIF orientation; `max_edge` > 0
// shrinks it so that neither side exceeds it (never enlarged).
Result<QImage> load_image(const QString& path, int max_edge = 0);

// "photo_<oid>_%Y%m%d_%H%M%S_%f_<suffix>.jpg" at `t`.
std::string photo_file_name(const std::string& oid, const std::string& suffix, TimePoint t);

// Stores `src` as a new photo of the order (its folder made 0700 when
// missing): upright, at most MAX_EDGE, RGB JPEG quality 95, one order_photos row bound to `bind`. When the
// store refuses the row the file just written goes again. The file name on success.
Result<std::string> save_new_photo(DatabaseManager& db, const std::string& oid, const std::string& bind,
                                   const QString& src, const std::string& suffix);

// The image scaled to cover `size` and centre-cropped.
QImage cover(const QImage& img, QSize size);

// Writes `img` as JPEG quality 95 to a temporary file (0600) beside `dest`,
// then renames it over `dest`, so a failed write leaves `dest` as it was.
Outcome write_jpeg_over(const QImage& img, const std::filesystem::path& dest);

}  // namespace tw::ui::photo_files
