#pragma once
// The interface scale changed while the program runs. The scale chosen at
// start is applied by the toolkit (startup.h); a change after that grows or
// shrinks the open windows in place: the application font, the fonts, fixed
// sizes and layout spacing widgets were given, and the pixel sizes in their
// style sheets. Widgets shown later get the same on their first showing.
namespace tw::shell {

// The scale the program started with (1.0 = 100%); set once at start.
void set_start_scale(double scale);
// The scale the toolkit applies to every size (1.0 when it applies none).
double start_scale();
// The factor live widgets carry over what the code gave them.
double live_scale_factor();
// Applies `scale` (1.2 = 120%) to every open widget and every later one.
void apply_live_scale(double scale);
// Back to the scale the program started with.
void reset_live_scale();
// A size in pixels as the code gives it, at the live factor.
int scaled_px(int px);

}  // namespace tw::shell
