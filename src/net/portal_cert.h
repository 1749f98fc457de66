#pragma once
// The phone portal's certificates: the shop's trusted one comes from the
// host-name keeper; without it a self-signed pair kept in the data folder
// (web_cert.pem, web_key.pem with the key wrapped).
#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace tw::net {

struct CertPair {
    std::string cert_pem;  // the leaf first, then its chain
    std::string key_pem;
};

// This computer's LAN address: the local end of a UDP socket "connected" to a
// public address (nothing is sent); "127.0.0.1" on any failure.
std::string get_local_ip();

// The self-signed pair, made (and both files overwritten) when either file is
// missing, the key does not unwrap or does not belong to the certificate.
std::optional<CertPair> ensure_self_signed_cert();

// The TLS 1.2 suites the portal accepts: ECDHE key exchange with AEAD only.
inline constexpr const char* TLS12_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

// Puts the pair into a server context: key from memory, the leaf and its
// chain, TLS 1.2 and later with TLS12_CIPHERS. False when any part does not load.
bool load_server_cert(SSL_CTX& ctx, const CertPair& pair);

}  // namespace tw::net
