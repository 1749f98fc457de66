/*
 * Obtains a certificate by talking ACME: it registers the account, places an order, proves control
 * of the name through DNS, sends the signing request and downloads the chain. The free functions
 * make keys, signatures and the request; AcmeClient adds the state between calls, namely the
 * cached directory, the account address and the next nonce. Posts go through signed_post, which
 * uses up one nonce per send and keeps the one that comes back. register_account must run first,
 * because the later calls identify themselves with the account address it stores. Refusals by the
 * authority are thrown as AcmeError, while transport and OpenSSL failures are plain
 * runtime_errors.
 */
#include "net/acme_client.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "net/json_field.h"
#include "platform/core/text.h"
#include "store/clock.h"

namespace tw::net::acme {

namespace {

using Json = nlohmann::json;

constexpr const char* BAD_NONCE = "urn:ietf:params:acme:error:badNonce";

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The memory block belongs to the BIO and has no terminating NUL, so the text is copied out by
// length.
std::string bio_text(BIO* b) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(b, &mem);
    return mem ? std::string(mem->data, mem->length) : std::string();
}

std::string sha256(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

// Returns one public coordinate as exactly 32 big-endian bytes. A BIGNUM drops leading zeros, so a
// coordinate of 31 significant bytes gets one zero byte in front; without it the JWK would be
// malformed for some keys. A number too large for 32 bytes, as from a bigger curve, makes the
// padding call fail and throws.
std::string coordinate(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &bn) != 1 || !bn)
        throw std::runtime_error("金鑰格式不符(不是 P-256)");
    std::string out(32, '\0');
    const int n = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_free(bn);
    if (n != 32) throw std::runtime_error("金鑰格式不符(不是 P-256)");
    return out;
}

bool in(const std::string& s, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Parses without exceptions. Broken JSON, and valid JSON that is not an object, both become {}, so
// callers can look up fields without checking the kind first.
Json parse_body(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// A transport failure is no protocol answer; it reaches the keeper as it is.
[[noreturn]] void network_failure(const HttpsResponse& r) {
    throw std::runtime_error("連不上憑證簽發機構:" + r.error);
}

}  // namespace

std::string directory_url(bool staging) {
    if (const char* o = platform::test_override(platform::TestOverride::acme_directory)) return o;
    return staging ? STAGING_DIRECTORY : PRODUCTION_DIRECTORY;
}

Key new_account_key() {
    Key k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("無法產生金鑰");
    return k;
}

// Each call generates a fresh pair, so the certificate key differs from the account key, as ACME
// demands.
Key new_cert_key() {
    return new_account_key();
}

std::string key_to_pem(EVP_PKEY* key) {
    BioPtr b(BIO_new(BIO_s_mem()));
    if (!b || PEM_write_bio_PKCS8PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("無法寫出金鑰");
    return bio_text(b.get());
}

// The BIO reads straight from pem without copying, which works because it is gone before this
// function returns. A key of another family, such as RSA, gives null just like unreadable text.
Key load_key(const std::string& pem) {
    BioPtr b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!b) return nullptr;
    Key k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
    if (!k || EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_EC) return nullptr;
    return k;
}

std::string b64(const std::string& bytes) {
    return text::base64url_encode(bytes);
}

std::string json_b64(const Json& payload) {
    // nlohmann::json keeps object keys sorted; dump() is compact.
    return b64(payload.dump());
}

// Holds exactly the members RFC 7638 requires for an EC key, already in alphabetical order. Adding
// another, such as "alg", would change jwk_thumbprint and with it the DNS answers.
nlohmann::ordered_json jwk(EVP_PKEY* key) {
    return nlohmann::ordered_json{{"crv", "P-256"},
                                  {"kty", "EC"},
                                  {"x", b64(coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X))},
                                  {"y", b64(coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y))}};
}

// The hash must be taken over one canonical text: sorted keys and no spaces. Parsing into the
// sorting Json type and dumping it again guarantees that, whatever order jwk uses.
std::string jwk_thumbprint(EVP_PKEY* key) {
    return b64(sha256(Json::parse(jwk(key).dump()).dump()));
}

// The authority computes the same value from the token and the account key it has on record, so
// this must be the key the order is signed with, not the certificate key.
std::string dns_txt_value(const std::string& token, EVP_PKEY* account_key) {
    return b64(sha256(token + "." + jwk_thumbprint(account_key)));
}

