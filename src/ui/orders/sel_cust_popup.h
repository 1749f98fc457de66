#pragma once
// The customer picker: every customer with balance, pending orders, tags and
// note, filtered by name or phone; the chosen row goes to the caller.
#include <functional>
#include <string>
#include <vector>

#include "shell/popup.h"
#include "shell/thread_group.h"

class QLabel;
class QLineEdit;
class QTreeView;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class CustomerPickModel;

class SelCustPopup : public shell::BasePopup {
    Q_OBJECT
public:
    // id, name, phone, balance text, pending text, tags, note
    using Row = std::vector<std::string>;
    SelCustPopup(QWidget* parent, std::function<void(const Row&)> callback, shell::LaundryApp& controller);
    ~SelCustPopup() override;

    // Opens the picker over `parent`'s window. The picker closed last over
    // the same window is shown again, reading its rows anew, rather than a
    // new window made: a new window's first drawing is the slow part of
    // opening it.
    static SelCustPopup* open(QWidget* parent, std::function<void(const Row&)> callback,
                              shell::LaundryApp& controller);

    // Reads the customers again on a worker (once per opening, and after
    // the new-customer dialog); the list shows it is busy until the rows
    // arrive, then sizes its columns to them.
    void refresh_data();
    bool loading() const { return loading_; }
    void filter();
    void confirm_selection();
    void select_first();
    void sel();
    void open_add_dialog();

    QLineEdit* entry() const { return e_key_; }
    // The list; its model holds the rows shown, in order.
    QTreeView* tree() const { return tree_; }

    // The rows as read on the worker.
    struct Loaded;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void reopen(std::function<void(const Row&)> callback);
    void show_rows(Loaded loaded);
    void choose(const Row& row);
    void fit_columns();
    std::function<void(const Row&)> callback_;
    shell::LaundryApp& controller_;
    CustomerPickModel* model_ = nullptr;
    QLineEdit* e_key_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLabel* busy_ = nullptr;
    bool chosen_ = false;
    bool loading_ = false;
    // Return pressed before the rows arrived: take the first match then.
    bool first_when_loaded_ = false;
    uint64_t generation_ = 0;
    bool reload_on_return_ = false;
    QMetaObject::Connection focus_conn_;
    shell::ThreadGroup loader_;
};

}  // namespace tw::ui
