/*
 * Gathers scanner bytes into raw codes, reduces a raw code to its letters and digits, and cuts a
 * port's display text down to its name.
 */
#include "shell/scan_framing.h"

#include "platform/core/text.h"

namespace tw::shell {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> ScanFramer::feed(uint8_t byte) {
    // After CR LF the LF finds an empty buffer, so the pair yields one code.
    if (byte == '\r' || byte == '\n' || byte > 0x7F) return end_code();
    buf_.push_back(static_cast<char>(byte));
    return std::nullopt;
}

std::optional<std::string> ScanFramer::end_code() {
    if (buf_.empty()) return std::nullopt;
    std::string out;
    // The swap empties the buffer for the next code.
    out.swap(buf_);
    return out;
}

std::string clean_scanned_code(std::string_view raw) {
    std::string_view s = trim_blanks(raw);
    const size_t at = s.rfind("/o/");
    // Skips the three characters of "/o/": "x/o/AB-12" leaves "AB-12", and the filter below makes
    // it "AB12".
    if (at != std::string_view::npos) s = trim_blanks(s.substr(at + 3));
    std::string out;
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out.push_back(c);
    return out;
}

std::string scanner_port_name(std::string_view port_text) {
    const std::string t = text::trim(port_text);
    const std::string name = t.substr(0, t.find_first_of(" \t"));
    return name == "無" ? std::string() : name;
}

}  // namespace tw::shell