std::string sign(EVP_PKEY* key, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    // The first EVP_DigestSign only asks for the largest possible size; the second signs and sets
    // len to the real one, which may be smaller. That is why len, and not der.size(), goes to the
    // decoder below.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        throw std::runtime_error("簽章失敗");
    std::string der(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        throw std::runtime_error("簽章失敗");
    // JWS wants the raw pair, not the DER sequence OpenSSL gives.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i moves the pointer it is given, so it gets the separate p.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), ECDSA_SIG_free);
    if (!sig) throw std::runtime_error("簽章失敗");
    // Each number fills its own 32-byte half, padded with zeros in front. A short r without
    // padding would shift s and make the signature invalid.
    std::string raw(64, '\0');
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) !=
            32)
        throw std::runtime_error("簽章失敗");
    return b64(raw);
}

// Builds the request in the order the signature needs: name, public key and extensions first, then
// the signing, which covers them all.
std::string build_csr(EVP_PKEY* cert_key, const std::string& hostname) {
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    if (!req) throw std::runtime_error("無法建立憑證請求");
    // The field counts from zero, so 0 stands for version 1.
    X509_REQ_set_version(req.get(), 0);
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(hostname.c_str()), -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), cert_key);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("DNS:" + hostname).c_str());
    const bool ok = exts && san && sk_X509_EXTENSION_push(exts, san) > 0 &&
                    X509_REQ_add_extensions(req.get(), exts) == 1 &&
                    X509_REQ_sign(req.get(), cert_key, EVP_sha256()) > 0;
    // Once pushed, the extension belongs to the stack and is freed with it; it is freed alone only
    // when there was no stack to take it. The request keeps its own encoding, so both can go
    // before it is written out.
    if (exts)
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    else if (san)
        X509_EXTENSION_free(san);
    if (!ok) throw std::runtime_error("無法建立憑證請求");
    // Called with null, i2d only reports the size. The second call writes and moves out forward,
    // so the string's own pointer is not passed directly.
    const int n = i2d_X509_REQ(req.get(), nullptr);
    std::string der(static_cast<size_t>(n > 0 ? n : 0), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    if (n <= 0 || i2d_X509_REQ(req.get(), &out) != n) throw std::runtime_error("無法建立憑證請求");
    return der;
}

// ---- client ----

AcmeClient::AcmeClient(EVP_PKEY* account_key, std::string directory_url, Opener opener, Sleep sleep)
    : key_(account_key),
      directory_url_(std::move(directory_url)),
      opener_(opener ? std::move(opener) : Opener(https_request)),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::seconds d) { StopEvent().wait_for(d); })) {}

// The one way out to the network. Takes the request by value in order to stamp agent, timeout and
// content type on it. It throws only when no HTTP answer arrived; judging the status is left to
// the caller.
HttpsResponse AcmeClient::send(HttpsRequest req) {
    req.user_agent = USER_AGENT;
    req.timeout = REQUEST_TIMEOUT;
    if (!req.body.empty()) req.headers.emplace_back("content-type", "application/jose+json");
    HttpsResponse r = opener_(req);
    if (!r.ok) network_failure(r);
    return r;
}

// Fetched on first need and kept for the life of the client. Anything but 200 throws before it is
// stored, so a later call tries again.
const Json& AcmeClient::directory() {
    if (!directory_) {
        HttpsRequest req;
        req.url = directory_url_;
        HttpsResponse r = send(req);
        if (r.status != 200) throw AcmeError("連不上憑證簽發機構(HTTP " + std::to_string(r.status) + ")");
        directory_ = parse_body(r.body);
    }
    return *directory_;
}

// Replaces whatever was kept. An empty value is no error here; it makes take_nonce fetch a new
// one.
void AcmeClient::keep_nonce(const HttpsResponse& r) {
    nonce_ = r.header("replay-nonce");
}

// Hands out the kept nonce and clears it in the same step, so none is sent twice. Only when none
// is left does it cost an extra HEAD request, whose status matters just for the error text.
std::string AcmeClient::take_nonce() {
    if (nonce_.empty()) {
        HttpsRequest req;
        req.method = "HEAD";
        req.url = text_field(directory(), "newNonce");
        HttpsResponse r = send(req);
        keep_nonce(r);
        if (nonce_.empty())
            throw AcmeError("憑證機構沒有給必要的識別碼(HTTP " + std::to_string(r.status) + ")");
    }
    return std::exchange(nonce_, std::string());
}

