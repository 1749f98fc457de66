/*
 * Runs the relay client's free functions against a FakeRelay that records requests and plays
 * scripted replies, then checks what was sent and the value or error sentence that came back. The
 * fixture gives a test its own home directory and a relay configured for shop1 with the key
 * pk-secret. Unless a call is handed a RelayConnection, the client takes its connection from the
 * settings stored in that home, so tests steer it through save_config or set_relay_key. The usual
 * order is to script a reply, make the call and read received(), clearing the record first where
 * requests are counted. The URL check at the end needs no relay.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>

#include "net/https_client.h"
#include "net/relay_client.h"
#include "platform/core/text.h"
#include "store/arrivals.h"
#include "store/line_identity.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/fake_relay.h"
#include "support/temp_home.h"

namespace tw::net {
namespace {

using test::FakeRelay;
using test::FakeReply;
using J = nlohmann::ordered_json;

class RelayClientTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // The base class goes first because the relay's directory lies under root().
        TempHomeTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        // Paths with shop1 and the x-pull-key value expected throughout the tests come from this
        // pair.
        relay->configure("shop1", "pk-secret");
    }
    void TearDown() override {
        // The relay goes away while its directory still exists; the variable is then unset so that
        // a value set during one test cannot reach the next in the same process.
        relay.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    // Turns a thrown RelayError into its text for comparison. If nothing is thrown, the marker
    // string comes back, so a comparison fails with readable output; an exception of another type
    // passes through and fails the test.
    static std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const RelayError& e) {
            return e.what();
        }
        return "(no RelayError)";
    }
    // Writes one key under line_relay directly instead of through save_config, so a test can plant
    // a value exactly as it should stand on disk. A failing ASSERT here only leaves this helper,
    // and the calling test carries on.
    void set_relay_key(const std::string& key, const Json& value) {
        ASSERT_TRUE(update_ui_settings([&](Json& all) { all["line_relay"][key] = value; }));
    }
    // Held by pointer so that it can be built after the base SetUp and destroyed before the base
    // TearDown.
    std::unique_ptr<FakeRelay> relay;
};

// Pairs one client call with the single request it must cause. The name only labels failures.
struct EndpointCase {
    std::string name;
    std::function<void()> call;
    std::string method, path;
    J body;  // null: no body sent
};

TEST_F(RelayClientTest, EachEndpointSendsMethodPathKeyAndBody) {
    // The login pair must turn up in the two setup bodies and device_id in the /lan bodies. The
    // registration case shows that its body still carries the pull key alone, even with login
    // values stored.
    ASSERT_TRUE(
        save_config({{"login_channel_id", "165"}, {"login_channel_secret", "lsec"}, {"device_id", "dev9"}}));
    // The two orders show how the lists differ on the wire: an open order carries ready, expected
    // and rush, while a finished one carries pickup. Fields left unset here, such as done.qty and
    // pending.rush, are expected as 0, an empty string or an empty array, not left out.
    arrivals::PickupOrderSummary pending;
    pending.oid = "20260315-0001";
    pending.summary = "襯衫 x2";
    pending.qty = 2;
    pending.date = "2026-03-15";
    pending.items = {{"襯衫 水洗", 2, {"#FFFFFF"}}};
    pending.ready = 1;
    pending.expected = "2026-03-18";
    arrivals::PickupOrderSummary done;
    done.oid = "20260301-0002";
    done.picked_up = true;
    done.pickup = "2026-03-05 12:00";

    // The sync case captures pending and done by reference, so both must outlive the loop that
    // runs these calls.
    const std::vector<EndpointCase> cases = {
        {"registration", [] { push_registration(); }, "POST", "/setup/shop1", {{"pullKey", "pk-secret"}}},
        {"setup",
         [] { push_setup("csec", "ctok"); },
         "POST",
         "/setup/shop1",
         {{"secret", "csec"},
          {"token", "ctok"},
          {"pullKey", "pk-secret"},
          {"loginChannelId", "165"},
          {"loginChannelSecret", "lsec"}}},
        {"login setup",
         [] { push_login_setup(); },
         "POST",
         "/setup/shop1",
         {{"pullKey", "pk-secret"}, {"loginChannelId", "165"}, {"loginChannelSecret", "lsec"}}},
        {"staff",
         [] {
             // Both fields are trimmed and an entry without a uid is dropped, so two entries go in
             // and only U1 is sent.
             push_notify_staff(std::vector<StaffEntry>{{" U1 ", " 阿明 "}, {"", "無UID"}});
         },
         "POST",
         "/setup/shop1",
         {{"pullKey", "pk-secret"}, {"notifyStaff", J::array({{{"uid", "U1"}, {"name", "阿明"}}})}}},
        {"staff from the store",
         [] {
             // The overload for stored pairs must produce the same notifyStaff shape as the one
             // for StaffEntry.
             push_notify_staff(std::vector<line_identity::NotifyPair>{{"U2", "小華"}});
         },
         "POST",
         "/setup/shop1",
         {{"pullKey", "pk-secret"}, {"notifyStaff", J::array({{{"uid", "U2"}, {"name", "小華"}}})}}},
        {"lan ip",
         [] { report_lan_ip("192.168.1.5"); },
         "POST",
         "/lan/shop1/ip",
         {{"ip", "192.168.1.5"}, {"device", "dev9"}}},
        {"challenge",
         [] { set_dns_challenge("v4lue"); },
         "POST",
         "/lan/shop1/challenge",
         {{"value", "v4lue"}, {"device", "dev9"}}},
        {"clear challenge",
         [] { EXPECT_TRUE(clear_dns_challenge()); },
         "POST",
         "/lan/shop1/challenge",
         {{"clear", true}, {"device", "dev9"}}},
        {"pull", [] { pull_pending(); }, "GET", "/pull/shop1", nullptr},
        {"ack",
         [] {
             // The blank uid is filtered out before sending, which leaves U1 and U2 in their
             // order.
             EXPECT_TRUE(ack({"U1", "", "U2"}));
         },
         "POST",
         "/ack/shop1",
         {{"uids", {"U1", "U2"}}}},
        {"sync",
         [&] { EXPECT_TRUE(book_sync_orders("U7", {pending}, {done})); },
         "POST",
         "/book/shop1/sync",
         {{"uid", "U7"},
          {"orders",
           J::array({{{"oid", "20260315-0001"},
                      {"summary", "襯衫 x2"},
                      {"qty", 2},
                      {"date", "2026-03-15"},
                      {"items", J::array({{{"label", "襯衫 水洗"}, {"qty", 2}, {"colors", {"#FFFFFF"}}}})},
                      {"ready", 1},
                      {"expected", "2026-03-18"},
                      {"rush", 0}}})},
          {"history", J::array({{{"oid", "20260301-0002"},
                                 {"summary", ""},
                                 {"qty", 0},
                                 {"date", ""},
                                 {"items", J::array()},
                                 {"pickup", "2026-03-05 12:00"}}})}}},
        {"sync clears",
         [] { EXPECT_TRUE(book_sync_orders("U7", {})); },
         "POST",
         "/book/shop1/sync",
         {{"uid", "U7"}, {"orders", J::array()}, {"history", J::array()}}},
        {"book pull", [] { book_pull(); }, "GET", "/book/shop1/pull", nullptr},
        {"handled",
         [] { EXPECT_TRUE(book_mark_handled(" B1 ", "已確認")); },
         "POST",
         "/book/shop1/handled",
         {{"id", "B1"}, {"status", "已確認"}, {"by", "櫃檯"}}},
        {"book ack",
         [] {
             // Blank ids are dropped here in the same way, so only B1 is sent.
             EXPECT_TRUE(book_ack({"B1", ""}));
         },
         "POST",
         "/book/shop1/ack",
         {{"ids", {"B1"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, requests of earlier cases would be counted in the size check below.
        relay->clear_received();
        ASSERT_NO_THROW(c.call());
        auto got = relay->received();
        // Exactly one request also rules out a silent retry. It is an ASSERT because got[0] is
        // read next.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, c.method);
        // The target includes any query string, so this also shows that none was added.
        EXPECT_EQ(got[0].target, c.path);
        EXPECT_EQ(got[0].header("x-pull-key"), "pk-secret");
        EXPECT_EQ(got[0].header("user-agent"), "TidewickV2-LineRelay/1.0");
        // A GET must carry no body, and its content type is not checked.
        if (c.body.is_null()) {
            EXPECT_EQ(got[0].body, "");
        } else {
            EXPECT_EQ(got[0].header("content-type"), "application/json");
            EXPECT_EQ(got[0].json(), c.body);
        }
    }
}

TEST_F(RelayClientTest, ListsComeBackAndRefusalsBecomeSentences) {
    relay->script(
        "GET", "/pull/shop1",
        FakeReply::json({{"ok", true}, {"pending", J::array({{{"uid", "U1"}, {"source", "reg"}}})}}));
    // The relay wraps its list in an envelope, and the caller receives only the list inside it.
    EXPECT_EQ(pull_pending().at(0)["uid"], "U1");
    relay->script("GET", "/book/shop1/pull", FakeReply::json({{"ok", true}}));
    // An accepted reply without the list counts as an empty list, not as an error.
    EXPECT_TRUE(book_pull().empty());

    struct Case {
        std::string name;
        FakeReply reply;
        std::function<void()> call;
        std::string message;
    };
    // The HTTP status is judged before the body, so a 401 with ok false gives the key sentence. An
    // ok of 1 is not accepted as true. An empty 200 body reads as a refusal without a reason,
    // while a body that is not JSON gets a sentence of its own.
    const std::vector<Case> cases = {
        {"refused without reason", FakeReply::json({{"ok", false}}), [] { pull_pending(); },
         "拉取失敗:未知錯誤"},
        {"empty body", FakeReply::raw("", 200), [] { pull_pending(); }, "拉取失敗:未知錯誤"},
        {"refused with reason", FakeReply::json({{"ok", false}, {"error", "busy"}}), [] { pull_pending(); },
         "拉取失敗:busy"},
        {"booking refused", FakeReply::json({{"ok", false}, {"error", "x"}}), [] { book_pull(); },
         "拉取預約失敗:x"},
        {"setup refused", FakeReply::json({{"ok", false}, {"error", "bad"}}), [] { push_registration(); },
         "中繼站拒絕註冊:bad"},
        {"staff refused", FakeReply::json({{"ok", 1}}), [] { push_notify_staff(std::vector<StaffEntry>{}); },
         "設定失敗:未知錯誤"},
        {"401", FakeReply::json({{"ok", false}}, 401), [] { pull_pending(); },
         "授權失敗:金鑰不正確(請確認設定)"},
        {"404", FakeReply::raw("nope", 404), [] { pull_pending(); },
         "找不到店家設定:請先在設定頁『儲存並連線』一次"},
        {"500", FakeReply::raw("oops", 500), [] { pull_pending(); }, "中繼站回應錯誤(HTTP 500)"},
        {"not JSON", FakeReply::raw("<html>", 200), [] { pull_pending(); }, "中繼站回應格式異常"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route is derived from the start of the expected message; rfind with position 0 is a
        // prefix test. For example, 拉取預約失敗 selects /book/shop1/pull, while 拉取失敗 falls through to
        // /pull/shop1. A new case whose message starts differently needs a branch here, or its
        // reply is scripted on the wrong route.
        const std::string path =
            c.message.rfind("拉取預約", 0) == 0 ? "/book/shop1/pull"
            : c.message.rfind("中繼站拒絕", 0) == 0 || c.message.rfind("設定失敗", 0) == 0 ? "/setup/shop1"
                                                                                           : "/pull/shop1";
        relay->script(path == "/setup/shop1" ? "POST" : "GET", path, c.reply);
        EXPECT_EQ(error_of(c.call), c.message);
    }
    // Refusals of the acknowledgements are answers, not errors.
    relay->script("POST", "/ack/shop1", FakeReply::json({{"ok", false}}));
    EXPECT_FALSE(ack({"U1"}));
    relay->script("POST", "/book/shop1/sync", FakeReply::json({{"ok", false}}));
    // An ok of false in the reply comes back as a plain false, although the same function throws
    // when the pull key is missing.
    EXPECT_FALSE(book_sync_orders("U1", {}));
    relay->script("POST", "/lan/shop1/challenge", FakeReply::raw("x", 500));
    // Even an HTTP 500 is turned into false here; an exception would escape and fail the test.
    EXPECT_FALSE(clear_dns_challenge());
}

TEST_F(RelayClientTest, MissingSettingsStopBeforeAnyCall) {
    // No device id yet.
    EXPECT_EQ(error_of([] { report_lan_ip("10.0.0.2"); }), "取不到這台電腦的編號,無法更新網址");
    EXPECT_EQ(error_of([] { push_login_setup(); }), "請先填入 LINE Login Channel ID 與 secret");
    // Once blank ids are removed nothing is left to acknowledge, which counts as success without a
    // request. A blank id for book_mark_handled is a failure instead.
    EXPECT_TRUE(ack({"", ""}));
    EXPECT_TRUE(book_ack({""}));
    EXPECT_FALSE(book_mark_handled("  ", "已確認"));
    EXPECT_TRUE(relay->received().empty());

    // A pull key wrapped on another computer reads as empty.
    set_relay_key("pull_key", "dpapi:AAAAbm90IG91cnM=");
    // Address and shop code are still stored, so an unreadable key alone is enough to make the
    // connection unconfigured.
    EXPECT_FALSE(is_configured());
    // These three throw and name the missing setting, while the two calls after the loop report
    // the same lack by returning false.
    for (auto call : std::vector<std::function<void()>>{[] { push_registration(); },
                                                        [] { push_notify_staff(std::vector<StaffEntry>{}); },
                                                        [] { book_sync_orders("U1", {}); }}) {
        EXPECT_NE(error_of(call).find("pull_key"), std::string::npos);
    }
    EXPECT_FALSE(book_mark_handled("B1", "已確認"));
    EXPECT_FALSE(clear_dns_challenge());
    EXPECT_TRUE(relay->received().empty());

    set_relay_key("shop_id", "");
    // The pull key is still unreadable at this point, yet the message speaks of the address or
    // shop code, so that check comes first. The link builders below return an empty string instead
    // of throwing.
    EXPECT_EQ(error_of([] { pull_pending(); }), "中繼站尚未設定(缺網址或店家代碼)");
    EXPECT_EQ(registration_url(), "");
    EXPECT_EQ(track_url_for("U1"), "");
}

TEST_F(RelayClientTest, UnreachableRelayIsAConnectionFailure) {
    // Port 1 on the loopback address normally has no listener, so the attempt fails quickly
    // without leaving the machine.
    set_relay_key("relay_url", "https://127.0.0.1:1");
    const std::string e = error_of([] { pull_pending(); });
    // curl names the refusal in some versions and only "couldn't connect" in others.
    EXPECT_TRUE(e == "連線失敗:中繼站拒絕連線(請確認中繼站網址與連接埠)" ||
                e == "連線失敗:無法連到中繼站(請檢查網路或防火牆)")
        << e;
}

// Staff read the kind of failure in Chinese after the prefix; curl's words
// stay in the log.
TEST_F(RelayClientTest, TransportFailuresReadInChineseByKind) {
    // Holds the error text and timeout flag as the transport would hand them over, and the
    // sentence staff should see.
    struct Case {
        const char* curl;
        bool timed_out;
        const char* shown;
    };
    // The prefix 連線失敗 means no connection was made, 連線異常 that it broke down later. The two
    // timeouts share curl's opening words and the flag, so only the rest of the text, Connection
    // or Operation timed out, separates them. Refused and no route likewise differ only at the
    // end.
    const Case cases[] = {
        {"Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
         false, "連線失敗:中繼站拒絕連線(請確認中繼站網址與連接埠)"},
        {"Couldn't connect to server: Failed to connect to 10.0.0.1 port 443: No route to host", false,
         "連線失敗:無法連到中繼站(請檢查網路或防火牆)"},
        {"Couldn't resolve host name: Could not resolve host: relay.invalid", false,
         "連線失敗:找不到中繼站主機(請檢查網址或網路)"},
        {"Timeout was reached: Connection timed out after 20001 milliseconds", true,
         "連線失敗:連線逾時,中繼站沒有回應(請檢查網路)"},
        {"Timeout was reached: Operation timed out after 20000 milliseconds with 0 bytes received", true,
         "連線異常:連線逾時,中繼站沒有回應(請檢查網路)"},
        {"SSL peer certificate or SSH remote key was not OK: SSL certificate problem: self-signed "
         "certificate",
         false, "連線異常:中繼站的憑證不受信任,連線已中止"},
        {"Failure when receiving data from the peer", false, "連線異常:網路傳輸中斷,請稍後再試"},
    };
    for (const Case& c : cases) {
        // Replaces the network for this case and returns a response with only the error fields
        // filled in. The lambda refers to the loop variable, so it must not be used after the
        // loop.
        set_https_transport([&](const HttpsRequest&) {
            HttpsResponse r;
            r.error = c.curl;
            r.timed_out = c.timed_out;
            return r;
        });
        EXPECT_EQ(error_of([] { pull_pending(); }), c.shown) << c.curl;
    }
    // Takes the stub out so that later tests do not run into it. The loop uses EXPECT, so a
    // mismatch cannot return early and skip this line.
    set_https_transport(nullptr);
}

TEST_F(RelayClientTest, ConfigurationWrapsSecretsAndKeepsOtherKeys) {
    // An unrelated top-level key is stored first to show that save_config merges into the file and
    // does not replace it.
    ASSERT_TRUE(update_ui_settings([](Json& all) { all["shop_name"] = "潮汐洗衣"; }));
    ASSERT_TRUE(save_config({{"channel_token", "tok-1"}, {"enabled", true}}));
    Json all = read_ui_settings();
    EXPECT_EQ(all["shop_name"], "潮汐洗衣");
    // On disk the token must be wrapped, with no trace of the plain text.
    const std::string stored = all["line_relay"]["channel_token"];
    EXPECT_TRUE(is_encrypted(stored));
    EXPECT_EQ(stored.find("tok-1"), std::string::npos);
    // The section itself is merged as well: shop_id was not part of the saved values and stays.
    EXPECT_EQ(all["line_relay"]["shop_id"], "shop1");

    J cfg = get_config();
    // Reading through get_config unwraps the secrets again, and a secret that was never saved
    // reads as an empty string.
    EXPECT_EQ(cfg["channel_token"], "tok-1");
    EXPECT_EQ(cfg["pull_key"], "pk-secret");
    EXPECT_EQ(cfg["login_channel_secret"], "");
    EXPECT_EQ(cfg["enabled"], true);
    EXPECT_TRUE(is_configured());
}

TEST_F(RelayClientTest, AddressesIgnoreTheTrailingSlash) {
    const std::string base = relay->base_url();  // stored with a trailing "/"
    EXPECT_EQ(registration_url(), base + "/reg/shop1");
    EXPECT_EQ(login_callback_url(), base + "/reg/shop1/callback");
    EXPECT_EQ(booking_url(), base + "/book/shop1");
    EXPECT_EQ(booking_callback_url(), base + "/book/shop1/callback");
    EXPECT_EQ(track_url(), base + "/track/shop1");
    EXPECT_EQ(album_url("tok"), base + "/album/shop1/tok");
    EXPECT_EQ(album_url("tok", "20260315-0001"), base + "/album/shop1/tok?o=20260315-0001");
    // Without a token there is no album to point to, so no link is built.
    EXPECT_EQ(album_url(""), "");

    ::setenv(TEST_RELAY_URLS_ENV, " https://a.example/ ,,https://b.example,https://a.example", 1);
    // The four comma-separated pieces are trimmed, lose their trailing slash, and then blanks and
    // repeats drop out, with the first occurrence keeping its place.
    EXPECT_EQ(relay_urls(), (std::vector<std::string>{"https://a.example", "https://b.example"}));
    ::unsetenv(TEST_RELAY_URLS_ENV);
    EXPECT_EQ(relay_urls().front(), DEFAULT_RELAY_URL);
}

// Computes the signature independently of the client: HMAC-SHA256 gives 32 bytes, or 64 hex
// digits, of which the first 24 are kept. The buffer is larger than this digest needs.
std::string expected_sig(const std::string& key, const std::string& msg) {
    unsigned char out[64];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
    return text::hex_encode(std::string(reinterpret_cast<const char*>(out), len)).substr(0, 24);
}

TEST_F(RelayClientTest, PersonalProgressLinkIsSignedAndStable) {
    const int64_t now = 1773540000;
    // A lifetime of 0 days is raised to one day, so the link expires at now + 86400. The spaces
    // around the uid are removed before it is encoded and signed.
    const std::string link = track_url_for(" Uab ", 0, now);  // "Uab": 3 bytes; "Uabcd": 5
    const int64_t exp = now + 86400;
    // The last path part is the uid in base64, the expiry and the signature, joined by dots. Uab
    // becomes VWFi, and the signed text holds the plain uid, not the encoded one.
    EXPECT_EQ(link, relay->base_url() + "/t/shop1/VWFi." + std::to_string(exp) + "." +
                        expected_sig("pk-secret", "track.v1|shop1|Uab|" + std::to_string(exp)));
    EXPECT_EQ(track_url_for("Uab", 0, now), link);

    const std::string longer = track_url_for("Uabcd", 120, now);
    // Five bytes would encode to VWFiY2Q= with padding; the link drops the equals sign. 120 days
    // add 10368000 seconds to the expiry.
    EXPECT_NE(longer.find("/VWFiY2Q." + std::to_string(now + 120 * 86400) + "."), std::string::npos)
        << longer;
    EXPECT_EQ(longer.find('='), std::string::npos);

    const std::string sig = track_link_sig("k", "shop1", "U1", 100);
    EXPECT_EQ(sig.size(), 24u);
    // Changing the shop, the uid or the expiry must each change the signature, so a link cannot be
    // moved to another customer or extended. An empty key gives no signature at all.
    EXPECT_NE(track_link_sig("k", "shop2", "U1", 100), sig);
    EXPECT_NE(track_link_sig("k", "shop1", "U2", 100), sig);
    EXPECT_NE(track_link_sig("k", "shop1", "U1", 101), sig);
    EXPECT_EQ(track_link_sig("", "shop1", "U1", 100), "");
}

TEST_F(RelayClientTest, BackupVaultSendsBytesAndMapsErrors) {
    // The explicit length of 8 is needed because the text contains a zero byte, where a plain
    // literal would stop after five characters. The later body check shows that the bytes after it
    // arrive too.
    write_file(root() / "enc/b1.twkb", std::string("TWKB1\0\x01\x02", 8));
    relay->script("POST", "/backup/shop1", FakeReply::json({{"ok", true}, {"file", "b1.twkb"}, {"size", 8}}));
    auto up = upload_backup(root() / "enc/b1.twkb");
    EXPECT_EQ(up.first, "b1.twkb");
    EXPECT_EQ(up.second, 8);
    auto sent = relay->received("POST", "/backup/shop1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, std::string("TWKB1\0\x01\x02", 8));
    EXPECT_EQ(sent[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(sent[0].header("x-pull-key"), "pk-secret");

    relay->script(
        "GET", "/backup/shop1",
        FakeReply::json({{"ok", true},
                         {"files", J::array({{{"file", "b2"}, {"size", 5}, {"uploaded", 1700000000000}}})}}));
    auto files = list_cloud_backups();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].file, "b2");
    // The upload time does not fit in 32 bits, so this also guards the width of the field.
    EXPECT_EQ(files[0].uploaded, 1700000000000);

    relay->script("GET", "/backup/shop1/get", FakeReply::raw("ENCRYPTED"));
    auto dest = root() / "dl/a.twkb";
    std::filesystem::create_directories(dest.parent_path());
    EXPECT_EQ(download_cloud_backup("b 2/x", dest), dest);
    EXPECT_EQ(read_file(dest), "ENCRYPTED");
    // The space and the slash in the name must be percent-encoded, so the name stays one query
    // value.
    EXPECT_EQ(relay->received("GET", "/backup/shop1/get").back().target, "/backup/shop1/get?f=b%202%2Fx");

    // A JSON refusal on the download route must become an error and not be saved as if it were the
    // backup, so the target file must not exist afterwards.
    relay->script("GET", "/backup/shop1/get", FakeReply::json({{"ok", false}, {"error", "gone"}}));
    auto dest2 = root() / "dl/b.twkb";
    EXPECT_EQ(error_of([&] { download_cloud_backup("b2", dest2); }), "下載失敗:gone");
    EXPECT_FALSE(std::filesystem::exists(dest2));

    struct Case {
        FakeReply reply;
        std::string message;
    };
    // The two 404 replies are told apart by their error code: an unknown shop or a missing file. A
    // status without its own sentence is shown with its number and code, as with 418.
    const std::vector<Case> cases = {
        {FakeReply::json({{"error", "x"}}, 401), "授權失敗:金鑰不正確(請確認設定)"},
        {FakeReply::json({{"error", "unknown_shop"}}, 404), "找不到店家設定:請先在設定頁『儲存並連線』一次"},
        {FakeReply::json({{"error", "no_file"}}, 404), "雲端找不到這份備份檔"},
        {FakeReply::raw("", 503), "雲端保管箱尚未開通(R2 未設定),請聯繫系統廠商"},
        {FakeReply::raw("", 413), "備份檔過大,雲端拒收(請回報系統廠商)"},
        {FakeReply::json({{"error", "teapot"}}, 418), "雲端備份服務回應錯誤(HTTP 418 teapot)"},
        {FakeReply::raw("<html>", 200), "雲端備份服務回應格式異常"},
        {FakeReply::json({{"ok", false}, {"error", "full"}}), "查詢失敗:full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        relay->script("GET", "/backup/shop1", c.reply);
        EXPECT_EQ(error_of([] { list_cloud_backups(); }), c.message);
    }
    // Comes last because the cases above need the key. The call must now stop before anything is
    // sent.
    set_relay_key("pull_key", "");
    relay->clear_received();
    EXPECT_EQ(error_of([] { list_cloud_backups(); }), "缺少拉取密鑰(pull_key),請先在設定頁完成中繼站連線");
    EXPECT_TRUE(relay->received().empty());
}

TEST_F(RelayClientTest, AlbumUploadNumbersStoredPhotosAndShrinksThem) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 35; ++i) {
        auto p = root() / ("photos/p" + std::to_string(i) + ".jpg");
        std::filesystem::create_directories(p.parent_path());
        if (i == 1) {
            write_file(p, "not an image");
        } else {
            // cv::Mat takes rows before columns, so the first photo is 3200 wide and 2000 high and
            // the others are 30 by 20. The second file is not an image at all.
            cv::Mat img(i == 0 ? 2000 : 20, i == 0 ? 3200 : 30, CV_8UC3, cv::Scalar(10, 200, 30));
            ASSERT_TRUE(cv::imwrite(p.string(), img));
        }
        paths.push_back(p);
    }
    auto up = upload_order_photos(paths, std::string("tok123"), "20260315-0001");
    ASSERT_TRUE(up);
    // Of 35 paths only the first 30 are taken, and the unreadable one among them still uses up a
    // place, which leaves 29.
    EXPECT_EQ(up->count, 29);
    EXPECT_EQ(up->token, "tok123");
    EXPECT_EQ(up->url, relay->base_url() + "/album/shop1/tok123?o=20260315-0001");
    auto puts = relay->received();
    ASSERT_EQ(puts.size(), 29u);
    // Numbers follow the photos sent, not the paths: p1 is skipped without leaving a gap, so p2 is
    // stored as number 2.
    for (size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].method, "PUT");
        EXPECT_EQ(puts[i].path, "/photo/shop1/tok123/" + std::to_string(i + 1));
        EXPECT_EQ(puts[i].header("content-type"), "image/jpeg");
        EXPECT_EQ(puts[i].header("x-pull-key"), "pk-secret");
    }
    cv::Mat first =
        cv::imdecode(std::vector<uchar>(puts[0].body.begin(), puts[0].body.end()), cv::IMREAD_COLOR);
    // The longer side is limited to 1600, so 3200 by 2000 is halved and keeps its proportions.
    EXPECT_EQ(first.cols, 1600);
    EXPECT_EQ(first.rows, 1000);
    cv::Mat small =
        cv::imdecode(std::vector<uchar>(puts[1].body.begin(), puts[1].body.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(small.cols, 30);  // never enlarged

    // A failed store keeps its number; a fresh token is made when none is given.
    relay->clear_received();
    relay->script("PUT", "/photo/shop1/tok9/1", FakeReply::raw("full", 500));
    auto again = upload_order_photos({paths[2], paths[3]}, std::string("tok9"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->count, 1);
    EXPECT_EQ(relay->received().back().path, "/photo/shop1/tok9/2");
    // A scripted reply serves one request, so storing number 1 again now succeeds.
    EXPECT_EQ(photo_put("tok9", 1, "x"), (std::pair<bool, std::string>{true, "ok"}));
    auto fresh = upload_order_photos({paths[2]});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->token.size(), 32u);
    // With no readable photo, or no paths, the result is empty, not an album with a count of 0.
    EXPECT_FALSE(upload_order_photos({paths[1]}));
    EXPECT_FALSE(upload_order_photos({}));
}

// A JPEG carrying an EXIF orientation tag (6: turn 90 degrees clockwise).
std::string jpeg_with_orientation(int width, int height, uint16_t orientation) {
    std::vector<uchar> buf;
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(200, 100, 50)), buf);
    // A big-endian TIFF header whose first directory starts at offset 8. Lengths are given
    // explicitly because the pieces contain zero bytes. The orientation sits in the low byte of a
    // two-byte value, followed by two bytes that fill the four-byte field.
    const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +  // one entry
                             std::string("\x01\x12\0\x03\0\0\0\x01", 8) +  // orientation, SHORT, 1
                             std::string(1, '\0') + std::string(1, static_cast<char>(orientation)) +
                             std::string("\0\0", 2) + std::string("\0\0\0\0", 4);  // no next IFD
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 bytes of Exif prefix and
    // 26 of TIFF data make 32, so 34 is written.
    const size_t len = payload.size() + 2;
    std::string app1 =
        std::string("\xFF\xE1", 2) + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + payload;
    std::string jpeg(buf.begin(), buf.end());
    // The segment goes right after the two-byte start marker, ahead of the segments the encoder
    // wrote.
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

TEST_F(RelayClientTest, AlbumPhotosAreTurnedUpright) {
    const auto p = root() / "turned.jpg";
    write_file(p, jpeg_with_orientation(60, 40, 6));
    auto bytes = compress_image(p);
    ASSERT_TRUE(bytes);
    // IMREAD_UNCHANGED ignores any orientation tag, so the swapped size, 60 by 40 becoming 40 by
    // 60, proves that the pixels themselves were turned.
    cv::Mat out = cv::imdecode(std::vector<uchar>(bytes->begin(), bytes->end()), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(out.cols, 40);
    EXPECT_EQ(out.rows, 60);
    EXPECT_EQ(out.channels(), 3);
}

TEST_F(RelayClientTest, GivenConnectionStandsInForTheStoredOneForOneCall) {
    const std::string stored = read_file(home() / "ui_settings.json");
    // The extra slashes and spaces must be cleaned from a typed connection as well, as the request
    // paths below show.
    const RelayConnection typed{relay->base_url() + "//", " shop2 ", "pk-typed"};
    EXPECT_TRUE(push_registration(typed));
    relay->enable_vault("shop2", "pk-typed");
    relay->script("GET", "/backup/shop2/get", FakeReply::raw("ENC2"));
    EXPECT_TRUE(list_cloud_backups(typed).empty());
    EXPECT_EQ(download_cloud_backup("f1", root() / "dl.enc", typed), root() / "dl.enc");
    EXPECT_EQ(read_file(root() / "dl.enc"), "ENC2");
    auto sent = relay->received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].path, "/setup/shop2");
    EXPECT_EQ(sent[0].json(), J({{"pullKey", "pk-typed"}}));
    for (const auto& r : sent) EXPECT_EQ(r.header("x-pull-key"), "pk-typed") << r.path;
    EXPECT_EQ(sent[1].path, "/backup/shop2");
    // Comparing the whole file text shows that using a typed connection changed no setting.
    EXPECT_EQ(read_file(home() / "ui_settings.json"), stored);  // nothing stored

    // A typed key the relay refuses is the relay's sentence; an empty one is refused here.
    relay->script("POST", "/setup/shop2", FakeReply::json({{"error", "bad"}}, 401));
    EXPECT_EQ(error_of([&] { push_registration(typed); }), "授權失敗:金鑰不正確(請確認設定)");
    relay->clear_received();
    EXPECT_EQ(error_of([&] {
                  push_registration(RelayConnection{relay->base_url(), "shop2", ""});
              }),
              "中繼站連線尚未設定(缺少拉取密鑰 pull_key),請先在設定頁完成中繼站連線");
    EXPECT_TRUE(relay->received().empty());
    EXPECT_TRUE(push_registration());  // the stored connection still works
    EXPECT_EQ(relay->received().back().path, "/setup/shop1");
}

TEST(RelayUrl, OnlyHttpsWithAHostIsAccepted) {
    struct Case {
        std::string url;
        bool ok;
    };
    // Outer spaces, a trailing slash, a port and an upper-case scheme are accepted. Another
    // scheme, a missing host, a user part before the host or a space inside it is rejected.
    const std::vector<Case> cases = {
        {"https://relay.example.tw", true},
        {" https://relay.example.tw/ ", true},
        {"https://127.0.0.1:8443", true},
        {"http://relay.example.tw", false},
        {"https://", false},
        {"https:///path", false},
        {"relay.example.tw", false},
        {"https://user@relay.example", false},
        {"https://re lay.tw", false},
        {"HTTPS://relay.example.tw", true},
        {"", false},
        {"ftp://relay.example.tw", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_https_relay_url(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace tw::net
