#pragma once
// A minimal ACME (RFC 8555) client: one certificate for one DNS name through a
// DNS-01 challenge whose TXT record the caller places and removes. Keys are
// made here and never leave the computer; only the public key, signatures and
// the signing request are sent. Every protocol failure is an AcmeError whose
// message is a complete sentence for staff.
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/https_client.h"
#include "platform/core/test_overrides.h"

namespace tw::net::acme {

class AcmeError : public std::runtime_error {
public:
    explicit AcmeError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr const char* PRODUCTION_DIRECTORY = "https://acme-v02.api.letsencrypt.org/directory";
inline constexpr const char* STAGING_DIRECTORY = "https://acme-staging-v02.api.letsencrypt.org/directory";
#ifdef TW_TEST_OVERRIDES
inline constexpr const char* TEST_ACME_DIRECTORY_ENV =
    platform::test_override_name(platform::TestOverride::acme_directory);
#endif
inline constexpr const char* USER_AGENT = "TidewickV2-ACME/1.0";
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};
inline constexpr std::chrono::seconds DNS_WAIT{10};
inline constexpr int POLL_TRIES = 30;
inline constexpr std::chrono::seconds POLL_INTERVAL{2};
// Re-sends of one request after a badNonce answer (RFC 8555 section 6.5).
inline constexpr int BAD_NONCE_RETRIES = 3;

// The directory to use (tests point both at a local authority).
std::string directory_url(bool staging);

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key new_account_key();
Key new_cert_key();
// PKCS#8 PEM without password, and back (null when it does not parse).
std::string key_to_pem(EVP_PKEY* key);
Key load_key(const std::string& pem);

std::string b64(const std::string& bytes);
// Compact JSON with sorted keys, then base64url.
std::string json_b64(const nlohmann::json& payload);
nlohmann::ordered_json jwk(EVP_PKEY* key);
std::string jwk_thumbprint(EVP_PKEY* key);
std::string dns_txt_value(const std::string& token, EVP_PKEY* account_key);
// ES256 over `data`: raw r||s, base64url.
std::string sign(EVP_PKEY* key, const std::string& data);
// DER signing request: CN and one DNS SAN, SHA-256.
std::string build_csr(EVP_PKEY* cert_key, const std::string& hostname);

using Opener = std::function<HttpsResponse(const HttpsRequest&)>;
using Sleep = std::function<void(std::chrono::seconds)>;

struct Challenge {
    std::string url, token;
};

class AcmeClient {
public:
    // `opener` defaults to the program's HTTPS client, `sleep` to a wait on
    // the program clock.
    AcmeClient(EVP_PKEY* account_key, std::string directory_url, Opener opener = {}, Sleep sleep = {});

    void register_account(const std::string& contact_email = "");
    // The order object and its address.
    std::pair<nlohmann::json, std::string> new_order(const std::string& hostname);
    Challenge dns_challenge(const std::string& authz_url);
    void answer_challenge(const std::string& challenge_url);
    nlohmann::json poll(const std::string& url, const std::vector<std::string>& want,
                        const std::vector<std::string>& bad, int tries, std::chrono::seconds interval,
                        const std::string& what);
    // Returns the certificate address.
    std::string finalize(const nlohmann::json& order, const std::string& order_url,
                         const std::string& csr_der);
    std::string download_certificate(const std::string& cert_url);

    const std::string& kid() const { return kid_; }
    void sleep(std::chrono::seconds d) { sleep_(d); }

private:
    struct Reply {
        HttpsResponse res;
        nlohmann::json body;
    };
    const nlohmann::json& directory();
    std::string take_nonce();
    void keep_nonce(const HttpsResponse& r);
    HttpsResponse send(HttpsRequest req);
    // Signs and posts `payload` (empty: POST-as-GET), re-signing after badNonce.
    HttpsResponse signed_post(const std::string& url, const std::optional<nlohmann::json>& payload,
                              bool use_jwk);
    Reply post_json(const std::string& url, const std::optional<nlohmann::json>& payload, bool use_jwk,
                    const std::string& what);

    EVP_PKEY* key_;
    std::string directory_url_;
    Opener opener_;
    Sleep sleep_;
    std::optional<nlohmann::json> directory_;
    std::string kid_;
    std::string nonce_;
};

// The whole order; the issued chain as PEM. `put_txt` publishes the TXT value
// (throws on failure); `clear_txt` removes it after every challenge.
std::string obtain_certificate(const std::string& hostname, EVP_PKEY* account_key, EVP_PKEY* cert_key,
                               const std::function<void(const std::string&)>& put_txt,
                               const std::function<void()>& clear_txt, const std::string& directory_url,
                               const std::string& contact_email = "", Opener opener = {}, Sleep sleep = {},
                               std::chrono::seconds dns_wait = DNS_WAIT);

}  // namespace tw::net::acme
