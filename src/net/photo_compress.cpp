// Album photos: upright by EXIF orientation, at most PHOTO_MAX_EDGE on each
// side, JPEG quality PHOTO_JPEG_Q with optimised coding.
#include <spdlog/spdlog.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "net/relay_client.h"

namespace tw::net {

// Every failure is logged and gives no value, so the caller can skip one bad picture;
// cv::Exception is a std::exception and is caught here too.
std::optional<std::string> compress_image(const std::filesystem::path& path) {
    try {
        // IMREAD_COLOR applies the EXIF orientation and drops any alpha.
        cv::Mat img = cv::imread(path.string(), cv::IMREAD_COLOR);
        if (img.empty()) {
            spdlog::warn("相簿照片無法讀取: {}", path.string());
            return std::nullopt;
        }
        const int edge = std::max(img.cols, img.rows);
        // Smaller pictures keep their size and are just encoded again.
        if (edge > PHOTO_MAX_EDGE) {
            const double scale = static_cast<double>(PHOTO_MAX_EDGE) / edge;
            cv::Mat small;
            // Adding 0.5 rounds to the nearest pixel, and the floor of 1 keeps a very thin picture
            // from losing a side. For a limit of 1000, 4000x3000 becomes 1000x750, and 4000x1
            // becomes 1000x1.
            cv::Size size(std::max(1, static_cast<int>(img.cols * scale + 0.5)),
                          std::max(1, static_cast<int>(img.rows * scale + 0.5)));
            size.width = std::min(size.width, PHOTO_MAX_EDGE);
            size.height = std::min(size.height, PHOTO_MAX_EDGE);
            // INTER_AREA averages the source pixels each new one covers, which avoids moiré when
            // shrinking.
            cv::resize(img, small, size, 0, 0, cv::INTER_AREA);
            img = small;
        }
        std::vector<uchar> buf;
        if (!cv::imencode(".jpg", img, buf,
                          {cv::IMWRITE_JPEG_QUALITY, PHOTO_JPEG_Q, cv::IMWRITE_JPEG_OPTIMIZE, 1})) {
            spdlog::warn("相簿照片壓縮失敗: {}", path.string());
            return std::nullopt;
        }
        return std::string(buf.begin(), buf.end());
    } catch (const std::exception& e) {
        spdlog::warn("相簿照片壓縮失敗: {} ({})", path.string(), e.what());
        return std::nullopt;
    }
}

}  // namespace tw::net
