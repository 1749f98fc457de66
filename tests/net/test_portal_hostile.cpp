// Hostile requests against the real portal over TLS, each with the status it
// must get and the headers every answer carries; the store, the photos and
// the data folder's files are the same afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "edge_fixture.h"
#include "net/photo_channel.h"
#include "store/clock.h"

namespace tw::net {
namespace {

namespace fs = std::filesystem;
namespace wa = web_auth;
using test::has;

// Holds both tags and double quotes. Rows use it as must_not_have, so one unescaped copy in a page
// fails the test.
constexpr const char* HOSTILE_NAME = "<script>alert(\"x\")</script>";
constexpr const char* OID = "202603150001";

// Every row of every table, and every file of the data folder with its size.
std::vector<std::string> snapshot(DatabaseManager& db) {
    std::vector<std::string> out;
    // The table names come from the database itself, so a table added later is compared without a
    // change here.
    for (const auto& t :
         db.fetch_or_empty("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string name = t[0].as_text();
        std::vector<std::string> rows;
        for (const auto& r : db.fetch_or_empty("SELECT * FROM " + quote_ident(name))) {
            // The table name leads each line, so equal rows in two tables stay distinct.
            std::string line = name + ":";
            for (const auto& v : r) line += v.as_text() + "|";
            rows.push_back(line);
        }
        // A SELECT without ORDER BY promises no order, so the rows are sorted before two snapshots
        // are compared.
        std::sort(rows.begin(), rows.end());
        out.insert(out.end(), rows.begin(), rows.end());
    }
    for (const auto& e : fs::recursive_directory_iterator(config::BASE_DIR())) {
        const std::string p = e.path().string();
        // The store's own files and the log change with every read.
        if (p.find("laundry.db") != std::string::npos || p.ends_with(".log")) continue;
        // Files are compared by path and size. Directories add only their path, since file_size()
        // has no dependable meaning for them.
        out.push_back(p + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    }
    // Directory iteration has no set order either, so the whole list is sorted once more.
    std::sort(out.begin(), out.end());
    return out;
}

// One request and what its answer must look like. An empty must_have or must_not_have means that
// check is skipped, so rows can leave both out.
struct Row {
    std::string name;
    // Raw text rather than a client call, because several rows need requests a client library
    // would not normally send, such as two Content-Length lines or a missing version.
    std::string request;  // as sent, byte for byte
    int status;
    std::string must_have = {};      // in the body
    std::string must_not_have = {};  // in the body
};

class PortalHostile : public test::PortalEdgeTest {
protected:
    // The auth and extra arguments are complete header lines, each ending in CR LF, because they
    // are joined with no separator. Content-Length is taken from the body, so rows that need a
    // false length use head() directly.
    std::string post(const std::string& target, const std::string& auth, const std::string& type,
                     const std::string& body, const std::string& extra = "") const {
        return head("POST", target,
                    auth + extra + "Content-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body;
    }
};

// Seeds the store, starts the portal, prepares one cookie for each way a session can be invalid,
// then sends every row and compares the store and folder with their state before the first one. A
// row that expects a certain refusal must get past the earlier checks: "write, forged" carries the
// right Origin, so its 401 is about the cookie.
TEST_F(PortalHostile, EveryHostileRequestGetsItsStatusAndChangesNothing) {
    add_cust("1", HOSTILE_NAME, "0912345678", 500);
    add_order(OID, "1");
    // The order keeps a customer name of its own, so it is set as well; pages that read the name
    // from the order are then covered along with those that read it from the customer.
    exec("UPDATE orders SET cust_name = ? WHERE oid = ?", {std::string(HOSTILE_NAME), std::string(OID)});
    add_line(OID, "襯衫");
    start_portal();

    // The portal's real secret, so that the expired and old-password tokens have a good signature
    // and can fail only for the reason they are named after.
    const std::string secret = wa::get_secret();
    const int64_t now = epoch_seconds();
    const auto as_cookie = [](const std::string& token) { return "Cookie: twk_session=" + token + "\r\n"; };
    const std::string C = "Cookie: " + cookie() + "\r\n";
    // Right user, time and password; only the signing secret differs.
    const std::string forged =
        as_cookie(wa::make_token_with("another-secret", "管理員", now, test::ADMIN_PWD));
    // Issued five seconds longer ago than a session lasts, so it is just past its end.
    const std::string expired =
        as_cookie(wa::make_token_with(secret, "管理員", now - wa::SESSION_TTL - 5, test::ADMIN_PWD));
    // The password goes into the token, so a cookie made under another one stops working even
    // though the secret and time are right.
    const std::string old_password = as_cookie(wa::make_token_with(secret, "管理員", now, "1357"));
    const std::string ended = "Cookie: " + cookie() + "\r\n";
    // A real session ended through the portal itself. This must come before the snapshot, because
    // signing out with a valid cookie writes a record to the store.
    ASSERT_EQ(test::tls_exchange(port, head("GET", "/logout", ended)).status, 302);
    const std::string O = origin();
    const std::string J = "application/json";
    const std::string F = "application/x-www-form-urlencoded";
    const std::string M = "multipart/form-data; boundary=B";
    // A complete body with one tiny photo. The piece photo row puts two text fields in front of
    // it, and "upload, cut short" sends only its first 40 bytes.
    const std::string part =
        "--B\r\nContent-Disposition: form-data; name=\"photos\"; filename=\"a.jpg\"\r\n\r\nx\r\n--B--\r\n";
    // 200000 bytes in all, small enough to pass the size limit of the route, so the JSON reader
    // itself has to cope with 100000 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string ranges = "Range: bytes=0-";
    // Makes 1001 overlapping ranges, from 0-1000 up to 0-1999 after the open one. Serving them all
    // would repeat the start of the file each time. The header is about 7 KB and still gets 416,
    // not the 431 of the oversized header row.
    for (int i = 0; i < 1000; ++i) ranges += ",0-" + std::to_string(1000 + i);
    ranges += "\r\n";
    const std::string o = std::string("/o/") + OID;

    // Some statuses depend on which check answers first. A DELETE without Origin gets 403, while a
    // PUT with it gets as far as 405. The rows for bodies that are too large send only the
    // headers, so 413 has to come from the declared length. Broken JSON sent to the quote and
    // submit routes answers 200 with ok false. A write without Host gets 403 despite its Origin,
    // as there is nothing to compare that with.
    const std::vector<Row> rows = {
        // Sign-in cookies: missing, forged, expired, outdated, garbage, signed out.
        {"page without cookie", head("GET", "/"), 302},
        {"api without cookie", head("GET", "/api/no_data"), 401, "unauthorized"},
        {"page, forged", head("GET", "/pending", forged), 302},
        {"api, forged", head("GET", "/api/no_data", forged), 401},
        {"api, expired", head("GET", "/api/no_data", expired), 401},
        {"api, made under an old password", head("GET", "/api/no_data", old_password), 401},
        {"page, garbage cookie", head("GET", "/pending", "Cookie: twk_session=%3Cscript%3E\r\n"), 302},
        {"page, signed out", head("GET", "/pending", ended), 302},
        {"api, signed out", head("GET", "/api/no_cust?q=a", ended), 401},
        {"write, forged", post("/api/no_submit", forged, J, "{}", O), 401},
        {"write, signed out", post("/topup/1", ended, F, "real=100", O), 302},
        {"cookie under another name", head("GET", "/pending", "Cookie: TWK_SESSION=x; session=y\r\n"), 302},
        {"empty cookie header", head("GET", "/pending", "Cookie: \r\n"), 302},
        {"private icon without cookie", head("GET", "/icon-192-maskable.png"), 302},
        // Every write route, signed in, without proof of the portal's own page.
        {"csrf /upload", post("/upload", C, M, part), 403},
        {"csrf /inventory", post("/inventory", C, J, "[]"), 403},
        {"csrf /customer/new", post("/customer/new", C, F, "name=x"), 403},
        {"csrf /customer/1/edit", post("/customer/1/edit", C, F, "name=x"), 403},
        {"csrf /customer/1/delete", post("/customer/1/delete", C, F, ""), 403},
        {"csrf /pickup", post(std::string("/pickup/") + OID, C, F, "cash=100"), 403},
        {"csrf /order edit", post(std::string("/order/") + OID + "/edit", C, F, "staff=x"), 403},
        {"csrf /order delete", post(std::string("/order/") + OID + "/delete", C, F, ""), 403},
        {"csrf /photo", post(std::string("/photo/") + OID, C, M, part), 403},
        {"csrf /api/no_quote", post("/api/no_quote", C, J, "{}"), 403, "csrf"},
        {"csrf /api/no_piece_photo", post("/api/no_piece_photo", C, M, part), 403, "csrf"},
        {"csrf /api/no_piece_photo_del", post("/api/no_piece_photo_del", C, J, "{}"), 403, "csrf"},
        {"csrf /api/no_submit", post("/api/no_submit", C, J, "{}"), 403, "csrf"},
        {"csrf /topup", post("/topup/1", C, F, "real=100"), 403},
        {"another origin", post("/api/no_submit", C, J, "{}", "Origin: https://evil.example\r\n"), 403},
        {"origin null", post("/topup/1", C, F, "real=100", "Origin: null\r\n"), 403},
        {"another referer", post("/customer/1/delete", C, F, "", "Referer: https://evil.example/x\r\n"), 403},
        {"look-alike origin",
         post(std::string("/order/") + OID + "/delete", C, F, "",
              "Origin: https://127.0.0.1:" + std::to_string(port) + ".evil.example\r\n"),
         403},
        {"write with a non-GET method", head("DELETE", "/api/no_submit", C), 403},
        // Paths that try to leave their folder.
        {"receipt of ../", head("GET", "/o/..%2F..%2Fweb_secret.key", C), 404, "", "dpapi"},
        {"photo page of ../", head("GET", "/photo/..%2F..%2F", C), 404},
        {"vendor ../", head("GET", "/vendor/..%2F..%2Fweb_secret.key", C), 404, "", "dpapi"},
        {"dot-dot segment", head("GET", "/%2e%2e/laundry.db", C), 404},
        {"behind an icon", head("GET", "/icon-180.png/..%2F..%2Flaundry.db", C), 404},
        {"piece photo into ../",
         post(
             "/api/no_piece_photo", C, M,
             "--B\r\nContent-Disposition: form-data; name=\"oid\"\r\n\r\n../x\r\n--B\r\nContent-Disposition: "
             "form-data; name=\"uid\"\r\n\r\nabc\r\n" +
                 part,
             O),
         200, "缺少單號或件號"},
        {"photo delete of ../", post("/api/no_piece_photo_del", C, J, R"({"oid":"../../x","uid":"a"})", O),
         200},
        // Outside text comes back as text.
        {"search echo", head("GET", "/customer?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E", C), 200,
         "&lt;script&gt;", "<script>alert(1)"},
        {"top-up search echo", head("GET", "/topup?q=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", C), 200, "",
         "<img src=x"},
        {"photo picker echo", head("GET", "/photo_pick?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E", C), 200, "",
         "<script>alert(1)"},
        {"sign-in target echo", head("GET", "/login?next=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E"), 200, "",
         "\"><script>alert(1)"},
        {"stored name in the search", head("GET", "/customer?q=alert", C), 200, "&lt;script&gt;",
         HOSTILE_NAME},
        {"stored name in its orders", head("GET", "/customer/1/orders", C), 200, "", HOSTILE_NAME},
        {"stored name at top-up", head("GET", "/topup/1", C), 200, "&lt;script&gt;", HOSTILE_NAME},
        {"stored name in pending", head("GET", "/pending", C), 200, "&lt;script&gt;", HOSTILE_NAME},
        {"stored name on the receipt", head("GET", o, C), 200, "", HOSTILE_NAME},
        // Bodies that are not what they claim to be.
        {"quote, broken JSON", post("/api/no_quote", C, J, "{", O), 200, "\"ok\":false"},
        {"submit, broken JSON", post("/api/no_submit", C, J, "[", O), 200, "\"ok\":false"},
        {"submit, null", post("/api/no_submit", C, J, "null", O), 200, "\"ok\":false"},
        {"submit, nested deep", post("/api/no_submit", C, J, deep, O), 200, "\"ok\":false"},
        {"submit, wrong types", post("/api/no_submit", C, J, R"({"cust_id":{"a":1},"items":"x"})", O), 200,
         "\"ok\":false"},
        {"stock count, not JSON", post("/inventory", C, J, "not json", O), 400},
        {"photo delete, broken JSON", post("/api/no_piece_photo_del", C, J, "{", O), 200, "\"ok\":false"},
        {"upload, other boundary",
         post(std::string("/photo/") + OID, C, "multipart/form-data; boundary=Z", part, O), 400},
        {"upload, no boundary", post("/upload", C, "multipart/form-data", part, O), 400},
        {"upload, cut short", post("/api/no_piece_photo", C, M, part.substr(0, 40), O), 400},
        {"sign-in, broken escapes", post("/login", "", F, "pwd=%ZZ%"), 401},
        // Sizes and framing.
        {"sign-in body too large",
         head("POST", "/login", "Content-Type: " + F + "\r\nContent-Length: 3000000\r\n"), 413},
        {"api body too large",
         head("POST", "/api/no_submit", C + O + "Content-Type: " + J + "\r\nContent-Length: 2000000\r\n"),
         413},
        {"header too large", head("GET", "/login", "X-Big: " + std::string(20000, 'a') + "\r\n"), 431},
        {"address too long", head("GET", "/login?x=" + std::string(20000, 'a')), 431},
        {"length not a number", head("POST", "/login", "Content-Length: abc\r\n"), 400},
        {"negative length", head("POST", "/login", "Content-Length: -1\r\n"), 400},
        {"chunked body", head("POST", "/login", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 411},
        {"length and chunked",
         head("POST", "/login", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
        {"two lengths", head("POST", "/login", "Content-Length: 1\r\nContent-Length: 2\r\n") + "ab", 400},
        // Methods and request lines.
        {"PUT on a page", head("PUT", "/pending", C + O), 405},
        {"TRACE", head("TRACE", "/", C + O), 405},
        {"unknown method", head("FOO", "/login"), 405},
        {"method with a bad character", "G@T /login HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"no version", "GET /login\r\n\r\n", 400},
        {"version 2", "GET /login HTTP/2.0\r\nHost: x\r\n\r\n", 400},
        {"HEAD", head("HEAD", "/login"), 200},
        // Headers that are missing.
        {"no Host", "GET /login HTTP/1.1\r\nConnection: close\r\n\r\n", 200},
        {"write without Host",
         "POST /api/no_submit HTTP/1.1\r\nConnection: close\r\n" + C + O + "Content-Type: " + J +
             "\r\nContent-Length: 2\r\n\r\n{}",
         403},
        {"other cookies only", head("GET", "/pending", "Cookie: a=b; c=d\r\n"), 302},
        // Byte ranges.
        {"a thousand ranges", head("GET", "/sw.js", ranges), 416},
        {"one range", head("GET", "/sw.js", "Range: bytes=0-9\r\n"), 206},
        {"range past the end", head("GET", "/sw.js", "Range: bytes=999999-\r\n"), 416},
        // Sign-in targets.
        {"wrong password", post("/login", "", F, "pwd=0000"), 401, "通行碼錯誤"},
        {"target with a line break",
         post("/login?next=%0D%0ASet-Cookie:%20x=1", "", F, std::string("pwd=") + test::ADMIN_PWD), 302},
        {"target on another host",
         post("/login?next=%2F%2Fevil.example", "", F, std::string("pwd=") + test::ADMIN_PWD), 302},
        {"sign-out without cookie", head("GET", "/logout"), 302},
    };
    // Keeps the table from shrinking unnoticed, since a loop over too few rows would still pass.
    ASSERT_GE(rows.size(), 60u);

    // Taken after the seeding and the sign-out above, so only what the rows do can make a
    // difference.
    const auto before = snapshot(*db);
    // The rows share one portal and run in order. Wrong passwords count against the sender, so
    // adding many such rows could lock out the later ones that sign in with the right password.
    for (const auto& row : rows) {
        const auto res = test::tls_exchange(port, row.request);
        // The start of the raw answer is printed on failure, cut to 300 bytes to keep the log
        // readable.
        EXPECT_EQ(res.status, row.status) << row.name << "\n" << res.raw.substr(0, 300);
        // These headers are expected on every row, including the 400 and 431 answers to requests
        // that cannot be read as HTTP and so reach no route.
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << row.name;
        EXPECT_EQ(res.header("referrer-policy"), "same-origin") << row.name;
        EXPECT_EQ(res.header("x-frame-options"), "DENY") << row.name;
        EXPECT_FALSE(res.has("strict-transport-security")) << row.name;
        if (!row.must_have.empty()) {
            EXPECT_TRUE(has(res.body, row.must_have)) << row.name;
        }
        if (!row.must_not_have.empty()) {
            EXPECT_FALSE(has(res.body, row.must_not_have)) << row.name;
        }
        if (res.has("location")) {
            const std::string to = res.header("location");
            // One leading slash is not enough: browsers read //evil.example as another host under
            // the same scheme, so a second slash is ruled out too.
            EXPECT_TRUE(to.starts_with("/") && !to.starts_with("//")) << row.name << ": " << to;
        }
        // A sign-in cookie only for the right password.
        if (res.has("set-cookie") && !has(res.header("set-cookie"), "Max-Age=0")) {
            // A cookie with Max-Age=0 is a deletion and was let through above. Whatever else sets
            // a cookie must have sent the right password in its own request.
            EXPECT_TRUE(has(row.request, std::string("pwd=") + test::ADMIN_PWD)) << row.name;
        }
    }
    // Covers the accepted rows as well: searches, page views and successful sign-ins must leave
    // the store as it was, just like the refusals.
    EXPECT_EQ(snapshot(*db), before);

    // The range answers are never larger than the script.
    const auto whole = test::tls_exchange(port, head("GET", "/sw.js"));
    // Stops here on failure, because the comparisons below take their sizes and bytes from this
    // body.
    ASSERT_EQ(whole.status, 200);
    const auto many = test::tls_exchange(port, head("GET", "/sw.js", ranges));
    EXPECT_LE(many.body.size(), whole.body.size());
    // A 416 answer names the full size after the slash and a star in place of a range.
    EXPECT_EQ(many.header("content-range"), "bytes */" + std::to_string(whole.body.size()));
    const auto one = test::tls_exchange(port, head("GET", "/sw.js", "Range: bytes=0-9\r\n"));
    // Both ends of a byte range are included, so 0-9 is ten bytes.
    EXPECT_EQ(one.body, whole.body.substr(0, 10));
    // The line break never reached the answer's headers.
    const auto crlf = test::tls_exchange(
        port, post("/login?next=%0D%0ASet-Cookie:%20x=1", "", F, std::string("pwd=") + test::ADMIN_PWD));
    // The target is dropped as a whole and replaced by the start page, not cleaned and reused.
    EXPECT_EQ(crlf.header("location"), "/");
    // The one cookie is that of the sign-in itself; x=1 from the target must not show up as
    // another.
    EXPECT_EQ(crlf.headers.count("set-cookie"), 1u);
}

// The photo channel is a separate listener that speaks plain HTTP and lets callers in by a ticket
// in the address instead of a sign-in cookie. It has to send the same headers as the portal, also
// on its refusals.
TEST_F(PortalHostile, PhotoChannelAnswersCarryTheHeadersToo) {
    // Each process gets its own block of 16 ports, so test runs side by side rarely meet: process
    // 12345 gives 345 * 16 = 5520 and thus 50520 to 50535. The highest port possible is 60999,
    // within the valid range.
    const int base = 45000 + (::getpid() % 1000) * 16;
    // This local port hides the fixture's member of the same name, which the TLS tests use.
    const int port = PhotoChannel::start(db.get(), nullptr, base, base + 15);
    ASSERT_GT(port, 0);
    const std::string url = PhotoChannel::url_for("127.0.0.1", OID, "");
    // Cuts off scheme and host and keeps path and query, so the ticket stays in the target.
    const std::string target = url.substr(url.find("/p/"));
    // The extra lines must each end in CR LF, because the last CR LF added here closes the header
    // block. A body is appended by the row itself.
    const auto req = [](const std::string& line, const std::string& extra = "") {
        return line + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
    };
    // "Other order" puts a genuine ticket on a different order number and gets 403, so a ticket
    // holds for its own order only. Portal paths are unknown here and give 404, as does PUT, where
    // the portal would answer 405. The body in "no photos" is just the closing boundary, 7 bytes,
    // which is well formed but holds no part.
    const std::vector<Row> rows = {
        {"upload page", req("GET " + target), 200},
        {"no ticket", req(std::string("GET /p/") + OID), 403},
        {"other order", req("GET /p/202603150002" + target.substr(target.find('?'))), 403},
        {"not a channel path", req("GET /pending"), 404},
        {"path out of its folder", req("GET /p/..%2F..%2Flaundry.db" + target.substr(target.find('?'))), 404},
        {"portal route", req("GET /o/" + std::string(OID)), 404},
        {"no photos",
         req("POST " + target, "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 7\r\n") +
             "--B--\r\n",
         400},
        {"bad multipart",
         req("POST " + target, "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 3\r\n") +
             "xyz",
         400},
        {"too large", req("POST " + target, "Content-Length: 999999999999\r\n"), 413},
        {"chunked", req("POST " + target, "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 411},
        {"header too large", req("GET " + target, "X-Big: " + std::string(20000, 'a') + "\r\n"), 431},
        {"bad request line", "GET\r\n\r\n", 400},
        {"other method", req("PUT " + target), 404},
    };
    // Taken once the channel is running, so anything its start may write is not counted as a
    // change.
    const auto before = snapshot(*db);
    for (const auto& row : rows) {
        const auto res = test::plain_exchange(port, row.request);
        EXPECT_EQ(res.status, row.status) << row.name << "\n" << res.raw.substr(0, 300);
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << row.name;
        EXPECT_EQ(res.header("referrer-policy"), "same-origin") << row.name;
        EXPECT_EQ(res.header("x-frame-options"), "DENY") << row.name;
        EXPECT_FALSE(res.has("strict-transport-security")) << row.name;
    }
    EXPECT_EQ(snapshot(*db), before);
    // The channel was lent the fixture's store, so it is stopped before the test ends and the
    // store goes away.
    PhotoChannel::stop();
}

// The limits on cipher suites concern TLS 1.2; a client free to use TLS 1.3 is accepted as well.
// Older versions are refused whatever suites they offer.
TEST_F(PortalHostile, Tls12OnlyWithForwardSecretAeadSuites) {
    start_portal();
    struct Case {
        const char* ciphers;
        // Caps what the client offers. OpenSSL's cipher list does not govern the TLS 1.3 suites,
        // so without the cap a row meant to be refused could still connect through TLS 1.3.
        int max_version;
        bool accepted;
    };
    // Accepted rows have ECDHE together with an AEAD cipher. The refused TLS 1.2 rows lack one or
    // both, except DHE-RSA-AES128-GCM-SHA256, which has forward secrecy and AEAD but is still not
    // on offer.
    const Case cases[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, true},
        {"ECDHE-RSA-AES256-GCM-SHA384", TLS1_2_VERSION, true},
        {"ECDHE-RSA-CHACHA20-POLY1305", TLS1_2_VERSION, true},
        {"AES128-SHA", TLS1_2_VERSION, false},
        {"AES256-GCM-SHA384", TLS1_2_VERSION, false},  // no forward secrecy
        {"ECDHE-RSA-AES128-SHA", TLS1_2_VERSION, false},
        {"ECDHE-RSA-AES256-SHA384", TLS1_2_VERSION, false},
        {"DHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, false},
        {"ALL", TLS1_1_VERSION, false},
        {nullptr, 0, true},  // TLS 1.3 as the phone offers it
    };
    for (const auto& c : cases) {
        // A new connection for each case, so no handshake depends on the one before it.
        test::TlsConn conn;
        EXPECT_EQ(conn.open(port, "127.0.0.1", c.ciphers, c.max_version), c.accepted)
            << (c.ciphers ? c.ciphers : "TLS 1.3");
    }
}

}  // namespace
}  // namespace tw::net
