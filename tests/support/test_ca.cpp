/*
 * Builds X.509 certificates in memory with OpenSSL and turns certificates and keys into PEM text.
 * Both constructors and issue() make or take a key and go through make_cert, which fills in the
 * fields, adds the extensions and signs. A failed check throws, so a half-made certificate does
 * not reach a test. Serial numbers come from the issuer's own counter, except that a root gives
 * itself 1.
 */
#include "support/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tw::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context carries both certificates because some values are computed: "hash" uses the
// subject's key, and "keyid:always" copies the issuer's key identifier. X509_add_ext stores a
// copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer, EVP_PKEY* issuer_key,
                  bool ca, const LeafFields& fields = {}) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509* c = cert.get();
    // The version field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Real validity: the TLS library checks against the real time.
    if (fields.not_before)
        ASN1_TIME_set(X509_getm_notBefore(c), *fields.not_before);
    else
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    if (fields.not_after)
        ASN1_TIME_set(X509_getm_notAfter(c), *fields.not_after);
    else
        X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate names itself, and the signing step below falls back to its
    // own key, which makes it self-signed.
    X509* iss = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(iss));
    if (ca) {
        add_ext(c, iss, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Certificates issued under this CA copy this identifier into their authority key
        // identifier, and "keyid:always" fails when the issuer has none.
        add_ext(c, c, NID_subject_key_identifier, "hash");
        if (issuer) add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
    } else {
        add_ext(c, iss, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(c, iss, NID_key_usage, "critical,digitalSignature");
        add_ext(c, iss, NID_ext_key_usage, "serverAuth");
        add_ext(c, iss, NID_subject_alt_name, fields.san.c_str());
        add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's size, or 0 on failure.
    check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// Takes over the BIO and frees it; the text is copied out first because the memory belongs to the
// BIO.
std::string bio_text(BIO* b) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(b, &mem);
    std::string s(mem->data, mem->length);
    BIO_free(b);
    return s;
}

}  // namespace

std::string cert_pem(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    return bio_text(b);
}

std::string key_pem(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(b);
}

TestCa::TestCa(const std::string& name) : key_(EVP_EC_gen("P-256")) {
    check(key_ != nullptr, "key generation");
    cert_ = make_cert(key_.get(), name, 1, nullptr, nullptr, true);
}

TestCa::TestCa(const TestCa& parent, const std::string& name) : key_(EVP_EC_gen("P-256")) {
    check(key_ != nullptr, "key generation");
    // The counter is mutable, so a const parent can still issue: its first certificate gets serial
    // 2, the next 3.
    cert_ = make_cert(key_.get(), name, parent.next_serial_++, parent.cert_.get(), parent.key_.get(), true);
}

TestLeaf TestCa::issue_server(const std::string& cn) const {
    LeafFields fields;
    fields.cn = cn;
    return issue(fields);
}

TestLeaf TestCa::issue(const LeafFields& fields) const {
    TestLeaf leaf;
    if (fields.key) {
        // leaf.key frees one reference when it goes, so one is added here and the caller's own
        // stays valid.
        EVP_PKEY_up_ref(fields.key);
        leaf.key.reset(fields.key);
    } else {
        leaf.key.reset(EVP_EC_gen("P-256"));
    }
    check(leaf.key != nullptr, "key generation");
    leaf.cert = make_cert(leaf.key.get(), fields.cn, next_serial_++, cert_.get(), key_.get(), false, fields);
    leaf.cert_pem = cert_pem(leaf.cert.get());
    leaf.key_pem = key_pem(leaf.key.get());
    return leaf;
}

void TestCa::write_pem(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pem();
    check(out.good(), "CA file");
}

}  // namespace tw::test
