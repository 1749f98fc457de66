#pragma once
// A certificate authority made at test time: a root, optionally an
// intermediate under it, and server certificates for 127.0.0.1.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tw::test {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

std::string cert_pem(X509* cert);
std::string key_pem(EVP_PKEY* key);

struct TestLeaf {
    KeyPtr key;
    CertPtr cert;
    std::string cert_pem;  // the leaf alone
    std::string key_pem;
};

// What a leaf certificate holds; the defaults give issue_server's leaf.
struct LeafFields {
    std::string cn = "127.0.0.1";
    std::string san = "IP:127.0.0.1";  // OpenSSL's form, e.g. "DNS:a.example"
    // Absent: an hour back and a week on, real time.
    std::optional<std::time_t> not_before, not_after;
    EVP_PKEY* key = nullptr;  // the leaf's key; null makes a new one
};

class TestCa {
public:
    // A root CA.
    explicit TestCa(const std::string& name = "Tidewick Test CA");
    // An intermediate CA signed by `parent`.
    TestCa(const TestCa& parent, const std::string& name);

    // A server certificate for IP 127.0.0.1, valid an hour back and a week on.
    TestLeaf issue_server(const std::string& cn = "127.0.0.1") const;
    TestLeaf issue(const LeafFields& fields) const;
    X509* cert() const { return cert_.get(); }
    std::string pem() const { return cert_pem(cert_.get()); }
    // Writes this CA's certificate as PEM (for the client's trust file).
    void write_pem(const std::filesystem::path& file) const;

private:
    KeyPtr key_;
    CertPtr cert_;
    mutable long next_serial_ = 2;
};

}  // namespace tw::test
