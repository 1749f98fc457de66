// The cloud backup's rescue code as staff type it, and an encrypted backup
// file ("TWKB1") as downloaded. The first byte picks which.
#include "fuzz_home.h"
#include "net/cloud_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cb = tw::net::cloud_backup;
    if (size == 0) return 0;
    const auto body = tw::fuzz::as_text(data + 1, size - 1);
    if (data[0] & 1) {
        try {
            const std::string key = cb::rescue_code_to_key(body);
            // A code that reads must give back a key that writes the same code.
            if (key.size() != 32 || cb::rescue_code_to_key(cb::key_to_rescue_code(key)) != key)
                __builtin_trap();
        } catch (const std::exception&) {
        }
        (void)cb::base32_decode(body);
        return 0;
    }
    const auto dir = tw::fuzz::fresh_dir("cloud");
    tw::fuzz::put_file(dir / "in.twkb", body);
    static const std::string key(32, '\x42');
    try {
        (void)cb::decrypt_file(dir / "in.twkb", dir / "out.zip", key);
    } catch (const std::exception&) {
    }
    return 0;
}
