// An xlsx workbook for import: the zip, its shared strings, styles and sheet.
#include "fuzz_home.h"
#include "sheet/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = tw::fuzz::fresh_dir("xlsx") / "in.xlsx";
    tw::fuzz::put_file(file, tw::fuzz::as_text(data, size));
    (void)tw::sheet::read_first_sheet(file);
    return 0;
}
