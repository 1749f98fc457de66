// Printing from the intake page.
#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

int OrderPage::_dispatch_create_prints() {
    return 300;
}

void OrderPage::_maybe_send_order_detail(const std::string&) {}

}  // namespace tw::ui
