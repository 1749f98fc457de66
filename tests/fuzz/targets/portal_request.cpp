// The phone portal's request side without a socket: raw request bytes go
// through the HTTP library's own parsing (headers, forms, multipart) into the
// portal's gate and routes, over a real store. With the first byte odd the
// request carries a valid sign-in cookie, so the routes behind the gate see
// outside input too.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_home.h"
#include "net/mobile_portal.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "store/config.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace {

// Reads the request from memory; the answer goes nowhere.
class BytesStream : public httplib::Stream {
public:
    explicit BytesStream(std::string_view in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, in_.size() - pos_);
        std::memcpy(ptr, in_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        // TW_FUZZ_SHOW=1 prints the answers, to see how far an input gets.
        static const bool show = std::getenv("TW_FUZZ_SHOW") != nullptr;
        if (show) std::fwrite(ptr, 1, std::min<size_t>(size, 400), stderr);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "192.168.1.20";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "192.168.1.2";
        port = 5050;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string_view in_;
    size_t pos_ = 0;
};

// The portal's routes behind the library's request handling, with the limits
// the portal's server sets.
class PortalServer : public httplib::Server {
public:
    PortalServer() {
        set_payload_max_length(tw::net::portal::PHOTO_REQUEST_LIMIT);
        set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            return tw::net::portal::pre_route(tw::net::portal::current_context(), req, res)
                       ? HandlerResponse::Handled
                       : HandlerResponse::Unhandled;
        });
        const auto route = [](const httplib::Request& req, httplib::Response& res) {
            tw::net::portal::dispatch(tw::net::portal::current_context(), req, res);
        };
        Get(".*", route);
        Post(".*", route);
    }
    void serve(std::string_view bytes, bool signed_in) {
        BytesStream s(bytes);
        bool closed = false;
        static const std::string cookie = "twk_session=" + tw::net::web_auth::make_token("管理員");
        process_request(s, true, closed, [&](httplib::Request& req) {
            if (signed_in) req.set_header("Cookie", cookie);
        });
    }
};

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
    static PortalServer server;
    if (size == 0) return 0;
    server.serve(tw::fuzz::as_text(data + 1, size - 1), data[0] & 1);
    return 0;
}
