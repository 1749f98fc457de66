// A CSV file for import (UTF-8 with or without BOM, or CP950).
#include "fuzz_home.h"
#include "sheet/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tw::sheet::read_csv_bytes(tw::fuzz::as_text(data, size));
    return 0;
}
