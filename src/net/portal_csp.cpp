#include "net/portal_csp.h"

#include <openssl/sha.h>

#include "platform/core/text.h"

namespace tw::net {

std::string portal_content_security_policy(std::string_view script_src) {
    std::string p = "default-src 'self'; script-src ";
    p += script_src;
    // The receipt's logo is a data: address and picked photos show from blob: ones.
    p += "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; "
         "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
    return p;
}

std::string script_hash_source(std::string_view script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    return "'sha256-" +
           text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

}  // namespace tw::net
