#include "support/tls_test_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

#include "net/https_client.h"  // header only: the variable name
#include "support/wait.h"

namespace tw::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Real validity: the TLS library checks against the real time.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509* iss = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(iss));
    if (!issuer) {
        add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, cert, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, iss, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
        add_ext(cert, iss, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert, iss, NID_authority_key_identifier, "keyid:always");
    }
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

}  // namespace

TlsTestServer::TlsTestServer(const std::filesystem::path& dir, bool trusted) {
    ca_key_ = EVP_EC_gen("P-256");
    key_ = EVP_EC_gen("P-256");
    check(ca_key_ && key_, "key generation");
    ca_cert_ = make_cert(ca_key_, "Tidewick Test CA", 1, nullptr, nullptr);
    cert_ = make_cert(key_, "127.0.0.1", 2, ca_cert_, ca_key_);

    std::filesystem::create_directories(dir);
    ca_file_ = dir / (trusted ? "test_ca.pem" : "untrusted_ca.pem");
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    check(f != nullptr, "CA file");
    PEM_write_X509(f, ca_cert_);
    std::fclose(f);
    if (trusted) ::setenv(net::TEST_CA_FILE_ENV, ca_file_.c_str(), 1);

    server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    check(server_->is_valid(), "SSL server");
    // The sanitised suite runs many tests at once: a handshake or a request
    // may take longer than the library's 5 s to arrive.
    server_->set_read_timeout(60);
    server_->set_write_timeout(60);
}

TlsTestServer::~TlsTestServer() {
    stop();
    server_.reset();
    X509_free(cert_);
    X509_free(ca_cert_);
    EVP_PKEY_free(key_);
    EVP_PKEY_free(ca_key_);
}

void TlsTestServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    check(port_ > 0, "bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_until([&] { return server_->is_running(); });
}

void TlsTestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string TlsTestServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tw::test
