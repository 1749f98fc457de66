#pragma once
// Fonts standing in for the shop PC's: the CJK UI font under the Windows UI
// font's name, and the colour emoji font as a fallback of both.

namespace tw::platform {

// Registers the substitutions; safe to call more than once. Needs a
// QGuiApplication.
void register_fonts();

}  // namespace tw::platform
