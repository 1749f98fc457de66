/*
 * Decodes photos under a pixel ceiling and writes them back as JPEG. load_image asks header_size
 * for the dimensions before any pixel is decoded, so an oversized picture is refused cheaply.
 * save_new_photo runs the whole chain: name, confined path, decode, write, then the database row,
 * undoing the file when the row fails. It writes through write_jpeg_over, which goes by way of a
 * temporary file. No state is shared between calls.
 */
#include "ui/orders/photo_files.h"

#include <spdlog/spdlog.h>

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

#include "platform/core/paths.h"
#include "shell/qt_text.h"
#include "store/database.h"
#include "store/photos.h"

namespace fs = std::filesystem;

namespace tw::ui::photo_files {
namespace {

// Reads n bytes as a big-endian number: 0x01 0x2C gives 1 * 256 + 44 = 300. n may be at most 4, or
// the high bytes are shifted out.
uint32_t be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Width and height of a PNG or JPEG from its header alone (JPEG: the frame
// header, found by walking the segments); invalid for anything else.
QSize header_size(const QString& path) {
    std::ifstream in(from_q(path), std::ios::binary);
    unsigned char h[24] = {};
    // A file shorter than 24 bytes still goes on if it has at least 4; the rest of h stays zero.
    if (!in.read(reinterpret_cast<char*>(h), 24) && in.gcount() < 4) return {};
    static constexpr unsigned char PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The clamp keeps a field above INT32_MAX from turning negative in the cast; it becomes a huge
    // size that the pixel limit refuses.
    if (std::equal(PNG, PNG + 8, h) && std::string_view(reinterpret_cast<char*>(h + 12), 4) == "IHDR")
        return QSize(static_cast<int>(std::min<uint32_t>(be(h + 16, 4), INT32_MAX)),
                     static_cast<int>(std::min<uint32_t>(be(h + 20, 4), INT32_MAX)));
    if (h[0] != 0xFF || h[1] != 0xD8) return {};
    // A short first read leaves the stream failed, and seekg would then do nothing.
    in.clear();
    std::streamoff at = 2;
    // The bound ends the walk on a file made of endless tiny segments or fill bytes.
    for (int guard = 0; guard < 4096; ++guard) {
        unsigned char m[9];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(m), 4) || m[0] != 0xFF) return {};
        const unsigned char marker = m[1];
        // Extra 0xFF bytes may pad the space before a marker, so step one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone with no length field, so only their own two bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const uint32_t len = be(m + 2, 2);
        // The length counts its own two bytes, so less than 2 is malformed. Scan data or the end
        // of the image before a frame header means there is no size to find.
        if (len < 2 || marker == 0xDA || marker == 0xD9) return {};
        // C4, C8 and CC lie inside the frame header range but do not start a frame.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (!in.read(reinterpret_cast<char*>(m + 4), 5)) return {};
            // m[4] is the sample precision; height comes before width in the frame header, hence
            // the swapped offsets.
            return QSize(static_cast<int>(be(m + 7, 2)), static_cast<int>(be(m + 5, 2)));
        }
        // The marker's two bytes plus the length: a segment at 2 with length 16 puts the next one
        // at 20.
        at += 2 + len;
    }
    return {};
}

}  // namespace

