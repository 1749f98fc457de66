#pragma once
// The certificate keeper: a publicly trusted certificate for the shop's host
// name, obtained and renewed through the ACME client with the relay placing
// the DNS-01 record. Keys stay wrapped on disk and are unwrapped only into
// memory. Without a usable certificate the portal keeps its self-signed one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/portal_cert.h"
#include "net/portal_host.h"
#include "store/clock.h"

namespace tw::net::lan_cert {

inline constexpr int RENEW_DAYS = 30;
inline constexpr int64_t MIN_RETRY_SEC = 21600;
inline constexpr std::chrono::seconds FIRST_CHECK{20};
inline constexpr std::chrono::seconds CHECK_EVERY{43200};
inline constexpr const char* MSG_RELAY_NOT_SET_UP = "中繼站連線尚未設定,無法申請憑證";

std::filesystem::path account_key_path();  // lan_acme_account.key
std::filesystem::path cert_key_path();     // lan_cert.key
std::filesystem::path cert_path();         // lan_cert.pem
std::filesystem::path state_path();        // lan_cert_state.json

// The chain and its key (in memory) when the certificate is for `hostname`,
// not from staging, valid now and matched by the stored key; else none.
std::optional<CertPair> usable_cert(const std::string& hostname);
// Obtains or renews when needed (empty host: this computer's host name).
// True when a usable certificate is at hand afterwards. Never throws.
bool ensure_certificate(const std::string& hostname = "", bool staging = false, bool force = false);
bool needs_renewal(const std::string& hostname);
std::optional<TimePoint> cert_expiry();
std::vector<std::string> cert_hostnames();
bool is_staging_cert();

struct Status {
    bool has_cert = false;
    std::string host, last_error;
    int64_t last_try = 0;
    std::string expires;  // ISO date, empty without a certificate
    std::optional<int64_t> days_left;
};
Status status();

// The "lan-cert" thread; both calls are safe to repeat. stop() joins.
void start(bool staging = false);
void stop();

}  // namespace tw::net::lan_cert

namespace tw::net {

// What the portal uses: the reporter's host name and the keeper's certificate.
class LanHostKeeper : public PortalHostKeeper {
public:
    std::string hostname() override;
    std::optional<CertPair> usable_cert(const std::string& host) override;
    void start() override;
    void stop() override;
};

}  // namespace tw::net
