#include "ui/app/app_setup.h"

#include "shell/barcode_scanner.h"
#include "shell/placeholder_page.h"
#include "ui/management/customer_page.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

shell::ShellSetup make_shell_setup() {
    shell::ShellSetup setup;
    // Pages not built yet stay placeholders; each page replaces its entry.
    setup.pages = shell::placeholder_catalog();
    setup.pages["OrderPage"] = shell::PageSpec{
        [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* { return new OrderPage(area, app); },
        false};
    // A scanned order number reaches the intake page from any page.
    setup.hooks.start_scanner = [](shell::LaundryApp&, std::function<void(const std::string&)> handler) {
        shell::start_scanner_at_boot("", std::move(handler));
    };
    setup.pages["CustomerPage"] =
        shell::PageSpec{[](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
                            return new CustomerPage(area, app);
                        },
                        false};
    return setup;
}

}  // namespace tw::ui
