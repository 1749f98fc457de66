// The photo channel's request handling without a socket: raw request bytes
// read as the edge reads them, then the channel's gate (address, ticket,
// body length), the edge's form reading and the channel's route, which
// stores photos in a real store. With the first byte odd each request's
// ticket is made valid for the order and piece it names, so the route and
// the multipart body behind the gate see outside input too.
#include "net/photo_channel.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "edge_feed.h"
#include "fuzz_home.h"
#include "net/edge_server.h"
#include "net/mobile_portal.h"
#include "net/phone_photos.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/photos.h"

namespace fs = std::filesystem;
namespace pc = tw::net::photo_channel;

namespace {

struct Saved {
    std::string oid;
    int count = -1;
};

Saved& saved() {
    static Saved s;
    return s;
}

bool one_of(int status, std::initializer_list<int> allowed) {
    for (const int s : allowed)
        if (s == status) return true;
    return false;
}

// A body the gate let through fits the limit of its method and comes by
// Content-Length only.
void check_let_through(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") std::abort();
    if (req.has_header("Transfer-Encoding")) std::abort();
    if (!req.has_header("Content-Length")) return;
    const std::string v = req.get_header_value("Content-Length");
    const size_t limit =
        req.method == "POST" ? tw::net::portal::PHOTO_REQUEST_LIMIT : tw::net::portal::FORM_LIMIT;
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(v) > limit)
        std::abort();
}

void serve(const httplib::Request& req, httplib::Response& res) {
    saved() = {};
    const size_t sent = tw::net::phone_photos::named_files(req).size();
    try {
        pc::handle(req, res);
    } catch (const std::exception&) {
        // The edge answers 500 to a route that throws; the channel's never should.
        std::abort();
    }
    const int status = tw::fuzz::status_of(res);
    // TW_FUZZ_SHOW=1 prints the answers, to see how far an input gets.
    static const bool show = std::getenv("TW_FUZZ_SHOW") != nullptr;
    if (show)
        std::fprintf(stderr, "%s %s -> %d, %d stored\n", req.method.c_str(), req.path.c_str(), status,
                     saved().count);
    if (!one_of(status, {200, 400, 403, 404, 413})) std::abort();
    if (saved().count < 0) return;
    // Stored photos are ones sent, one upload at most, in the order's own
    // folder; the folder goes again so a long run does not fill the disk.
    if (req.method != "POST" || status != 200 || saved().count == 0 ||
        static_cast<size_t>(saved().count) > sent || sent > static_cast<size_t>(tw::net::PHOTO_MAX_COUNT))
        std::abort();
    const auto probe = tw::photos::confined_photo_path(saved().oid, "x");
    if (!probe) std::abort();
    std::error_code ec;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(probe->parent_path(), ec)) files += e.is_regular_file();
    if (files < static_cast<size_t>(saved().count)) std::abort();
    fs::remove_all(probe->parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    static auto db = [] {
        auto d = std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false);
        // An empty port range: the store and callback are recorded and a
        // ticket secret made, no listener is bound.
        tw::net::PhotoChannel::start(
            d.get(),
            [](const std::string& oid, int n) {
                saved() = {oid, n};
            },
            1, 1);
        return d;
    }();
    if (size == 0) return 0;
    tw::fuzz::EdgeFeed feed(tw::fuzz::as_text(data + 1, size - 1));
    while (auto req = feed.next_head()) {
        if ((data[0] & 1) && req->path.starts_with("/p/")) {
            const std::string bind = tw::text::trim(req->get_param_value("b"));
            req->params.erase("k");
            req->params.emplace("k", tw::net::PhotoChannel::make_ticket(req->path.substr(3), bind));
        }
        httplib::Response res;
        if (pc::pre_route(*req, res)) {
            if (!one_of(res.status, {400, 403, 404, 411, 413})) std::abort();
            if ((data[0] & 1) && res.status == 403 && req->path.starts_with("/p/") &&
                tw::photos::is_valid_photo_oid(req->path.substr(3)))
                std::abort();  // a ticket made for the request is taken
            continue;
        }
        check_let_through(*req);
        if (!feed.read_body(*req)) break;
        if (!tw::net::EdgeServer::read_form_body(*req)) continue;  // the edge answers 400
        serve(*req, res);
    }
    return 0;
}
