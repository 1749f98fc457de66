#pragma once
// What the program plugs into the shell: the page classes and the feature
// hooks. Each page or feature replaces its own entry here.
#include "shell/relay_intake.h"
#include "shell/shell_setup.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup();
// The arrival desk and the intake page as the relay intake opens them.
shell::RelayIntakeOps make_relay_intake_ops();

}  // namespace tw::ui
