#include "net/mobile_portal.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/edge_server.h"
#include "net/portal_cert.h"
#include "net/portal_csp.h"
#include "net/portal_customers.h"
#include "net/portal_money.h"
#include "net/portal_neworder.h"
#include "net/portal_orders.h"
#include "net/portal_pages.h"
#include "net/portal_pages_look.h"
#include "net/portal_pages_scripts.h"
#include "net/portal_photos.h"
#include "net/portal_state.h"

namespace tw::net {

namespace portal {
namespace {

// What a route answers while the portal has no store.
enum class NoStore {
    none,          // needs no store
    page,          // 503 "資料庫未連線"
    exists_false,  // {"exists": false}
    inventory,     // GET: the plain text; POST: {"status": "error", ...}
    api_error,     // 503 {"error": "db"}
    api_list,      // 503 []
    api_ok_false,  // 503 {"ok": false, "msg": "資料庫未連線"}
};

using Handler = std::function<void(const RouteContext&, const httplib::Request&, httplib::Response&)>;

// One segment of a route's path: literal text, or a literal prefix, one
// capture and a literal suffix ("{oid}", "icon-{size:digits}.png"). Paths are
// compared segment by segment in one pass: a path is outside input of up to
// the edge's header size, and nothing here may grow with it but the loop.
struct Segment {
    enum class Shape { any, digits, lower };
    std::string prefix;
    std::optional<Shape> capture;
    std::string suffix;

