#pragma once
// Keeps one WebSocket connection to the relay's event channel and hands each
// event of a known kind to a callback. A minimal client of its own over a
// blocking OpenSSL socket: opening handshake, masked client frames, text, ping
// and close frames read; it sends only pings and pongs. No error leaves the
// watcher thread: a failure closes the connection and a new one follows.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "store/clock.h"

namespace tw::net {

using RelayEvent = nlohmann::ordered_json;

// Registrations newer than this pop up again after a reconnect.
inline constexpr int64_t REG_RECENT_MS = 180000;

inline constexpr uint8_t OP_TEXT = 1;
inline constexpr uint8_t OP_CLOSE = 8;
inline constexpr uint8_t OP_PING = 9;
inline constexpr uint8_t OP_PONG = 10;

inline constexpr const char* REG_WATCHER_USER_AGENT = "TidewickV2-RegWatcher/1.0";
// Events are small: a larger frame is a broken peer, never buffered.
inline constexpr std::size_t WS_MAX_FRAME_BYTES = 1024 * 1024;

struct WsFrame {
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload;
    std::size_t consumed = 0;  // bytes of the buffer this frame took
    // The frame announces more than WS_MAX_FRAME_BYTES; nothing else is set
    // and the connection must end.
    bool too_large = false;
};

// One masked client frame; the key comes from the system's random source.
std::string build_client_frame(uint8_t opcode, std::string_view payload);
// The same with a given masking key.
std::string build_client_frame(uint8_t opcode, std::string_view payload, const std::array<uint8_t, 4>& mask);
// The first frame of `buf`, or nothing while it is not complete.
std::optional<WsFrame> parse_frame(std::string_view buf);

// De-duplication key of a registration event: uid "|" ts (empty after the bar
// when ts is missing, zero or empty); nothing without a uid.
std::optional<std::string> reg_event_key(const RelayEvent& msg);
// True when ts_ms is a positive number and now_ms - ts_ms lies in [0, recent_ms].
bool is_recent_reg(const RelayEvent& ts_ms, int64_t now_ms, int64_t recent_ms = REG_RECENT_MS);

class RegistrationWatcher {
public:
    // Answers the `line_relay` block (relay_url, shop_id, pull_key); read again
    // before every attempt. A value that is not an object counts as none.
    using GetConf = std::function<nlohmann::ordered_json()>;
    // Both run on the watcher thread; on_event must be quick.
    using OnEvent = std::function<void(RelayEvent)>;
    using OnReconnect = std::function<void()>;

    RegistrationWatcher(GetConf get_conf, OnEvent on_event, OnReconnect on_reconnect = {},
                        std::chrono::milliseconds ping_interval = std::chrono::seconds(40));
    ~RegistrationWatcher();
    RegistrationWatcher(const RegistrationWatcher&) = delete;
    RegistrationWatcher& operator=(const RegistrationWatcher&) = delete;

    // Starts the "RegWatcher" thread unless it is running.
    void start();
    // Sets the stop flag and wakes a blocked read; safe from any thread.
    void stop();

private:
    struct Connection;
    enum class Ended { stream_closed, auth_refused, failed };

    void run();
    // One connection, handshake to end. A failure throws, or answers `failed`
    // with the reason in `error`.
    Ended connect_and_listen(const std::string& relay_url, const std::string& shop_id,
                             const std::string& pull_key, std::string& error);
    int tcp_connect(const std::string& host, const std::string& port);
    Ended listen(Connection& c, std::string buf, std::string& error);
    // Waits until `deadline` on the program clock; true when stopped.
    bool wait_until(SteadyPoint deadline);
    void publish_fd(int fd);
    void close_fd(int fd);

    GetConf get_conf_;
    OnEvent on_event_;
    OnReconnect on_reconnect_;
    std::chrono::milliseconds ping_;

    StopEvent stop_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    // The open socket, so stop() can shut it down; the descriptor is closed
    // only under this lock, and only by the watcher thread.
    std::mutex sock_mu_;
    int sock_fd_ = -1;
};

}  // namespace tw::net
