#pragma once
// Stand-ins for pages not built yet: a plain frame saying so, registered
// under the page's name until the page itself replaces it.
#include <string>

#include "shell/page.h"
#include "shell/shell_setup.h"

namespace tw::shell {

class PlaceholderPage : public Page {
    Q_OBJECT
public:
    PlaceholderPage(QWidget* area, LaundryApp& controller, const std::string& name);
};

class PlaceholderOrderPage : public OrderPageContract {
    Q_OBJECT
public:
    PlaceholderOrderPage(QWidget* area, LaundryApp& controller);
    bool has_unsaved() const override { return false; }
    void clear() override {}
    void submit() override {}
    std::optional<std::string> current_loaded_oid() const override { return std::nullopt; }
    void load_order(const std::string&) override {}
    void on_barcode_scanned(const std::string&) override {}
};

// The ten pages as placeholders.
PageCatalog placeholder_catalog();

}  // namespace tw::shell
