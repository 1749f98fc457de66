/*
 * Checks how a LAN certificate is obtained, judged and retried. ensure_certificate is the main way
 * in: it keeps a certificate that needs no renewal, and otherwise turns to an ACME authority and
 * has the relay publish the DNS challenge. Certificate and keys pass between the tests and
 * lan_cert as files, and status() tells what the last attempt came to. One test runs against
 * pebble, while the failure tests use a fake authority that records its requests. Dates and
 * cool-downs follow the program clock, which the tests move or fix.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <thread>

#include "net/acme_client.h"
#include "net/lan_cert.h"
#include "net/lan_dns.h"
#include "net/relay_client.h"
#include "pebble_fixture.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/fake_relay.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace tw::net {
namespace {

using test::FakeReply;
using J = nlohmann::ordered_json;

// The relay's challenge route, placing the record in pebble's DNS as the
// real relay does in the vendor's zone.
class ChallengeRelay : public test::FakeRelay {
public:
    using FakeRelay::FakeRelay;
    // While this is null the route falls back to FakeRelay, so a test sets it and host before it
    // asks for a certificate.
    test::PebbleServers* pebble = nullptr;
    std::string host;

protected:
    bool route(const httplib::Request& req, FakeReply& reply) override {
        if (req.method != "POST" || req.path != "/lan/shop1/challenge" || !pebble)
            return FakeRelay::route(req, reply);
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        // The final dot marks a fully qualified DNS name.
        const std::string name = "_acme-challenge." + host + ".";
        // A body with clear true removes the record; otherwise its value is published. The reply's
        // ok passes on whether pebble's DNS took the change.
        const bool ok = body.value("clear", false)
                            ? pebble->clear_txt(name)
                            : pebble->set_txt(name, body.value("value", std::string()));
        reply = FakeReply::json({{"ok", ok}});
        return true;
    }
};

// Returns the certificates of a PEM text in file order, so a leaf written first is at index 0.
// Reading stops at the end of the text or at a block that does not parse, which is why callers
// check the count before they index.
std::vector<test::CertPtr> read_chain(const std::string& pem) {
    std::vector<test::CertPtr> out;
    // The BIO reads the string's own bytes without copying them, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
    while (X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr)) out.emplace_back(c);
    // The read that ends the loop leaves an error in OpenSSL's queue, where a later call could
    // take it for its own.
    ERR_clear_error();
    return out;
}

// Moves the program clock on while an attempt waits for DNS and polls, at a
// pace the local authority keeps up with.
class ClockPump {
public:
    // Each round adds half a second of program time and then waits up to 20 ms of real time, about
    // 25 times real speed. The wait watches done_, so the destructor is not held up for a whole
    // round.
    ClockPump()
        : t_([this] {
              while (!done_) {
                  Clock::advance(std::chrono::milliseconds(500));
                  test::wait_until([&] { return done_.load(); }, std::chrono::milliseconds(20));
              }
          }) {}
    ~ClockPump() {
        // Without the flag the loop would not end and join would block for good.
        done_ = true;
        t_.join();
    }

private:
    // Declared before t_ because members are built in this order, and the thread reads done_ as
    // soon as it starts.
    std::atomic<bool> done_{false};
    std::thread t_;
};

class LanCertTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // The base call comes first so that the temporary home is in place before root() is used.
        TempHomeTest::SetUp();
        relay = std::make_unique<ChallengeRelay>(root() / "relay");
        relay->configure("shop1", "pk-secret");
        set_device_id_provider(lan_dns::device_id);
    }
    void TearDown() override {
        // Stopping comes first, while the relay and the device id provider are still there.
        lan_cert::stop();
        set_device_id_provider(nullptr);
        relay.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    // Writes a certificate (leaf, then its CA) and the wrapped key the keeper reads.
    void install(const test::TestCa& ca, test::LeafFields fields, EVP_PKEY* stored_key = nullptr) {
        const test::TestLeaf leaf = ca.issue(fields);
        write_file(lan_cert::cert_path(), leaf.cert_pem + ca.pem());
        // A stored_key takes the place of the leaf's own key, which gives a certificate and a key
        // that do not belong together.
        const std::string key_pem = stored_key ? test::key_pem(stored_key) : leaf.key_pem;
        write_file(lan_cert::cert_key_path(), encrypt_secret(key_pem).value());
    }
    static std::time_t now_plus(std::chrono::seconds d) { return SysClock::to_time_t(Clock::now() + d); }
    // left may be negative: minus one hour gives a certificate that ran out an hour ago. Starting
    // 30 days back keeps the start before the end in that case too. Both dates count from the
    // program clock.
    static test::LeafFields leaf_for(const std::string& host, std::chrono::seconds left) {
        test::LeafFields s;
        s.cn = host;
        s.san = "DNS:" + host;
        s.not_before = now_plus(-std::chrono::hours(24 * 30));
        s.not_after = now_plus(left);
        return s;
    }

    const std::string host = "s-shop1-abc123." + std::string(config::LAN_DOMAIN);
    std::unique_ptr<ChallengeRelay> relay;
};

TEST_F(LanCertTest, IssuesThroughPebbleAndTheRelay) {
    test::PebbleServers pebble(root() / "pebble");
    test::ScopedEnv dir(acme::TEST_ACME_DIRECTORY_ENV, pebble.directory_url());
    const std::string name = lan_dns::hostname();
    ASSERT_TRUE(name.starts_with("s-shop1-")) << name;
    relay->pebble = &pebble;
    relay->host = name;
    {
        // The pump lives only for this block, so the checks below run with no thread moving the
        // clock.
        ClockPump pump;
        ASSERT_TRUE(lan_cert::ensure_certificate()) << lan_cert::status().last_error;
    }

    const auto chain = read_chain(read_file(lan_cert::cert_path()));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(lan_cert::cert_hostnames(), std::vector<std::string>{name});
    const auto roots = read_chain(pebble.root_pem());
    ASSERT_EQ(roots.size(), 1u);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    // Only pebble's root is trusted. The second certificate of the file goes in as untrusted, so
    // the verifier has to build the path from leaf to root itself.
    X509_STORE_add_cert(store.get(), roots[0].get());
    // sk_X509_free releases the list but not the certificates in it, which chain still owns.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    sk_X509_push(untrusted.get(), chain[1].get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), chain[0].get(), untrusted.get());
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));

    const auto usable = lan_cert::usable_cert(name);
    ASSERT_TRUE(usable);
    auto key = acme::load_key(usable->key_pem);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(chain[0].get(), key.get()), 1);
    // Keys are on disk only wrapped.
    for (const auto& f : {lan_cert::cert_key_path(), lan_cert::account_key_path()})
        EXPECT_EQ(read_file(f).find("-----BEGIN"), std::string::npos) << f;

    const auto calls = relay->received("POST", "/lan/shop1/challenge");
    // One call publishes the challenge value and the next one clears it, so the record does not
    // stay in the zone after the attempt.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].json().value("value", std::string()).empty());
    EXPECT_TRUE(calls[1].json().value("clear", false));
    const auto st = lan_cert::status();
    EXPECT_TRUE(st.has_cert);
    EXPECT_EQ(st.last_error, "");
    EXPECT_EQ(st.host, name);

    // The same account key finds the same account.
    auto account = acme::load_key(decrypt_secret(read_file(lan_cert::account_key_path())));
    ASSERT_TRUE(account);
    acme::AcmeClient a(account.get(), pebble.directory_url()), b(account.get(), pebble.directory_url());
    a.register_account();
    b.register_account();
    EXPECT_FALSE(a.kid().empty());
    EXPECT_EQ(a.kid(), b.kid());
}

TEST_F(LanCertTest, OnlyAMatchingValidProductionCertificateIsUsable) {
    const test::TestCa ca("Tidewick Test Issuing CA");
    const test::TestCa staging("(STAGING) Pretend Test CA");
    test::KeyPtr foreign(EVP_EC_gen("P-256"));
    // usable and renew are separate questions. A staging certificate is not handed out, yet it is
    // not due for renewal; one with 30 days and five hours left is both usable and due.
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool usable, renew;
    };
    const std::vector<Case> cases = {
        {"good", [&] { install(ca, leaf_for(host, std::chrono::hours(24 * 60))); }, true, false},
        {"another name",
         [&] { install(ca, leaf_for("s-shop1-ffffff.example", std::chrono::hours(24 * 60))); }, false, true},
        {"expired", [&] { install(ca, leaf_for(host, -std::chrono::hours(1))); }, false, true},
        {"staging issuer", [&] { install(staging, leaf_for(host, std::chrono::hours(24 * 60))); }, false,
         false},
        {"foreign key", [&] { install(ca, leaf_for(host, std::chrono::hours(24 * 60)), foreign.get()); },
         false, true},
        {"key does not unwrap",
         [&] {
             install(ca, leaf_for(host, std::chrono::hours(24 * 60)));
             // Only the key file is replaced. The certificate itself is still good, so the refusal
             // has to come from the unwrapping.
             write_file(lan_cert::cert_key_path(), "dpapi:AAAA");
         },
         false, true},
        {"31 days left", [&] { install(ca, leaf_for(host, std::chrono::hours(24 * 31))); }, true, false},
        {"30 days and hours left", [&] { install(ca, leaf_for(host, std::chrono::hours(24 * 30 + 5))); },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const auto got = lan_cert::usable_cert(host);
        EXPECT_EQ(got.has_value(), c.usable);
        if (got) {
            EXPECT_EQ(got->cert_pem, read_file(lan_cert::cert_path()));
        }
        EXPECT_EQ(lan_cert::needs_renewal(host), c.renew);
        // A certificate that needs no renewal is kept without asking anyone.
        if (!c.renew) {
            // For the staging row this is true although usable_cert gave nothing, so a caller
            // cannot take true as proof of a usable certificate.
            EXPECT_TRUE(lan_cert::ensure_certificate(host));
        }
    }
    EXPECT_TRUE(relay->received().empty());
    EXPECT_FALSE(lan_cert::usable_cert(""));
}

TEST_F(LanCertTest, AFailureCoolsDownForSixHours) {
    test::FakeHttpsPeer authority(root() / "ca");
    // An attempt ends at this answer after a single request, so the number of requests received
    // also counts the attempts.
    authority.always("GET", "/directory", FakeReply::raw("down", 503, "text/plain"));
    test::ScopedEnv dir(acme::TEST_ACME_DIRECTORY_ENV, authority.base_url() + "/directory");
    const test::TestCa ca;
    install(ca, leaf_for(host, std::chrono::hours(24 * 10)));  // still usable, due for renewal

    Clock::set_fixed(local_time_point(2026, 3, 15, 8, 0));
    EXPECT_FALSE(lan_cert::ensure_certificate(host));
    EXPECT_EQ(authority.received().size(), 1u);
    EXPECT_EQ(lan_cert::status().last_error, "連不上憑證簽發機構(HTTP 503)");
    EXPECT_EQ(lan_cert::status().last_try, epoch_seconds());

    // Four hours after the failure no new request goes out, and the result is true because the
    // installed certificate still serves. 14:00 is exactly six hours on: a new attempt is made,
    // and it returns false like the first.
    Clock::set_fixed(local_time_point(2026, 3, 15, 12, 0));
    EXPECT_TRUE(lan_cert::ensure_certificate(host)) << "the old certificate is still usable";
    EXPECT_EQ(authority.received().size(), 1u);

    Clock::set_fixed(local_time_point(2026, 3, 15, 14, 0));
    EXPECT_FALSE(lan_cert::ensure_certificate(host));
    EXPECT_EQ(authority.received().size(), 2u);
    EXPECT_TRUE(relay->received("POST", "/lan/shop1/challenge").empty());
}

TEST_F(LanCertTest, NoRelayMeansNoRequestAndACoolDown) {
    test::FakeHttpsPeer authority(root() / "ca");
    test::ScopedEnv dir(acme::TEST_ACME_DIRECTORY_ENV, authority.base_url() + "/directory");
    // An empty pull_key is enough for the relay to count as not set up.
    ASSERT_TRUE(update_ui_settings([](Json& all) { all["line_relay"]["pull_key"] = ""; }));
    EXPECT_FALSE(lan_cert::ensure_certificate(host));
    EXPECT_EQ(lan_cert::status().last_error, lan_cert::MSG_RELAY_NOT_SET_UP);
    Clock::advance(std::chrono::hours(1));
    EXPECT_FALSE(lan_cert::ensure_certificate(host));
    // Neither call may reach the authority, and no key file may be made for an attempt that cannot
    // go on.
    EXPECT_TRUE(authority.received().empty());
    EXPECT_FALSE(std::filesystem::exists(lan_cert::cert_key_path()));
}

TEST_F(LanCertTest, AKeyThatCannotBeStoredEndsTheAttemptBeforeTheAuthority) {
    test::FakeHttpsPeer authority(root() / "ca");
    test::ScopedEnv dir(acme::TEST_ACME_DIRECTORY_ENV, authority.base_url() + "/directory");
    // A folder where the key file should go: the new key cannot be written.
    std::filesystem::create_directories(lan_cert::cert_key_path() / "x");
    EXPECT_FALSE(lan_cert::ensure_certificate(host));
    EXPECT_FALSE(lan_cert::status().last_error.empty());
    // The empty list shows that the key is stored before the first request. A certificate issued
    // for a key that could not be kept would be of no use.
    EXPECT_TRUE(authority.received().empty());
}

}  // namespace
}  // namespace tw::net
