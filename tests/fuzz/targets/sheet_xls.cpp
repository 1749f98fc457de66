// A legacy xls workbook for import.
#include "fuzz_home.h"
#include "sheet/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = tw::fuzz::fresh_dir("xls") / "in.xls";
    tw::fuzz::put_file(file, tw::fuzz::as_text(data, size));
    (void)tw::sheet::read_xls(file);
    return 0;
}
