#pragma once
// The serial scanner's byte stream cut into codes and cleaned: plain C++ with
// no port or widget, so it can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

// Cuts bytes into raw codes: CR or LF ends a code; a byte above 7F is dropped
// and ends the code like a silence. Empty codes never come out.
class ScanFramer {
public:
    std::optional<std::string> feed(uint8_t byte);
    // A second without bytes: ends the code collected so far.
    std::optional<std::string> end_code();
    bool empty() const { return buf_.empty(); }

private:
    std::string buf_;
};

// Trimmed; a receipt address keeps what follows its last "/o/"; only ASCII
// letters and digits remain.
std::string clean_scanned_code(std::string_view raw);

// The port to open of a chosen port text: the text up to its first blank;
// empty for none ("無" or blank).
std::string scanner_port_name(std::string_view port_text);

}  // namespace tw::shell
