// The edge's reading of a request body into fields (read_form_body). The
// first line is the Content-Type, the rest the body.
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "net/edge_server.h"

namespace {

bool starts_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tw::fuzz::as_text(data, size);
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string type(text.substr(0, nl));
    const std::string body(text.substr(nl + 1));
    httplib::Request req;
    req.headers.emplace("Content-Type", type);  // as the edge fills them: set_header drops CR and LF
    req.body = body;
    const bool ok = tw::net::EdgeServer::read_form_body(req);
    const bool multipart = starts_ci(type, "multipart/form-data");
    // Only a multipart body is ever refused.
    if (!ok && !multipart) std::abort();
    if (!ok) return 0;
    size_t total = 0;
    for (const auto& [k, v] : req.params) total += k.size() + v.size();
    if (total > body.size()) std::abort();
    if (!multipart) {
        if (req.body != body || !req.files.empty()) std::abort();
        return 0;
    }
    // The fields live in `files`, each a piece of the body that held it.
    if (!req.body.empty() || req.files.size() > 1000) std::abort();
    total = 0;
    for (const auto& [name, part] : req.files) {
        total += part.content.size() + name.size();
        if (body.find(part.content) == std::string::npos) std::abort();
    }
    if (total > body.size()) std::abort();
    return 0;
}
