/*
 * Checks https_request against a TLS server on this machine, and percent_encode_segment against a
 * table of strings. Tests that need a server register its handlers, start it, send a request and
 * read the HttpsResponse. There, ok means that a whole HTTP answer arrived, even one with status
 * 409; failures come back as ok false, with error or timed_out saying more.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "net/https_client.h"
#include "support/temp_home.h"
#include "support/tls_test_server.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;

class HttpsClientTest : public test::TempHomeTest {
protected:
    // The environment is shared by the whole process, so a value left set here would still be
    // there in the next test.
    void TearDown() override {
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
};

TEST_F(HttpsClientTest, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
    test::TlsTestServer srv(root() / "tls");
    srv.server().Post(R"(/echo/(.+))", [](const httplib::Request& q, httplib::Response& r) {
        r.status = 409;
        r.set_header("X-Seen", q.get_header_value("X-Token"));
        // target is the path as it was sent, while httplib decodes path. Only target can show that
        // a%2Fb stayed one segment.
        r.set_content("got:" + q.body + ":" + q.target, "text/plain");
    });
    srv.start();
    HttpsRequest req;
    req.method = "POST";
    req.url = srv.base_url() + "/echo/" + percent_encode_segment("a/b");
    req.headers = {{"X-Token", "t1"}};
    req.body = std::string("{\"k\":\"\xe6\xb4\x97\"}");
    HttpsResponse res = https_request(req);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, "got:" + req.body + ":/echo/a%2Fb");
    EXPECT_EQ(res.header("x-seen"), "t1");
    EXPECT_EQ(res.header("X-SEEN"), "t1");
}

TEST_F(HttpsClientTest, RefusesServersItCannotVerify) {
    test::TlsTestServer untrusted(root() / "tls_untrusted", /*trusted=*/false);
    untrusted.server().Get(
        "/", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
    untrusted.start();
    HttpsRequest req;
    req.url = untrusted.base_url() + "/";
    HttpsResponse res = https_request(req);
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.error.empty());

    // Trusted CA but the certificate names 127.0.0.1, not "localhost".
    test::TlsTestServer trusted(root() / "tls");
    trusted.server().Get(
        "/", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
    trusted.start();
    req.url = "https://localhost:" + std::to_string(trusted.port()) + "/";
    EXPECT_FALSE(https_request(req).ok);
    // The same server answers under its own address, so the refusal above came from the name and
    // not from a dead server.
    req.url = trusted.base_url() + "/";
    EXPECT_TRUE(https_request(req).ok);
}

TEST_F(HttpsClientTest, PlainHttpIsRefusedWithoutConnecting) {
    HttpsRequest req;
    req.url = "http://127.0.0.1:1/";
    HttpsResponse res = https_request(req);
    EXPECT_FALSE(res.ok);
    // ok would also be false if port 1 had been tried and refused. The text is what ties the
    // failure to the scheme.
    EXPECT_NE(res.error.find("https"), std::string::npos);
}

TEST_F(HttpsClientTest, TimesOutOnASilentServer) {
    test::TlsTestServer srv(root() / "tls");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& r) {
        std::unique_lock lk(mu);
        // Ten seconds is well past the 300 ms the client allows, yet bounded, so the handler
        // returns even if release is never set.
        cv.wait_for(lk, 10s, [&] { return release; });
        r.set_content("late", "text/plain");
    });
    srv.start();
    HttpsRequest req;
    req.url = srv.base_url() + "/slow";
    req.timeout = 300ms;
    HttpsResponse res = https_request(req);
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(res.timed_out);
    EXPECT_TRUE(res.body.empty());
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
}

TEST_F(HttpsClientTest, OversizedAnswerIsATransportFailure) {
    test::TlsTestServer srv(root() / "tls");
    srv.server().Get("/big", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(100000, 'x'), "text/plain");
    });
    srv.start();
    HttpsRequest req;
    req.url = srv.base_url() + "/big";
    // The answer is 100000 bytes against a limit of 1000. The body must come back empty, not cut
    // to the limit.
    req.max_response_bytes = 1000;
    HttpsResponse res = https_request(req);
    EXPECT_FALSE(res.ok);
    EXPECT_TRUE(res.body.empty());
}

TEST(PercentEncode, EncodesEverythingButUnreserved) {
    // Each UTF-8 byte is escaped by itself in upper-case hex, so one three-byte character becomes
    // %E6%B4%97. Dots stay, but the slash in ../x does not, which keeps it a single segment.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"20260315_0001_ab12cd34ef56", "20260315_0001_ab12cd34ef56"},
        {"a/b", "a%2Fb"},
        {"../x", "..%2Fx"},
        {"a b?c#d", "a%20b%3Fc%23d"},
        {"\xe6\xb4\x97", "%E6%B4%97"},
        {"A-z.~", "A-z.~"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::net
