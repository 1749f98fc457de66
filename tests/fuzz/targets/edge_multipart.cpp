// The edge's multipart/form-data reader (parse_multipart). The first byte is
// the boundary's length (1-70), the boundary follows, the rest is the body.
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "net/edge_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t blen = std::min<size_t>(1 + data[0] % 70, size - 1);
    if (blen == 0) return 0;
    const std::string boundary(tw::fuzz::as_text(data + 1, blen));
    const std::string_view body = tw::fuzz::as_text(data + 1 + blen, size - 1 - blen);
    httplib::MultipartFormDataMap parts;
    if (!tw::net::parse_multipart(body, boundary, parts)) return 0;
    // A body read whole ends with its closing delimiter; every part lies
    // inside it, each followed by a delimiter, and the parts never add up
    // to more than the body.
    if (body.find("--" + boundary + "--") == std::string_view::npos) std::abort();
    if (parts.size() > 1000) std::abort();
    const std::string sep = "\r\n--" + boundary;
    size_t total = 0;
    for (const auto& [name, part] : parts) {
        if (name != part.name) std::abort();
        total += part.content.size() + part.name.size();
        if (part.filename.size() > body.size() || part.content_type.size() > body.size()) std::abort();
        if (body.find(part.content + sep) == std::string_view::npos) std::abort();
    }
    if (total > body.size()) std::abort();
    return 0;
}
