#pragma once
// Raw HTTP and HTTPS exchanges for the edge tests: requests written byte for
// byte (malformed ones too), from a chosen loopback source address, and
// answers split into status, headers and body.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace tw::test {

// A TCP connection from `source` (any address of 127/8) to 127.0.0.1:port, or -1.
inline int connect_from(const std::string& source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};  // no test hangs on a server that never answers
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed (or reset) the connection within `wait`; what it
// sent before is read and dropped.
inline bool closed_within(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (r < 0) return true;
        if (r == 0) return false;
        char buf[4096];
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A write to a connection the server has already closed fails with EPIPE
// instead of ending the test process: SIGPIPE is held back on this thread for
// the guard's life and one raised meanwhile is taken off again.
class NoSigpipe {
public:
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigpipe() {
        if (!was_pending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

// A TLS client connection, handshake done on open().
class TlsConn {
public:
    TlsConn() = default;
    TlsConn(const TlsConn&) = delete;
    TlsConn& operator=(const TlsConn&) = delete;
    ~TlsConn() { reset(); }

    // `ciphers` and `max_version` narrow what the client offers (TLS 1.2 suites).
    bool open(int port, const std::string& source = "127.0.0.1", const char* ciphers = nullptr,
              int max_version = 0) {
        reset();
        fd_ = connect_from(source, port);
        if (fd_ < 0) return false;
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (max_version) SSL_CTX_set_max_proto_version(ctx_, max_version);
        if (ciphers && SSL_CTX_set_cipher_list(ctx_, ciphers) != 1) return false;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        NoSigpipe guard;
        return SSL_connect(ssl_) == 1;
    }
    bool send(std::string_view bytes) {
        NoSigpipe guard;
        return ssl_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                           static_cast<int>(bytes.size());
    }
    // Everything until the server closes (or 10 s pass without a byte).
    std::string read_all() {
        NoSigpipe guard;  // a read may answer the server (an alert) after it has gone
        std::string got;
        char buf[16384];
        int n = 0;
        while (ssl_ && (n = SSL_read(ssl_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // One answer on a kept-alive connection: its header and the body its
    // Content-Length gives (less when the server closes or 10 s pass without a byte).
    std::string read_response() {
        NoSigpipe guard;
        std::string got;
        size_t want = std::string::npos;
        char buf[16384];
        while (ssl_ && (want == std::string::npos || got.size() < want)) {
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            const size_t end = got.find("\r\n\r\n");
            if (want != std::string::npos || end == std::string::npos) continue;
            std::string head = got.substr(0, end);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t at = head.find("\r\ncontent-length:");
            want =
                end + 4 + (at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10));
        }
        return got;
    }
    // What has arrived, added to `into` without waiting: false once the
    // server has closed the connection.
    bool read_available(std::string& into) {
        if (!ssl_) return false;
        NoSigpipe guard;
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        bool open = true;
        char buf[16384];
        for (;;) {
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<size_t>(n));
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            open = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            break;
        }
        ::fcntl(fd_, F_SETFL, flags);
        return open;
    }
    // Whether the server closed the connection within `wait`; what it sent
    // before is read and dropped.
    bool closed_within(std::chrono::milliseconds wait) {
        if (!ssl_) return true;
        NoSigpipe guard;
        // Without blocking: what arrives may be a session ticket, not data.
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        const bool closed = closed_nonblocking(wait);
        ::fcntl(fd_, F_SETFL, flags);
        return closed;
    }
    int fd() const { return fd_; }
    const char* cipher() const { return ssl_ ? SSL_get_cipher_name(ssl_) : ""; }

private:
    bool closed_nonblocking(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buf[4096];
        for (;;) {
            if (!ssl_) return true;
            if (SSL_pending(ssl_) == 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLIN, 0};
                const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
                if (r < 0) return true;
                if (r == 0) return false;
            }
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) {
                // A record that is not complete yet, or a ticket, is no end.
                const int e = SSL_get_error(ssl_, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return true;
                if (std::chrono::steady_clock::now() >= deadline) return false;
            }
        }
    }

    void reset() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
        ssl_ = nullptr;
        ctx_ = nullptr;
        fd_ = -1;
    }
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

struct RawResponse {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.contains(name); }
};

inline RawResponse parse_response(const std::string& raw) {
    RawResponse r;
    r.raw = raw;
    const auto end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || !raw.starts_with("HTTP/1.") || end == std::string::npos) return r;
    r.status = std::atoi(raw.substr(9, 3).c_str());
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const auto nl = raw.find("\r\n", at);
        const std::string line = raw.substr(at, nl - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers.emplace(name, line.substr(v));
        }
        at = nl + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// One request on its own TLS connection; the answer as read until the server closes.
inline RawResponse tls_exchange(int port, const std::string& request,
                                const std::string& source = "127.0.0.1") {
    TlsConn c;
    if (!c.open(port, source) || !c.send(request)) return {};
    return parse_response(c.read_all());
}

// The same over plain TCP.
inline RawResponse plain_exchange(int port, const std::string& request,
                                  const std::string& source = "127.0.0.1") {
    const int fd = connect_from(source, port);
    if (fd < 0) return {};
    std::string got;
    if (send_all(fd, request)) {
        char buf[16384];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return parse_response(got);
}

}  // namespace tw::test
