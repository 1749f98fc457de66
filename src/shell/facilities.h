#pragma once
// Optional facilities. Each flag is worked out on first use (no printer or
// serial query happens at start) and says whether the feature can work; a
// feature whose facility is missing reports that it is missing instead of
// failing.
namespace tw::shell {

// Both bar code kinds (QR, Code 128) can be made.
bool BARCODE_AVAILABLE();
// The print system answers.
bool PRINT_AVAILABLE();
// Serial ports can be listed and opened.
bool SERIAL_AVAILABLE();

enum class Facility { Barcode, Print, Serial };

namespace seam {
// Switches a facility off (or back on) so the fallbacks can be tested.
void set_facility_off(Facility f, bool off);
}  // namespace seam

}  // namespace tw::shell
