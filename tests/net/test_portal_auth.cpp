/*
 * Drives the portal's password sign-in and checks the failure lock, the redirect, the session
 * cookie, the tokens and the install secret. Some tests post the form through the fixture's run(),
 * others call web_auth directly. Failure counts outlive a request and the lock runs on Clock, so
 * the order of tries and clock steps within a test matters. Tokens depend on the stored password
 * as well as on the secret.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "portal_fixture.h"
#include "store/clock.h"

namespace tw::net {
namespace {

namespace wa = web_auth;
using test::PortalTest;

class PortalSignIn : public PortalTest {
protected:
    httplib::Response sign_in(const std::string& pwd, const std::string& ip = "192.168.1.20",
                              const std::string& next = "") {
        // Encoding keeps the target one value: a raw "/customer?q=...&page=2" would be split at
        // the "&".
        auto req = request(
            "POST", next.empty() ? "/login" : "/login?next=" + httplib::detail::encode_query_param(next));
        req.params.emplace("pwd", pwd);
        req.remote_addr = ip;
        return run(req);
    }
};

TEST_F(PortalSignIn, FiveFailuresLockTheAddressForFiveMinutes) {
    // The fifth failure itself still answers 401; its lock shows from the next request on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sign_in("0000").status, 401);
    // Locked: the right password is not even checked, and the lock is not extended.
    auto locked = sign_in(test::ADMIN_PWD);
    EXPECT_EQ(locked.status, 429);
    EXPECT_NE(locked.body.find("嘗試次數過多，請於 300 秒後再試"), std::string::npos);
    Clock::advance(std::chrono::seconds(100));
    EXPECT_EQ(sign_in("0000").status, 429);
    // 100 + 199 = 299 seconds have passed, so 1 is left; had the wrong try at 100 seconds renewed
    // the lock, 101 would be.
    Clock::advance(std::chrono::seconds(199));
    EXPECT_NE(sign_in(test::ADMIN_PWD).body.find("請於 1 秒後再試"), std::string::npos);
    Clock::advance(std::chrono::seconds(1));
    // Free again with the count at 0: four failures do not lock, the fifth does.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sign_in("0000").status, 401);
    EXPECT_EQ(sign_in(test::ADMIN_PWD).status, 302);
    // The success above cleared the count; otherwise the first of these would be the fifth failure
    // and the second would get 429.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sign_in("0000").status, 401);
    EXPECT_EQ(sign_in("0000").status, 401);
    EXPECT_EQ(sign_in(test::ADMIN_PWD).status, 429);
    // Other addresses are counted apart (the shop-wide bound has its own test).
    wa::signin_bucket().reset();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sign_in("0000", "10.0.0.9").status, 401);
    EXPECT_EQ(sign_in(test::ADMIN_PWD, "10.0.0.9").status, 302);
}

TEST_F(PortalSignIn, FullTableDropsUnlockedRecordsOnly) {
    wa::LockOut table;
    for (int i = 0; i < 5; ++i) table.record_fail("locked");
    // One failure each leaves these 2000 unlocked, so the newcomer's record pushes them out and
    // only it and the locked one remain.
    for (int i = 0; i < 2000; ++i) table.record_fail("10.1." + std::to_string(i));
    EXPECT_EQ(table.size(), 2001u);
    table.record_fail("newcomer");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.is_locked("locked").first);
}

// Browsers read "//host" and "/\host" as another site, and a line break would end the Location
// header early, so such targets fall back to "/".
TEST_F(PortalSignIn, RightPasswordSetsTheCookieAndGoesToASafeTarget) {
    struct Case {
        std::string next, lands;
    } cases[] = {
        {"", "/"},
        {"/pending", "/pending"},
        {"/customer?q=%E7%8E%8B&page=2", "/customer?q=%E7%8E%8B&page=2"},
        {"//evil.example/x", "/"},
        {"/\\evil.example", "/"},
        {"https://evil.example/", "/"},
        {"/a\r\nSet-Cookie: x=1", "/"},
        {"pending", "/"},
    };
    for (const auto& c : cases) {
        auto res = sign_in("  " + std::string(test::ADMIN_PWD) + " ", "192.168.1.20", c.next);
        ASSERT_EQ(res.status, 302) << c.next;
        EXPECT_EQ(res.get_header_value("Location"), c.lands) << c.next;
        const std::string set = res.get_header_value("Set-Cookie");
        EXPECT_TRUE(set.starts_with("twk_session=")) << set;
        for (const char* attr : {"Max-Age=2592000", "HttpOnly", "Secure", "SameSite=Lax", "Path=/"})
            EXPECT_NE(set.find(attr), std::string::npos) << attr;
    }
}

// An empty stored password must not match an empty entry, nor a space that trims to one.
TEST_F(PortalSignIn, NoStoredPasswordRefusesEverything) {
    set_password("");
    EXPECT_EQ(sign_in("").status, 401);
    EXPECT_EQ(sign_in(" ").status, 401);
    EXPECT_FALSE(wa::verify_credential("").first);
}

TEST_F(PortalSignIn, RefusedTokens) {
    const std::string secret = wa::get_secret();
    const int64_t now = epoch_seconds();
    EXPECT_EQ(wa::verify_token(wa::make_token("管理員")), "管理員");
    // The age limit is inclusive: a token exactly SESSION_TTL old passes, one second more is
    // refused below.
    EXPECT_EQ(wa::verify_token(wa::make_token_with(secret, "管理員", now - wa::SESSION_TTL, test::ADMIN_PWD)),
              "管理員");
    struct Case {
        const char* name;
        std::string token;
    } cases[] = {
        {"another install's secret", wa::make_token_with("another-secret", "管理員", now, test::ADMIN_PWD)},
        {"a second past 30 days",
         wa::make_token_with(secret, "管理員", now - wa::SESSION_TTL - 1, test::ADMIN_PWD)},
        {"made under another password", wa::make_token_with(secret, "管理員", now, "1357")},
        {"empty", ""},
        {"tampered", wa::make_token("管理員") + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(wa::verify_token(c.token), std::nullopt) << c.name;

    // A changed password ends the cookies made before; no password ends them all.
    const std::string before = wa::make_token("管理員");
    set_password("1357");
    EXPECT_EQ(wa::verify_token(before), std::nullopt);
    const std::string after = wa::make_token("管理員");
    EXPECT_EQ(wa::verify_token(after), "管理員");
    set_password("");
    EXPECT_EQ(wa::verify_token(after), std::nullopt);
}

TEST_F(PortalSignIn, InstallSecretIsKeptWrappedAndReused) {
    const std::string secret = wa::get_secret();
    EXPECT_EQ(secret.size(), 64u);
    const std::string stored = read_file(config::BASE_DIR() / "web_secret.key");
    EXPECT_TRUE(stored.starts_with("dpapi:"));
    // The file must not hold the secret in clear text, yet must decrypt to the same value.
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(decrypt_secret(stored), secret);
}

}  // namespace
}  // namespace tw::net
