/*
 * Declares two popups that act for one CustomerPage and one database. Each holds the page through
 * a QPointer, which turns null once the page is destroyed, while the database is a plain reference
 * that must outlive the window. The manager keeps its chosen customers as id and name pairs, and
 * the picker is handed a single customer id when it is built.
 */
#pragma once
// The customer page's tag windows: the library manager with its batch put
// and take over a selection of customers, and the picker that adds one tag
// to the customer shown in the detail.
#include <QPointer>
#include <string>
#include <utility>
#include <vector>

#include "shell/popup.h"
#include "store/customer_tags.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QVBoxLayout;

namespace tw {
class DatabaseManager;
}

namespace tw::ui {

class CustomerPage;

class TagManagerDialog : public shell::BasePopup {
    Q_OBJECT
public:
    using Selected = std::vector<std::pair<std::string, std::string>>;  // id, name
    TagManagerDialog(CustomerPage* page, DatabaseManager& db, Selected start);

    void define_tag();
    void delete_tag(const std::string& tag);  // asks first
    void apply(customer_tags::Change change);
    void load_customers();
    void add_to_selection(const std::string& id, const std::string& name);
    void remove_from_selection(const std::string& id);
    void choose_tag(const std::string& tag);

    QLineEdit* tag_entry() const { return tag_entry_; }
    QLineEdit* search_entry() const { return search_; }
    QTreeWidget* customers() const { return customers_; }
    // Hands out the live vector, not a copy. Copy it before looping if the loop body changes the
    // selection, since that can invalidate iterators.
    const Selected& selection() const { return selected_; }
    std::vector<std::string> library_shown() const;

private:
    void draw_tags();
    void draw_selection();
    void page_changed(bool reload_detail);

    QPointer<CustomerPage> page_;
    DatabaseManager& db_;
    // The vector type does not refuse a repeated id by itself, so code that inserts has to look
    // first.
    Selected selected_;
    QLineEdit* tag_entry_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTreeWidget* customers_ = nullptr;
    QWidget* tag_list_ = nullptr;
    QVBoxLayout* tag_lay_ = nullptr;
    QButtonGroup* tag_group_ = nullptr;
    QLabel* sel_title_ = nullptr;
    QVBoxLayout* sel_lay_ = nullptr;
    QWidget* sel_list_ = nullptr;
};

class SelectTagDialog : public shell::BasePopup {
    Q_OBJECT
public:
    SelectTagDialog(CustomerPage* page, DatabaseManager& db, std::string cid,
                    const std::vector<std::string>& current_tags);
    void pick(const std::string& tag);

private:
    QPointer<CustomerPage> page_;
    DatabaseManager& db_;
    std::string cid_;
};

}  // namespace tw::ui
