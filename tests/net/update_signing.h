#pragma once
// Signing of update manifests at test time: an Ed25519 pair whose private
// half never leaves the test, and the hashes the manifest carries.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

#include "platform/core/text.h"

namespace tw::test {

inline std::string sha_hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return text::hex_encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// An Ed25519 pair made at test time; the private half never leaves the test.
class SigningKey {
public:
    SigningKey() : key_(nullptr, EVP_PKEY_free) {
        EVP_PKEY* k = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &k);
        key_.reset(k);
    }
    std::string public_hex() const {
        unsigned char raw[32];
        size_t n = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &n);
        return text::hex_encode(std::string_view(reinterpret_cast<const char*>(raw), n));
    }
    std::string sign_b64(const std::string& msg) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char sig[64];
        size_t n = sizeof sig;
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
        return text::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), n));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace tw::test
