/*
 * Runs the portal on real loopback ports and talks to it over TLS, then checks the self-signed
 * certificate maker without a server. The PortalServer fixture finds ten free ports, starts the
 * portal on them and waits until it runs; a test must also point the client's CA file at the
 * expected certificate before its first HTTPS request. The portal is driven through static calls,
 * so a test has one shared server state and must stop it before a new start can take effect. Port
 * holders, a raw TLS exchange and a stub certificate keeper set up the cases a normal client
 * cannot.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/https_client.h"
#include "net/portal_cert.h"
#include "portal_fixture.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "support/wait.h"

namespace tw::net {
namespace {

using Portal = EnterpriseMobilePortal;

// A listening socket on 0.0.0.0 that holds a port, as another program would.
struct PortHolder {
    // Stays -1 when no port is held; ok() and the destructor both go by it.
    int fd = -1;
    explicit PortHolder(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // SO_REUSEADDR is not set, so bind fails while another socket listens on the port. That
        // failure is the probe's answer, not an error to report.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~PortHolder() {
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fd >= 0; }
};

// Ten free ports in a row, away from the shop's own range, so parallel test
// processes do not meet.
int free_range() {
    // The process id picks the first block: pid 12345 gives 345 * 10 + 20000 = 23450. Later blocks
    // are tried in steps of ten up to 59990.
    for (int base = 20000 + (::getpid() % 2000) * 10; base < 60000; base += 10) {
        // Held by pointer, because a growing vector would copy the holders and each copy's
        // destructor would close the same descriptor.
        std::vector<std::unique_ptr<PortHolder>> probe;
        for (int p = base; p < base + 10; ++p) {
            probe.push_back(std::make_unique<PortHolder>(p));
            if (!probe.back()->ok()) break;
        }
        // Both checks are needed: a failed tenth port also leaves ten entries. Returning destroys
        // the holders, so the ports are free again but not reserved.
        if (probe.size() == 10 && probe.back()->ok()) return base;
    }
    // No block was free; SetUp turns the 0 into a failed assertion.
    return 0;
}

class PortalServer : public test::PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        base = free_range();
        ASSERT_GT(base, 0);
    }
    // A `first` of 0 means the fixture's own base. The end of the range, base + 10, is not itself
    // tried. The start finishes in the background, hence the wait before a test asks for the port.
    void start_and_wait(int first = 0) {
        Portal::start(db.get(), first ? first : base, base + 10);
        ASSERT_TRUE(test::wait_until([] { return Portal::running(); }));
    }
    // Trust the self-signed certificate the portal made.
    void trust_self_signed() { trust_file(config::BASE_DIR() / "web_cert.pem"); }
    void trust_file(const std::filesystem::path& f) {
        // The old override must end before the new one begins. Plain assignment would build the
        // new one first and destroy the old one after it, so the old one's cleanup would come on
        // top of the new value.
        env_.reset();
        env_ = std::make_unique<test::ScopedEnv>(TEST_CA_FILE_ENV, f.string());
    }
    HttpsResponse get(const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        HttpsRequest r;
        r.url = "https://127.0.0.1:" + std::to_string(Portal::actual_port()) + target;
        r.headers = headers;
        return https_request(r);
    }
    int base = 0;
    std::unique_ptr<test::ScopedEnv> env_;
};

// With base 23450, ports 23450 and 23451 are held and the portal must settle on 23452.
TEST_F(PortalServer, TakesTheFirstFreePortOfTheRange) {
    PortHolder a(base), b(base + 1);
    ASSERT_TRUE(a.ok() && b.ok());
    start_and_wait();
    EXPECT_EQ(Portal::actual_port(), base + 2);
    EXPECT_EQ(Portal::scheme(), "https");
    EXPECT_EQ(Portal::cert_kind(), "self_signed");
    trust_self_signed();
    const auto res = get("/login");
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("澈羽行動助手"), std::string::npos);
    // A second start while running does nothing; stop is safe twice.
    Portal::start(db.get(), base, base + 10);
    EXPECT_EQ(Portal::actual_port(), base + 2);
    Portal::stop();
    Portal::stop();
    EXPECT_FALSE(Portal::running());
}

TEST_F(PortalServer, AllTenPortsTakenLeavesItStopped) {
    std::vector<std::unique_ptr<PortHolder>> all;
    for (int p = base; p < base + 10; ++p) all.push_back(std::make_unique<PortHolder>(p));
    Portal::start(db.get(), base, base + 10);
    // The start ends by itself; a new start is then accepted.
    ASSERT_TRUE(test::wait_until([&] {
        // Start is repeated on each poll, since a call made while the earlier attempt is still
        // under way does nothing. Once stopped, the portal reports the first port of the range,
        // not the last one tried.
        Portal::start(db.get(), base, base + 10);
        return !Portal::running() && Portal::actual_port() == base;
    }));
    // Frees only base + 9, so the next start must go through nine taken ports and still try the
    // last.
    all.pop_back();
    ASSERT_TRUE(test::wait_until([&] {
        Portal::start(db.get(), base, base + 10);
        return Portal::running();
    }));
    EXPECT_EQ(Portal::actual_port(), base + 9);
}

TEST_F(PortalServer, SpeaksOnlyTls) {
    start_and_wait();
    httplib::Client plain("127.0.0.1", Portal::actual_port());
    plain.set_connection_timeout(5);
    plain.set_read_timeout(5);
    // An httplib result is false when no HTTP answer could be read. Even an error status sent in
    // plain text would make it true and fail the test.
    EXPECT_FALSE(plain.Get("/login"));
}

// Follows the redirects by hand: a search without a session leads to the login page, the login
// leads back, and the cookie then opens the search. The query holds escapes and an `&`, which must
// survive being nested inside `next`.
TEST_F(PortalServer, SignInOverTlsLeadsBackToTheSearch) {
    start_and_wait();
    trust_self_signed();
    const auto first = get("/customer?q=%E7%8E%8B&page=2");
    ASSERT_EQ(first.status, 302) << first.error;
    const std::string to_login = first.header("location");
    ASSERT_TRUE(to_login.starts_with("/login?next="));
    HttpsRequest post;
    post.method = "POST";
    // The Location is a path with its own query, so it is appended to the origin as it stands;
    // `next` travels in the URL and only the password in the body.
    post.url = "https://127.0.0.1:" + std::to_string(Portal::actual_port()) + to_login;
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = "pwd=" + std::string(test::ADMIN_PWD);
    const auto signed_in = https_request(post);
    ASSERT_EQ(signed_in.status, 302);
    EXPECT_EQ(signed_in.header("location"), "/customer?q=%E7%8E%8B&page=2");
    const std::string set = signed_in.header("set-cookie");
    // A Cookie header takes just the name and value, so the attributes are cut off: "a=b; Path=/"
    // becomes "a=b".
    const auto again = get("/customer?q=%E7%8E%8B&page=2", {{"Cookie", set.substr(0, set.find(';'))}});
    EXPECT_EQ(again.status, 200);
}

// Sends only the headers of a request and reads what comes back.
std::string headers_only_exchange(int port, const std::string& head) {
    // A new client context does not verify the peer by default, so this exchange needs no trusted
    // CA file.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_ssl_connect(ctx);
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(port)).c_str());
    std::string got;
    // BIO_do_connect makes the TCP connection and the TLS handshake. If either fails, the result
    // stays empty and the caller's check on the status line fails.
    if (BIO_do_connect(bio) == 1 && BIO_write(bio, head.data(), static_cast<int>(head.size())) > 0) {
        char buf[4096];
        int n = 0;
        // Stops at the blank line after the headers, because the callers need only the status;
        // otherwise it reads until the connection ends.
        while ((n = BIO_read(bio, buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            if (got.find("\r\n\r\n") != std::string::npos) break;
        }
    }
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    return got;
}

// The head announces 3000000 bytes and none follow, so a server that waited for the body before
// judging its size would not answer.
TEST_F(PortalServer, OversizedBodyIsRefusedBeforeItIsSent) {
    start_and_wait();
    const std::string head =
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3000000\r\n\r\n";
    const std::string got = headers_only_exchange(Portal::actual_port(), head);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
    // The same through the program's client, which waits for "100 Continue" on a large body.
    trust_self_signed();
    HttpsRequest post;
    post.method = "POST";
    post.url = "https://127.0.0.1:" + std::to_string(Portal::actual_port()) + "/login";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // 3 * 1048576 digits plus the four bytes of "pwd=" make a body of 3145732 bytes.
    post.body = "pwd=" + std::string(3u << 20, '1');
    const auto refused = https_request(post);
    EXPECT_EQ(refused.status, 413) << refused.error;
    // Nothing was counted as a sign-in attempt.
    EXPECT_FALSE(web_auth::lockout().is_locked("127.0.0.1").first);
}

TEST_F(PortalServer, ListensAgainAfterTheLibraryDropsItsListener) {
    start_and_wait();
    trust_self_signed();
    ASSERT_EQ(get("/login").status, 200);
    const int port = Portal::actual_port();
    Portal::break_listener_for_test();
    // The first listening counts as round one, so two means that the portal noticed the loss and
    // began again. Without this wait the next request could run before the break took effect.
    ASSERT_TRUE(test::wait_until([] { return Portal::listen_rounds() >= 2; }));
    ASSERT_TRUE(test::wait_until([&] { return get("/login").status == 200; }));
    EXPECT_EQ(Portal::actual_port(), port);
}

// Keeper stub with a certificate from a test CA under an intermediate.
struct StubKeeper : PortalHostKeeper {
    // Empty means that no certificate is usable. Tests replace it between starts.
    std::optional<CertPair> pair;
    int starts = 0, stops = 0;
    std::string hostname() override { return "s-shop-abc123.lan.example"; }
    std::optional<CertPair> usable_cert(const std::string&) override { return pair; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
};

// The client trusts only the root, so the handshake succeeds only if the server also sends the
// intermediate that signed its certificate.
TEST_F(PortalServer, TrustedCertificateReachesTheClientWithItsChain) {
    test::TestCa ca;
    test::TestCa intermediate(ca, "Tidewick Test Intermediate");
    const auto leaf = intermediate.issue_server();
    auto keeper = std::make_shared<StubKeeper>();
    // The leaf comes first and its issuer after it, the order a PEM chain file needs.
    keeper->pair = CertPair{leaf.cert_pem + intermediate.pem(), leaf.key_pem};
    Portal::set_host_keeper(keeper);
    ca.write_pem(root() / "root.pem");
    trust_file(root() / "root.pem");
    start_and_wait();
    EXPECT_EQ(Portal::cert_kind(), "trusted");
    EXPECT_EQ(keeper->starts, 1);
    const auto res = get("/login");
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 200);
    // The portal must be stopped before the pair is swapped, since a start while it runs would be
    // ignored.
    Portal::stop();
    EXPECT_EQ(keeper->stops, 1);

    // A pair that does not load falls back to the self-signed one.
    test::KeyPtr other(EVP_EC_gen("P-256"));
    // The new key has no relation to the leaf's public key, so certificate and key cannot be
    // loaded as a pair.
    keeper->pair = CertPair{leaf.cert_pem, test::key_pem(other.get())};
    start_and_wait();
    EXPECT_EQ(Portal::cert_kind(), "self_signed");
}

class SelfSignedCert : public test::PortalTest {};

TEST_F(SelfSignedCert, MadeOnceWithItsKeyWrapped) {
    const auto pair = ensure_self_signed_cert();
    ASSERT_TRUE(pair);
    const std::string key_file = read_file(config::BASE_DIR() / "web_key.pem");
    EXPECT_TRUE(key_file.starts_with("dpapi:"));
    EXPECT_EQ(key_file.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(decrypt_secret(key_file), pair->key_pem);
    EXPECT_EQ(read_file(config::BASE_DIR() / "web_cert.pem"), pair->cert_pem);

    // The memory BIO reads the string in place without copying it, so `pair` must stay alive until
    // the certificate is parsed.
    BIO* b = BIO_new_mem_buf(pair->cert_pem.data(), static_cast<int>(pair->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(cert, nullptr);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "Tidewick Local");
    // Equal subject and issuer names are what marks a certificate as self-issued.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    // A borrowed pointer: it belongs to the certificate, must not be freed and ends with X509_free
    // below.
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    int days = 0, secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    // Counts the whole span from notBefore to notAfter.
    EXPECT_EQ(days, 3651);
    X509_free(cert);

    // Kept as it is; made anew when the key is missing or belongs to another certificate.
    EXPECT_EQ(ensure_self_signed_cert()->cert_pem, pair->cert_pem);
    // The replacement is a well-formed key, properly encrypted, so only comparing it with the
    // certificate can reveal that it does not belong.
    test::KeyPtr other(EVP_EC_gen("P-256"));
    write_file_atomic((config::BASE_DIR() / "web_key.pem").string(),
                      *encrypt_secret(test::key_pem(other.get())));
    const auto remade = ensure_self_signed_cert();
    ASSERT_TRUE(remade);
    EXPECT_NE(remade->cert_pem, pair->cert_pem);
    std::filesystem::remove(config::BASE_DIR() / "web_key.pem");
    // Compared with the second certificate, not the first, to prove that the missing key caused
    // another new one.
    EXPECT_NE(ensure_self_signed_cert()->cert_pem, remade->cert_pem);
}

}  // namespace
}  // namespace tw::net
