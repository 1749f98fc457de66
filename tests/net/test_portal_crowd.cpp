// A crowd of idle connections that fills the portal's total cap and comes
// back as soon as it is dropped: the edge closes one that has not sent its
// first request to make room, so a signed-in phone is still answered and a
// request under way is left alone.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "edge_fixture.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using test::TlsConn;
using Steady = std::chrono::steady_clock;

// Two connections from each of 150 addresses, each reopened from its own
// address once the server drops it, until stopped (or a minute has passed).
class IdleCrowd {
public:
    explicit IdleCrowd(int port) : port_(port) {
        for (int i = 0; i < 300; ++i) {
            sources_.push_back("127.1." + std::to_string(i / 2 / 200) + "." +
                               std::to_string(1 + i / 2 % 200));
            fds_.push_back(test::connect_from(sources_.back(), port_));
        }
        thread_ = std::thread([this] { keep_up(); });
    }
    ~IdleCrowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    IdleCrowd(const IdleCrowd&) = delete;
    IdleCrowd& operator=(const IdleCrowd&) = delete;
    int reopened() const { return reopened_; }

private:
    void keep_up() {
        const auto deadline = Steady::now() + 60s;
        std::vector<pollfd> polls(fds_.size());
        while (!stop_ && Steady::now() < deadline) {
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = test::connect_from(sources_[i], port_);
                    if (fds_[i] >= 0) ++reopened_;
                }
                polls[i] = {fds_[i], POLLIN, 0};
            }
            if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
            char buf[256];
            for (size_t i = 0; i < fds_.size(); ++i)
                if (polls[i].revents != 0 && ::recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                }
        }
    }

    int port_;
    std::vector<std::string> sources_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

class PortalCrowd : public test::PortalEdgeTest {
protected:
    void SetUp() override {
        PortalEdgeTest::SetUp();
        ASSERT_TRUE(allow_many_open_files());
    }
};

TEST_F(PortalCrowd, ASignedInPhoneIsAnsweredWhileAReturningCrowdFillsTheCap) {
    // The shop's caps and deadlines.
    start_portal();
    ASSERT_EQ(EdgeLimits{}.total, 256u);
    // A quote under way: its header is in and half its body, so it holds a
    // place that is not up for the taking.
    const std::string body = R"({"items":[{"price":120,"qty":2}]})";
    TlsConn upload;
    ASSERT_TRUE(upload.open(port, "127.2.0.9"));
    ASSERT_TRUE(upload.send("POST /api/no_quote HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nCookie: " + cookie() + "\r\n" + origin() +
                            "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));

    IdleCrowd crowd(port);
    // 300 is over the cap: the crowd has been dropped and has come back.
    ASSERT_TRUE(test::wait_until([&] { return crowd.reopened() >= 100; }));

    const std::string req = "GET /pending HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nCookie: " + cookie() + "\r\nConnection: close\r\n\r\n";
    for (int round = 0; round < 10; ++round) {
        const int before = crowd.reopened();
        const auto res = test::tls_exchange(port, req, "127.2.0.1");
        EXPECT_EQ(res.status, 200) << "round " << round;
        EXPECT_TRUE(test::has(res.body, "待取件")) << "round " << round;
        // The crowd keeps pressing between the rounds.
        ASSERT_TRUE(test::wait_until([&] { return crowd.reopened() > before + 50; }));
    }

    ASSERT_TRUE(upload.send(body.substr(10)));
    const auto quoted = test::parse_response(upload.read_all());
    EXPECT_EQ(quoted.status, 200);
    EXPECT_TRUE(test::has(quoted.body, R"("raw":240)")) << quoted.body;
}

}  // namespace
}  // namespace tw::net
