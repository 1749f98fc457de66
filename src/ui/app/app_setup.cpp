#include "ui/app/app_setup.h"

#include "shell/placeholder_page.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup() {
    shell::ShellSetup setup;
    // Pages not built yet stay placeholders; each page replaces its entry.
    setup.pages = shell::placeholder_catalog();
    setup.pages["OrderPage"] = shell::PageSpec{
        [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* { return new OrderPage(area, app); },
        false};
    return setup;
}

}  // namespace tw::ui
