#pragma once
// The phone portal: an HTTPS server inside the program. The network edge
// (edge_server.h) holds TLS, deadlines and connection caps; the gate holds
// sign-in and body limits; the routes are plain functions of request and
// response, so most of it is tested without a socket.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/edge_server.h"
#include "net/portal_host.h"
#include "net/portal_route.h"

namespace tw {
class DatabaseManager;
}

namespace tw::net {

namespace portal {

inline constexpr std::string_view SESSION_FALLBACK_USER = "手機端";
inline constexpr size_t FORM_LIMIT = 1u << 20;  // forms and JSON
// Sign-in, sign-out and the install files: their forms are a few bytes, and
// a large slow body would hold a connection for minutes.
inline constexpr size_t SIGNIN_FORM_LIMIT = 4u << 10;
inline constexpr size_t PHOTO_REQUEST_LIMIT = 200u << 20;  // a photo request after sign-in
inline constexpr size_t PHOTO_FILE_LIMIT = 50u << 20;
inline constexpr int64_t PHOTO_MAX_PIXELS = 120'000'000;

bool pwa_public(std::string_view path);
// Proof that a request comes from the portal's own pages (Origin, else Referer).
bool same_origin(const httplib::Request& req, std::string_view scheme = "https");
// The context of a request arriving now: the portal's store as it stands.
// The server reads it once per request and hands it down; nothing below
// reads the portal state for the store.
RouteContext current_context();
// The user of the request's sign-in cookie, if it is valid and its session
// was not ended (ctx.db keeps the ended ones).
std::optional<std::string> session_of(const RouteContext& ctx, const httplib::Request& req);
// The id of the request's valid session (a digest of its cookie), or none.
std::optional<std::string> session_key(const RouteContext& ctx, const httplib::Request& req);
// That user, or "手機端".
std::string session_user(const RouteContext& ctx, const httplib::Request& req);
// The gate: true when it answered the request itself.
bool require_login(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// Refuses a body over its route's limit from the headers alone: true when answered.
bool refuse_large_body(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// Gate, then limits; what the server runs before reading a body.
bool pre_route(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// The whole pipeline without a socket, for a request arriving now:
// pre_route, then the route table, under one context.
void handle(const httplib::Request& req, httplib::Response& res);
// The route table alone.
void dispatch(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// The table's paths as written ("/customer/{cid}/edit",
// "/icon-{size:digits}.png"), each with the first method it takes.
struct RoutePattern {
    std::string method;
    std::string pattern;
};
std::vector<RoutePattern> route_patterns();
// The one place that adds the headers every portal and photo-channel answer
// carries, refusals and the server's own errors included.
void add_security_headers(const httplib::Request& req, httplib::Response& res);

void login(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
void logout(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
std::string render_login(std::string_view error, std::string_view nxt);

// True when the file reads as JPEG or PNG of at most 120 megapixels and is
// within the per-file limit (the header is read, the image is not decoded).
bool upload_file_ok(std::string_view data);

}  // namespace portal

class EnterpriseMobilePortal {
public:
    // Returns at once; nothing while the portal runs or is starting. Ports
    // from `start_port` below `port_end` (tests move the range).
    static void start(DatabaseManager* db_instance, int start_port = 5050, int port_end = 5060);
    // Safe when stopped; joins the server thread and its request threads.
    static void stop();
    static bool running();
    // True from start() until the server listens or gave up.
    static bool starting();
    // Why the last start gave up (shop-facing); empty while it runs or starts.
    static std::string start_error();
    static int actual_port();
    static std::string scheme();
    static std::string cert_kind();

    // The host-name and certificate keeper; the default has neither.
    static void set_host_keeper(std::shared_ptr<PortalHostKeeper> keeper);
    // Deadlines and connection caps of the next start (tests shorten them).
    static void set_edge_limits(const EdgeLimits& limits);

    // Test seams: the listener dies as on a failed accept(); the number of
    // times listening (re)started since the last start.
    static void break_listener_for_test();
    static int listen_rounds();
};

}  // namespace tw::net
