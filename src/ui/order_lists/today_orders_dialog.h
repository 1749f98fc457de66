#pragma once
// The quick look at today's orders, newest first; a double-click opens the
// read-only order view.
#include <string>
#include <vector>

#include "shell/popup.h"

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
    void open_row(int row);

private:
    void load();

    shell::LaundryApp& controller_;
    QTableWidget* table_ = nullptr;
};

}  // namespace tw::ui
