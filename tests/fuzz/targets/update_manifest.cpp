// The update manifest as the look-up reads it: payload, signature, versions.
// With the first byte odd the manifest is signed by a key made here, so the
// checks behind the signature see outside input too.
#include "fuzz_home.h"
#include "net/update_signing.h"
#include "net/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    if (size == 0) return 0;
    auto m = tw::net::updater::UpdateManifest::parse(tw::fuzz::as_text(data + 1, size - 1), nullptr, false);
    if (m.is_discarded()) return 0;
    static const tw::test::SigningKey key;
    static const std::vector<std::string> keys = {key.public_hex()};
    try {
        if ((data[0] & 1) && m.is_object()) m["sig"] = key.sign_b64(tw::net::updater::manifest_payload(m));
    } catch (const std::exception&) {
        return 0;  // a manifest the payload cannot be made of is refused below as well
    }
    (void)tw::net::updater::verify_manifest(m, keys);
    if (m.is_object() && m.contains("version") && m["version"].is_string()) {
        const std::string v = m["version"].get<std::string>();
        (void)tw::net::updater::is_newer(v, "3.4.0");
        (void)tw::net::updater::is_newer("3.4.0", v);
    }
    return 0;
}
