/*
 * Runs a small TLS server that plays a test's script to a WebSocket client. start() opens the
 * listener and a thread running serve(), which takes one connection at a time and hands it to
 * handle() for the handshake and the script. The script talks through Conn, whose buffer gathers
 * bytes until a whole request head or frame is there. The counters, the request heads and the
 * current descriptor are shared with the test's thread under mu_. The script is read without that
 * lock, so it must be set before start().
 */
#include "support/ws_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "net/https_client.h"  // header only: the variable name

namespace tw::test {
namespace {

// Splits the time for timeval: 1500 ms becomes 1 s and 500000 us. A zero value would switch the
// time-out off, not make it immediate.
void set_rcv_timeout(int fd, std::chrono::milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One client frame from the front of `buf` (written apart from the client's
// own reader, so the two do not share a fault): the frame and its length.
std::optional<std::pair<PeerFrame, std::size_t>> take_frame(const std::string& buf) {
    // Too few bytes, here or further down, gives nothing and leaves the buffer as it was; the
    // caller reads more and parses again from the start.
    if (buf.size() < 2) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<uint8_t>(buf[i]); };
    PeerFrame f;
    // The mask drops the FIN and reserved bits, so a fragment comes back as a frame of its own and
    // is not joined to others.
    f.opcode = b(0) & 0x0F;
    f.masked = (b(1) & 0x80) != 0;
    std::size_t len = b(1) & 0x7F, pos = 2;
    // A length of 126 means that two length bytes follow, 127 that eight do, highest byte first:
    // 0x01 0x2C gives 1 * 256 + 44 = 300.
    if (len >= 126) {
        const std::size_t width = len == 126 ? 2 : 8;
        if (buf.size() < pos + width) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < width; ++i) len = (len << 8) | b(pos + i);
        pos += width;
    }
    const std::size_t key_at = pos;
    if (f.masked) pos += 4;
    if (buf.size() < pos + len) return std::nullopt;
    f.payload = buf.substr(pos, len);
    if (f.masked)
        for (std::size_t i = 0; i < len; ++i)
            f.payload[i] = static_cast<char>(f.payload[i] ^ buf[key_at + i % 4]);
    // The length covers header and key too: a masked 5-byte payload uses 2 + 4 + 5 = 11 bytes.
    return std::make_pair(f, pos + len);
}

}  // namespace

WsTestPeer::WsTestPeer(const std::filesystem::path& dir, bool trusted) {
    const auto ca_file = dir / (trusted ? "ws_ca.pem" : "ws_untrusted_ca.pem");
    ca_.write_pem(ca_file);
    if (trusted) ::setenv(net::TEST_CA_FILE_ENV, ca_file.c_str(), 1);

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, leaf_.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, leaf_.key.get()) != 1)
        throw std::runtime_error("ws peer: TLS context");
    // The default script accepts the upgrade and then holds the connection until the client
    // leaves.
    script_ = [](Conn& c, int) {
        if (c.read_request().empty()) return;
        c.send(upgrade_response());
        c.wait_closed();
    };
}

WsTestPeer::~WsTestPeer() {
    stop();
    // Freed after stop() has joined the thread, because handle() creates its sessions from this
    // context.
    SSL_CTX_free(ctx_);
}

void WsTestPeer::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at zero, so bind picks a free one and getsockname writes it back into
    // addr.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("ws peer: listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

void WsTestPeer::stop() {
    // Not joinable means not started or already stopped, so the destructor may call this after a
    // test did.
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
        std::lock_guard lk(mu_);
        // shutdown wakes a read blocked in the peer's thread; closing the descriptor stays with
        // serve().
        if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listen_fd_);
}

int WsTestPeer::attempts() const {
    std::lock_guard lk(mu_);
    return attempts_;
}

int WsTestPeer::tls_failures() const {
    std::lock_guard lk(mu_);
    return tls_failures_;
}

std::vector<std::string> WsTestPeer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

// The accept value is fixed, so it matches just the one client key it was computed from.
std::string WsTestPeer::upgrade_response() {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
}

std::string WsTestPeer::frame(uint8_t opcode, std::string_view payload) {
    std::string out;
    // The high bit is FIN, so the frame is a whole message: opcode 1 gives 0x81.
    out += static_cast<char>(0x80 | opcode);
    const uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        // A payload of 300 bytes is written as 126, 1, 44.
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    out += payload;
    return out;
}

void WsTestPeer::serve() {
    // A client gone mid-write must fail the write, not the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Waits in slices of 50 ms so that the loop sees stopping_ even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int attempt;
        {
            std::lock_guard lk(mu_);
            // Counted before the handshake, so an attempt that fails TLS uses up a number too.
            attempt = ++attempts_;
            conn_fd_ = fd;
        }
        handle(fd, attempt);
        {
            // Cleared under the lock before the close, so stop() cannot shut down a descriptor
            // number already given to something else.
            std::lock_guard lk(mu_);
            conn_fd_ = -1;
        }
        ::close(fd);
    }
}

void WsTestPeer::handle(int fd, int attempt) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    set_rcv_timeout(fd, std::chrono::seconds(20));
    if (SSL_accept(ssl) != 1) {
        std::lock_guard lk(mu_);
        // A client that rejects the certificate during the handshake ends here, and the script
        // does not run.
        ++tls_failures_;
    } else {
        Conn c(*this, ssl, fd);
        script_(c, attempt);
        SSL_shutdown(ssl);
    }
    // SSL_set_fd leaves the descriptor with the caller, so this does not close it; serve() does.
    SSL_free(ssl);
}

bool WsTestPeer::Conn::fill(std::chrono::milliseconds timeout) {
    set_rcv_timeout(fd_, timeout);
    char chunk[4096];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string WsTestPeer::Conn::read_request() {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(std::chrono::seconds(20))) return {};
    // Bytes after the blank line stay in buf_, where read_frame looks first.
    std::string head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    std::lock_guard lk(peer_.mu_);
    peer_.requests_.push_back(head);
    return head;
}

void WsTestPeer::Conn::send(std::string_view bytes) {
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
}

// The time-out applies to each read, so a frame that arrives in pieces may take longer in total.
std::optional<PeerFrame> WsTestPeer::Conn::read_frame(std::chrono::milliseconds timeout) {
    for (;;) {
        if (auto f = take_frame(buf_)) {
            buf_.erase(0, f->second);
            return f->first;
        }
        if (!fill(timeout)) return std::nullopt;
    }
}

bool WsTestPeer::Conn::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Stopping here at zero also keeps the receive time-out below from being set to zero,
        // which would mean waiting without end.
        if (left.count() <= 0 || peer_.stopping_) return false;
        // Slices of at most 200 ms let the loop notice stopping_ well before the deadline. Data
        // that arrives meanwhile is thrown away.
        set_rcv_timeout(fd_, std::min(left, std::chrono::milliseconds(200)));
        char chunk[4096];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n > 0) continue;
        // WANT_READ means just that the slice ran out; an orderly close and a broken connection
        // both count as closed.
        if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return true;
    }
}

}  // namespace tw::test
