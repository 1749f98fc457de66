// The certificate keeper's files as it finds them on disk (the chain, its
// key, its state) and the key reader of the ACME client. The first byte picks
// which file the rest becomes.
#include <filesystem>

#include "fuzz_home.h"
#include "net/acme_client.h"
#include "net/lan_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace lc = tw::net::lan_cert;
    tw::fuzz::home();
    if (size == 0) return 0;
    const auto body = tw::fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            tw::fuzz::put_file(lc::cert_path(), body);
            break;
        case 1:
            tw::fuzz::put_file(lc::cert_key_path(), body);
            break;
        case 2:
            tw::fuzz::put_file(lc::state_path(), body);
            break;
        case 3:
            (void)tw::net::acme::load_key(std::string(body));
            return 0;
    }
    (void)lc::cert_expiry();
    (void)lc::cert_hostnames();
    (void)lc::is_staging_cert();
    (void)lc::usable_cert("shop1.lan.tidewick.app");
    (void)lc::status();
    return 0;
}
