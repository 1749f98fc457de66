#pragma once
// A scripted WebSocket peer over real TLS on 127.0.0.1 (raw OpenSSL): it
// records every connection attempt and request head, and a script per
// connection says what it answers. Its certificate comes from a test CA
// (support/test_ca.h) made at run time.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace tw::test {

// A frame the client sent, unmasked.
struct PeerFrame {
    uint8_t opcode = 0;
    bool masked = false;
    std::string payload;
};

class WsTestPeer {
public:
    class Conn {
    public:
        // The request head, blank line included; empty when the client left first.
        std::string read_request();
        void send(std::string_view bytes);
        // The next client frame, or nothing when the client closed or `timeout` passed.
        std::optional<PeerFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
        // True once the client has closed its side (within `timeout`).
        bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    private:
        friend class WsTestPeer;
        Conn(WsTestPeer& peer, SSL* ssl, int fd) : peer_(peer), ssl_(ssl), fd_(fd) {}
        // Reads more into buf_; false on close or time-out.
        bool fill(std::chrono::milliseconds timeout);
        WsTestPeer& peer_;
        SSL* ssl_;
        int fd_;
        std::string buf_;
    };
    // Runs for each connection whose TLS handshake succeeded, one at a time;
    // `attempt` counts accepted connections from 1. The peer closes the
    // stream (close_notify, then the socket) when it returns.
    using Script = std::function<void(Conn&, int attempt)>;

    // With `trusted` false the CA is written but not named to the client.
    explicit WsTestPeer(const std::filesystem::path& dir, bool trusted = true);
    ~WsTestPeer();
    WsTestPeer(const WsTestPeer&) = delete;
    WsTestPeer& operator=(const WsTestPeer&) = delete;

    // Set before start().
    void set_script(Script s) { script_ = std::move(s); }
    void start();
    void stop();
    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    int attempts() const;
    int tls_failures() const;
    std::vector<std::string> requests() const;

    // The answer that accepts the upgrade.
    static std::string upgrade_response();
    // A server frame (unmasked).
    static std::string frame(uint8_t opcode, std::string_view payload);

private:
    void serve();
    void handle(int fd, int attempt);

    TestCa ca_;
    TestLeaf leaf_ = ca_.issue_server();
    SSL_CTX* ctx_ = nullptr;
    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mu_;
    int conn_fd_ = -1;
    int attempts_ = 0;
    int tls_failures_ = 0;
    std::vector<std::string> requests_;
};

}  // namespace tw::test