HttpsResponse AcmeClient::signed_post(const std::string& url, const std::optional<Json>& payload,
                                      bool use_jwk) {
    // No payload gives an empty string, which is ACME's signed read; an empty object gives the
    // encoding of "{}" instead. The two mean different things to the authority, see
    // answer_challenge.
    const std::string body64 = payload ? json_b64(*payload) : std::string();
    // The nonce is part of the signed header, so a retry has to build and sign everything but the
    // payload again. With BAD_NONCE_RETRIES at 3, attempts 0 to 2 may repeat, and the fourth
    // answer is returned even if it is badNonce again.
    for (int attempt = 0;; ++attempt) {
        nlohmann::ordered_json prot{{"alg", "ES256"}, {"nonce", take_nonce()}, {"url", url}};
        // A new account has no address yet and must show its full public key; later requests name
        // the account by kid_.
        if (use_jwk)
            prot["jwk"] = jwk(key_);
        else
            prot["kid"] = kid_;
        const std::string prot64 = b64(prot.dump());
        // The signature covers exactly these two encoded strings joined by a dot, so the same
        // strings are sent and never encoded afresh.
        nlohmann::ordered_json jws{
            {"protected", prot64}, {"payload", body64}, {"signature", sign(key_, prot64 + "." + body64)}};
        HttpsRequest req;
        req.method = "POST";
        req.url = url;
        req.body = jws.dump();
        HttpsResponse r = send(req);
        // Done before the status is looked at, since an error answer also brings a nonce, and the
        // retry below uses it.
        keep_nonce(r);
        if (r.status == 400 && attempt < BAD_NONCE_RETRIES &&
            text_field(parse_body(r.body), "type") == BAD_NONCE) {
            spdlog::info("憑證機構要求換新識別碼,重新簽署後再送");
            continue;
        }
        return r;
    }
}

AcmeClient::Reply AcmeClient::post_json(const std::string& url, const std::optional<Json>& payload,
                                        bool use_jwk, const std::string& what) {
    Reply rep{signed_post(url, payload, use_jwk), {}};
    rep.body = parse_body(rep.res.body);
    // Prefers the authority's own explanation. Without one, a 403 ends in "HTTP 403" after the
    // name of the failed step.
    if (rep.res.status >= 400) {
        const std::string detail = text_field(rep.body, "detail");
        throw AcmeError(what +
                        "失敗:" + (detail.empty() ? "HTTP " + std::to_string(rep.res.status) : detail));
    }
    return rep;
}

// Registering a key the authority already knows returns the existing account, so this can run for
// each certificate. An empty address leaves "contact" out altogether.
void AcmeClient::register_account(const std::string& contact_email) {
    Json payload{{"termsOfServiceAgreed", true}};
    if (!contact_email.empty()) payload["contact"] = Json::array({"mailto:" + contact_email});
    Reply r = post_json(text_field(directory(), "newAccount"), payload, true, "註冊憑證帳號");
    kid_ = r.res.header("location");
    if (kid_.empty()) throw AcmeError("憑證機構沒有回傳帳號識別,無法繼續");
}

std::pair<Json, std::string> AcmeClient::new_order(const std::string& hostname) {
    Json payload{{"identifiers", Json::array({Json{{"type", "dns"}, {"value", hostname}}})}};
    Reply r = post_json(text_field(directory(), "newOrder"), payload, false, "申請憑證");
    // The order's own address comes only in this header, not in the body, and finalize needs it
    // for polling.
    std::string url = r.res.header("location");
    if (url.empty()) throw AcmeError("憑證機構沒有回傳訂單位址,無法繼續");
    return {r.body, url};
}

// Reads the authorization and takes the first dns-01 entry, passing over other kinds such as
// http-01.
Challenge AcmeClient::dns_challenge(const std::string& authz_url) {
    Reply r = post_json(authz_url, std::nullopt, false, "讀取驗證項目");
    auto it = r.body.find("challenges");
    if (it != r.body.end() && it->is_array()) {
        for (const auto& c : *it)
            if (text_field(c, "type") == "dns-01") return {text_field(c, "url"), text_field(c, "token")};
    }
    throw AcmeError("憑證機構沒有提供 DNS 驗證方式");
}

// The empty object tells the authority to start checking, so the TXT record must be visible by
// now. The outcome is not in this answer; poll fetches it.
void AcmeClient::answer_challenge(const std::string& challenge_url) {
    post_json(challenge_url, Json::object(), false, "送出驗證");
}

