#include "ui/app/app_setup.h"

#include "shell/barcode_scanner.h"
#include "shell/placeholder_page.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup() {
    shell::ShellSetup setup;
    // Pages not built yet stay placeholders; each page replaces its entry.
    setup.pages = shell::placeholder_catalog();
    setup.hooks.start_scanner = shell::scanner_boot_hook;
    return setup;
}

}  // namespace tw::ui
