// The edge's cut of an answer to one byte range (apply_range). The first
// byte picks the method and the answer's status, the first line is the Range
// header's value, the rest the answer's body.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "net/edge_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text = tw::fuzz::as_text(data + 1, size - 1);
    const size_t nl = text.find('\n');
    const std::string range(text.substr(0, nl));
    const std::string body(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));
    httplib::Request req;
    req.method = data[0] & 1 ? "HEAD" : "GET";
    if ((data[0] & 2) == 0) req.headers.emplace("Range", range);
    static constexpr int STATUSES[] = {-1, 200, 404, 304};
    httplib::Response res;
    res.status = STATUSES[(data[0] >> 2) & 3];
    res.body = body;
    const int before = res.status;
    tw::net::EdgeServer::apply_range(req, res);
    if (res.status == before) {
        // Left alone: the whole answer, no range said.
        if (res.body != body || res.has_header("Content-Range")) std::abort();
        return 0;
    }
    // Only a whole GET answer is ever cut, only when a range was asked for.
    if (req.method != "GET" || !(before == 200 || before == -1) || !req.has_header("Range")) std::abort();
    const std::string cr = res.get_header_value("Content-Range");
    if (res.status == 416) {
        if (!res.body.empty() || cr != "bytes */" + std::to_string(body.size())) std::abort();
        return 0;
    }
    if (res.status != 206) std::abort();
    // "bytes first-last/length": the part lies inside the body and is that piece of it.
    unsigned long long first = 0, last = 0, length = 0;
    if (std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu", &first, &last, &length) != 3) std::abort();
    if (length != body.size() || first > last || last >= length) std::abort();
    if (res.body != std::string_view(body).substr(first, last - first + 1)) std::abort();
    if (cr != "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length))
        std::abort();
    return 0;
}
