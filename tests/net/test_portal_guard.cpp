// Protections of the portal that need no socket: the shop-wide bound on
// password guessing, signing out, the headers every answer carries, byte
// ranges and form bodies as the network edge reads them.
#include <gtest/gtest.h>

#include "net/edge_server.h"
#include "portal_fixture.h"
#include "store/clock.h"

namespace tw::net {
namespace {

namespace wa = web_auth;
using test::has;

class PortalGuard : public test::PortalTest {
protected:
    httplib::Response sign_in(const std::string& pwd, const std::string& ip) {
        auto req = request("POST", "/login");
        req.params.emplace("pwd", pwd);
        req.remote_addr = ip;
        return run(req);
    }
    static httplib::Request with_cookie(const std::string& method, const std::string& target,
                                        const std::string& cookie) {
        auto req = request(method, target);
        req.set_header("Cookie", cookie);
        return req;
    }
};

TEST_F(PortalGuard, GuessingFromManyAddressesReachesThePasswordAboutAHundredTimesAnHour) {
    // Twenty addresses with four wrong passwords each: none is locked by
    // itself, yet only the burst reaches the password.
    int checked = 0;
    for (int a = 0; a < 20; ++a) {
        for (int i = 0; i < 4; ++i) {
            const auto res = sign_in("0000", "10.2.0." + std::to_string(a));
            if (res.status == 401) {
                ++checked;
                continue;
            }
            EXPECT_EQ(res.status, 429);
            EXPECT_TRUE(has(res.body, "嘗試次數過多，請於 36 秒後再試")) << res.body;
            EXPECT_FALSE(res.has_header("Set-Cookie"));
        }
    }
    EXPECT_EQ(checked, wa::SIGNIN_BURST);
    // The right password is not checked either: no cookie.
    const auto right = sign_in(test::ADMIN_PWD, "192.168.1.20");
    EXPECT_EQ(right.status, 429);
    EXPECT_FALSE(right.has_header("Set-Cookie"));
    // Refusals by the bound are not failures of the address.
    for (int i = 0; i < 10; ++i) sign_in("0000", "10.9.9.9");
    EXPECT_FALSE(wa::lockout().is_locked("10.9.9.9").first);

    // An hour of guessing from fresh addresses, three tries every 12 s.
    int reached = 0;
    for (int k = 0; k < 900; ++k) {
        if (k % 3 == 0) Clock::advance(std::chrono::seconds(12));
        if (sign_in("0000", "10.3." + std::to_string(k / 250) + "." + std::to_string(k % 250)).status == 401)
            ++reached;
    }
    EXPECT_GE(reached, 99);
    EXPECT_LE(reached, 101);
    // The guessing stops: staff sign in within a minute.
    Clock::advance(std::chrono::seconds(wa::SIGNIN_REFILL_SECONDS));
    EXPECT_EQ(sign_in(test::ADMIN_PWD, "192.168.1.20").status, 302);
}

TEST_F(PortalGuard, SigningOutEndsThatSessionAlsoAfterARestart) {
    const std::string mine = cookie(), other = cookie();
    ASSERT_NE(mine, other);  // every sign-in is a session of its own
    ASSERT_EQ(run(with_cookie("GET", "/pending", mine)).status, 200);

    const auto out = run(with_cookie("GET", "/logout", mine));
    EXPECT_EQ(out.status, 302);
    EXPECT_EQ(out.get_header_value("Location"), "/login");
    EXPECT_TRUE(has(out.get_header_value("Set-Cookie"), "twk_session=; Max-Age=0"));

    const auto page = run(with_cookie("GET", "/pending", mine));
    EXPECT_EQ(page.status, 302);
    EXPECT_TRUE(page.get_header_value("Location").starts_with("/login?next="));
    EXPECT_EQ(run(with_cookie("GET", "/api/no_data", mine)).status, 401);
    // The other phone stays signed in.
    EXPECT_EQ(run(with_cookie("GET", "/pending", other)).status, 200);

    // A restart of the program: the store is opened again, nothing in memory.
    MobilePortalState::set_store(nullptr);
    db.reset();
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    MobilePortalState::set_store(db.get());
    EXPECT_EQ(run(with_cookie("GET", "/pending", mine)).status, 302);
    EXPECT_EQ(run(with_cookie("GET", "/pending", other)).status, 200);
    // What is kept is a digest, never the cookie itself.
    const std::string token = mine.substr(mine.find('=') + 1);
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM db_meta WHERE instr(value, ?) > 0 OR instr(key, ?) > 0", {token, token}),
        0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM db_meta WHERE key LIKE 'portal_signout:%'"), 1);

    // Once a cookie would have expired anyway, its record goes with the next sign-out.
    Clock::advance(std::chrono::seconds(wa::SESSION_TTL + 1));
    const std::string later = cookie();
    run(with_cookie("GET", "/logout", later));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM db_meta WHERE key LIKE 'portal_signout:%'"), 1);
    EXPECT_EQ(run(with_cookie("GET", "/pending", later)).status, 302);
    // Signing out without a valid cookie writes nothing.
    run(with_cookie("GET", "/logout", "twk_session=forged.value"));
    run(request("GET", "/logout"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM db_meta WHERE key LIKE 'portal_signout:%'"), 1);
}

TEST_F(PortalGuard, CacheControlKeepsTheShopsDataOffThePhone) {
    struct Case {
        const char* target;
        bool signed_in;
        int status;
        const char* cache;  // the Cache-Control the answer must carry
    };
    const Case cases[] = {
        {"/pending", true, 200, "no-store"},
        {"/", true, 200, "no-store"},
        {"/login", false, 200, "no-store"},
        {"/api/no_data", true, 200, "no-store"},
        {"/api/no_data", false, 401, "no-store"},
        {"/api/check_order/1", true, 200, "no-store"},
        // Resources with their own value keep it.
        {"/icon-192.png", false, 200, "public, max-age=86400"},
        {"/sw.js", false, 200, "no-cache"},
        {"/app.webmanifest", false, 200, "no-cache"},
        // The public install page may be kept by the phone's web-app shell.
        {"/install", false, 200, ""},
    };
    for (const auto& c : cases) {
        const auto res = run(request("GET", c.target, c.signed_in));
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.get_header_value("Cache-Control"), c.cache) << c.target;
        EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff") << c.target;
        EXPECT_EQ(res.get_header_value("Referrer-Policy"), "same-origin") << c.target;
        EXPECT_EQ(res.get_header_value("X-Frame-Options"), "DENY") << c.target;
        EXPECT_FALSE(res.has_header("Strict-Transport-Security")) << c.target;
        EXPECT_EQ(res.get_header_value_count("X-Frame-Options"), 1u) << c.target;
    }
}

TEST(EdgeRanges, OneRangeAtMostAndNeverMoreThanTheFile) {
    struct Case {
        std::string range;
        int status;
        std::string body, content_range;
    };
    std::string many = "bytes=0-9";
    for (int i = 0; i < 1000; ++i) many += ",0-9";
    const Case cases[] = {
        {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=0-1,2-3", 416, "", "bytes */10"},
        {many, 416, "", "bytes */10"},
        // Not understood: the whole file, as if no range were asked for.
        {"items=0-3", 200, "0123456789", ""},
        {"bytes=abc", 200, "0123456789", ""},
        {"bytes=5-2", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        httplib::Request req;
        req.method = "GET";
        req.set_header("Range", c.range);
        httplib::Response res;
        res.status = 200;
        res.body = "0123456789";
        EdgeServer::apply_range(req, res);
        EXPECT_EQ(res.status, c.status) << c.range.substr(0, 20);
        EXPECT_EQ(res.body, c.body) << c.range.substr(0, 20);
        EXPECT_EQ(res.get_header_value("Content-Range"), c.content_range) << c.range.substr(0, 20);
    }
    // Only whole answers to GET are cut.
    for (const auto& [method, status] : {std::pair{"POST", 200}, std::pair{"GET", 404}}) {
        httplib::Request req;
        req.method = method;
        req.set_header("Range", "bytes=0-1,2-3");
        httplib::Response res;
        res.status = status;
        res.body = "0123456789";
        EdgeServer::apply_range(req, res);
        EXPECT_EQ(res.status, status);
        EXPECT_EQ(res.body, "0123456789");
    }
}

TEST(EdgeForms, BodiesAreReadAsTheRoutesExpectThem) {
    const std::string good =
        "--XyZ\r\nContent-Disposition: form-data; name=\"item_name\"\r\n\r\n襯衫 (水洗)\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"a \\\"1\\\".jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n\xff\xd8\r\n-XyZ\r\nxx\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"b.jpg\"\r\n\r\n\r\n"
        "--XyZ--\r\n";
    httplib::Request req;
    req.set_header("Content-Type", "multipart/form-data; boundary=XyZ");
    req.body = good;
    ASSERT_TRUE(EdgeServer::read_form_body(req));
    EXPECT_TRUE(req.body.empty());
    ASSERT_EQ(req.files.size(), 3u);
    EXPECT_EQ(req.get_file_value("item_name").content, "襯衫 (水洗)");
    const auto photos = req.files.equal_range("photos");
    auto it = photos.first;
    EXPECT_EQ(it->second.filename, "a \"1\".jpg");
    EXPECT_EQ(it->second.content_type, "image/jpeg");
    // A line that only looks like the boundary stays part of the content.
    EXPECT_EQ(it->second.content, "\xff\xd8\r\n-XyZ\r\nxx");
    EXPECT_EQ((++it)->second.content, "");

    struct Bad {
        const char* name;
        std::string type, body;
    };
    const Bad bad[] = {
        {"no boundary", "multipart/form-data", good},
        {"other boundary", "multipart/form-data; boundary=Other", good},
        {"cut short", "multipart/form-data; boundary=XyZ", good.substr(0, good.size() / 2)},
        {"part without a name", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; filename=\"a.jpg\"\r\n\r\nx\r\n--XyZ--\r\n"},
        {"part without headers", "multipart/form-data; boundary=XyZ", "--XyZ\r\n\r\nx\r\n--XyZ--\r\n"},
        {"not form-data", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--\r\n"},
        {"unclosed quote", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--\r\n"},
        {"boundary too long", "multipart/form-data; boundary=" + std::string(80, 'b'), good},
    };
    for (const auto& b : bad) {
        httplib::Request r;
        r.set_header("Content-Type", b.type);
        r.body = b.body;
        EXPECT_FALSE(EdgeServer::read_form_body(r)) << b.name;
    }
    std::string thousand;
    for (int i = 0; i <= 1000; ++i)
        thousand += "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n";
    httplib::Request r;
    r.set_header("Content-Type", "multipart/form-data; boundary=XyZ");
    r.body = thousand + "--XyZ--\r\n";
    EXPECT_FALSE(EdgeServer::read_form_body(r)) << "more than a thousand parts";

    // Url-encoded forms fill the parameters; other bodies stay as sent.
    httplib::Request form;
    form.set_header("Content-Type", "application/x-www-form-urlencoded");
    form.body = "pwd=%E7%8E%8B+1&next=%2Fpending";
    ASSERT_TRUE(EdgeServer::read_form_body(form));
    EXPECT_EQ(form.get_param_value("pwd"), "王 1");
    EXPECT_EQ(form.get_param_value("next"), "/pending");
    httplib::Request json;
    json.set_header("Content-Type", "application/json");
    json.body = "{\"a\": 1}";
    ASSERT_TRUE(EdgeServer::read_form_body(json));
    EXPECT_EQ(json.body, "{\"a\": 1}");
}

}  // namespace
}  // namespace tw::net
