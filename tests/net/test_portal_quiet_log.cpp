// What a phone may ask without signing in cannot fill the error log: a
// failure behind such a request is written once, and again only when what
// failed changes.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/mobile_pwa.h"
#include "portal_fixture.h"

namespace tw::net {
namespace {

namespace pwa = mobile_pwa;
constexpr const char* ICON_WARNING = "產生 PWA 圖示失敗,改用替代圖";

class PortalQuietLog : public test::PortalTest {};

TEST_F(PortalQuietLog, TwoThousandIconRequestsWithoutASourceWriteOneLine) {
    ASSERT_FALSE(pwa::source_icon()) << "the test binary ships no icon";
    const size_t before = log_lines();
    for (int i = 0; i < 2000; ++i) {
        const auto res = run(request("GET", "/icon-192.png"));
        ASSERT_EQ(res.status, 200) << "request " << i;
    }
    EXPECT_EQ(lines_with(ICON_WARNING), 1u);
    EXPECT_EQ(log_lines() - before, 1u) << log_text();
}

TEST_F(PortalQuietLog, IconWarningComesBackOnlyWhenItsSourceChanges) {
    const auto source = config::BASE_DIR() / "icon.ico";
    QImage good(16, 16, QImage::Format_RGB32);
    good.fill(Qt::red);
    struct Step {
        const char* what;
        const char* bytes;  // nullptr: the file as it stands; "": no file
        size_t new_lines;
    };
    const std::vector<Step> steps = {
        {"missing", "", 1},
        {"still missing", nullptr, 0},
        {"broken", "not an icon", 1},
        {"still broken", nullptr, 0},
        {"broken, another size", "not an icon either", 1},
        {"readable", "good", 0},
        {"missing again after it worked", "", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.bytes) {
            std::filesystem::remove(source);
            if (step.bytes == std::string_view("good"))
                ASSERT_TRUE(good.save(QString::fromStdString(source.string()), "PNG"));
            else if (*step.bytes)
                write_file(source, step.bytes);
        }
        const size_t before = lines_with(ICON_WARNING);
        for (int i = 0; i < 3; ++i)
            for (bool maskable : {false, true}) EXPECT_FALSE(pwa::icon_png(192, maskable, source).empty());
        EXPECT_EQ(lines_with(ICON_WARNING) - before, step.new_lines);
    }
}

// Each path a stranger may ask for, asked many times while the shop's files
// are in a state that makes it fail, adds at most one line.
TEST_F(PortalQuietLog, PathsOpenWithoutSignInWriteEachFailureOnce) {
    ASSERT_FALSE(pwa::source_icon()) << "the test binary ships no icon";
    struct Path {
        const char* method;
        const char* target;
        const char* cookie;
        bool web_app;  // one of the web app's public paths
    };
    const std::vector<Path> paths = {
        {"GET", "/app.webmanifest", "", true},
        {"GET", "/sw.js", "", true},
        {"GET", "/install", "", true},
        {"GET", "/icon-180.png", "", true},
        {"GET", "/icon-192.png", "", true},
        {"GET", "/icon-512.png", "", true},
        {"GET", "/icon-512-maskable.png", "", true},
        {"GET", "/js/pwa.js", "", true},
        {"GET", "/js/install.js", "", true},
        {"GET", "/login", "", false},
        {"POST", "/login", "", false},
        {"GET", "/logout", "twk_session=forged.token", false},
        // Not open, but answered (sent to sign in) without a session.
        {"GET", "/pending", "twk_session=forged.token", false},
    };
    struct ShopState {
        const char* what;
        std::string settings;  // the whole settings file
    };
    const std::vector<ShopState> states = {
        {"settings file unreadable", "{ not json"},
        // A password wrapped under another user's key: every cookie checked reads it.
        {"admin password cannot be unwrapped", R"({"master_key": "dpapi:AAAA"})"},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        write_file(config::UI_CONFIG_FILE(), state.settings);
        // Each state's wrong passwords are checked, not refused by the last one's lock-out.
        web_auth::lockout().record_success("192.168.1.20");
        web_auth::signin_bucket().reset();
        (void)read_ui_settings();  // the settings file's own line, written once as before
        for (const auto& p : paths) {
            SCOPED_TRACE(std::string(p.method) + " " + p.target);
            EXPECT_EQ(portal::pwa_public(p.target), p.web_app);
            const size_t before = log_lines();
            for (int i = 0; i < 25; ++i) {
                auto req = request(p.method, p.target);
                if (*p.cookie) req.set_header("Cookie", p.cookie);
                if (std::string_view(p.method) == "POST") req.params.emplace("pwd", "0000");
                const auto res = run(req);
                ASSERT_GT(res.status, 0);
                ASSERT_LT(res.status, 500) << res.body;
            }
            EXPECT_LE(log_lines() - before, 1u) << log_text();
        }
    }
}

}  // namespace
}  // namespace tw::net