    bool matches(std::string_view seg) const {
        if (!capture) return seg == prefix;
        if (seg.size() <= prefix.size() + suffix.size() || !seg.starts_with(prefix) || !seg.ends_with(suffix))
            return false;
        const std::string_view mid = seg.substr(prefix.size(), seg.size() - prefix.size() - suffix.size());
        switch (*capture) {
            case Shape::any:
                return true;
            case Shape::digits:
                return mid.find_first_not_of("0123456789") == std::string_view::npos;
            case Shape::lower:
                return mid.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
        }
        return false;
    }
};

// "/customer/{cid}/edit": segments split at "/", each with at most one
// "{name}", "{name:digits}" or "{name:lower}" (a-z and "_").
std::vector<Segment> parse_pattern(std::string_view pattern) {
    std::vector<Segment> out;
    pattern.remove_prefix(1);  // every pattern starts with "/"
    for (;;) {
        const size_t slash = pattern.find('/');
        const std::string_view part = pattern.substr(0, slash);
        Segment s;
        const size_t open = part.find('{');
        if (open == std::string_view::npos) {
            s.prefix = std::string(part);
        } else {
            const size_t close = part.find('}', open);
            const std::string_view placeholder = part.substr(open + 1, close - open - 1);
            const size_t colon = placeholder.find(':');
            const std::string_view shape =
                colon == std::string_view::npos ? "" : placeholder.substr(colon + 1);
            s.prefix = std::string(part.substr(0, open));
            s.suffix = std::string(part.substr(close + 1));
            s.capture = shape == "digits"  ? Segment::Shape::digits
                        : shape == "lower" ? Segment::Shape::lower
                                           : Segment::Shape::any;
        }
        out.push_back(std::move(s));
        if (slash == std::string_view::npos) return out;
        pattern.remove_prefix(slash + 1);
    }
}

bool path_matches(const std::vector<Segment>& segments, std::string_view path) {
    if (!path.starts_with('/')) return false;
    path.remove_prefix(1);
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t slash = path.find('/');
        if (!segments[i].matches(path.substr(0, slash))) return false;
        if (i + 1 == segments.size()) return slash == std::string_view::npos;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
    return false;
}

struct Route {
    std::vector<std::string_view> methods;  // GET also answers HEAD
    std::string pattern;
    std::vector<Segment> path;
    NoStore no_store;
    Handler fn;
};

void html(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
}

void json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// Routes whose own issues have not landed answer this (none at present: clang
// counts a function named only as a default argument as unneeded).
[[maybe_unused]] void not_open(const RouteContext&, const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/api/"))
        json(res, 200, Json{{"ok", false}, {"msg", std::string(NOT_OPEN)}});
    else
        html(res, 200, m_page("敬請期待", "<div class=\"card\">" + esc(NOT_OPEN) + "</div>"));
}

void answer_no_store(NoStore kind, const httplib::Request& req, httplib::Response& res) {
    const std::string missing(DB_MISSING);
    switch (kind) {
        case NoStore::none:
            return;
        case NoStore::page:
            res.status = 503;
            res.set_content(missing, "text/plain; charset=utf-8");
            return;
        case NoStore::exists_false:
            return json(res, 200, Json{{"exists", false}});
        case NoStore::inventory:
            if (req.method == "POST")
                return json(res, 200, Json{{"status", "error"}, {"msg", "DB not ready"}});
            res.status = 200;
            res.set_content(missing, "text/plain; charset=utf-8");
            return;
        case NoStore::api_error:
            return json(res, 503, Json{{"error", "db"}});
        case NoStore::api_list:
            return json(res, 503, Json::array());
        case NoStore::api_ok_false:
            return json(res, 503, Json{{"ok", false}, {"msg", missing}});
    }
}

const std::vector<Route>& routes() {
    static const std::vector<Route> table = [] {
        using NS = NoStore;
        const std::vector<std::string_view> G{"GET"}, P{"POST"}, GP{"GET", "POST"};
        auto r = [](std::vector<std::string_view> m, const char* pattern, NS ns, Handler fn = not_open) {
            return Route{std::move(m), pattern, parse_pattern(pattern), ns, std::move(fn)};
        };
        std::vector<Route> t;
        t.push_back(r(GP, "/login", NS::none, login));
        t.push_back(r(G, "/logout", NS::none, logout));
        t.push_back(r(G, "/app.webmanifest", NS::none, pwa_manifest));
        t.push_back(r(G, "/sw.js", NS::none, pwa_service_worker));
        t.push_back(r(G, "/install", NS::none, pwa_install));
        t.push_back(r(G, "/icon-{size:digits}.png", NS::none, pwa_icon));
        t.push_back(r(G, "/icon-{size:digits}-maskable.png", NS::none, pwa_icon));
        t.push_back(r(G, "/js/{name:lower}.js", NS::none, page_script));
        t.push_back(r(G, "/o/{oid}", NS::page, order_receipt));
        t.push_back(r(G, "/", NS::page, home));
        t.push_back(r(G, "/scanner", NS::page, scanner));
        t.push_back(r(G, "/vendor/jsQR.min.js", NS::none, vendor_jsqr));
        t.push_back(r(G, "/api/check_order/{oid}", NS::exists_false, check_order));
        t.push_back(r(G, "/dashboard", NS::page, dashboard));
        t.push_back(r(G, "/pending", NS::page, pending_page));
        t.push_back(r(G, "/stock", NS::page, stock_page));
        t.push_back(r(G, "/customer", NS::page, customer_search));
        t.push_back(r(G, "/customer/{cid}/orders", NS::page, customer_orders));
        t.push_back(r(GP, "/customer/new", NS::page, customer_new));
        t.push_back(r(GP, "/customer/{cid}/edit", NS::page, customer_edit));
        t.push_back(r(P, "/customer/{cid}/delete", NS::page, customer_delete));
        t.push_back(r(GP, "/pickup/{oid}", NS::page, pickup_page));
        t.push_back(r(GP, "/order/{oid}/edit", NS::page, order_edit));
        t.push_back(r(P, "/order/{oid}/delete", NS::page, order_delete));
        t.push_back(r(GP, "/upload", NS::page, workspace_upload));
        t.push_back(r(G, "/photo_pick", NS::page, photo_pick));
        t.push_back(r(GP, "/photo/{oid}", NS::page, photo_page));
        t.push_back(r(GP, "/inventory", NS::inventory, inventory));
        t.push_back(r(G, "/neworder", NS::page, m_neworder));
        t.push_back(r(G, "/api/no_data", NS::api_error, api_no_data));
        t.push_back(r(G, "/api/no_cust", NS::api_list, api_no_cust));
        t.push_back(r(P, "/api/no_quote", NS::api_ok_false, api_no_quote));
        t.push_back(r(G, "/api/no_reserve_oid", NS::api_ok_false, api_no_reserve_oid));
        t.push_back(r(P, "/api/no_piece_photo", NS::api_ok_false, api_no_piece_photo));
        t.push_back(r(P, "/api/no_piece_photo_del", NS::api_ok_false, api_no_piece_photo_del));
        t.push_back(r(P, "/api/no_submit", NS::api_ok_false, api_no_submit));
        t.push_back(r(G, "/report", NS::page, m_report));
        t.push_back(r(G, "/topup", NS::page, m_topup_search));
        t.push_back(r(GP, "/topup/{cid}", NS::page, m_topup));
        return t;
    }();
    return table;
}

}  // namespace

RouteContext current_context() {
    return RouteContext{MobilePortalState::db()};
}

std::vector<RoutePattern> route_patterns() {
    std::vector<RoutePattern> out;
    for (const Route& r : routes()) out.push_back({std::string(r.methods.front()), r.pattern});
    return out;
}

void dispatch(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string_view method =
        req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    bool path_known = false;
    for (const Route& r : routes()) {
        if (!path_matches(r.path, req.path)) continue;
        path_known = true;
        if (std::find(r.methods.begin(), r.methods.end(), method) == r.methods.end()) continue;
        if (r.no_store != NoStore::none && ctx.db == nullptr) return answer_no_store(r.no_store, req, res);
        r.fn(ctx, req, res);
        // Here rather than after routing: the server compresses the body before then.
        return inject_pwa_head(res);
    }
    res.status = path_known ? 405 : 404;
}

void handle(const httplib::Request& req, httplib::Response& res) {
    // One reading of the store for the whole request.
    const RouteContext ctx = current_context();
    if (!pre_route(ctx, req, res)) dispatch(ctx, req, res);
    add_security_headers(req, res);
}

void add_security_headers(const httplib::Request& req, httplib::Response& res) {
    const auto put = [&res](const char* name, const std::string& value) {
        res.headers.erase(name);
        res.set_header(name, value);
    };
    put("X-Content-Type-Options", "nosniff");
    put("Referrer-Policy", "same-origin");
    put("X-Frame-Options", "DENY");
    // A server with a page policy of its own (the photo channel allows its one
    // inline script by hash) has set it already.
    if (!res.has_header("Content-Security-Policy"))
        put("Content-Security-Policy", portal_content_security_policy());
    // No Strict-Transport-Security: the portal may run on its self-signed
    // certificate, and the photo channel speaks plain HTTP.
    if (!res.has_header("Cache-Control")) {
        // Pages and answers with the shop's data are never kept by the phone;
        // a resource with its own Cache-Control (icons, scripts) keeps it.
        const bool html = res.get_header_value("Content-Type").starts_with("text/html");
        if (req.path.starts_with("/api/") || (html && !pwa_public(req.path)))
            put("Cache-Control", "no-store");
    }
}

}  // namespace portal

// ------------------------------------------------------------------ server

namespace {

struct PortalRuntime {
    std::mutex mu;
    std::unique_ptr<EdgeServer> server;  // set while bound
    std::thread thread;
    bool starting = false;
    bool stop_requested = false;
    int actual_port = 5050;
    std::string scheme = "https";
    std::string cert_kind = "self_signed";
    std::string start_error;  // why the last start does not listen
    std::shared_ptr<PortalHostKeeper> keeper = std::make_shared<PortalHostKeeper>();
    EdgeLimits limits;
};

PortalRuntime& rt() {
    // Never destroyed: the shell stops the portal before the program ends.
    static PortalRuntime* r = new PortalRuntime;
    return *r;
}

std::shared_ptr<PortalHostKeeper> keeper() {
    std::lock_guard lk(rt().mu);
    return rt().keeper;
}

std::unique_ptr<EdgeServer> make_server(const CertPair& pair) {
    EdgeHandlers h;
    // The gate runs before the body is read and the route after it: each
    // reads the store once, as a request arriving then would see it.
    h.pre_route = [](const httplib::Request& req, httplib::Response& res) {
        return portal::pre_route(portal::current_context(), req, res);
    };
    // A signed-in phone's connection is never closed for room; one on the
    // sign-in page or without a session may be. Places are kept per session,
    // so one session (a looping phone, a copied cookie) cannot take them all.
    h.holds_place = [](const httplib::Request& req) {
        return portal::session_key(portal::current_context(), req);
    };
    h.route = [](const httplib::Request& req, httplib::Response& res) {
        portal::dispatch(portal::current_context(), req, res);
    };
    h.finish = portal::add_security_headers;
    h.relisten_warning = "手機端伺服器停止監聽(非預期),重新監聽";
    EdgeLimits limits;
    {
        std::lock_guard lk(rt().mu);
        limits = rt().limits;
    }
    auto server = std::make_unique<EdgeServer>(std::move(h), limits,
                                               [pair](SSL_CTX& ctx) { return load_server_cert(ctx, pair); });
    if (!server->valid()) return nullptr;
    return server;
}

// Certificate of this start: the keeper's trusted one, else self-signed.
std::unique_ptr<EdgeServer> server_for_this_start() {
    auto k = keeper();
    try {
        const std::string host = k->hostname();
        if (!host.empty()) {
            if (auto pair = k->usable_cert(host)) {
                if (auto s = make_server(*pair)) {
                    spdlog::info("手機端使用公信憑證:{}", host);
                    std::lock_guard lk(rt().mu);
                    rt().cert_kind = "trusted";
                    return s;
                }
                spdlog::warn("讀取公信憑證失敗,改用自簽:{}", "憑證或金鑰無法載入");
            }
        }
    } catch (const std::exception& e) {
        spdlog::warn("讀取公信憑證失敗,改用自簽:{}", e.what());
    }
    const auto self = ensure_self_signed_cert();
    if (!self) {
        spdlog::error("Mobile Portal has no certificate; not listening");
        return nullptr;
    }
    auto s = make_server(*self);
    if (!s) {
        spdlog::error("Mobile Portal certificate does not load; not listening");
        return nullptr;
    }
    std::lock_guard lk(rt().mu);
    rt().cert_kind = "self_signed";
    return s;
}

void serve(int start_port, int port_end) {
    auto& r = rt();
    auto server = server_for_this_start();
    const int port = server ? server->bind_first_free(start_port, port_end) : 0;
    EdgeServer* s = nullptr;
    {
        std::lock_guard lk(r.mu);
        r.starting = false;
        if (!server) {
            r.start_error = "無法取得連線憑證";
            return;
        }
        r.scheme = "https";
        if (!port) {
            spdlog::error("Mobile Portal found no free port from {} below {}", start_port, port_end);
            r.start_error = "連接埠 " + std::to_string(start_port) + " 到 " + std::to_string(port_end - 1) +
                            " 都已被占用";
            return;
        }
        if (r.stop_requested) return;
        r.actual_port = port;
        r.server = std::move(server);
        s = r.server.get();
    }
    // Until stop(); the server is kept (and its port held) until stop() joins.
    s->run();
}

}  // namespace

void EnterpriseMobilePortal::start(DatabaseManager* db_instance, int start_port, int port_end) {
    auto& r = rt();
    {
        std::lock_guard lk(r.mu);
        if (r.starting || r.server) return;
        r.starting = true;
        r.stop_requested = false;
        r.start_error.clear();
        r.actual_port = start_port;
    }
    MobilePortalState::set_store(db_instance);
    if (r.thread.joinable()) r.thread.join();  // a start that ended by itself
    r.thread = std::thread(serve, start_port, port_end);
    auto k = keeper();
    try {
        k->start();
    } catch (const std::exception& e) {
        spdlog::warn("店家網址回報啟動失敗(不影響手機端):{}", e.what());
    }
}

void EnterpriseMobilePortal::stop() {
    auto& r = rt();
    try {
        keeper()->stop();
    } catch (const std::exception& e) {
        spdlog::warn("停止店家網址回報失敗:{}", e.what());
    }
    try {
        {
            std::lock_guard lk(r.mu);
            r.stop_requested = true;
            if (r.server) r.server->stop();
        }
        // The serve loop ends, and with it every request under way.
        if (r.thread.joinable()) r.thread.join();
    } catch (const std::exception& e) {
        spdlog::error("Mobile Portal stop failed: {}", e.what());
    }
    std::lock_guard lk(r.mu);
    r.server.reset();
    r.starting = false;
}

bool EnterpriseMobilePortal::running() {
    std::lock_guard lk(rt().mu);
    return rt().server != nullptr && !rt().stop_requested;
}

int EnterpriseMobilePortal::actual_port() {
    std::lock_guard lk(rt().mu);
    // A listener bound again after a failure may sit on another port of the range.
    return rt().server ? rt().server->port() : rt().actual_port;
}

bool EnterpriseMobilePortal::starting() {
    std::lock_guard lk(rt().mu);
    return rt().starting;
}

std::string EnterpriseMobilePortal::start_error() {
    std::lock_guard lk(rt().mu);
    return rt().start_error;
}

std::string EnterpriseMobilePortal::scheme() {
    std::lock_guard lk(rt().mu);
    return rt().scheme;
}

std::string EnterpriseMobilePortal::cert_kind() {
    std::lock_guard lk(rt().mu);
    return rt().cert_kind;
}

void EnterpriseMobilePortal::set_host_keeper(std::shared_ptr<PortalHostKeeper> k) {
    std::lock_guard lk(rt().mu);
    rt().keeper = k ? std::move(k) : std::make_shared<PortalHostKeeper>();
}

void EnterpriseMobilePortal::set_edge_limits(const EdgeLimits& limits) {
    std::lock_guard lk(rt().mu);
    rt().limits = limits;
}

void EnterpriseMobilePortal::break_listener_for_test() {
    std::lock_guard lk(rt().mu);
    if (rt().server) rt().server->break_listener_for_test();
}

int EnterpriseMobilePortal::listen_rounds() {
    std::lock_guard lk(rt().mu);
    return rt().server ? rt().server->listen_rounds() : 0;
}

}  // namespace tw::net
