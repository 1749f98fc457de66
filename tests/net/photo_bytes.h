#pragma once
// Small real image files, and a PNG header that claims any size.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace tw::test {

inline std::string encoded(const std::string& ext, int shade, int w = 8, int h = 6) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(shade, 255 - shade, 128));
    std::vector<uchar> buf;
    cv::imencode(ext, img, buf);
    return std::string(buf.begin(), buf.end());
}
inline std::string small_jpeg(int shade = 40) {
    return encoded(".jpg", shade);
}
inline std::string small_png(int shade = 90) {
    return encoded(".png", shade);
}
// Signature and IHDR only: enough for a reader of the header.
inline std::string png_header(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x02\0\0\0", 5);
    s += std::string(4, '\0');  // CRC, not checked by the header reader
    return s;
}

}  // namespace tw::test