// Asks until the status is in want, which returns the object, or in bad, which throws with the
// reason. Any other status, such as "pending" or "processing", means another round. With 30 tries
// at 2 seconds, the waits add up to a minute before giving up.
Json AcmeClient::poll(const std::string& url, const std::vector<std::string>& want,
                      const std::vector<std::string>& bad, int tries, std::chrono::seconds interval,
                      const std::string& what) {
    for (int i = 0; i < tries; ++i) {
        Json obj = post_json(url, std::nullopt, false, "查詢" + what + "狀態").body;
        const std::string status = text_field(obj, "status");
        if (in(status, want)) return obj;
        if (in(status, bad)) {
            // An authorization carries its error inside a challenge, an order at its top level, so
            // both places are tried.
            std::string reason;
            auto ch = obj.find("challenges");
            if (ch != obj.end() && ch->is_array() && !ch->empty() && (*ch)[0].is_object()) {
                auto err = (*ch)[0].find("error");
                if (err != (*ch)[0].end()) reason = text_field(*err, "detail");
            }
            if (reason.empty()) {
                auto err = obj.find("error");
                if (err != obj.end()) reason = text_field(*err, "detail");
            }
            throw AcmeError(what + "沒有通過" + (reason.empty() ? "" : ":" + reason));
        }
        sleep_(interval);
    }
    throw AcmeError(what + "等太久沒有結果(可能是 DNS 還沒生效),稍後會自動再試");
}

std::string AcmeClient::finalize(const Json& order, const std::string& order_url,
                                 const std::string& csr_der) {
    // The answer is dropped because issuing may take a while; the order is polled instead, and its
    // "certificate" address is there once it is valid.
    post_json(text_field(order, "finalize"), Json{{"csr", b64(csr_der)}}, false, "送出憑證簽發請求");
    Json done = poll(order_url, {"valid"}, {"invalid"}, POLL_TRIES, POLL_INTERVAL, "憑證簽發");
    return text_field(done, "certificate");
}

// Uses signed_post directly because the body is PEM text, which post_json would try to parse as
// JSON.
std::string AcmeClient::download_certificate(const std::string& cert_url) {
    HttpsResponse r = signed_post(cert_url, std::nullopt, false);
    if (r.status >= 400) throw AcmeError("下載憑證失敗(HTTP " + std::to_string(r.status) + ")");
    return r.body;
}

std::string obtain_certificate(const std::string& hostname, EVP_PKEY* account_key, EVP_PKEY* cert_key,
                               const std::function<void(const std::string&)>& put_txt,
                               const std::function<void()>& clear_txt, const std::string& directory_url,
                               const std::string& contact_email, Opener opener, Sleep sleep,
                               std::chrono::seconds dns_wait) {
    // The client keeps only the raw key pointer, so the account key must stay alive until this
    // function returns.
    AcmeClient client(account_key, directory_url, std::move(opener), std::move(sleep));
    client.register_account(contact_email);
    auto [order, order_url] = client.new_order(hostname);
    // An order is "ready" at once when the authority still accepts an earlier proof for the name;
    // then no DNS record is touched.
    if (text_field(order, "status") != "ready") {
        auto authz = order.find("authorizations");
        if (authz != order.end() && authz->is_array()) {
            for (const auto& a : *authz) {
                if (!a.is_string()) continue;
                const Challenge ch = client.dns_challenge(a.get<std::string>());
                // Stands outside the try, so if publishing throws, clear_txt is not called.
                put_txt(dns_txt_value(ch.token, account_key));
                try {
                    // The authority may look the record up as soon as the challenge is answered,
                    // so the wait for DNS has to come before that.
                    client.sleep(dns_wait);
                    client.answer_challenge(ch.url);
                    client.poll(a.get<std::string>(), {"valid"}, {"invalid"}, POLL_TRIES, POLL_INTERVAL,
                                "網址驗證");
                } catch (...) {
                    // The inner try keeps a failed cleanup from replacing the real error, which
                    // the bare throw then passes on unchanged.
                    try {
                        clear_txt();
                    } catch (const std::exception& e) {
                        spdlog::warn("清除 DNS 驗證紀錄失敗(不影響憑證):{}", e.what());
                    }
                    throw;
                }
                // The name is already proven at this point, so a record that cannot be removed is
                // logged and the order goes on.
                try {
                    clear_txt();
                } catch (const std::exception& e) {
                    spdlog::warn("清除 DNS 驗證紀錄失敗(不影響憑證):{}", e.what());
                }
            }
        }
    }
    // Reached only when no step above threw, since the authority accepts the signing request only
    // once the order is ready.
    const std::string cert_url = client.finalize(order, order_url, build_csr(cert_key, hostname));
    return client.download_certificate(cert_url);
}

}  // namespace tw::net::acme
