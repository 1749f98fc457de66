// The edge's reader of "; key=value" parameters in a header value
// (header_param: the multipart boundary, a part's name and file name). The
// first byte is the key's length, the key follows, the rest is the value.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "net/edge_server.h"

namespace {

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

std::string quote_param(std::string_view v) {
    std::string q = "\"";
    for (const char c : v) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t key_len = std::min<size_t>(data[0] % 32, size - 1);
    const std::string_view key = tw::fuzz::as_text(data + 1, key_len);
    const std::string_view value = tw::fuzz::as_text(data + 1 + key_len, size - 1 - key_len);
    const auto got = tw::net::header_param(value, key);
    if (!got) return 0;
    // A value is never longer than the header it came from; unquoted, it is
    // a piece of the header, trimmed.
    if (got->size() > value.size()) std::abort();
    if (value.find('"') == std::string_view::npos) {
        if (value.find(*got) == std::string_view::npos) std::abort();
        if (!got->empty() &&
            (got->front() == ' ' || got->front() == '\t' || got->back() == ' ' || got->back() == '\t'))
            std::abort();
    }
    // Whatever was read reads back the same once quoted again.
    if (is_token(key)) {
        const auto again =
            tw::net::header_param("form-data; " + std::string(key) + "=" + quote_param(*got), key);
        if (!again || *again != *got) std::abort();
    }
    return 0;
}
