/*
 * Holds a TLS WebSocket session to the relay on a thread of its own and passes incoming events to
 * a callback. run() rereads the settings before each attempt and hands them to
 * connect_and_listen(), which opens the socket, does the TLS and upgrade handshakes and, on
 * success, stays in listen() until the session ends. How it ended, or the exception thrown,
 * decides how long run() waits before the next attempt. Another thread can end a blocked read
 * through stop(), which shares the descriptor with the watcher thread under a mutex. The frame and
 * event helpers need no connection.
 */
#include "net/reg_watcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "net/https_client.h"
#include "net/json_field.h"
#include "platform/core/test_overrides.h"
#include "platform/core/text.h"

namespace tw::net {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Used twice: as one deadline for the TCP connect over all addresses, then as the socket timeout
// of each read and write during the handshakes.
constexpr auto CONNECT_TIMEOUT = 20s;
constexpr std::size_t HANDSHAKE_MAX = 65536;
constexpr int HANDSHAKE_CHUNK = 4096;
constexpr int FRAME_CHUNK = 8192;
constexpr auto CONFIG_POLL = 5s;
constexpr auto CLOSED_PAUSE = 1s;
constexpr auto AUTH_PAUSE = 60s;
constexpr int BACKOFF_START = 2;
constexpr int BACKOFF_MAX = 30;

// The oldest OpenSSL error of this thread, for the log.
std::string ssl_reason() {
    // When the queue is empty the reason comes from errno, so the callers around SSL calls clear
    // both beforehand; otherwise an older, unrelated error would be reported.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return errno ? std::strerror(errno) : "unknown";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Takes each byte as one code point, so any input gives valid UTF-8 for the log. Byte 0xE9 becomes
// 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Sixteen bytes give 4 * (18 / 3) = 24 characters. EVP_EncodeBlock also writes a closing NUL,
// which lands on the string's own terminator.
std::string base64(const unsigned char* data, int n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::array<uint8_t, 4> random_mask() {
    std::array<uint8_t, 4> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("隨機數產生失敗");
    return k;
}

// Splits the duration into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. For these
// socket options a zero duration means no timeout at all.
void set_timeout(int fd, int opt, std::chrono::milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

struct Endpoint {
    std::string host, port;
    bool is_ip = false;
};

// Host and port of the relay address; any path in it is not used.
std::optional<Endpoint> endpoint_of(const std::string& relay_url) {
    std::string rest = text::trim(relay_url);
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Done after the path is cut off, so an @ inside a path or query is not mistaken for the end
    // of the user part.
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    Endpoint ep;
    std::string port_part;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        ep.host = rest.substr(1, close - 1);
        port_part = rest.substr(close + 1);
    } else {
        // An IPv6 address has to come in brackets. Without them the host ends at the first colon,
        // and the remaining colons fail the digit check on the port below.
        const auto colon = rest.find(':');
        ep.host = rest.substr(0, colon);
        if (colon != std::string::npos) port_part = rest.substr(colon);
    }
    if (ep.host.empty()) return std::nullopt;
    if (port_part.empty()) {
        ep.port = "443";
    } else {
        if (port_part.front() != ':') return std::nullopt;
        ep.port = port_part.substr(1);
        if (ep.port.empty() || ep.port.size() > 5 || !std::all_of(ep.port.begin(), ep.port.end(), ::isdigit))
            return std::nullopt;
    }
    unsigned char addr[16];
    // Decides later whether the certificate is matched by IP address or by host name.
    ep.is_ip =
        ::inet_pton(AF_INET, ep.host.c_str(), addr) == 1 || ::inet_pton(AF_INET6, ep.host.c_str(), addr) == 1;
    return ep;
}

// Ends the current attempt from any depth. run() catches it as a std::exception, logs its text and
// retries after the backoff.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// ---- frames ----

std::string build_client_frame(uint8_t opcode, std::string_view payload) {
    // Each frame gets a fresh masking key, as the WebSocket protocol asks of clients. A failing
    // random source throws and so ends the connection.
    return build_client_frame(opcode, payload, random_mask());
}

std::string build_client_frame(uint8_t opcode, std::string_view payload, const std::array<uint8_t, 4>& mask) {
    std::string out;
    // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    out.reserve(payload.size() + 14);
    // The top bit marks a complete message, so a pong (10) starts with 0x8A. Nothing built here is
    // split over several frames.
    out += static_cast<char>(0x80 | (opcode & 0x0F));
    const uint64_t n = payload.size();
    // The shortest length form that fits is used, with the top bit saying that a mask follows. A
    // payload of 5 gives 0x85; one of 300 gives 0xFE 0x01 0x2C; from 65536 on, eight big-endian
    // bytes follow 0xFF.
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    for (uint8_t k : mask) out += static_cast<char>(k);
    // The four mask bytes repeat over the payload. XOR undoes itself, so parse_frame() reads such
    // a frame back with the same operation.
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]);
    return out;
}

// Works on a buffer that may end anywhere: each part is read only after its bytes are known to be
// there. Nothing is removed from the buffer, so the caller can append more and call again from the
// same start.
std::optional<WsFrame> parse_frame(std::string_view buf) {
    if (buf.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(buf[i]); };
    WsFrame f;
    f.fin = (byte(0) & 0x80) != 0;
    f.opcode = byte(0) & 0x0F;
    const bool masked = (byte(1) & 0x80) != 0;
    uint64_t len = byte(1) & 0x7F;
    std::size_t pos = 2;
    if (len == 126 || len == 127) {
        // Values 126 and 127 are markers for a big-endian length in the next 2 or 8 bytes. Bytes
        // 0x7E 0x01 0x2C give a length of 300 and move pos to 4.
        const std::size_t width = len == 126 ? 2 : 8;
        if (buf.size() < pos + width) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < width; ++i) len = (len << 8) | byte(pos + i);
        pos += width;
    }
    // Checked before any arithmetic on the length.
    if (len > WS_MAX_FRAME_BYTES) {
        // consumed stays 0 here, so the caller has to test too_large before removing bytes;
        // otherwise it would meet the same frame again and again. A frame of exactly the maximum
        // size still passes.
        WsFrame big;
        big.too_large = true;
        return big;
    }
    std::array<uint8_t, 4> mask{};
    if (masked) {
        if (buf.size() < pos + 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) mask[i] = byte(pos + i);
        pos += 4;
    }
    const auto n = static_cast<std::size_t>(len);
    if (buf.size() < pos + n) return std::nullopt;
    f.payload.assign(buf.substr(pos, n));
    if (masked)
        for (std::size_t i = 0; i < n; ++i)
            f.payload[i] = static_cast<char>(static_cast<uint8_t>(f.payload[i]) ^ mask[i % 4]);
    // Counts header, mask and payload: an unmasked 5-byte text takes 7 bytes. The next frame, if
    // one has arrived, starts right there.
    f.consumed = pos + n;
    return f;
}

