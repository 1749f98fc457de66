#pragma once
// The intake page's order lookup: by order number, name, phone or date;
// a double-click hands the order number to the caller.
#include <functional>
#include <string>

#include "shell/popup.h"

class QLineEdit;
class QTreeWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class OrderSearchPopup : public shell::BasePopup {
    Q_OBJECT
public:
    OrderSearchPopup(QWidget* parent, shell::LaundryApp& controller,
                     std::function<void(const std::string&)> on_select_callback);
    void do_search();
    void on_select();
    QLineEdit* entry() const { return e_key_; }
    QTreeWidget* tree() const { return tree_; }

private:
    shell::LaundryApp& controller_;
    std::function<void(const std::string&)> callback_;
    QLineEdit* e_key_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    bool chosen_ = false;
};

}  // namespace tw::ui
