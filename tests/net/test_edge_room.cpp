// Which connections the edge closes for room at its total cap: waiting ones
// that hold no place of their own, the heaviest address first and its oldest
// first; never a connection the routes said keeps its place.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "edge_fixture.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;

class EdgeRoom : public ::testing::Test {
protected:
    // Plain HTTP on a free port; a request with "Cookie: held" keeps its place.
    void start(bool with_hook) {
        EdgeHandlers h;
        h.route = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("ok" + req.body, "text/plain");
        };
        if (with_hook)
            h.holds_place = [](const httplib::Request& req) -> std::optional<std::string> {
                // "Cookie: held" and "Cookie: held-2" keep their places, each its own.
                const std::string c = req.get_header_value("Cookie");
                if (c.starts_with("held")) return c;
                return std::nullopt;
            };
        EdgeLimits limits;
        limits.handshake = limits.header = limits.body_window = 10min;
        limits.total = 5;
        limits.per_address = 4;
        server_ = std::make_unique<EdgeServer>(std::move(h), limits);
        port_ = server_->bind_first_free(test::edge_port_base(), test::edge_port_base() + 10);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    int open_from(const std::string& source) {
        const int fd = test::connect_from(source, port_);
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        return fd;
    }
    static std::string get(const std::string& extra = "") {
        return "GET / HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    }
    // A kept-alive connection that has been answered once and now waits.
    int idle_from(const std::string& source, const std::string& extra = "") {
        const int fd = open_from(source);
        EXPECT_TRUE(test::send_all(fd, get(extra)));
        EXPECT_EQ(answer(fd), "ok");
        return fd;
    }
    // A POST whose body has only begun; the "100 Continue" shows its header was read.
    int mid_body_from(const std::string& source, const std::string& extra = "") {
        const int fd = open_from(source);
        EXPECT_TRUE(test::send_all(fd, "POST / HTTP/1.1\r\nHost: x\r\n" + extra +
                                           "Expect: 100-continue\r\nContent-Length: 6\r\n\r\n"));
        std::string go;
        char c = 0;
        while (!go.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) go += c;
        EXPECT_TRUE(go.starts_with("HTTP/1.1 100")) << go;
        EXPECT_TRUE(test::send_all(fd, "abc"));
        return fd;
    }
    // The body of one answer on a kept-alive connection ("" when closed first).
    static std::string answer(int fd) {
        std::string got;
        char buf[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto res = test::parse_response(got);
                const size_t len = std::stoul(res.header("content-length"));
                if (got.size() >= end + 4 + len) return got.substr(end + 4, len);
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return "";
            got.append(buf, static_cast<size_t>(n));
        }
    }
    std::unique_ptr<EdgeServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::vector<int> fds_;
};

TEST_F(EdgeRoom, WaitingConnectionsWithoutAPlaceGoHeaviestAddressFirstHeldOnesNever) {
    start(true);
    // A phone holds two places: one kept alive, one upload under way.
    const int kept = idle_from("127.0.0.2", "Cookie: held\r\n");
    const int upload = mid_body_from("127.0.0.2", "Cookie: held\r\n");
    // A crowd holds the rest: two idle pages from one address, a body from another.
    const int page1 = idle_from("127.0.0.3");
    const int page2 = idle_from("127.0.0.3");
    const int body = mid_body_from("127.0.0.4");

    // Each newcomer closes one waiting crowd connection: the oldest of the
    // address with the most, then the oldest of the rest.
    EXPECT_EQ(test::plain_exchange(port_, get("Connection: close\r\n"), "127.0.0.5").status, 200);
    EXPECT_TRUE(test::closed_within(page1, 20s));
    EXPECT_FALSE(test::closed_within(page2, 0ms));
    EXPECT_FALSE(test::closed_within(body, 0ms));
    // The place it left is taken by one that stays.
    idle_from("127.0.0.5");
    idle_from("127.0.0.6");
    EXPECT_TRUE(test::closed_within(page2, 20s));
    EXPECT_FALSE(test::closed_within(body, 0ms));
    idle_from("127.0.0.7");
    EXPECT_TRUE(test::closed_within(body, 20s));

    // The phone's connections were never among them.
    ASSERT_TRUE(test::send_all(upload, "def"));
    EXPECT_EQ(answer(upload), "okabcdef");
    ASSERT_TRUE(test::send_all(kept, get("Cookie: held\r\n")));
    EXPECT_EQ(answer(kept), "ok");
}

TEST_F(EdgeRoom, OneHolderKeepsAtMostTheAddressCapOfPlacesWhateverItsAddresses) {
    start(true);
    // One holder from two addresses fills its cap of four.
    std::vector<int> kept;
    for (const char* a : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
        kept.push_back(idle_from(a, "Cookie: held\r\n"));
    // A fifth from a third address is served but keeps no place: at the total
    // cap it is the one closed for a newcomer.
    const int over = idle_from("127.0.0.4", "Cookie: held\r\n");
    EXPECT_EQ(test::plain_exchange(port_, get("Connection: close\r\n"), "127.0.0.5").status, 200);
    EXPECT_TRUE(test::closed_within(over, 20s));
    for (int fd : kept) {
        ASSERT_TRUE(test::send_all(fd, get("Cookie: held\r\n")));
        EXPECT_EQ(answer(fd), "ok");
    }
}

TEST_F(EdgeRoom, WithoutTheRoutesSayingEveryRequestKeepsItsPlace) {
    start(false);
    for (int i = 0; i < 4; ++i) idle_from("127.0.0.3");
    const int body = mid_body_from("127.0.0.4");
    // Nothing waiting may be closed: the newcomer is turned away.
    EXPECT_EQ(test::plain_exchange(port_, get("Connection: close\r\n"), "127.0.0.5").status, 0);
    EXPECT_FALSE(test::closed_within(body, 0ms));
    ASSERT_TRUE(test::send_all(body, "def"));
    EXPECT_EQ(answer(body), "okabcdef");
}

}  // namespace
}  // namespace tw::net
