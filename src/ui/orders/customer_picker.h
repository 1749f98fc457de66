#pragma once
// The customer picker: every customer with balance, pending orders, tags and
// note, filtered by name or phone; the chosen row goes to the caller.
#include <functional>
#include <string>
#include <vector>

#include "shell/popup.h"

class QLineEdit;
class QTreeWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class SelCustPopup : public shell::BasePopup {
    Q_OBJECT
public:
    // id, name, phone, balance text, pending text, tags, note
    using Row = std::vector<std::string>;
    SelCustPopup(QWidget* parent, std::function<void(const Row&)> callback, shell::LaundryApp& controller);

    void refresh_data();
    void filter();
    void confirm_selection();
    void select_first();
    void sel();
    void open_add_dialog();

    QLineEdit* entry() const { return e_key_; }
    QTreeWidget* tree() const { return tree_; }

private:
    void choose(const Row& row);
    std::function<void(const Row&)> callback_;
    shell::LaundryApp& controller_;
    std::vector<Row> rows_;
    QLineEdit* e_key_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    bool chosen_ = false;
};

}  // namespace tw::ui
