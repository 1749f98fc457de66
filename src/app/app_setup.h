#pragma once
// What the program plugs into the shell: the page classes and the feature
// hooks. Each page or feature replaces its own entry here.
#include "shell/shell_setup.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup();

}  // namespace tw::ui
