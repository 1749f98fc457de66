#pragma once
// Process-wide start-up steps that must run before the toolkit or the window
// exists.
namespace tw::shell {

// The widget scale chosen in the settings file (`scale`, a percentage as
// text, default "100"); 1.0 when the file is missing or unreadable.
double configured_widget_scale();
// Applies configured_widget_scale() to the toolkit; before QApplication.
void apply_widget_scale_env();

}  // namespace tw::shell