// ---- event helpers ----

std::optional<std::string> reg_event_key(const RelayEvent& msg) {
    if (!msg.is_object()) return std::nullopt;
    const std::string uid = text_or_json_field(msg, "uid");
    if (uid.empty()) return std::nullopt;
    std::string ts;
    if (auto it = msg.find("ts"); it != msg.end()) {
        // The same time gives the same key however the JSON writes it: 5, 5.0 and "5" all end as
        // uid|5. Without this, one registration sent in two forms would count as two.
        if (it->is_number_integer() || it->is_number_unsigned()) {
            if (*it != 0) ts = it->dump();
        } else if (it->is_number_float()) {
            const double d = it->get<double>();
            // A whole number within 64 bits is keyed as the integer it is;
            // any other, however large, as written.
            if (d != 0)
                ts = std::abs(d) < 9.0e18 && d == std::trunc(d) ? std::to_string(static_cast<int64_t>(d))
                                                                : it->dump();
        } else if (it->is_string()) {
            ts = it->get<std::string>();
        }
    }
    return uid + "|" + ts;
}

// Turns the accepted JSON forms into a 64-bit integer first, then does one range check for all of
// them. Anything unreadable counts as not recent.
bool is_recent_reg(const RelayEvent& ts_ms, int64_t now_ms, int64_t recent_ms) {
    int64_t ts = 0;
    if (ts_ms.is_number_integer()) {
        ts = ts_ms.get<int64_t>();
    } else if (ts_ms.is_number_unsigned()) {
        const auto u = ts_ms.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        ts = static_cast<int64_t>(u);
    } else if (ts_ms.is_number_float()) {
        const double d = ts_ms.get<double>();
        // Written as a negated range so that NaN fails too. The upper bound keeps the conversion
        // to int64_t within range.
        if (!(d > 0 && d < 9.0e18)) return false;
        ts = static_cast<int64_t>(d);
    } else if (ts_ms.is_string()) {
        const std::string s = text::trim(ts_ms.get<std::string>());
        // Eighteen digits always fit in 64 bits, so stoll cannot overflow. Signs, decimals and
        // empty text are refused.
        if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
        ts = std::stoll(s);
    } else {
        return false;
    }
    // A time in the future is refused, not treated as new. With now 1000000 and a window of
    // 180000, the time 820000 is still recent and 819999 is not.
    if (ts <= 0 || ts > now_ms) return false;
    return now_ms - ts <= recent_ms;
}

