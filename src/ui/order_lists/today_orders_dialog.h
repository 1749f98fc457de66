#pragma once
// The quick look at today's orders, highest number first, for the home page
// and the pending page; a double-click opens the read-only order view. It
// shows the moment it opened and does not follow later orders.
#include <optional>
#include <string>
#include <vector>

#include "shell/popup.h"
#include "store/clock.h"

class QTableWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class TodayOrdersDialog : public shell::BasePopup {
    Q_OBJECT
public:
    TodayOrdersDialog(QWidget* parent, shell::LaundryApp& controller);

    QTableWidget* table() const { return table_; }
    // Order numbers in the order shown.
    std::vector<std::string> shown_oids() const;
    // A double-click within 0.5 s of the last one taken does nothing.
    void open_row(int row);

private:
    void load_data();

    shell::LaundryApp& controller_;
    QTableWidget* table_ = nullptr;
    std::optional<SteadyPoint> last_open_;
};

}  // namespace tw::ui
