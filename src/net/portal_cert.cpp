/*
 * Supplies the portal's TLS certificate and loads it into a server context.
 * ensure_self_signed_cert() reuses the pair on disk if its two halves still match, and otherwise
 * makes, saves and returns a new one. load_server_cert() takes any pair as PEM text, so it does
 * not matter where the pair came from. Helpers in between hold OpenSSL objects in smart pointers
 * and turn failed steps into exceptions, which ensure_self_signed_cert() catches.
 */
#include "net/portal_cert.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "net/local_ip.h"
#include "store/config.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace tw::net {
namespace {

// Ties an OpenSSL free function to unique_ptr, so early returns and exceptions from need() release
// the object.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

BioPtr mem_bio(const std::string& s) {
    // The BIO reads the string's own bytes without copying them, so `s` must outlive it.
    return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size())));
}

std::string bio_text(BIO* b) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(b, &mem);
    // The buffer belongs to the BIO, so its text is copied out before the BIO is freed.
    return mem ? std::string(mem->data, mem->length) : std::string();
}

KeyPtr read_key(const std::string& pem) {
    auto b = mem_bio(pem);
    return KeyPtr(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertPtr read_cert(BIO* b) {
    return CertPtr(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

void need(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void add_ext(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    need(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

CertPair make_self_signed() {
    KeyPtr key(EVP_RSA_gen(2048));  // public exponent 65537
    need(key != nullptr, "RSA key");
    CertPtr cert(X509_new());
    need(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    need(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // a positive number
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    need(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())), "serial");
    // Real time, not the program clock: the phone's TLS checks against it.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), -1, 0, nullptr);
    // Valid for 3650 days from now; the start above lies one day back, so a phone whose clock runs
    // a little slow still accepts it.
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, nullptr);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tidewick Local"), -1, -1, 0);
    // The issuer equals the subject, as a self-signed certificate requires.
    X509_set_issuer_name(cert.get(), name);
    std::string san = "DNS:localhost,IP:127.0.0.1";
    const std::string lan = get_local_ip();
    if (lan != "127.0.0.1") san += ",IP:" + lan;
    add_ext(cert.get(), NID_subject_alt_name, san);
    // Signing comes last because the signature covers all the fields and extensions set above.
    need(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    BioPtr cb(BIO_new(BIO_s_mem()));
    BioPtr kb(BIO_new(BIO_s_mem()));
    need(cb && kb && PEM_write_bio_X509(cb.get(), cert.get()) &&
             PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
         "PEM");
    return {bio_text(cb.get()), bio_text(kb.get())};
}

bool pair_matches(const CertPair& p) {
    auto b = mem_bio(p.cert_pem);
    CertPtr cert = b ? read_cert(b.get()) : nullptr;
    KeyPtr key = read_key(p.key_pem);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

}  // namespace

std::string get_local_ip() {
    return probe_local_ip("8.8.8.8", 80, "127.0.0.1");
}

std::optional<CertPair> ensure_self_signed_cert() {
    const auto cert_path = config::BASE_DIR() / "web_cert.pem";
    const auto key_path = config::BASE_DIR() / "web_key.pem";
    try {
        const auto cert = read_text(cert_path);
        const auto key = read_text(key_path);
        if (cert && key) {
            // A plain PEM key from an older install reads as it is.
            CertPair kept{*cert, decrypt_secret(*key)};
            // An empty key means that unwrapping gave nothing usable; a new pair is then made
            // below.
            if (!kept.key_pem.empty() && pair_matches(kept)) return kept;
        }
        CertPair made = make_self_signed();
        // Wrapped before either file is written, so a failure here leaves the old files as they
        // were.
        const auto wrapped = encrypt_secret(made.key_pem);
        need(wrapped && !wrapped->empty(), "key wrapping");
        need(write_file_atomic(cert_path.string(), made.cert_pem), "write web_cert.pem");
        // If this write fails, the new certificate lies beside the old key. The next call sees
        // that they do not match and makes a new pair.
        need(write_file_atomic(key_path.string(), *wrapped), "write web_key.pem");
        // The caller gets the plain key; only the file holds the wrapped one.
        return made;
    } catch (const std::exception& e) {
        spdlog::error("generate self-signed cert failed: {}", e.what());
        return std::nullopt;
    }
}

// On false the context may be partly changed, so it should not be served from.
bool load_server_cert(SSL_CTX& ctx, const CertPair& pair) {
    auto b = mem_bio(pair.cert_pem);
    if (!b) return false;
    CertPtr leaf = read_cert(b.get());
    KeyPtr key = read_key(pair.key_pem);
    if (!leaf || !key) return false;
    if (SSL_CTX_use_certificate(&ctx, leaf.get()) != 1 || SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(&ctx) != 1)
        return false;
    // Without this, loading a renewed pair into the same context would add its chain to the old
    // one.
    SSL_CTX_clear_chain_certs(&ctx);
    // Reading goes on in the same BIO just after the leaf, and ends when no further certificate
    // can be read.
    while (CertPtr extra = read_cert(b.get())) {
        // add1 takes its own reference.
        if (SSL_CTX_add1_chain_cert(&ctx, extra.get()) != 1) return false;
    }
    ERR_clear_error();  // the end of the PEM stream is reported as an error
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    // TLS 1.2 only with forward secrecy and authenticated encryption; TLS 1.3
    // keeps OpenSSL's own suites, which are all of that kind.
    if (SSL_CTX_set_cipher_list(&ctx, TLS12_CIPHERS) != 1) return false;
    SSL_CTX_set_options(&ctx,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    return true;
}

}  // namespace tw::net