// ---- the watcher ----

// One TLS connection; only the watcher thread makes, uses and frees it.
struct RegistrationWatcher::Connection {
    // Needed because the descriptor has to be closed through the watcher's close_fd(), which
    // withdraws it from stop() first.
    RegistrationWatcher& owner;
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    explicit Connection(RegistrationWatcher& w) : owner(w) {}
    ~Connection() {
        // Each member is tested because a failed attempt can leave setup half done. SSL_free does
        // not close a descriptor given through SSL_set_fd, so close_fd() remains its one closer;
        // it ignores -1.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        owner.close_fd(fd);
    }

    void send(std::string_view data) {
        ERR_clear_error();
        // SSL_write has no defined result for a length of 0, so empty data stops here. Otherwise
        // the blocking socket and OpenSSL's default mode make the write complete or fail, with no
        // partial count to handle.
        if (data.empty()) return;
        errno = 0;
        if (SSL_write(ssl, data.data(), static_cast<int>(data.size())) <= 0)
            throw Failure("送出失敗: " + ssl_reason());
    }
};

// Only stores the callbacks; no thread exists until start(). The ping interval later serves as the
// receive timeout of the open socket.
RegistrationWatcher::RegistrationWatcher(GetConf get_conf, OnEvent on_event, OnReconnect on_reconnect,
                                         std::chrono::milliseconds ping_interval)
    : get_conf_(std::move(get_conf)),
      on_event_(std::move(on_event)),
      on_reconnect_(std::move(on_reconnect)),
      ping_(ping_interval) {}

