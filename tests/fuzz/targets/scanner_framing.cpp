// The serial scanner's byte stream cut into codes and cleaned, with a
// silence wherever a zero byte stands.
#include "fuzz_home.h"
#include "shell/barcode_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::shell::ScanFramer framer;
    for (size_t i = 0; i < size; ++i) {
        auto code = data[i] == 0 ? framer.end_code() : framer.feed(data[i]);
        if (code) (void)tw::shell::clean_scanned_code(*code);
    }
    return 0;
}
