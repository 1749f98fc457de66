#pragma once
// A data folder with an admin password, the portal's state pointed at a real
// store, and requests built as the server hands them to the routes.
#include <httplib.h>

#include <algorithm>
#include <string>

#include "net/mobile_portal.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "store/store_fixture.h"

namespace tw::test {

inline constexpr const char* ADMIN_PWD = "2468";

inline bool has(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

class PortalTest : public StoreTest {
protected:
    // How many lines the error log holds, and how many of them say `needle`.
    size_t log_lines() {
        const std::string text = log_text();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    size_t lines_with(const std::string& needle) {
        const std::string text = log_text();
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    void SetUp() override {
        StoreTest::SetUp();
        set_password(ADMIN_PWD);
        net::MobilePortalState::set_store(db.get());
        net::web_auth::signin_bucket().reset();
    }
    void TearDown() override {
        // The lock-out table lives for the process; each test starts clean.
        for (const char* ip : {"192.168.1.20", "10.0.0.9", "127.0.0.1"})
            net::web_auth::lockout().record_success(ip);
        net::web_auth::signin_bucket().reset();
        net::EnterpriseMobilePortal::stop();
        net::EnterpriseMobilePortal::set_host_keeper(nullptr);
        net::MobilePortalState::set_store(nullptr);
        StoreTest::TearDown();
    }
    static void set_password(const std::string& pwd) {
        ASSERT_TRUE(update_ui_settings([&](Json& j) {
            if (pwd.empty())
                j.erase("master_key");
            else
                j["master_key"] = *encrypt_secret(pwd);
        }));
    }
    static std::string cookie() { return "twk_session=" + net::web_auth::make_token("管理員"); }

    // `target` as sent: path and query, percent-encoded.
    static httplib::Request request(const std::string& method, const std::string& target,
                                    bool signed_in = false) {
        httplib::Request req;
        req.method = method;
        req.target = target;
        const auto q = target.find('?');
        req.path = httplib::detail::decode_url(target.substr(0, q), false);
        if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
        req.remote_addr = "192.168.1.20";
        req.set_header("Host", "shop.local:5050");
        if (signed_in) req.set_header("Cookie", cookie());
        return req;
    }
    static httplib::Response run(const httplib::Request& req) {
        httplib::Response res;
        net::portal::handle(req, res);
        return res;
    }
};

}  // namespace tw::test
