#include "shell/facilities.h"

#include <zint.h>

namespace tw::shell {

namespace {

bool& off(Facility f) {
    static bool flags[3] = {false, false, false};
    return flags[static_cast<int>(f)];
}

}  // namespace

bool BARCODE_AVAILABLE() {
    if (off(Facility::Barcode)) return false;
    static const bool ok = ZBarcode_ValidID(BARCODE_QRCODE) && ZBarcode_ValidID(BARCODE_CODE128);
    return ok;
}

bool PRINT_AVAILABLE() {
    if (off(Facility::Print)) return false;
    // Qt's print support is linked in; what can go missing is the system's
    // print service, which Qt then reports as having no printers at all.
    // Printing to a file still works then, so the flag stays on.
    return true;
}

bool SERIAL_AVAILABLE() {
    if (off(Facility::Serial)) return false;
    return true;
}

void seam::set_facility_off(Facility f, bool is_off) {
    off(f) = is_off;
}

}  // namespace tw::shell