// The thread uses this object's members, so it must have ended before they go. The join also waits
// for a callback that is still running.
RegistrationWatcher::~RegistrationWatcher() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void RegistrationWatcher::start() {
    if (thread_.joinable()) {
        if (running_) return;
        // The earlier thread has left its loop but was not joined yet. Assigning over a joinable
        // std::thread would terminate the program.
        thread_.join();
    }
    stop_.clear();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void RegistrationWatcher::stop() {
    // The flag is set before the descriptor is looked at, and tcp_connect() publishes the
    // descriptor before it looks at the flag. Whichever comes first, one side notices the other.
    // This does not wait for the thread to end; the join is left to the destructor or a later
    // start().
    stop_.set();
    std::lock_guard lk(sock_mu_);
    // Shut down, not closed: a blocked read returns, while the descriptor number stays taken until
    // the watcher thread closes it.
    if (sock_fd_ >= 0) ::shutdown(sock_fd_, SHUT_RDWR);
}

void RegistrationWatcher::publish_fd(int fd) {
    std::lock_guard lk(sock_mu_);
    sock_fd_ = fd;
}

void RegistrationWatcher::close_fd(int fd) {
    if (fd < 0) return;
    // Withdrawing and closing happen under one lock. Otherwise stop() could shut down a number the
    // system had already given to another file or socket.
    std::lock_guard lk(sock_mu_);
    if (sock_fd_ == fd) sock_fd_ = -1;
    ::close(fd);
}

bool RegistrationWatcher::wait_until(SteadyPoint deadline) {
    // The remaining time is worked out from an absolute deadline, so time already spent counts. A
    // deadline in the past becomes a wait of 0, which only looks at the stop flag.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::steady_now());
    return stop_.wait_for(std::max(left, std::chrono::milliseconds(0)));
}

void RegistrationWatcher::run() {
    pthread_setname_np(pthread_self(), "RegWatcher");
    // A peer gone mid-write must fail the write, not end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    int backoff = BACKOFF_START;
    while (!stop_.is_set()) {
        Ended ended = Ended::failed;
        std::string error;
        // Taken before the read, so a clock moved meanwhile still counts.
        const SteadyPoint read_at = Clock::steady_now();
        // Covers the settings callback as well, so an exception from there is retried like a lost
        // connection and does not end the thread.
        try {
            const Json cfg = get_conf_ ? get_conf_() : Json();
            const std::string url = text::trim(text_or_json_field(cfg, "relay_url")),
                              shop = text::trim(text_or_json_field(cfg, "shop_id")),
                              key = text_or_json_field(cfg, "pull_key");
            // Incomplete settings are not a failure: nothing is logged, the backoff is unchanged,
            // and they are read again about 5 s after the previous read began.
            if (url.empty() || shop.empty() || key.empty()) {
                wait_until(read_at + CONFIG_POLL);
                continue;
            }
            ended = connect_and_listen(url, shop, key, error);
        } catch (const std::exception& e) {
            ended = Ended::failed;
            error = e.what();
        } catch (...) {
            ended = Ended::failed;
            error = "unknown";
        }
        // Waits count from the end of the attempt, however long logging takes.
        const SteadyPoint ended_at = Clock::steady_now();
        // Tested before the result is reported, because stop() itself breaks the connection and
        // that should not be logged as a disconnect.
        if (stop_.is_set()) break;
        switch (ended) {
            case Ended::stream_closed:
                spdlog::debug("RegWatcher: 中繼站關閉連線,1 秒後重連");
                wait_until(ended_at + CLOSED_PAUSE);
                // Only a stream closed by the relay resets the backoff. A refused key leaves it as
                // it was.
                backoff = BACKOFF_START;
                break;
            case Ended::auth_refused:
                spdlog::warn("RegWatcher: 授權失敗(pull_key 不符),暫停 60 秒");
                wait_until(ended_at + AUTH_PAUSE);
                break;
            case Ended::failed:
                spdlog::info("RegWatcher 斷線,{}s 後重連: {}", backoff, error);
                wait_until(ended_at + std::chrono::seconds(backoff));
                // Repeated failures wait 2, 4, 8, 16 and then 30 seconds: twice 16 is 32, which
                // the maximum cuts to 30.
                backoff = std::min(backoff * 2, BACKOFF_MAX);
                break;
        }
    }
    // The last step of the thread. From here on start() joins it and makes a new one.
    running_ = false;
}

RegistrationWatcher::Ended RegistrationWatcher::connect_and_listen(const std::string& relay_url,
                                                                   const std::string& shop_id,
                                                                   const std::string& pull_key,
                                                                   std::string& error) {
    const auto ep = endpoint_of(relay_url);
    if (!ep) throw Failure("中繼站網址無效");
    // A line break would add header lines of its own.
    if (pull_key.find_first_of("\r\n") != std::string::npos) throw Failure("pull_key 含有換行字元");

    // Created before the socket is opened, so that every exit below, thrown or returned, frees the
    // TLS objects and closes the descriptor.
    Connection c(*this);
    c.fd = tcp_connect(ep->host, ep->port);

    ERR_clear_error();
    c.ctx = SSL_CTX_new(TLS_client_method());
    if (!c.ctx) throw Failure("TLS 初始化失敗: " + ssl_reason());
    SSL_CTX_set_min_proto_version(c.ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c.ctx);
    // Tests add their own CA beside the system store (never in the shop's build).
    if (const char* ca = platform::test_override(platform::TestOverride::ca_file); ca && *ca)
        SSL_CTX_load_verify_locations(c.ctx, ca, nullptr);
    // An OpenSSL client does not refuse an unverified peer by default; this makes SSL_connect fail
    // on a bad certificate. The name or address to match is set on the SSL object below.
    SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
    // A stream cut without close_notify reads as closed, like a clean close.
    SSL_CTX_set_options(c.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    c.ssl = SSL_new(c.ctx);
    if (!c.ssl) throw Failure("TLS 初始化失敗: " + ssl_reason());
    // An IP address is compared with the certificate's IP entries and is not sent as a server
    // name, since SNI carries host names only. For a host name, wildcards covering just part of a
    // label are turned off.
    if (ep->is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), ep->host.c_str());
    } else {
        SSL_set_tlsext_host_name(c.ssl, ep->host.c_str());
        SSL_set_hostflags(c.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(c.ssl, ep->host.c_str());
    }
    SSL_set_fd(c.ssl, c.fd);
    // Set before the TLS handshake so that a silent peer cannot hold the thread for good. The
    // receive limit is replaced once the upgrade succeeds; the send limit stays.
    set_timeout(c.fd, SO_RCVTIMEO, CONNECT_TIMEOUT);
    set_timeout(c.fd, SO_SNDTIMEO, CONNECT_TIMEOUT);
    errno = 0;
    if (SSL_connect(c.ssl) != 1) {
        // Looked at first because a certificate problem has a more precise text than the general
        // handshake error.
        const long vr = SSL_get_verify_result(c.ssl);
        if (vr != X509_V_OK)
            throw Failure(std::string("TLS 憑證驗證失敗: ") + X509_verify_cert_error_string(vr));
        throw Failure("TLS 握手失敗: " + ssl_reason());
    }

    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw Failure("隨機數產生失敗");
    const std::string request = "GET /ws/" + percent_encode_segment(shop_id) +
                                " HTTP/1.1\r\n"
                                "Host: " +
                                ep->host +
                                "\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " +
                                base64(nonce, sizeof nonce) +
                                "\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "x-pull-key: " +
                                pull_key +
                                "\r\n"
                                "User-Agent: " +
                                REG_WATCHER_USER_AGENT + "\r\n\r\n";
    c.send(request);

    std::string resp;
    std::size_t head_end;
    // The whole reply is searched after each read, so a blank line split over two reads is still
    // found.
    while ((head_end = resp.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so the reply can pass the limit by one chunk at most.
        if (resp.size() > HANDSHAKE_MAX) throw Failure("握手回應異常過大");
        char chunk[HANDSHAKE_CHUNK];
        ERR_clear_error();
        errno = 0;
        const int n = SSL_read(c.ssl, chunk, sizeof chunk);
        if (n > 0) {
            resp.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_ZERO_RETURN) throw Failure("握手時連線被關");
        // On this blocking socket the receive timeout shows up as WANT_READ.
        if (err == SSL_ERROR_WANT_READ) throw Failure("握手逾時");
        throw Failure("握手時讀取失敗: " + ssl_reason());
    }
    const std::string status = latin1_to_utf8(resp.substr(0, resp.find("\r\n")));
    // The spaces tie the match to a code standing alone, as in "HTTP/1.1 401 Unauthorized". A
    // refused key is returned as its own result, so run() pauses a minute and leaves the doubling
    // backoff out of it.
    if (status.find(" 401 ") != std::string::npos) return Ended::auth_refused;
    if (status.find(" 101 ") == std::string::npos) throw Failure("握手未成功: " + status);

    // Runs after each successful upgrade, the first included, and before any event of this
    // connection is delivered. An exception is logged and the connection is kept.
    if (on_reconnect_) {
        try {
            on_reconnect_();
        } catch (const std::exception& e) {
            spdlog::warn("RegWatcher on_reconnect 失敗: {}", e.what());
        } catch (...) {
            spdlog::warn("RegWatcher on_reconnect 失敗");
        }
    }
    // From now on the receive timeout is the ping timer: a read that gets nothing for this long
    // makes listen() send a ping.
    set_timeout(c.fd, SO_RCVTIMEO, ping_);
    // The read that ended the header may already have brought the first frames; what follows the
    // blank line is passed on so they are not lost.
    return listen(c, resp.substr(head_end + 4), error);
}

int RegistrationWatcher::tcp_connect(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
        throw Failure(std::string("連線失敗: ") + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(res, &::freeaddrinfo);
    // One deadline is shared by all addresses, so a long list does not multiply the wait. The name
    // lookup above is not counted in it.
    const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    std::string reason = "無可用位址";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // Non-blocking only while connecting, so that the wait can be limited and the stop flag
        // seen.
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        publish_fd(fd);
        // stop() may have come before the descriptor was published.
        if (stop_.is_set()) {
            close_fd(fd);
            throw Failure("已停止");
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Preset so that running out of time reports a timeout.
            rc = -1;
            errno = ETIMEDOUT;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || stop_.is_set()) break;
                // Waits in slices of at most 200 ms to notice a stop soon: with 20000 ms left it
                // waits 200, with 50 left it waits 50.
                const int pr = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
                if (pr > 0) {
                    int so = 0;
                    socklen_t len = sizeof so;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
                    // The socket also becomes ready when the connection failed, so SO_ERROR
                    // decides. Its value goes into errno for the reason text below.
                    rc = so == 0 ? 0 : -1;
                    errno = so;
                    break;
                }
                if (pr < 0 && errno != EINTR) break;
            }
        }
        // Put back to blocking mode, since the later TLS reads and writes rely on blocking calls
        // with socket timeouts. The caller takes over the published descriptor.
        if (rc == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // Read before close_fd(), which may change errno. Only the reason of the last address
        // tried reaches the error message.
        reason = std::strerror(errno);
        close_fd(fd);
    }
    throw Failure("連線失敗: " + reason);
}

RegistrationWatcher::Ended RegistrationWatcher::listen(Connection& c, std::string buf, std::string& error) {
    while (!stop_.is_set()) {
        // Handles all complete frames before reading again, as one read can bring several. An
        // unfinished one stays in buf until more bytes arrive.
        while (auto f = parse_frame(buf)) {
            if (f->too_large) throw Failure("訊框過大");
            // Removed before it is handled, because the continue statements below go straight to
            // the next frame.
            buf.erase(0, f->consumed);
            if (f->opcode == OP_PING) {
                // The pong returns the ping's payload, as the protocol requires.
                c.send(build_client_frame(OP_PONG, f->payload));
            } else if (f->opcode == OP_CLOSE) {
                // A close frame counts as a failure and so gets the growing backoff, while a
                // stream that simply ends is retried after a second.
                throw Failure("收到 close");
            } else if (f->opcode == OP_TEXT) {
                Json msg = Json::parse(f->payload, nullptr, false);
                // Text that is not JSON is skipped, but valid JSON other than an object ends the
                // connection. Objects with another type value are skipped as well.
                if (msg.is_discarded()) continue;
                if (!msg.is_object()) throw Failure("事件格式異常(不是 JSON 物件)");
                const std::string type = text_or_json_field(msg, "type");
                if (type != "pending" && type != "booking" && type != "booking_update") continue;
                // A failing callback costs only this one event; the connection and the following
                // events go on.
                try {
                    on_event_(std::move(msg));
                } catch (const std::exception& e) {
                    spdlog::warn("RegWatcher on_event 失敗: {}", e.what());
                } catch (...) {
                    spdlog::warn("RegWatcher on_event 失敗");
                }
            }
        }
        char chunk[FRAME_CHUNK];
        ERR_clear_error();
        errno = 0;
        const int n = SSL_read(c.ssl, chunk, sizeof chunk);
        if (n > 0) {
            buf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_WANT_READ) {
            // Quiet for a whole ping interval: keep the path open.
            c.send(build_client_frame(OP_PING, ""));
            continue;
        }
        if (err == SSL_ERROR_ZERO_RETURN) return Ended::stream_closed;
        error = "讀取失敗: " + ssl_reason();
        return Ended::failed;
    }
    // Reached only when stopped. run() sees the flag before it uses this result.
    return Ended::stream_closed;
}

}  // namespace tw::net
