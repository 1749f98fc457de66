/*
 * Checks the relay's WebSocket client from the bytes up: building and parsing frames, then the key
 * and age rules for events, then the whole watcher against a scripted TLS peer. In the watcher
 * tests the peer's script runs on the peer's side while the watcher's callbacks fill a locked list
 * and its log lines go to an in-memory sink. Tests wait for a log line, a callback or a connection
 * attempt before they go on, and move the program's clock forward to get through pauses. The
 * watcher must be destroyed before the peer and before the list its callbacks write to.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/https_client.h"
#include "net/reg_watcher.h"
#include "net/relay_client.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/wait.h"
#include "support/ws_test_peer.h"

using namespace tw;
using namespace tw::net;
using namespace std::chrono_literals;
using tw::test::PeerFrame;
using tw::test::wait_until;
using tw::test::WsTestPeer;
using Json = nlohmann::ordered_json;

namespace {

// Built byte by byte so that zero bytes are kept; a string made from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// A fixed key makes the masked bytes predictable. Without it build_client_frame picks a key of its
// own.
const std::array<uint8_t, 4> RFC_MASK{0x37, 0xfa, 0x21, 0x3d};

}  // namespace

// ---- frames (RFC 6455, section 5.7) ----

TEST(WsFrame, BuildsTheRfcMaskedHello) {
    // 0x81 is the final-frame bit with the text opcode, and 0x85 the mask bit with length 5. Each
    // payload byte is XORed with the key in turn: 'H' 0x48 ^ 0x37 = 0x7f, and the fifth byte uses
    // 0x37 again, 'o' 0x6f ^ 0x37 = 0x58.
    EXPECT_EQ(build_client_frame(OP_TEXT, "Hello", RFC_MASK),
              bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // The random key still masks: the mask bit is set and the text is hidden.
    const std::string f = build_client_frame(OP_PING, "Hello");
    // Two header bytes, four key bytes and five of payload.
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x89);
    EXPECT_EQ(static_cast<uint8_t>(f[1]), 0x85);
    // The parser undoes the mask with the key carried in the frame, so the text comes back
    // although the key is not known here.
    EXPECT_EQ(parse_frame(f)->payload, "Hello");
}

TEST(WsFrame, ReadsTheRfcExamples) {
    struct Case {
        const char* name;
        std::string buf;
        uint8_t opcode;
    };
    const Case cases[] = {
        {"unmasked text", bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), OP_TEXT},
        {"masked text", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), OP_TEXT},
        {"unmasked ping", bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), OP_PING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = parse_frame(c.buf);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->fin);
        EXPECT_EQ(f->opcode, c.opcode);
        EXPECT_EQ(f->payload, "Hello");
        // `consumed` counts the header and the mask key too, 7 bytes unmasked and 11 masked; a
        // caller cuts exactly this much off its buffer.
        EXPECT_EQ(f->consumed, c.buf.size());
        EXPECT_FALSE(f->too_large);
        // Cut at any byte, the frame is not there yet.
        for (std::size_t n = 0; n < c.buf.size(); ++n) EXPECT_FALSE(parse_frame(c.buf.substr(0, n))) << n;
    }
}

// `len7` is the value in the second byte without the mask bit: the length itself up to 125, 126
// for a 16-bit length and 127 for a 64-bit one. `header` includes the mask key: 2 + 4 = 6, 2 + 2 +
// 4 = 8 and 2 + 8 + 4 = 14.
TEST(WsFrame, LengthFormsRoundTripAndNeedEveryByte) {
    struct Case {
        std::size_t len;
        uint8_t len7;
        std::size_t header;
    };
    // The lengths sit on both sides of each switch of form, where an off-by-one would choose the
    // wrong one.
    for (const Case c : {Case{125, 125, 6}, Case{126, 126, 8}, Case{65535, 126, 8}, Case{65536, 127, 14}}) {
        SCOPED_TRACE(c.len);
        std::string payload(c.len, 'x');
        // The pattern wraps at one byte and repeats only after 256 positions, so bytes that are
        // shifted or unmasked with the wrong key byte do not compare equal.
        for (std::size_t i = 0; i < c.len; ++i) payload[i] = static_cast<char>(i * 7);
        const std::string f = build_client_frame(OP_TEXT, payload, RFC_MASK);
        ASSERT_EQ(f.size(), c.header + c.len);
        EXPECT_EQ(static_cast<uint8_t>(f[1]), 0x80 | c.len7);
        if (c.len7 == 126) {
            // The extended length is in network byte order: 126 is sent as 0x00 0x7e.
            EXPECT_EQ((static_cast<uint8_t>(f[2]) << 8) | static_cast<uint8_t>(f[3]), int(c.len));
        }
        const auto back = parse_frame(f);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->payload, payload);
        EXPECT_EQ(back->consumed, f.size());
        // A view avoids copying each prefix, which for the longest frame would mean 65550 copies.
        // FAIL stops at the first wrong length instead of reporting thousands.
        for (std::size_t n = 0; n < f.size(); ++n)
            if (parse_frame(std::string_view(f).substr(0, n))) FAIL() << "complete at " << n;
    }
}

TEST(WsFrame, TwoFramesInOneBufferComeOutInOrder) {
    const std::string buf = WsTestPeer::frame(OP_TEXT, "one") + WsTestPeer::frame(OP_PING, "two");
    const auto a = parse_frame(buf);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->payload, "one");
    // The second parse starts where the first frame ended; an inexact `consumed` would make it
    // read payload as a header.
    const auto b = parse_frame(std::string_view(buf).substr(a->consumed));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->opcode, OP_PING);
    EXPECT_EQ(b->payload, "two");
    EXPECT_EQ(a->consumed + b->consumed, buf.size());
}

TEST(WsFrame, AnnouncedLengthOverOneMebibyteIsRefusedAtOnce) {
    // Only the header has arrived: the answer must not wait for the payload.
    EXPECT_TRUE(parse_frame(bytes({0x81, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}))->too_large);
    // 0x100001 is 1048577, one byte over the limit. The frame is marked masked but its key has not
    // arrived, and the refusal must not wait for that either.
    EXPECT_TRUE(parse_frame(bytes({0x81, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01}))->too_large);
    // Exactly 1048576 is allowed, so the parser reports an incomplete frame instead of one that is
    // too large.
    EXPECT_FALSE(parse_frame(bytes({0x81, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00})));
}

// ---- event helpers ----

TEST(RegEvent, KeyAndRecency) {
    // The key is the uid, a bar and the timestamp as text. A number, its text form and a whole
    // float give the same key, so one event sent in different forms is still recognised as one.
    // Without a uid there is no key.
    struct KeyCase {
        const char* name;
        Json msg;
        std::optional<std::string> key;
    };
    const KeyCase keys[] = {
        {"uid and ts", {{"uid", "U1"}, {"ts", 1700000000123}}, "U1|1700000000123"},
        {"ts missing", {{"uid", "U1"}}, "U1|"},
        {"ts zero", {{"uid", "U1"}, {"ts", 0}}, "U1|"},
        {"ts empty", {{"uid", "U1"}, {"ts", ""}}, "U1|"},
        {"ts as text", {{"uid", "U1"}, {"ts", "1700000000123"}}, "U1|1700000000123"},
        {"ts whole float", {{"uid", "U1"}, {"ts", 1700000000123.0}}, "U1|1700000000123"},
        {"uid missing", {{"ts", 5}}, std::nullopt},
        {"uid empty", {{"uid", ""}, {"ts", 5}}, std::nullopt},
        {"not an object", Json::array({"U1"}), std::nullopt},
        {"nothing", Json(), std::nullopt},
    };
    for (const auto& c : keys) EXPECT_EQ(reg_event_key(c.msg), c.key) << c.name;

    const int64_t now = 1700000000000;
    struct RecentCase {
        const char* name;
        Json ts;
        bool recent;
    };
    // The window includes both ends, from now - REG_RECENT_MS to now itself. A time in the future
    // does not count as recent.
    const RecentCase recents[] = {
        {"just now", now, true},
        {"at the limit", now - REG_RECENT_MS, true},
        {"a millisecond too old", now - REG_RECENT_MS - 1, false},
        {"in the future", now + 1, false},
        {"zero", 0, false},
        {"negative", -5, false},
        {"missing", Json(), false},
        {"not a number", "soon", false},
        {"number as text", std::to_string(now - 1000), true},
        {"float", static_cast<double>(now - 1000), true},
    };
    for (const auto& c : recents) EXPECT_EQ(is_recent_reg(c.ts, now), c.recent) << c.name;
    // The third argument replaces the default window: an age of 2000 ms is over 1000.
    EXPECT_FALSE(is_recent_reg(now - 2000, now, 1000));
}

// ---- the watcher against a scripted peer ----

namespace {

// Callbacks run on the watcher's thread, so `calls_` is touched under `mu_` while a watcher lives.
class RegWatcherTest : public tw::test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
        // Only the level and the message, without time or thread, so that whole lines can be
        // compared.
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("reg_watcher_test", sink_);
        // Lets every level through; otherwise a secret written at debug level would escape the
        // checks that the key is not logged.
        logger->set_level(spdlog::level::trace);
        // The watcher logs through the default logger, so the sink must be in place before a
        // watcher starts.
        spdlog::set_default_logger(logger);
    }
    void TearDown() override {
        // The watcher goes first because it talks to the peer. Leaving it to the fixture's
        // destructor would be too late: `calls_` and `mu_` are declared after it and would be gone
        // before its thread had ended.
        watcher_.reset();
        peer_.reset();
        TempHomeTest::TearDown();
    }

    WsTestPeer& make_peer(WsTestPeer::Script script = {}, bool trusted = true) {
        peer_ = std::make_unique<WsTestPeer>(root(), trusted);
        // Set before start() so that the first connection already meets the script. An empty one
        // leaves the peer's default behaviour in place.
        if (script) peer_->set_script(std::move(script));
        peer_->start();
        return *peer_;
    }

    RegistrationWatcher& start_watcher(Json conf, std::chrono::milliseconds ping = 40s) {
        // The configuration is captured by value, since the watcher asks for it long after this
        // call has returned. The default ping interval of 40 s keeps pings out of tests that do
        // not ask for them.
        watcher_ = std::make_unique<RegistrationWatcher>(
            [conf] { return conf; },
            [this](RelayEvent e) {
                std::lock_guard lk(mu_);
                // An event is noted by its type and its id, or its uid if it has no id:
                // {"type":"pending","uid":"U1"} becomes "pending:U1".
                calls_.push_back(e.value("type", "") + ":" + e.value("id", e.value("uid", "")));
            },
            [this] {
                std::lock_guard lk(mu_);
                // Goes into the same list as the events, so a test can check which came first.
                calls_.push_back("reconnect");
            },
            ping);
        watcher_->start();
        return *watcher_;
    }

    Json conf(const std::string& url, const std::string& key = "pk-Secret-42") const {
        return {{"relay_url", url}, {"shop_id", "shop-7"}, {"pull_key", key}};
    }

    std::vector<std::string> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }
    std::vector<std::string> log_lines() {
        auto lines = sink_->last_formatted();
        // The formatter ends each line with a newline, which would spoil comparisons with whole
        // lines.
        for (auto& l : lines)
            if (!l.empty() && l.back() == '\n') l.pop_back();
        return lines;
    }
    // Log lines that contain `part`.
    std::vector<std::string> logged(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& l : log_lines())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    // Counts all matching lines since the test began. A later wait must therefore ask for the
    // running total, not for one more.
    bool wait_logged(const std::string& part, std::size_t count = 1) {
        return wait_until([&] { return logged(part).size() >= count; });
    }

    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::unique_ptr<WsTestPeer> peer_;
    std::unique_ptr<RegistrationWatcher> watcher_;
    std::mutex mu_;
    std::vector<std::string> calls_;
};

// Answers every attempt with `status` and ends the connection.
WsTestPeer::Script answer(const std::string& status) {
    // The status is copied into the script, which outlives this call. An empty request means that
    // the connection ended before one arrived, so nothing is answered.
    return [status](WsTestPeer::Conn& c, int) {
        if (!c.read_request().empty()) c.send("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n");
    };
}

}  // namespace

TEST_F(RegWatcherTest, HandshakeIsSentByteForByte) {
    auto& peer = make_peer();
    // The path in the configured address is dropped: the request goes to /ws/ followed by the shop
    // id.
    start_watcher(conf(peer.url() + "/ignored/path/"));
    ASSERT_TRUE(wait_until([&] { return !calls().empty(); }));
    const std::string req = peer.requests().at(0);
    // The expression must match the whole request, so an extra, missing or reordered header fails.
    // The Host header carries no port although the peer's address has one.
    const std::regex form(
        "GET /ws/shop-7 HTTP/1\\.1\r\n"
        "Host: 127\\.0\\.0\\.1\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Key: ([A-Za-z0-9+/]{22}==)\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "x-pull-key: pk-Secret-42\r\n"
        "User-Agent: TidewickV2-RegWatcher/1\\.0\r\n\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(req, m, form)) << req;
    unsigned char raw[24];
    // 24 base64 characters stand for 18 bytes, and EVP_DecodeBlock counts the two padding places
    // as well: 16 key bytes + 2.
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(m[1].str().data()), 24), 18);
}

TEST_F(RegWatcherTest, EventsArriveAfterReconnectAndBadOnesAreDropped) {
    // Guards the two results that the script writes on the peer's side and the test reads.
    std::mutex pmu;
    std::optional<PeerFrame> pong;
    bool client_closed = false;
    auto& peer = make_peer([&](WsTestPeer::Conn& c, int) {
        if (c.read_request().empty()) return;
        // The first event rides with the upgrade answer itself.
        c.send(WsTestPeer::upgrade_response() +
               WsTestPeer::frame(OP_TEXT, R"({"type":"pending","uid":"U1"})"));
        c.send(WsTestPeer::frame(OP_TEXT, R"({"type":"booking","id":"B1"})"));
        // A type the watcher does not handle is dropped and the connection goes on.
        c.send(WsTestPeer::frame(OP_TEXT, R"({"type":"promo","id":"X"})"));
        c.send(WsTestPeer::frame(OP_TEXT, "not json"));
        const std::string split =
            WsTestPeer::frame(OP_TEXT, R"({"type":"booking_update","id":"B1","status":"ok"})");
        // Cut inside the frame, so the watcher has to keep the first part until the rest comes.
        c.send(split.substr(0, 7));
        c.send(split.substr(7));
        c.send(WsTestPeer::frame(OP_PING, "Hello"));
        // Waits for the pong before sending on, as the next message ends the connection.
        auto f = c.read_frame();
        // This is valid JSON but not an object, which ends the connection; the text above that is
        // not JSON at all was only skipped.
        c.send(WsTestPeer::frame(OP_TEXT, R"(["type","pending"])"));
        // Waits before taking the lock; holding it here would block the test's own polling.
        const bool closed = c.wait_closed();
        std::lock_guard lk(pmu);
        pong = f;
        client_closed = closed;
    });
    start_watcher(conf(peer.url()));
    ASSERT_TRUE(wait_logged("斷線"));
    // "reconnect" comes first even though the first event arrived together with the upgrade
    // answer: the watcher reports the connection before it handles leftover bytes.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"reconnect", "pending:U1", "booking:B1", "booking_update:B1"}));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lk(pmu);
        return client_closed;
    }));
    std::lock_guard lk(pmu);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, OP_PONG);
    EXPECT_TRUE(pong->masked);
    EXPECT_EQ(pong->payload, "Hello");
    // rfind with position 0 tests for a prefix. The reason after the colon is left open here.
    EXPECT_EQ(logged("斷線").at(0).rfind("info RegWatcher 斷線,2s 後重連: ", 0), 0u) << logged("斷線").at(0);
}

TEST_F(RegWatcherTest, CallbackErrorsAreLoggedAndTheConnectionStays) {
    auto& peer = make_peer([](WsTestPeer::Conn& c, int) {
        if (c.read_request().empty()) return;
        // Both events arrive on one connection, so the second is delivered only if the failure of
        // the first did not end it.
        c.send(WsTestPeer::upgrade_response() +
               WsTestPeer::frame(OP_TEXT, R"({"type":"pending","uid":"boom"})") +
               WsTestPeer::frame(OP_TEXT, R"({"type":"pending","uid":"U2"})"));
        c.wait_closed();
    });
    std::atomic<int> delivered{0};
    // Both callbacks throw on the watcher's thread, where an uncaught exception would end the
    // whole program.
    watcher_ = std::make_unique<RegistrationWatcher>([&] { return conf(peer.url()); },
                                                     [&](RelayEvent e) {
                                                         if (e["uid"] == "boom")
                                                             throw std::runtime_error("queue full");
                                                         ++delivered;
                                                     },
                                                     [] { throw std::runtime_error("pull failed"); });
    watcher_->start();
    // The reconnect callback and the "boom" event both come before U2, so once U2 is counted their
    // warnings are already in the log.
    ASSERT_TRUE(wait_until([&] { return delivered == 1; }));
    EXPECT_EQ(logged("on_reconnect"),
              std::vector<std::string>{"warning RegWatcher on_reconnect 失敗: pull failed"});
    EXPECT_EQ(logged("on_event"), std::vector<std::string>{"warning RegWatcher on_event 失敗: queue full"});
    EXPECT_TRUE(logged("斷線").empty());
}

TEST_F(RegWatcherTest, SilenceBringsAMaskedEmptyPing) {
    std::mutex pmu;
    std::optional<PeerFrame> got;
    auto& peer = make_peer([&](WsTestPeer::Conn& c, int) {
        if (c.read_request().empty()) return;
        c.send(WsTestPeer::upgrade_response());
        // Far longer than the 200 ms ping interval, so that a loaded machine still delivers the
        // ping in time.
        auto f = c.read_frame(20s);
        std::lock_guard lk(pmu);
        got = f;
    });
    start_watcher(conf(peer.url()), 200ms);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lk(pmu);
        return got.has_value();
    }));
    std::lock_guard lk(pmu);
    EXPECT_EQ(got->opcode, OP_PING);
    // Client frames must be masked even when there is no payload to hide.
    EXPECT_TRUE(got->masked);
    EXPECT_EQ(got->payload, "");
}

TEST_F(RegWatcherTest, RefusedKeyPausesSixtySecondsAndKeyIsNeverLogged) {
    auto& peer = make_peer(answer("401 Unauthorized"));
    start_watcher(conf(peer.url()));
    ASSERT_TRUE(wait_logged("授權失敗"));
    EXPECT_EQ(logged("授權失敗").at(0), "warning RegWatcher: 授權失敗(pull_key 不符),暫停 60 秒");
    // Moves the program's clock to one second short of the pause. The 300 ms below are real time,
    // given to an early retry to show itself.
    Clock::advance(59s);
    EXPECT_FALSE(wait_until([&] { return peer.attempts() > 1; }, 300ms));
    Clock::advance(1s);
    ASSERT_TRUE(wait_until([&] { return peer.attempts() == 2; }));
    ASSERT_TRUE(wait_logged("授權失敗", 2));
    // A refused key has its own message and pause and must not also be reported as a lost
    // connection.
    EXPECT_TRUE(logged("斷線").empty());
    EXPECT_TRUE(logged("pk-Secret-42").empty());
}

TEST_F(RegWatcherTest, OtherStatusBacksOffDoublingToThirty) {
    auto& peer = make_peer(answer("500 Internal Server Error"));
    start_watcher(conf(peer.url()));
    // Doubles from 2 s; after 16 the next would be 32, which the cap holds at 30.
    const int waits[] = {2, 4, 8, 16, 30, 30};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The log keeps the earlier rounds, so round i waits for i + 1 lines and reads the one at
        // index i.
        ASSERT_TRUE(wait_logged("斷線", i + 1));
        EXPECT_EQ(logged("斷線").at(i), "info RegWatcher 斷線," + std::to_string(waits[i]) +
                                            "s 後重連: 握手未成功: HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(peer.attempts(), i + 1);
        Clock::advance(std::chrono::seconds(waits[i]));
        // The first attempt came without a wait, so after round i there have been i + 2.
        ASSERT_TRUE(wait_until([&] { return peer.attempts() == i + 2; }));
    }
    EXPECT_TRUE(logged("pk-Secret-42").empty());
}

// Four attempts in turn: a 503 (wait 2 s), an upgrade with a close frame (4 s), an upgrade whose
// stream just ends (1 s), and a 503 again, which is back at 2 s.
TEST_F(RegWatcherTest, CloseFrameKeepsDoublingAndAClosedStreamResetsIt) {
    auto& peer = make_peer([](WsTestPeer::Conn& c, int attempt) {
        if (c.read_request().empty()) return;
        if (attempt == 1 || attempt == 4) {
            c.send("HTTP/1.1 503 Busy\r\n\r\n");
        } else if (attempt == 2) {
            c.send(WsTestPeer::upgrade_response() + WsTestPeer::frame(OP_CLOSE, ""));
            // Keeps the stream open until the client leaves, so that the close frame and not the
            // end of the stream is what it reacts to.
            c.wait_closed();
        } else {
            c.send(WsTestPeer::upgrade_response());  // then the stream closes
        }
    });
    start_watcher(conf(peer.url()));
    ASSERT_TRUE(wait_logged("斷線", 1));
    Clock::advance(2s);
    ASSERT_TRUE(wait_logged("斷線", 2));
    // The upgrade had succeeded, yet the wait still doubles: a successful handshake alone does not
    // reset it.
    EXPECT_EQ(logged("斷線").at(1), "info RegWatcher 斷線,4s 後重連: 收到 close");
    Clock::advance(4s);
    ASSERT_TRUE(wait_logged("中繼站關閉連線"));
    Clock::advance(1s);
    ASSERT_TRUE(wait_logged("斷線", 3));
    EXPECT_EQ(peer.attempts(), 4);
    // Had the wait not been reset by the third attempt, this line would say 8 s.
    EXPECT_EQ(logged("斷線").at(2), "info RegWatcher 斷線,2s 後重連: 握手未成功: HTTP/1.1 503 Busy");
}

TEST_F(RegWatcherTest, BrokenAnswersEndTheConnectionWithTheirReason) {
    struct Case {
        const char* name;
        std::string answer;  // sent after the request, then the stream closes
        const char* reason;
    };
    // The length is 0x200000, twice the one MiB that the parser accepts.
    const std::string big_frame_head = bytes({0x81, 0x7f, 0, 0, 0, 0, 0, 0x20, 0, 0});  // 2 MiB announced
    const Case cases[] = {
        {"closed during the handshake", "HTTP/1.1 101 Switching", "握手時連線被關"},
        {"endless header", "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(70000, 'a'),
         "握手回應異常過大"},
        {"oversized frame", WsTestPeer::upgrade_response() + big_frame_head + std::string(1000, 'x'),
         "訊框過大"},
        {"event not an object", WsTestPeer::upgrade_response() + WsTestPeer::frame(OP_TEXT, "42"),
         "事件格式異常(不是 JSON 物件)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto& peer = make_peer([&c](WsTestPeer::Conn& conn, int) {
            if (conn.read_request().empty()) return;
            conn.send(c.answer);
            // The other cases hold the stream open, so the reason must come from the bytes sent
            // and not from a connection that ended.
            if (std::string_view(c.name) != "closed during the handshake") conn.wait_closed();
        });
        start_watcher(conf(peer.url()));
        ASSERT_TRUE(wait_logged("斷線", i + 1));
        // Each case has a new watcher, so the wait starts at 2 s every time, while the log lines
        // pile up and are read at index i.
        EXPECT_EQ(logged("斷線").at(i), std::string("info RegWatcher 斷線,2s 後重連: ") + c.reason);
        // Ending the watcher first keeps it from retrying against a peer that is going away and
        // adding another line to the log.
        watcher_.reset();
        peer_.reset();
    }
}

TEST_F(RegWatcherTest, EmptyPullKeyWaitsUntilOneIsSaved) {
    auto& peer = make_peer();
    ASSERT_TRUE(save_config({{"relay_url", peer.url()}, {"shop_id", "shop-7"}}));
    std::atomic<int> reads{0};
    watcher_ = std::make_unique<RegistrationWatcher>(
        [&] {
            // Counting the reads shows that the configuration is fetched again at each look and
            // not kept from the start.
            ++reads;
            return get_config();
        },
        [](RelayEvent) {});
    watcher_->start();
    ASSERT_TRUE(wait_until([&] { return reads >= 1; }));
    // The watcher looks again after 5 s when the key is empty, without opening a connection.
    Clock::advance(5s);
    ASSERT_TRUE(wait_until([&] { return reads >= 2; }));
    EXPECT_EQ(peer.attempts(), 0);
    // Only the key is saved here; the relay address and shop id saved earlier stay in place, or
    // the request below could not reach the peer.
    ASSERT_TRUE(save_config({{"pull_key", "saved-key"}}));
    Clock::advance(5s);
    ASSERT_TRUE(wait_until([&] { return peer.requests().size() == 1; }));
    // The line breaks on both sides make sure that this is the whole header line.
    EXPECT_NE(peer.requests()[0].find("\r\nx-pull-key: saved-key\r\n"), std::string::npos);
}

TEST_F(RegWatcherTest, UntrustedOrMisnamedCertificateGetsNoHandshakeByte) {
    struct Case {
        const char* name;
        bool trusted;
        const char* host;
    };
    // One fault at a time: first the right address under an unknown CA, then a known CA but a host
    // name the certificate does not carry.
    const Case cases[] = {{"untrusted CA", false, "127.0.0.1"}, {"another name", true, "localhost"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A trusted CA file exists either way; it just did not sign this peer.
        tw::test::TestCa other("Other CA");
        other.write_pem(root() / "other_ca.pem");
        ::setenv(TEST_CA_FILE_ENV, (root() / "other_ca.pem").c_str(), 1);
        auto& peer = make_peer({}, c.trusted);
        start_watcher(conf("https://" + std::string(c.host) + ":" + std::to_string(peer.port())));
        ASSERT_TRUE(wait_logged("TLS 憑證驗證失敗", i + 1));
        // The failure is also seen from the peer's side, which shows that a connection was made
        // and ended in the TLS handshake.
        ASSERT_TRUE(wait_until([&] { return peer.tls_failures() >= 1; }));
        // The request carries the pull key, so it must not be sent until the certificate has been
        // checked.
        EXPECT_TRUE(peer.requests().empty());
        EXPECT_TRUE(calls().empty());
        watcher_.reset();
        peer_.reset();
    }
}

TEST_F(RegWatcherTest, StopDuringAReadOrAWaitJoinsAtOnce) {
    for (const bool during_read : {true, false}) {
        SCOPED_TRACE(during_read ? "read" : "wait");
        // The default peer leaves the connection open, so the watcher sits in a read; the 500
        // answer sends it into its wait before a retry.
        auto& peer = make_peer(during_read ? WsTestPeer::Script{} : answer("500 Internal Server Error"));
        start_watcher(conf(peer.url()));
        if (during_read)
            ASSERT_TRUE(wait_until([&] { return !calls().empty(); }));
        else
            ASSERT_TRUE(wait_logged("斷線"));
        // Destroying the watcher joins its thread, so this runs on another one where its time can
        // be limited. Ten seconds is well below the 40 s ping interval, so a ping cannot be what
        // ends the read.
        auto joined = std::async(std::launch::async, [&] { watcher_.reset(); });
        EXPECT_EQ(joined.wait_for(10s), std::future_status::ready);
        // The peer and the list must outlast the watcher's thread, so the join has to be complete
        // before either is cleared.
        joined.wait();
        peer_.reset();
        calls_.clear();
    }
}
