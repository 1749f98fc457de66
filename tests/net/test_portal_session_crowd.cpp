// One valid session on 32 kept-alive connections from each of eight
// addresses, asking for /pending again as soon as each answer is in: the
// session keeps no more places than one address may hold, so the edge closes
// its other connections for room and a second signed-in phone is answered on
// every try, on its kept-alive connection and on fresh ones.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "edge_fixture.h"
#include "store/clock.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using test::TlsConn;
using Steady = std::chrono::steady_clock;

// Each thread keeps 32 connections from its address, each asking again once
// its answer is whole; a connection the server drops is opened again at once.
class SessionCrowd {
public:
    SessionCrowd(int port, std::string request) : port_(port), request_(std::move(request)) {
        for (int a = 0; a < 8; ++a)
            threads_.emplace_back([this, a] { keep_up("127.0.0." + std::to_string(2 + a)); });
    }
    ~SessionCrowd() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    SessionCrowd(const SessionCrowd&) = delete;
    SessionCrowd& operator=(const SessionCrowd&) = delete;
    int open() const { return open_; }
    int answered() const { return answered_; }

private:
    struct Slot {
        std::unique_ptr<TlsConn> conn;
        std::string got;
    };

    void ask(Slot& s, const std::string& source) {
        if (!s.conn) {
            s.conn = std::make_unique<TlsConn>();
            if (!s.conn->open(port_, source)) {
                s.conn.reset();
                return;
            }
            ++open_;
        }
        s.got.clear();
        if (!s.conn->send(request_)) drop(s);
    }
    void drop(Slot& s) {
        s.conn.reset();
        --open_;
    }
    // Reads what has arrived; true once a whole answer is in.
    static bool answer_in(Slot& s) {
        const size_t end = s.got.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const auto res = test::parse_response(s.got.substr(0, end + 4));
        const size_t len =
            std::stoul(res.header("content-length").empty() ? "0" : res.header("content-length"));
        return s.got.size() >= end + 4 + len;
    }

    void keep_up(const std::string& source) {
        std::vector<Slot> conns(32);
        for (auto& s : conns) ask(s, source);
        std::vector<pollfd> polls;
        while (!stop_) {
            polls.clear();
            for (auto& s : conns) polls.push_back({s.conn ? s.conn->fd() : -1, POLLIN, 0});
            ::poll(polls.data(), polls.size(), 20);
            for (size_t i = 0; i < conns.size(); ++i) {
                Slot& s = conns[i];
                if (!s.conn) {
                    ask(s, source);
                    continue;
                }
                if (polls[i].revents == 0) continue;
                if (!s.conn->read_available(s.got)) {
                    drop(s);
                    continue;
                }
                if (!answer_in(s)) continue;
                ++answered_;
                ask(s, source);
            }
        }
        for (auto& s : conns)
            if (s.conn) drop(s);
    }

    int port_;
    std::string request_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<int> answered_{0};
};

class PortalSessionCrowd : public test::PortalEdgeTest {
protected:
    void SetUp() override {
        PortalEdgeTest::SetUp();
        ASSERT_TRUE(allow_many_open_files());
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(PortalSessionCrowd, OneSessionOnEveryPlaceLeavesRoomForAnotherPhone) {
    // The shop's caps. The phone's kept connection waits idle while the crowd
    // gathers, which on a loaded machine takes longer than the 10 s an idle
    // connection is kept; that deadline is another rule, so it is taken out
    // of the way here.
    EdgeLimits limits;
    ASSERT_EQ(limits.total, 256u);
    ASSERT_EQ(limits.per_address, 32u);
    limits.header = 10min;
    start_portal(limits);
    // Two sessions: the crowd's was signed a minute before the phone's.
    namespace wa = web_auth;
    const std::string crowd_cookie =
        "twk_session=" +
        wa::make_token_with(wa::get_secret(), wa::ADMIN_USER, epoch_seconds() - 60, wa::get_master_key());
    const std::string phone_cookie = cookie();
    ASSERT_NE(crowd_cookie, phone_cookie);
    const std::string phone = "127.0.0.10";

    const std::string kept_request =
        "GET /pending HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + phone_cookie + "\r\n\r\n";
    TlsConn kept;
    ASSERT_TRUE(kept.open(port, phone));
    ASSERT_TRUE(kept.send(kept_request));
    ASSERT_EQ(test::parse_response(kept.read_response()).status, 200);

    SessionCrowd crowd(
        port, "GET /pending HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + crowd_cookie + "\r\n\r\n");
    ASSERT_TRUE(test::wait_until([&] { return crowd.open() >= 250; }, 120s)) << "open " << crowd.open();

    const std::string fresh_request = "GET /pending HTTP/1.1\r\nHost: " + host() +
                                      "\r\nCookie: " + phone_cookie + "\r\nConnection: close\r\n\r\n";
    int fresh_ok = 0, kept_ok = 0;
    for (int tries = 0; tries < 30; ++tries) {
        SCOPED_TRACE("try " + std::to_string(tries));
        const int answered_before = crowd.answered();
        const auto fresh = test::tls_exchange(port, fresh_request, phone);
        EXPECT_EQ(fresh.status, 200);
        fresh_ok += fresh.status == 200 && test::has(fresh.body, "待取件");

        ASSERT_TRUE(kept.send(kept_request));
        const auto again = test::parse_response(kept.read_response());
        EXPECT_EQ(again.status, 200);
        kept_ok += again.status == 200 && test::has(again.body, "待取件");
        // The crowd keeps asking between the tries.
        ASSERT_TRUE(test::wait_until([&] { return crowd.answered() > answered_before + 50; }));
    }
    EXPECT_EQ(fresh_ok, 30);
    EXPECT_EQ(kept_ok, 30);
    // The crowd was served all along and kept (nearly) every place it could.
    EXPECT_GE(crowd.open(), 200);
}

}  // namespace
}  // namespace tw::net
