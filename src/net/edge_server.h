#pragma once
// The network edge of the phone portal and the photo channel. It accepts,
// runs the TLS handshake, reads each request's header and body under their
// own deadlines and only then hands the whole request to a small pool of
// workers; a slow or silent client holds its own socket, never a worker.
// Requests and answers are cpp-httplib's plain structs, so the routes stay
// functions of request and response that tests call without a socket.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::net {

struct EdgeLimits {
    // The whole TLS handshake.
    std::chrono::milliseconds handshake{10'000};
    // The whole request header, counted from when the server starts waiting
    // for it (an idle kept-alive connection too).
    std::chrono::milliseconds header{10'000};
    // A body must move `body_window_bytes` within each window, or it is dropped.
    std::chrono::milliseconds body_window{30'000};
    size_t body_window_bytes = 4096;
    // One answer, written.
    std::chrono::milliseconds write{60'000};
    // Open connections per client address and in all. A phone's browser opens
    // about six to one host.
    size_t per_address = 32;
    size_t total = 256;
    size_t header_bytes = 16 * 1024;
    size_t body_bytes = 200u << 20;
    int workers = 8;
    // Stack of each worker thread in bytes; 0 keeps the system's default
    // (tests shrink it so a route that recurses deeply shows at once).
    size_t worker_stack = 0;
    int requests_per_connection = 100;
};

struct EdgeHandlers {
    // On the header alone, before any body byte is read: true when it answered.
    std::function<bool(const httplib::Request&, httplib::Response&)> pre_route;
    // On the header alone too: who the request's connection keeps its place
    // for while it waits for the body or its next request (a signed-in
    // phone's session), or none. One holder keeps at most `per_address`
    // places at once, from whatever addresses; its connections beyond that
    // hold none. At the total cap the edge may close connections that hold
    // none for room. Unset: every request's connection keeps its place.
    std::function<std::optional<std::string>(const httplib::Request&)> holds_place;
    // The whole request.
    std::function<void(const httplib::Request&, httplib::Response&)> route;
    // On every answer before it goes out, the edge's own refusals included.
    std::function<void(const httplib::Request&, httplib::Response&)> finish;
    // Logged when the listener dies and the edge listens again.
    std::string relisten_warning;
};

class EdgeServer {
public:
    // Sets up the TLS context (certificate, versions, ciphers): false when it cannot.
    using TlsSetup = std::function<bool(SSL_CTX&)>;

    // Plain HTTP without `tls`.
    EdgeServer(EdgeHandlers handlers, EdgeLimits limits, TlsSetup tls = nullptr);
    ~EdgeServer();
    EdgeServer(const EdgeServer&) = delete;
    EdgeServer& operator=(const EdgeServer&) = delete;

    // False when the TLS setup failed.
    bool valid() const;
    // Binds 0.0.0.0 on the first free port of [first, end): the port, or 0.
    int bind_first_free(int first, int end);
    // Serves until stop(); call once. A listener that dies is bound again (the
    // same port, else the first free one of the range) at most once a second.
    // Returns once no request is being handled any more.
    void run();
    // From any thread, also before run().
    void stop();
    int port() const;

    // Test seams: kill the listener as a failed accept() would; how many times
    // listening (re)started.
    void break_listener_for_test();
    int listen_rounds() const;

    // Header field names are case-insensitive; the routes read them from here.
    static httplib::Request request_from_head(std::string method, std::string target,
                                              const httplib::Headers& headers);
    // Fills params (url-encoded forms) or files (multipart forms) from the
    // body: false for a malformed multipart body.
    static bool read_form_body(httplib::Request& req);
    // A 200 GET answer cut to the one byte range asked for (206), refused when
    // several ranges or none that fits are asked for (416), else unchanged.
    static void apply_range(const httplib::Request& req, httplib::Response& res);

    // The listener, connections and workers (edge_server.cpp only).
    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The edge's own readers of a request's header values and body.
// The value of `key` among "; key=value" parameters (quoted or not), or none.
std::optional<std::string> header_param(std::string_view value, std::string_view key);
// One multipart/form-data body, whole in memory: false when malformed.
bool parse_multipart(std::string_view body, const std::string& boundary, httplib::MultipartFormDataMap& out);

}  // namespace tw::net
