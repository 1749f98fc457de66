#include "ui/app/app_setup.h"

#include "shell/placeholder_page.h"
#include "ui/management/service_page.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup() {
    shell::ShellSetup setup;
    // Pages not built yet stay placeholders; each page replaces its entry.
    setup.pages = shell::placeholder_catalog();
    setup.pages["ServicePage"].make = [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
        return new ServicePage(area, app);
    };
    return setup;
}

}  // namespace tw::ui
