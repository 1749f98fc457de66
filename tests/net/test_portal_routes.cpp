// The route table's matching of paths segment by segment, and every route
// asked with a path as long as the edge takes, signed in and not, while the
// workers run on small stacks: each request is answered and the portal lives
// on. A matcher that recursed once per character of the path ended the whole
// program there.
#include <gtest/gtest.h>

#include <string>

#include "edge_fixture.h"

namespace tw::net {
namespace {

// `pattern` with its capture filled (or its last segment lengthened) until
// the request line "METHOD target HTTP/1.1" is `line` long.
std::string long_target(const std::string& pattern, const std::string& method, size_t line) {
    const size_t room = line - method.size() - std::string("  HTTP/1.1").size();
    const size_t open = pattern.find('{');
    std::string before = pattern, after;
    char fill = '7';
    if (open != std::string::npos) {
        const size_t close = pattern.find('}', open);
        before = pattern.substr(0, open);
        after = pattern.substr(close + 1);
        if (pattern.find(":lower}") != std::string::npos) fill = 'a';
    }
    return before + std::string(room - before.size() - after.size(), fill) + after;
}

class PortalRoutes : public test::PortalTest {};

TEST_F(PortalRoutes, PathsMatchWholeSegments) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"GET", "/", 200},
        {"GET", "/pending/", 404},
        {"GET", "/pendingx", 404},
        {"GET", "/customer/new", 200},        // the literal beside /customer/{cid}/...
        {"POST", "/customer/7/orders", 405},  // a known path, another method
        {"GET", "/customer//edit", 404},      // a capture is never empty
        {"GET", "/customer/7/edit/", 404},
        {"GET", "/o/A0001%2F..", 404},  // a decoded "/" ends the segment
        {"GET", "/api/check_order/%E7%8E%8B", 200},
        {"GET", "/js/forms.js", 200},
        {"GET", "/js/Forms.js", 404},
        {"GET", "/js/.js", 404},
        {"GET", "/icon-192-maskable.png", 200},
        {"GET", "/icon-192.png", 200},
        {"GET", "/icon-.png", 404},
        {"GET", "/icon-19x.png", 404},
        {"GET", "/icon-192-maskable-maskable.png", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto req = request(c.method, c.target, true);
        if (std::string_view(c.method) == "POST") req.set_header("Origin", "https://shop.local:5050");
        EXPECT_EQ(run(req).status, c.status);
    }
}

class PortalLongPaths : public test::PortalEdgeTest {
protected:
    // The longest request line the edge takes beside `rest` of the header
    // (its header limit counts the whole header).
    size_t longest_line(const std::string& rest) {
        size_t taken = 100, refused = EdgeLimits{}.header_bytes;
        while (refused - taken > 1) {
            const size_t mid = (taken + refused) / 2;
            const auto res = test::tls_exchange(port, head("GET", long_target("/pending", "GET", mid), rest));
            (res.status == 431 ? refused : taken) = mid;
        }
        return taken;
    }
};

TEST_F(PortalLongPaths, EveryRouteAnswersAPathAsLongAsTheEdgeTakesOnSmallStacks) {
    EdgeLimits small;
    small.worker_stack = 256u << 10;
    start_portal(small);
    const std::string signed_in = "Cookie: " + cookie() + "\r\n";
    const size_t line = longest_line(signed_in + origin() + "Content-Length: 0\r\n");
    ASSERT_GT(line, 8000u);
    for (const auto& [method, pattern] : portal::route_patterns()) {
        // POST-only routes are asked as their forms ask them, so their handler runs.
        const bool post = method == "POST";
        const std::string target = long_target(pattern, method, line);
        const std::string body = post ? origin() + "Content-Length: 0\r\n" : "";
        for (const bool in : {false, true}) {
            SCOPED_TRACE(method + " " + pattern + (in ? " signed in" : " signed out"));
            const auto res = test::tls_exchange(port, head(method, target, (in ? signed_in : "") + body));
            // An answer of the portal's own: not the edge's refusal of the
            // header, not a route that failed.
            EXPECT_GE(res.status, 200);
            EXPECT_LT(res.status, 500);
            EXPECT_NE(res.status, 431);
        }
    }
    // Still there.
    const auto home = test::tls_exchange(port, head("GET", "/pending", signed_in));
    EXPECT_EQ(home.status, 200);
    EXPECT_TRUE(test::has(home.body, "待取件"));
}

}  // namespace
}  // namespace tw::net
