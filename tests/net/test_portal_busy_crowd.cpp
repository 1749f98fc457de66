// A crowd that fills the portal's total cap with connections that have all
// sent a request: kept-alive sign-in pages and sign-in bodies that crawl.
// The edge closes the crowd's waiting connections for room, its heaviest
// address first, so a signed-in phone from another address is answered on
// every try, its kept-alive connection stays, and an upload under way ends.
// The deadlines are long enough that none of them passes during the test:
// every connection the crowd loses was closed for room.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "edge_fixture.h"
#include "net/portal_photos.h"
#include "photo_bytes.h"
#include "store/photos.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using test::TlsConn;
using Steady = std::chrono::steady_clock;

// 32 TLS connections from each of eight addresses: half ask for the sign-in
// page on one kept-alive connection every 5 s, half send a sign-in body of
// the largest length the route takes, 16 bytes every 10 s. A connection the
// server drops is opened again from its address at once.
class BusyCrowd {
public:
    BusyCrowd(int port, std::string host) : port_(port), host_(std::move(host)) {
        for (int a = 0; a < 8; ++a)
            threads_.emplace_back([this, a] { keep_up("127.0.0." + std::to_string(2 + a)); });
    }
    ~BusyCrowd() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    BusyCrowd(const BusyCrowd&) = delete;
    BusyCrowd& operator=(const BusyCrowd&) = delete;
    int open() const { return open_; }
    int reopened() const { return reopened_; }

private:
    struct Slot {
        std::unique_ptr<TlsConn> conn;
        bool body = false;
        bool opened_before = false;
        Steady::time_point next{};
    };

    std::string first_send(const Slot& s) const {
        if (!s.body) return page_request();
        return "POST /login HTTP/1.1\r\nHost: " + host_ +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(portal::SIGNIN_FORM_LIMIT) + "\r\n\r\npwd=";
    }
    std::string page_request() const { return "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"; }
    static std::chrono::seconds period(const Slot& s) { return s.body ? 10s : 5s; }

    void open_from(Slot& s, const std::string& source) {
        s.conn = std::make_unique<TlsConn>();
        if (!s.conn->open(port_, source) || !s.conn->send(first_send(s))) {
            s.conn.reset();
            return;
        }
        s.next = Steady::now() + period(s);
        ++open_;
        if (s.opened_before) ++reopened_;
        s.opened_before = true;
    }
    void drop(Slot& s) {
        s.conn.reset();
        --open_;
    }

