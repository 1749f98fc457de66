#pragma once
// Program-wide rule for the mouse wheel: over a table view (or a widget whose
// direct parent is one, such as its viewport or header) only the table
// scrolls; a table already at its end does not hand the wheel on to the
// scrolling frame behind it.
class QCoreApplication;

namespace tw::ui {

// Installs the rule on the application once; later calls do nothing.
void install_wheel_guard(QCoreApplication* app);

}  // namespace tw::ui
