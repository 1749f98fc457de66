#pragma once
// Helpers of the printing tests: a Qt application for drawing, reading codes
// back out of images with ZXing, and looking into PDFs with poppler's tools.

#include <QGuiApplication>
#include <QImage>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tw::test {

// Fonts and QPainter text need a GUI application; the shell's widget tests
// may already have made one.
inline void ensure_qt_app() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// Every code ZXing finds in the image (QR and Code 128 alike).
inline std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

struct PdfInfo {
    int pages = 0;
    double width_pt = 0;
    double height_pt = 0;
};

// pdfinfo's page count and the size of the first page.
inline PdfInfo pdf_info(const std::string& path) {
    PdfInfo info;
    const std::string out = run_capture("pdfinfo " + shell_quote(path) + " 2>&1");
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
        info.width_pt = std::stod(m[1]);
        info.height_pt = std::stod(m[2]);
    }
    return info;
}

// Sizes of every page, as pdfinfo reports them.
inline std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& path, int pages) {
    std::vector<std::pair<double, double>> out;
    const std::string text =
        run_capture("pdfinfo -f 1 -l " + std::to_string(pages) + " " + shell_quote(path) + " 2>&1");
    const std::regex re(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return out;
}

// One page of a PDF drawn by pdftoppm at `dpi`, in grey.
inline QImage pdf_page_image(const std::string& path, int page, int dpi, const std::filesystem::path& work) {
    std::filesystem::create_directories(work);
    const std::string prefix = (work / ("page" + std::to_string(page))).string();
    run_capture("pdftoppm -gray -png -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                std::to_string(page) + " -singlefile " + shell_quote(path) + " " + shell_quote(prefix) +
                " 2>&1");
    return QImage(QString::fromStdString(prefix + ".png"));
}

inline double mm_to_pt(double mm) {
    return mm / 25.4 * 72.0;
}

}  // namespace tw::test

#include "support/qt/read_codes.h"