#pragma once
// The photo upload channel: a small plain-HTTP server that runs only while a
// desk photo workspace is open and takes photos for one order from a phone.
// Access rests on a signed ticket in the address (order, piece, expiry, and
// whether the order is still being written); a new secret at each start
// voids every earlier address. Photos of an order still being written are
// refused once another order holds its number.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tw {
class DatabaseManager;
}

namespace tw::net {

struct EdgeLimits;

class PhotoChannel {
public:
    static constexpr int64_t TICKET_TTL = 10800;
    static constexpr int PORT_FIRST = 5080;
    static constexpr int PORT_END = 5095;

    using OnSaved = std::function<void(const std::string& oid, int count)>;

    // Records the store and callback (also when running); binds the first
    // free port of [first, end) when not running. The port, 0 when none.
    static int start(DatabaseManager* db, OnSaved on_saved, int first = PORT_FIRST, int end = PORT_END);
    // Voids every ticket, forgets the store and callback, and ends the
    // server; no request runs once it returns.
    static void stop();
    static int port();
    // Deadlines and connection caps of the next start (tests shorten them).
    static void set_edge_limits(const EdgeLimits& limits);
    // A save gave order `from` the number `to`: a phone still holding a
    // ticket for `from` files its photos under `to` (until the next stop).
    static void renumber(const std::string& from, const std::string& to);

    // `in_progress`: the desk's new order, not yet saved under `oid`.
    static std::string make_ticket(const std::string& oid, const std::string& bind,
                                   std::optional<int64_t> now = std::nullopt, bool in_progress = false);
    static bool check_ticket(const std::string& oid, const std::string& bind, const std::string& ticket,
                             std::optional<int64_t> now = std::nullopt, bool in_progress = false);
    // "http://<ip>:<port>/p/<oid>?k=<ticket>[&b=<bind>][&n=1]" (n=1 for an
    // order in progress), or empty when not running or no address is given.
    static std::string url_for(const std::string& ip, const std::string& oid, const std::string& bind,
                               bool in_progress = false);

    // Test seams: the listener dies as on a failed accept(); how many times
    // listening (re)started.
    static void break_listener_for_test();
    static int listen_rounds();
};

// The channel's request handling, as its server calls it.
namespace photo_channel {
// Everything decided from the request line and headers, before a body is
// read: true when it answered (not a channel address, a bad ticket, a body
// refused by its length).
bool pre_route(const httplib::Request& req, httplib::Response& res);
// The whole request: the upload page, or the photos of a POST stored.
void handle(const httplib::Request& req, httplib::Response& res);
}  // namespace photo_channel

}  // namespace tw::net