    void keep_up(const std::string& source) {
        std::vector<Slot> slots(32);
        for (size_t i = 0; i < slots.size(); ++i) slots[i].body = i % 2 == 1;
        std::vector<pollfd> polls;
        while (!stop_) {
            for (auto& s : slots) {
                if (!s.conn) {
                    open_from(s, source);
                } else if (Steady::now() >= s.next) {
                    s.next += period(s);
                    if (!s.conn->send(s.body ? std::string(16, '1') : page_request())) drop(s);
                }
            }
            polls.clear();
            for (auto& s : slots) polls.push_back({s.conn ? s.conn->fd() : -1, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
            for (size_t i = 0; i < slots.size(); ++i) {
                if (polls[i].revents == 0 || !slots[i].conn) continue;
                // What arrives (a page) is read; a close ends the connection.
                if (slots[i].conn->closed_within(0ms)) drop(slots[i]);
            }
        }
        for (auto& s : slots)
            if (s.conn) drop(s);
    }

    int port_;
    std::string host_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<int> reopened_{0};
};

class PortalBusyCrowd : public test::PortalEdgeTest {
protected:
    void SetUp() override {
        PortalEdgeTest::SetUp();
        ASSERT_TRUE(allow_many_open_files());
        portal::set_album_resync([](DatabaseManager&, const std::string&) {});
    }
    void TearDown() override {
        portal::join_album_resyncs();
        portal::set_album_resync(nullptr);
        PortalEdgeTest::TearDown();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(PortalBusyCrowd, ASignedInPhoneIsAnsweredWhileACrowdHoldsEveryPlaceWithRequests) {
    // The shop's caps and workers; deadlines no part of the test outlasts.
    EdgeLimits patient;
    patient.handshake = 10min;
    patient.header = 10min;
    patient.body_window = 10min;
    start_portal(patient);
    ASSERT_EQ(patient.total, 256u);
    ASSERT_EQ(patient.per_address, 32u);
    const std::string phone = "127.0.0.10";

    // The phone signs in with the real form and keeps the cookie it is given.
    const std::string form = std::string("pwd=") + test::ADMIN_PWD;
    const auto signed_in = test::tls_exchange(
        port,
        "POST /login HTTP/1.1\r\nHost: " + host() + "\r\n" + origin() +
            "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form,
        phone);
    ASSERT_EQ(signed_in.status, 302);
    const std::string set_cookie = signed_in.header("set-cookie");
    ASSERT_TRUE(set_cookie.starts_with("twk_session=")) << set_cookie;
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    // A photo upload under way from a third address: its header and part of
    // its body are in, the rest comes in pieces while the crowd presses.
    add_order("202603150001", "C1");
    const std::string jpeg = test::small_jpeg();
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"a.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        jpeg + "\r\n--B\r\nContent-Disposition: form-data; name=\"pad\"\r\n\r\n" + std::string(60000, 'x') +
        "\r\n--B--\r\n";
    TlsConn upload;
    ASSERT_TRUE(upload.open(port, "127.0.0.11"));
    ASSERT_TRUE(upload.send("POST /photo/202603150001 HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie +
                            "\r\n" + origin() +
                            "Content-Type: multipart/form-data; boundary=B\r\nConnection: close\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1000)));
    size_t upload_sent = 1000;

    // The phone's kept-alive connection, answered once before the crowd comes.
    const std::string kept_request =
        "GET /pending HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie + "\r\n\r\n";
    TlsConn kept;
    ASSERT_TRUE(kept.open(port, phone));
    ASSERT_TRUE(kept.send(kept_request));
    ASSERT_EQ(test::parse_response(kept.read_response()).status, 200);

    BusyCrowd crowd(port, host());
    // The crowd holds (nearly) every place left and presses for the rest.
    ASSERT_TRUE(test::wait_until([&] { return crowd.open() >= 240; }, 120s)) << "open " << crowd.open();

    const std::string fresh_request = "GET /pending HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie +
                                      "\r\nConnection: close\r\n\r\n";
    const int reopened_before = crowd.reopened();
    const auto end = Steady::now() + 60s;
    int tries = 0;
    for (auto next = Steady::now(); next < end; next += 1500ms, ++tries) {
        // The phone's pace, not a wait for an outcome.
        std::this_thread::sleep_until(next);
        SCOPED_TRACE("try " + std::to_string(tries));
        auto started = Steady::now();
        const auto fresh = test::tls_exchange(port, fresh_request, phone);
        EXPECT_EQ(fresh.status, 200);
        EXPECT_TRUE(test::has(fresh.body, "待取件"));
        EXPECT_LE(Steady::now() - started, 5s);

        started = Steady::now();
        ASSERT_TRUE(kept.send(kept_request));
        const auto again = test::parse_response(kept.read_response());
        EXPECT_EQ(again.status, 200);
        EXPECT_TRUE(test::has(again.body, "待取件"));
        EXPECT_LE(Steady::now() - started, 5s);

        if (tries % 4 == 0 && upload_sent + 8000 < body.size()) {
            ASSERT_TRUE(upload.send(body.substr(upload_sent, 8000)));
            upload_sent += 8000;
        }
    }
    EXPECT_GE(tries, 35);
    // The crowd kept its places full and lost connections for room all along.
    EXPECT_GE(crowd.open(), 200);
    EXPECT_GT(crowd.reopened(), reopened_before);

    ASSERT_TRUE(upload.send(body.substr(upload_sent)));
    const auto uploaded = test::parse_response(upload.read_all());
    EXPECT_EQ(uploaded.status, 200);
    EXPECT_TRUE(test::has(uploaded.body, "✅ 已上傳 1 張")) << uploaded.body;
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 1u);

    // Signing out works through the crowd too.
    const auto out = test::tls_exchange(
        port,
        "GET /logout HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n",
        phone);
    EXPECT_EQ(out.status, 302);
    EXPECT_EQ(out.header("location"), "/login");
}

}  // namespace
}  // namespace tw::net
