// An update package's zip as the installer unpacks it: names, links, sizes.
#include <stdexcept>

#include "fuzz_home.h"
#include "net/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = tw::fuzz::fresh_dir("update");
    const auto zip = dir / "internal.zip";
    tw::fuzz::put_file(zip, tw::fuzz::as_text(data, size));
    try {
        (void)tw::net::updater::extract_zip(zip, dir / "out");
    } catch (const std::exception&) {
        // Refused with a message; the installer stops there.
    }
    // Nothing may have been written outside the destination.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto n = e.path().filename();
        if (n != "internal.zip" && n != "out") __builtin_trap();
    }
    return 0;
}
