/*
 * Checks the background thread that reports this computer's LAN address to the relay, and the
 * device id and host name that go with it. The tests drive the thread through the program clock:
 * pass() moves the time and returns once the thread waits again, so a check has ended before its
 * effects are counted. The address comes from a source the test sets, and the reports are read
 * back from the fake relay. The last tests cover the id and the name without starting the thread.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "net/https_client.h"
#include "net/lan_cert.h"
#include "net/lan_dns.h"
#include "net/relay_client.h"
#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/fake_relay.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace tw::net {
namespace {

using test::FakeReply;

class LanDnsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // The tests expect the first wait after start() to be number one, so the count must not
        // carry over from an earlier test.
        lan_dns::reset_for_test();
        relay = std::make_unique<test::FakeRelay>(root() / "relay");
        relay->configure("shop1", "pk-secret");
        set_device_id_provider(lan_dns::device_id);
        lan_dns::set_local_ip_source([] { return std::string("192.168.1.23"); });
    }
    void TearDown() override {
        // The reset comes before the address source, the provider and the relay are taken away,
        // since the reporting thread uses them.
        lan_dns::reset_for_test();
        lan_dns::set_local_ip_source(nullptr);
        set_device_id_provider(nullptr);
        relay.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    // Counts the requests received, including those answered with an error.
    size_t reports() const { return relay->received("POST", "/lan/shop1/ip").size(); }
    // Moves the clock by `d` and waits until the thread has begun its next wait.
    void pass(std::chrono::seconds d) {
        // Read before the clock moves. Read afterwards, it could already include the very wait
        // that is looked for below, and the call would time out.
        const int before = lan_dns::waits_begun();
        Clock::advance(d);
        ASSERT_TRUE(test::wait_until([&] { return lan_dns::waits_begun() > before; }));
    }
    std::unique_ptr<test::FakeRelay> relay;
};

TEST_F(LanDnsTest, UnchangedAddressIsReportedAgainOnlyAfterSixHours) {
    lan_dns::start();
    lan_dns::start();  // harmless
    // One wait and one report after two starts show that the second did not add a thread.
    ASSERT_TRUE(test::wait_until([] { return lan_dns::waits_begun() == 1; }));
    ASSERT_EQ(reports(), 1u);
    const auto first = relay->received("POST", "/lan/shop1/ip")[0].json();
    EXPECT_EQ(first["ip"], "192.168.1.23");
    EXPECT_EQ(first["device"], lan_dns::device_id());
    // 71 steps of five minutes make 355 minutes. Step 72 makes 360 and brings the second report,
    // and the six hours then count anew from there.
    for (int i = 1; i < 72; ++i) pass(lan_dns::CHECK_OK);  // 5 h 55 min
    EXPECT_EQ(reports(), 1u);
    pass(lan_dns::CHECK_OK);  // six hours
    EXPECT_EQ(reports(), 2u);
    for (int i = 0; i < 71; ++i) pass(lan_dns::CHECK_OK);
    EXPECT_EQ(reports(), 2u);
    lan_dns::stop();
}

TEST_F(LanDnsTest, AFailedReportIsRetriedEveryMinute) {
    // The two scripted refusals are used up in turn, so the third request gets the fake's ordinary
    // answer.
    relay->script("POST", "/lan/shop1/ip", FakeReply::json({{"ok", false}, {"error", "busy"}}, 500));
    relay->script("POST", "/lan/shop1/ip", FakeReply::json({{"ok", false}, {"error", "busy"}}, 500));
    lan_dns::start();
    ASSERT_TRUE(test::wait_until([] { return lan_dns::waits_begun() == 1; }));
    EXPECT_EQ(reports(), 1u);
    pass(lan_dns::CHECK_FAILED);
    EXPECT_EQ(reports(), 2u);
    pass(lan_dns::CHECK_FAILED);
    EXPECT_EQ(reports(), 3u);  // this one succeeds
    pass(lan_dns::CHECK_OK);
    EXPECT_EQ(reports(), 3u);
    lan_dns::stop();
}

TEST_F(LanDnsTest, NoUsableAddressSendsNothing) {
    // A loopback address cannot be reached from other devices, so it is treated like having none.
    for (const char* ip : {"127.0.1.1", ""}) {
        SCOPED_TRACE(ip);
        lan_dns::set_local_ip_source([ip] { return std::string(ip); });
        EXPECT_EQ(lan_dns::local_ip(), "");
        EXPECT_FALSE(lan_dns::report_now(true));
    }
    EXPECT_EQ(reports(), 0u);
}

TEST_F(LanDnsTest, AnHourWithoutAnAddressWritesOneLine) {
    platform::open_error_log(config::BASE_DIR());
    auto lines = [] {
        platform::flush_error_log();
        std::istringstream in(read_file(config::BASE_DIR() / "app_error.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    lan_dns::set_local_ip_source([] { return std::string(); });
    lan_dns::start();
    ASSERT_TRUE(test::wait_until([] { return lan_dns::waits_begun() == 1; }));
    // The check at minute 0 writes the first line. Those at minutes 1 to 59 are only counted, and
    // minute 60 writes the second line with that count, 59.
    for (int i = 1; i < 60; ++i) pass(lan_dns::CHECK_FAILED);  // 59 minutes
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].ends_with("[WARNING] 取不到這台電腦的區網位址")) << lines()[0];
    pass(lan_dns::CHECK_FAILED);  // the hour
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_TRUE(lines()[1].ends_with("取不到這台電腦的區網位址(上次記錄後另有 59 次相同情形未記)"))
        << lines()[1];
    lan_dns::stop();
    EXPECT_EQ(reports(), 0u);
}

TEST_F(LanDnsTest, DeviceIdFollowsTheMachineFingerprint) {
    const std::string fp = lan_dns::machine_fingerprint();
    EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{8}")));
    // Made here: kept.
    ASSERT_TRUE(save_config({{"device_id", "a1b2c3"}, {"device_fp", fp}}));
    EXPECT_EQ(lan_dns::device_id(), "a1b2c3");
    // Copied from another computer: a new id, saved with this fingerprint.
    ASSERT_TRUE(save_config({{"device_id", "a1b2c3"}, {"device_fp", "00000000"}}));
    const std::string fresh = lan_dns::device_id();
    EXPECT_TRUE(std::regex_match(fresh, std::regex("[0-9a-f]{6}"))) << fresh;
    EXPECT_NE(fresh, "a1b2c3");
    EXPECT_EQ(get_config()["device_fp"], fp);
    // Asking again must give the saved id, or the host name would change from call to call.
    EXPECT_EQ(lan_dns::device_id(), fresh);
    EXPECT_EQ(lan_dns::hostname(), "s-shop1-" + fresh + "." + std::string(config::LAN_DOMAIN));
}

TEST_F(LanDnsTest, ConcurrentFirstCallsGetOneId) {
    std::vector<std::string> ids(8);
    std::vector<std::thread> ts;
    // Each thread writes its own element and the vector is not resized, so no lock is needed. The
    // ids are read only after the joins.
    for (auto& id : ids) ts.emplace_back([&id] { id = lan_dns::device_id(); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(get_config()["device_id"], ids[0]);
}

TEST_F(LanDnsTest, NoShopIdMeansNoNameAndNoCertificateRequest) {
    ASSERT_TRUE(update_ui_settings([](Json& all) { all["line_relay"]["shop_id"] = "  "; }));
    EXPECT_EQ(lan_dns::hostname(), "");
    EXPECT_FALSE(lan_cert::ensure_certificate());
    EXPECT_TRUE(relay->received().empty());
    // Without a name to ask for, no attempt is noted.
    EXPECT_EQ(lan_cert::status().last_try, 0);
}

}  // namespace
}  // namespace tw::net
