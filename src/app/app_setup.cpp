#include "app/app_setup.h"

#include <QCoreApplication>
#include <QPointer>

#include "net/lan_cert.h"
#include "net/lan_dns.h"
#include "net/mobile_portal.h"
#include "net/neighbours.h"
#include "net/relay_client.h"
#include "net/updater.h"
#include "shell/barcode_scanner.h"
#include "shell/diagnostics.h"
#include "shell/dialogs.h"
#include "shell/hotkeys.h"
#include "shell/label_review.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "shell/relay_intake.h"
#include "shell/relay_sync.h"
#include "shell/reminders.h"
#include "shell/strict_mode.h"
#include "shell/update_progress.h"
#include "shell/update_prompt.h"
#include "ui/arrivals/checkin_desk.h"
#include "ui/backoffice/accounting_page.h"
#include "ui/customers/customer_page.h"
#include "ui/home/dashboard.h"
#include "ui/order_lists/picked_up_page.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/order_page.h"
#include "ui/orders/photo_workspace.h"
#include "ui/orders/quick_order_dialog.h"
#include "ui/reports/reports_page.h"
#include "ui/services/service_page.h"
#include "ui/settings/photo_tab.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/wheel_guard.h"
#include "ui/staff/staff_page.h"

namespace tw::ui {

shell::RelayIntakeOps make_relay_intake_ops() {
    shell::RelayIntakeOps ops;
    ops.open_desk = [](shell::LaundryApp& app, shell::DeskRequest req) {
        new CheckinDeskPopup(&app, app, req.cust_id, req.name, req.phone, req.note, req.mismatch,
                             {req.typed_name, req.typed_phone}, std::move(req.on_close));
        return true;
    };
    ops.start_order = [](shell::LaundryApp& app, const std::vector<std::string>& cust) {
        app.show_frame("OrderPage");
        if (auto* page = dynamic_cast<OrderPage*>(app.pages.at("OrderPage"))) page->quick_load(cust, {});
    };
    return ops;
}

shell::ShellSetup make_shell_setup() {
    shell::ShellSetup setup;
    // Pages not built yet stay placeholders; each page replaces its entry.
    setup.pages = shell::placeholder_catalog();
    setup.pages["OrderPage"] = shell::PageEntry{
        [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* { return new OrderPage(area, app); },
        false};
    // A scanned order number reaches the intake page from any page; the hook
    // carries each code to the UI thread before the shell looks up the page.
    setup.hooks.start_scanner = shell::scanner_boot_hook;
    setup.pages["ServicePage"].make = [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
        return new ServicePage(area, app);
    };
    setup.pages["CustomerPage"] =
        shell::PageEntry{[](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
                             return new CustomerPage(area, app);
                         },
                         false};
    setup.pages["SearchOrderPage"].make = [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
        return new SearchOrderPage(area, app);
    };
    setup.pages["PickedUpPage"].make = [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
        return new PickedUpPage(area, app);
    };
    setup.pages["AccountingPage"].make = [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* {
        return new AccountingPage(area, app);
    };
    setup.pages["StaffPage"] = shell::PageEntry{
        [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* { return new StaffPage(area, app); },
        false};
    setup.pages["SettingsPage"] =
        shell::PageEntry{[](QWidget* area, shell::LaundryApp& app, bool staged) -> shell::Page* {
                             return new SettingsPage(area, app, staged);
                         },
                         SettingsPage::SUPPORTS_STAGED_BUILD};
    // Tables scroll themselves only, on every page, from start.
    install_wheel_guard(QCoreApplication::instance());
    setup.pages["Dashboard"] = shell::PageEntry{
        [](QWidget* area, shell::LaundryApp& app, bool) -> shell::Page* { return new Dashboard(area, app); },
        false};
    // The relay's copies of the notice list and the customers' pending lists.
    shell::install_relay_sync(setup.hooks);
    setup.hooks.start_mobile_portal = [](shell::LaundryApp& app) {
        // The shop's host name and trusted certificate; the relay's LAN calls
        // carry this computer's device id.
        net::set_device_id_provider(net::lan_dns::device_id);
        net::EnterpriseMobilePortal::set_host_keeper(std::make_shared<net::LanHostKeeper>());
        net::EnterpriseMobilePortal::start(app.db.get());
    };
    setup.hooks.stop_mobile_portal = [](shell::LaundryApp&) { net::EnterpriseMobilePortal::stop(); };
    setup.hooks.check_for_update = [] { return net::updater::check_for_update(); };
    setup.hooks.show_update_prompt = [](shell::LaundryApp& app, const Json& manifest) {
        QPointer<shell::LaundryApp> window(&app);
        new shell::UpdatePromptDialog(&app, manifest, [window](const Json& info) {
            if (window) shell::start_update_flow(*window, info);
        });
    };
    // Strict mode's page gate and the idle lock; the hotkeys and the windows
    // of other pages they open.
    shell::install_strict_mode(setup.hooks);
    shell::HotkeyOps keys;
    keys.add_customer = [](shell::LaundryApp& app) { open_add_customer_dialog(app); };
    keys.print_choice = [](shell::LaundryApp& app, shell::OrderPageContract& page) {
        auto* intake = dynamic_cast<OrderPage*>(&page);
        if (!intake) return false;
        new shell::PrintChoicePopup(&app, intake->fields());
        return true;
    };
    keys.search_entry = [](shell::Page& page) -> QWidget* {
        auto* list = dynamic_cast<SearchOrderPage*>(&page);
        return list ? list->e : nullptr;
    };
    keys.quick_order = [](shell::LaundryApp& app) { new QuickOrderDialog(&app, app); };
    shell::install_hotkeys(setup.hooks, std::move(keys));
    // Reminders, the portal light and the diagnostics panel; the portal answers
    // them through its neighbour interface.
    net::neighbours::set_portal(net::neighbours::enterprise_portal());
    // The panel's host name and certificate lines come from the keeper.
    struct ShopHostName : net::neighbours::HostName {
        std::string hostname() override { return net::lan_dns::hostname(); }
    };
    struct ShopCertKeeper : net::neighbours::CertKeeper {
        net::neighbours::CertStatus status() override {
            const auto s = net::lan_cert::status();
            return {s.has_cert, s.last_error};
        }
    };
    net::neighbours::set_host_name(std::make_shared<ShopHostName>());
    net::neighbours::set_cert_keeper(std::make_shared<ShopCertKeeper>());
    // The once-a-start cloud backup reminder reads and marks its settings block.
    net::neighbours::set_cloud_backup_rule(net::neighbours::cloud_backup_settings_rule());
    shell::ReminderOps reminder_ops;
    // "查看 / 編輯照片" of a phone-photo notice: the saved lines, no piece bound.
    reminder_ops.open_photo_workspace = [](shell::LaundryApp& app, const std::string& oid,
                                           const std::vector<std::string>& items) {
        open_photo_workspace(&app, app, oid, items);
    };
    shell::install_reminders(setup.hooks, std::move(reminder_ops));
    shell::install_diagnostics(setup.hooks);
    // Registrations, arrivals and bookings from LINE through the relay.
    shell::install_relay_intake(setup.hooks, make_relay_intake_ops());
    setup.pages["ReportsPage"] =
        shell::PageEntry{[](QWidget* area, shell::LaundryApp& app, bool staged) -> shell::Page* {
                             return new ReportsPage(area, app, staged);
                         },
                         ReportsPage::SUPPORTS_STAGED_BUILD};
    // The photo folder's size warning, once per start, with the cloud backup reminder.
    setup.hooks.cloud_backup_reminder = [cloud = setup.hooks.cloud_backup_reminder](shell::LaundryApp& app) {
        if (cloud) cloud(app);
        start_photo_size_warning(app);
    };
    return setup;
}

}  // namespace tw::ui
