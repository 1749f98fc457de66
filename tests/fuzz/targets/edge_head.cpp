// The edge's request header as the routes see it (request_from_head). With
// the first byte even the bytes go through Beast's parser as a connection
// reads them; odd, they are split by hand (method, target, then "name:value"
// lines) so any bytes reach request_from_head.
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "edge_feed.h"
#include "fuzz_home.h"
#include "net/edge_server.h"

namespace {

// Decoding never lengthens the target, every header sent is found under its
// name in any case, and no parameter is longer than the target holding it.
void check(const httplib::Request& req, const std::string& target, const httplib::Headers& sent) {
    if (req.target != target) std::abort();
    if (req.path.size() > target.size()) std::abort();
    for (const auto& [k, v] : req.params)
        if (k.size() + v.size() > target.size()) std::abort();
    if (req.headers.size() != sent.size()) std::abort();
    for (const auto& [k, v] : sent) {
        std::string other = k;
        for (char& c : other)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (req.get_header_value_count(other) == 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    if (size == 0) return 0;
    const std::string_view text = tw::fuzz::as_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        tw::fuzz::EdgeFeed feed(text);
        while (auto req = feed.next_head()) {
            check(*req, req->target, req->headers);
            if (!feed.read_body(*req)) break;
        }
        return 0;
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t nl = text.find('\n', at);
        lines.emplace_back(text.substr(at, nl == std::string_view::npos ? text.npos : nl - at));
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    lines.resize(std::max<size_t>(lines.size(), 2));
    httplib::Headers headers;
    for (size_t i = 2; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        headers.emplace(lines[i].substr(0, colon), lines[i].substr(colon + 1));
    }
    const auto req = tw::net::EdgeServer::request_from_head(lines[0], lines[1], headers);
    if (req.method != lines[0]) std::abort();
    check(req, lines[1], headers);
    return 0;
}
