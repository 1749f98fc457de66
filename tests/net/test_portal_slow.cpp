// Slow and many clients against the real portal and photo channel: deadlines
// for the handshake, the header and the body, the cap per address, and a
// signed-in phone that is answered at once while all of that goes on.
#include <gtest/gtest.h>

#include <chrono>

#include "edge_fixture.h"
#include "net/photo_channel.h"
#include "photo_bytes.h"
#include "store/photos.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using test::TlsConn;

class PortalSlowClients : public test::PortalEdgeTest {};

TEST_F(PortalSlowClients, ASignedInPhoneIsAnsweredWhileSlowClientsHoldConnections) {
    // The shop's own caps and workers. The handshake and header deadlines
    // are long enough that none of them can pass while the connections are
    // set up and the rounds run, however slowly a loaded machine does that:
    // a connection closed here was dropped for some other reason.
    EdgeLimits patient;
    patient.handshake = 10min;
    patient.header = 10min;
    start_portal(patient);
    // 64 connections that never start their handshake, from four addresses.
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = test::connect_from("127.0.0." + std::to_string(2 + i % 4), port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // 48 TLS connections that trickle a header, from four other addresses.
    std::vector<std::unique_ptr<TlsConn>> slow;
    for (int i = 0; i < 48; ++i) {
        auto c = std::make_unique<TlsConn>();
        ASSERT_TRUE(c->open(port, "127.0.0." + std::to_string(6 + i % 4))) << i;
        ASSERT_TRUE(c->send("GET /pending HTTP/1.1\r\n"));
        slow.push_back(std::move(c));
    }
    const std::string req = "GET /pending HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nCookie: " + cookie() + "\r\nConnection: close\r\n\r\n";
    // Rounds of it: every slow client sends one more header line, and the
    // phone's request is answered (a portal held up by the slow clients
    // would leave it unanswered past the client's read deadline). Every slow
    // client is still connected at the end.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < slow.size(); ++i)
            ASSERT_TRUE(slow[i]->send("X-Slow-" + std::to_string(round) + ": 1\r\n")) << i;
        EXPECT_EQ(test::tls_exchange(port, req).status, 200) << "round " << round;
    }
    for (auto& c : slow) EXPECT_FALSE(c->closed_within(0ms));
    for (int fd : idle) EXPECT_FALSE(test::closed_within(fd, 0ms));
    for (int fd : idle) ::close(fd);
}

TEST_F(PortalSlowClients, DeadlinesEndSlowHandshakesAndHeaders) {
    EdgeLimits quick;
    quick.handshake = 300ms;
    quick.header = 400ms;
    quick.per_address = 4;
    start_portal(quick);

    // A handshake that never comes.
    const int silent = test::connect_from("127.0.0.2", port);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(test::closed_within(silent, 60s));
    ::close(silent);

    // A header that keeps coming, a line at a time, but never ends: dropped
    // once the header's deadline passes, however slowly the lines go. (With
    // patient deadlines, as above, the same trickle stays connected.)
    TlsConn trickle;
    ASSERT_TRUE(trickle.open(port, "127.0.0.3"));
    ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\n"));
    int line = 0;
    EXPECT_TRUE(test::wait_until(
        [&] {
            trickle.send("X-Line: " + std::to_string(line++) + "\r\n");
            return trickle.closed_within(50ms);
        },
        60s));

    // The cap per address: a fifth connection from one address is closed at
    // once; the four it has stay, and other addresses are served.
    std::vector<std::unique_ptr<TlsConn>> four;
    for (int i = 0; i < 4; ++i) {
        four.push_back(std::make_unique<TlsConn>());
        ASSERT_TRUE(four.back()->open(port, "127.0.0.4"));
    }
    const int fifth = test::connect_from("127.0.0.4", port);
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(test::closed_within(fifth, 60s));
    ::close(fifth);
    const auto other = test::tls_exchange(port, head("GET", "/login"), "127.0.0.5");
    EXPECT_EQ(other.status, 200);
    // Once they are gone the address is welcome again.
    four.clear();
    EXPECT_TRUE(test::wait_until(
        [&] { return test::tls_exchange(port, head("GET", "/login"), "127.0.0.4").status == 200; }));
}

class PhotoChannelSlowClients : public test::StoreTest {
protected:
    void TearDown() override {
        PhotoChannel::stop();
        PhotoChannel::set_edge_limits({});
        StoreTest::TearDown();
    }
};

TEST_F(PhotoChannelSlowClients, ABodyThatStallsIsDroppedOneThatMovesIsRead) {
    const int base = 47000 + (::getpid() % 1000) * 16;
    const auto start_with = [&](const EdgeLimits& limits) {
        PhotoChannel::stop();
        PhotoChannel::set_edge_limits(limits);
        return PhotoChannel::start(db.get(), nullptr, base, base + 15);
    };
    const std::string jpeg = test::small_jpeg();
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"a.jpg\"\r\n\r\n" +
                       jpeg + "\r\n--B\r\nContent-Disposition: form-data; name=\"pad\"\r\n\r\n" +
                       std::string(60000, 'x') + "\r\n--B--\r\n";
    // Asked after each start: the link carries the running channel's ticket.
    const auto head_for = [&] {
        const std::string url = PhotoChannel::url_for("127.0.0.1", "202603150001", "");
        return "POST " + url.substr(url.find("/p/")) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
               "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n";
    };

    // A body that stops after a few bytes: dropped once its window passes,
    // however long the machine takes to get there, and nothing is stored.
    EdgeLimits stall;
    stall.body_window = 400ms;
    stall.body_window_bytes = 4096;
    int port = start_with(stall);
    ASSERT_GT(port, 0);
    const int slow = test::connect_from("127.0.0.2", port);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(test::send_all(slow, head_for() + body.substr(0, 100)));
    EXPECT_TRUE(test::closed_within(slow, 60s));
    ::close(slow);
    EXPECT_TRUE(photos::get_order_photos(*db, "202603150001").empty());

    // A body that keeps moving, 8 KiB at a time, is read to the end and stored.
    // Its window is one no pause between pieces can outlast on a loaded machine.
    EdgeLimits moving;
    moving.body_window = 10min;
    moving.body_window_bytes = 4096;
    port = start_with(moving);
    ASSERT_GT(port, 0);
    const int steady = test::connect_from("127.0.0.3", port);
    ASSERT_GE(steady, 0);
    ASSERT_TRUE(test::send_all(steady, head_for()));
    for (size_t at = 0; at < body.size(); at += 8192) {
        ASSERT_TRUE(test::send_all(steady, body.substr(at, 8192))) << at;
        // The last piece completes the request, which is answered and closed.
        if (at + 8192 < body.size()) {
            ASSERT_FALSE(test::closed_within(steady, 0ms)) << at;
        }
    }
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(steady, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(steady);
    const auto res = test::parse_response(got);
    EXPECT_EQ(res.status, 200) << got.substr(0, 200);
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 1u);
    EXPECT_EQ(res.header("x-frame-options"), "DENY");
}

}  // namespace
}  // namespace tw::net