Result<QImage> load_image(const QString& path, int max_edge) {
    QImageReader reader(path);
    // From the header, nothing decoded yet; the reader's own answer for other kinds.
    QSize size = header_size(path);
    if (!size.isValid()) size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return Result<QImage>::failure(
            from_q(reader.errorString().isEmpty() ? QStringLiteral("無法辨識的圖片") : reader.errorString()));
    // Multiplied in 64 bits because 50000 × 50000 would overflow an int. Exactly 120,000,000
    // pixels, such as 12000 × 10000, still passes.
    if (int64_t(size.width()) * int64_t(size.height()) > MAX_PIXELS)
        return Result<QImage>::failure("圖片過大 (" + std::to_string(size.width()) + "×" +
                                       std::to_string(size.height()) + ")");
    // The decoder's own ceiling matches: four bytes per pixel, in MiB.
    reader.setAllocationLimit(static_cast<int>(MAX_PIXELS * 4 / (1024 * 1024)) + 1);
    reader.setAutoTransform(true);
    // The header may disagree with the data, so a failed decode is reported separately from the
    // size checks above.
    QImage img = reader.read();
    if (img.isNull()) return Result<QImage>::failure(from_q(reader.errorString()));
    // Measured after the rotation, so the limit applies to the upright picture: 4000 × 3000 with
    // 1920 becomes 1920 × 1440.
    if (max_edge > 0 && (img.width() > max_edge || img.height() > max_edge))
        img = img.scaled(max_edge, max_edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Result<QImage>::success(std::move(img));
}

std::string photo_file_name(const std::string& oid, const std::string& suffix, TimePoint t) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1'000'000;
    char us[8];
    std::snprintf(us, sizeof us, "%06lld", static_cast<long long>(micros));
    return "photo_" + oid + "_" + format_local(t, "%Y%m%d_%H%M%S") + "_" + us + "_" + suffix + ".jpg";
}

Outcome write_jpeg_over(const QImage& img, const fs::path& dest) {
    // The same folder keeps the rename within one filesystem, where it replaces dest in one step.
    const fs::path tmp = dest.parent_path() / ("." + dest.filename().string() + ".tmp");
    {
        // Photos are the shop's customers' own: readable by this user only.
        QFile f(to_q(tmp.string()));
        constexpr auto OWNER = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        std::string why;
        // The mode given to open applies only to a file it creates; setPermissions also covers a
        // leftover temporary file.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, OWNER) || !f.setPermissions(OWNER)) {
            why = from_q(f.errorString());
        } else {
            QImageWriter w(&f, "jpg");
            w.setQuality(JPEG_QUALITY);
            if (!w.write(img.convertToFormat(QImage::Format_RGB888)))
                why = from_q(w.errorString());
            else if (!f.flush())
                why = from_q(f.errorString());
        }
        f.close();
        // Closing can still fail while flushing, so the error is read again before the rename.
        if (!why.empty() || f.error() != QFileDevice::NoError) {
            if (why.empty()) why = from_q(f.errorString());
            std::error_code ec;
            fs::remove(tmp, ec);
            return Outcome::failure(why);
        }
    }
    std::error_code ec;
    fs::rename(tmp, dest, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return Outcome::failure(ec.message());
    }
    return Outcome::success();
}

Result<std::string> save_new_photo(DatabaseManager& db, const std::string& oid, const std::string& bind,
                                   const QString& src, const std::string& suffix) {
    const std::string name = photo_file_name(oid, suffix, Clock::now());
    // Checked before the source is decoded or a folder made, so a bad order number or suffix
    // touches nothing on disk.
    const auto dest = photos::confined_photo_path(oid, name);
    if (!dest) return Result<std::string>::failure("單號或檔名不合格式");
    auto img = load_image(src, MAX_EDGE);
    if (!img) return Result<std::string>::failure(img.message);
    std::error_code ec;
    platform::create_private_dirs(dest->parent_path());
    // Needed because the rename in write_jpeg_over would silently replace an existing photo.
    if (fs::exists(*dest, ec)) return Result<std::string>::failure("檔名已存在");
    if (auto w = write_jpeg_over(img.value, *dest); !w) return Result<std::string>::failure(w.message);
    // The row comes last, so it is not added for a photo that failed to decode or write.
    if (!photos::add_order_photo(db, oid, bind, name)) {
        fs::remove(*dest, ec);
        return Result<std::string>::failure(db.in_maintenance() ? "系統維護中,暫停寫入" : "照片紀錄寫入失敗");
    }
    return Result<std::string>::success(name);
}

QImage cover(const QImage& img, QSize size) {
    if (img.isNull()) return {};
    // For 4000 × 3000 into 250 × 250 this gives 333 × 250, and the crop then starts at x = (333 -
    // 250) / 2 = 41.
    const QImage s = img.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return s.copy((s.width() - size.width()) / 2, (s.height() - size.height()) / 2, size.width(),
                  size.height());
}

}  // namespace tw::ui::photo_files
