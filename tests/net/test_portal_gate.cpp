/*
 * Runs requests through the portal's gate and routes, built in memory as httplib requests, and
 * checks status, headers and body. The fixture tests work mostly from case tables, fed either
 * through run() for a full answer or to portal::pre_route for the gate alone. Sign-in, the origin
 * check and the body cap can each answer before a route does, so a case has to satisfy the checks
 * it isn't about. The store is shared static state in MobilePortalState, and one test takes it
 * away. The last two tests call the page helpers and the upload check directly.
 */
#include <gtest/gtest.h>

#include "net/portal_pages.h"
#include "portal_fixture.h"

namespace tw::net {
namespace {

using test::PortalTest;

class PortalGate : public PortalTest {};

// A signed-out page request is redirected with its whole target in next, while an /api/ path gets
// a 401 with JSON. An unknown page also redirects until the caller is signed in, so the status
// doesn't tell an outsider which pages exist. The target is encoded once more as a whole: %E7
// becomes %25E7, and decoding next once gives back the original query.
TEST_F(PortalGate, SignInGateByPath) {
    struct Case {
        std::string method, target;
        bool signed_in;
        int status;
        // Read as the Location for 302 and as the exact body for 401; rows with 200 or 404 leave
        // it empty and it isn't compared.
        std::string location_or_body;
    } cases[] = {
        {"GET", "/login", false, 200, ""},
        {"GET", "/logout", false, 302, "/login"},
        {"GET", "/sw.js", false, 200, ""},
        {"GET", "/icon-512-maskable.png", false, 200, ""},
        {"GET", "/icon-192-maskable.png", false, 302, "/login?next=%2Ficon-192-maskable.png"},
        {"GET", "/icon-192-maskable.png", true, 200, ""},
        {"GET", "/pending", false, 302, "/login?next=%2Fpending"},
        {"GET", "/customer?q=%E7%8E%8B", false, 302, "/login?next=%2Fcustomer%3Fq%3D%25E7%258E%258B"},
        {"GET", "/customer?q=a&page=2", false, 302, "/login?next=%2Fcustomer%3Fq%3Da%26page%3D2"},
        {"GET", "/no/such/page", false, 302, "/login?next=%2Fno%2Fsuch%2Fpage"},
        {"GET", "/no/such/page", true, 404, ""},
        {"GET", "/api/no_data", false, 401, R"({"error": "unauthorized"})"},
        {"POST", "/api/no_submit", false, 401, R"({"error": "unauthorized"})"},
        {"GET", "/pending", true, 200, ""},
    };
    for (const auto& c : cases) {
        const auto res = run(request(c.method, c.target, c.signed_in));
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        if (c.status == 302) {
            EXPECT_EQ(res.get_header_value("Location"), c.location_or_body) << c.target;
        }
        if (c.status == 401) {
            EXPECT_EQ(res.body, c.location_or_body);
        }
    }
}

// Scheme, host and port must all match. Origin decides when it is present: "other host" fails
// although its Referer is the portal's own. The Referer counts only when Origin is absent, and a
// write with neither is refused.
TEST_F(PortalGate, WritesMustComeFromThePortalsOwnPages) {
    struct Case {
        const char* name;
        std::string origin, referer;
        bool passes;
    } cases[] = {
        {"own origin", "https://shop.local:5050", "", true},
        {"own origin with trailing slash", "https://shop.local:5050/", "", true},
        {"other host", "https://evil.example", "https://shop.local:5050/pending", false},
        {"other port", "https://shop.local:5051", "", false},
        {"plain http", "http://shop.local:5050", "", false},
        {"null origin", "null", "", false},
        {"referer only, own", "", "https://shop.local:5050/pickup/X?y=1", true},
        {"referer only, other", "", "https://shop.local.evil.example/", false},
        {"referer only, no path", "", "https://shop.local:5050", true},
        {"neither", "", "", false},
    };
    for (const auto& c : cases) {
        for (const std::string path : {"/pickup/20260315001", "/api/no_submit"}) {
            // Signed in, so the sign-in gate lets the request pass and the outcome rests on the
            // origin check.
            auto req = request("POST", path, true);
            // An empty string means the header is not sent at all, which is a different case from
            // sending it empty.
            if (!c.origin.empty()) req.set_header("Origin", c.origin);
            if (!c.referer.empty()) req.set_header("Referer", c.referer);
            // The check is tested by itself and then through run(), which shows that the gate acts
            // on its result.
            EXPECT_EQ(portal::same_origin(req), c.passes) << c.name;
            const auto res = run(req);
            if (c.passes) {
                EXPECT_EQ(res.status, 200) << c.name << " " << path;
            } else {
                EXPECT_EQ(res.status, 403) << c.name << " " << path;
                // The refusal follows the kind of path: JSON for scripts under /api/, plain text
                // for pages.
                EXPECT_EQ(res.body,
                          path.starts_with("/api/") ? R"({"error": "csrf"})" : "跨站請求被拒絕 (CSRF)");
            }
        }
    }
    // The sign-in form itself is exempt.
    auto login = request("POST", "/login");
    // No Origin or Referer is set here, so an origin check on this path would give 403 instead of
    // the redirect.
    login.params.emplace("pwd", test::ADMIN_PWD);
    EXPECT_EQ(run(login).status, 302);
}

TEST_F(PortalGate, SessionUserNamesTheOperator) {
    const auto ctx = portal::current_context();
    EXPECT_EQ(portal::session_user(ctx, request("GET", "/", true)), "管理員");
    EXPECT_EQ(portal::session_user(ctx, request("GET", "/")), "手機端");
    auto forged = request("GET", "/");
    // The session cookie is second in the header, so it has to be found behind another one. Its
    // value does not verify, and the request then counts as having no session.
    forged.set_header("Cookie", "a=b; twk_session=bogus.value");
    EXPECT_EQ(portal::session_user(ctx, forged), "手機端");
}

// Only the length is declared and no body is attached, so a refusal can come from nothing but the
// headers. The limits are inclusive: 1048576 bytes pass for a form and 1048577 give 413.
TEST_F(PortalGate, BodiesAreCappedFromTheHeaders) {
    struct Case {
        const char* name;
        std::string method, path;
        bool signed_in;
        size_t length;
        int status;
    } cases[] = {
        {"form at the limit", "POST", "/customer/new", true, 1u << 20, 200},
        {"form over the limit", "POST", "/customer/new", true, (1u << 20) + 1, 413},
        // Sign-in, sign-out and the install files take a few KiB: their
        // largest real form is a password field, or nothing at all.
        {"sign-in at its limit", "POST", "/login", false, 4u << 10, 200},
        {"sign-in over its limit", "POST", "/login", false, (4u << 10) + 1, 413},
        {"sign-in signed in, over its limit", "POST", "/login", true, (4u << 10) + 1, 413},
        {"sign-out at its limit", "GET", "/logout", true, 4u << 10, 200},
        {"sign-out over its limit", "GET", "/logout", false, (4u << 10) + 1, 413},
        {"install page over its limit", "GET", "/install", false, (4u << 10) + 1, 413},
        {"photo route after sign-in", "POST", "/photo/20260315001", true, 150u << 20, 200},
        {"photo request over 200 MiB", "POST", "/upload", true, (200u << 20) + 1, 413},
        {"piece photo after sign-in", "POST", "/api/no_piece_photo", true, 5u << 20, 200},
    };
    for (const auto& c : cases) {
        auto req = request(c.method, c.path, c.signed_in);
        req.set_header("Origin", "https://shop.local:5050");
        req.set_header("Content-Length", std::to_string(c.length));
        httplib::Response res;
        const bool answered = portal::pre_route(portal::current_context(), req, res);
        // When pre_route returns false it has left the request to the routes, which the table
        // writes as 200. That is why /logout shows 200 here and not its usual redirect.
        EXPECT_EQ(answered ? res.status : 200, c.status) << c.name;
    }
    auto chunked = request("POST", "/upload", true);
    chunked.set_header("Origin", "https://shop.local:5050");
    // A chunked body states no length in advance, so there is nothing to hold against the cap, and
    // 411 asks for one.
    chunked.set_header("Transfer-Encoding", "chunked");
    httplib::Response res;
    EXPECT_TRUE(portal::pre_route(portal::current_context(), chunked, res));
    EXPECT_EQ(res.status, 411);
}

// Without a store each route still answers in the form its caller reads. Not all of them use an
// error status: /inventory and /api/check_order answer 200 and tell it in the body.
TEST_F(PortalGate, RoutesWithoutAStoreAnswerAsTheirPartsSay) {
    MobilePortalState::set_store(nullptr);
    struct Case {
        std::string method, path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/pending", 503, "資料庫未連線"},
        {"GET", "/o/20260315001", 503, "資料庫未連線"},
        {"POST", "/topup/C1", 503, "資料庫未連線"},
        {"GET", "/api/check_order/X", 200, R"({"exists":false})"},
        {"GET", "/inventory", 200, "資料庫未連線"},
        {"POST", "/inventory", 200, R"({"status":"error","msg":"DB not ready"})"},
        {"GET", "/api/no_data", 503, R"({"error":"db"})"},
        {"GET", "/api/no_cust", 503, "[]"},
        {"POST", "/api/no_submit", 503, R"({"ok":false,"msg":"資料庫未連線"})"},
    };
    for (const auto& c : cases) {
        auto req = request(c.method, c.path, true);
        req.set_header("Origin", "https://shop.local:5050");
        const auto res = run(req);
        EXPECT_EQ(res.status, c.status) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
    }
    // Sign-in needs no store.
    EXPECT_EQ(run(request("GET", "/login")).status, 200);
}

TEST_F(PortalGate, KnownPathWithAnotherMethodIsRefused) {
    auto del = request("DELETE", "/report", true);
    // Without this header the DELETE would be refused as a foreign write with 403 before its
    // method mattered.
    del.set_header("Origin", "https://shop.local:5050");
    EXPECT_EQ(run(del).status, 405);
}

TEST(PortalPageHelpers, EscapingKeepsOutsideTextAsText) {
    EXPECT_EQ(portal::esc("<script>\"a\" & 'b'"), "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;");
    // Inside onclick="f(...)": the browser unescapes to "O'Neil<script>", a closed JS string.
    EXPECT_EQ(portal::jsarg("O'Neil<script>"), "&quot;O&#39;Neil&lt;script&gt;&quot;");
    // JavaScript escaping comes first, then HTML: the quote becomes \" and then \&quot;, the
    // backslash is doubled, and the line break turns into the two characters \n.
    EXPECT_EQ(portal::jsarg("王\"\\\n"), "&quot;王\\&quot;\\\\\\n&quot;");
    // The title is escaped but the body goes in as it is, so callers must escape outside text
    // before they pass it.
    const std::string page = portal::m_page("<b>店</b>", "<p>x</p>");
    EXPECT_NE(page.find("<title>&lt;b&gt;店&lt;/b&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/\">◀</a>"), std::string::npos);
    EXPECT_NE(page.find("<p>x</p>"), std::string::npos);
}

TEST(PortalUploads, OnlyJpegAndPngHeadersWithinTheLimits) {
    auto png = [](uint32_t w, uint32_t h) {
        // The length is given because the literal contains NUL bytes, which would otherwise end
        // the string early: 8 signature bytes, 4 of chunk length and 4 of chunk type.
        std::string d("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        // Width comes before height, each as four bytes with the highest first: 4000 is 00 00 0F
        // A0.
        for (uint32_t v : {w, h})
            for (int s = 24; s >= 0; s -= 8) d.push_back(char((v >> s) & 0xff));
        return d + std::string(5, '\0');
    };
    auto jpeg = [](uint16_t w, uint16_t h) {
        // An APP0 segment of length 4 stands before the SOF0 frame header, so the sides are not at
        // a fixed place right after the start marker.
        std::string d("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08", 13);
        // A JPEG frame header stores the height before the width, the reverse of PNG.
        for (uint16_t v : {h, w}) {
            d.push_back(char(v >> 8));
            d.push_back(char(v & 0xff));
        }
        return d + std::string(12, '\0');
    };
    EXPECT_TRUE(portal::upload_file_ok(png(4000, 3000)));
    EXPECT_TRUE(portal::upload_file_ok(jpeg(4032, 3024)));
    EXPECT_TRUE(portal::upload_file_ok(png(12000, 10000)));   // exactly 120 megapixels
    EXPECT_FALSE(portal::upload_file_ok(png(12000, 10001)));  // above
    EXPECT_FALSE(portal::upload_file_ok(jpeg(65535, 65535)));
    // Sides whose product overflows a signed 64-bit count are refused, not wrapped.
    EXPECT_FALSE(portal::upload_file_ok(png(0xFFFFFFFF, 0xFF000000)));
    EXPECT_FALSE(portal::upload_file_ok("GIF89a...."));
    // A scan that starts with no frame header before it gives no sides to check, so the file is
    // refused.
    EXPECT_FALSE(portal::upload_file_ok(std::string("\xFF\xD8\xFF\xDA", 4)));
    EXPECT_FALSE(portal::upload_file_ok(png(0, 10)));
    std::string big = jpeg(100, 100);
    // The header still describes a valid 100 by 100 image; only the one byte above 50 MiB makes it
    // fail.
    big.resize((50u << 20) + 1);
    EXPECT_FALSE(portal::upload_file_ok(big));
}

}  // namespace
}  // namespace tw::net
