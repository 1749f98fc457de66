// The phone portal's request side without a socket: raw request bytes go
// through the edge's own reading (Beast's parser, request_from_head,
// read_form_body) into the portal's gate and routes over a real store, and
// the answer through the edge's range cut. With the first byte odd each
// request carries a valid sign-in cookie, so the routes behind the gate see
// outside input too. Several requests may share the connection. The
// requests run on a thread with a small stack, as the tests give the edge's
// workers, so a route that recurses per byte of input fails here at once.
#include <httplib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "edge_feed.h"
#include "fuzz_home.h"
#include "net/edge_server.h"
#include "net/mobile_portal.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "store/config.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace {

void check_answer(const httplib::Request& req, const httplib::Response& res) {
    const int status = tw::fuzz::status_of(res);
    if (status < 100 || status > 599) std::abort();
    // The edge's headers on every answer.
    if (res.get_header_value("X-Content-Type-Options") != "nosniff") std::abort();
    if (!res.has_header("Content-Security-Policy")) std::abort();
    if (status == 206 && !res.has_header("Content-Range")) std::abort();
    if (req.method == "HEAD" && status == 206) std::abort();
    // TW_FUZZ_SHOW=1 prints the answers, to see how far an input gets.
    static const bool show = std::getenv("TW_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), status);
}

// Runs `fn` on a thread of `stack` bytes and waits for it.
template <class Fn>
void on_stack(size_t stack, Fn fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    const auto run = [](void* f) -> void* {
        (*static_cast<Fn*>(f))();
        return nullptr;
    };
    if (pthread_create(&t, &attr, run, &fn) != 0) std::abort();
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    static auto db = [] {
        // The gate signs in against the admin password.
        tw::update_ui_settings([](tw::Json& j) { j["master_key"] = *tw::encrypt_secret("2468"); });
        auto d = std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false);
        tw::net::MobilePortalState::set_store(d.get());
        return d;
    }();
    static const std::string cookie = "twk_session=" + tw::net::web_auth::make_token("管理員");
    if (size == 0) return 0;
    namespace portal = tw::net::portal;
    on_stack(256u << 10, [&] {
        tw::fuzz::EdgeFeed feed(tw::fuzz::as_text(data + 1, size - 1));
        while (auto req = feed.next_head()) {
            if (data[0] & 1) req->set_header("Cookie", cookie);
            httplib::Response res;
            // As the edge's workers run them: a route that throws answers 500.
            try {
                if (!portal::pre_route(portal::current_context(), *req, res)) {
                    if (!feed.read_body(*req)) break;  // the edge answers or drops it itself
                    if (!tw::net::EdgeServer::read_form_body(*req))
                        res.status = 400;
                    else
                        portal::dispatch(portal::current_context(), *req, res);
                }
            } catch (const std::exception&) {
                res = httplib::Response();
                res.status = 500;
            }
            portal::add_security_headers(*req, res);
            tw::net::EdgeServer::apply_range(*req, res);
            check_answer(*req, res);
        }
    });
    return 0;
}
