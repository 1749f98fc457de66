#pragma once
// The service picker of the intake page: categories on the left, item cards
// five to a row on the right, a name search across categories, a method
// chooser for items priced several ways, and new items made in place.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/popup.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tw::shell {
class LaundryApp;
}  // namespace tw::shell

namespace tw::ui {

class CategoryCard;

struct PickerItem {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> prices;  // methods in order, then "無"
    std::string zone;
};

class BigGridSelector : public shell::BasePopup {
    Q_OBJECT
public:
    // Answers the count of pieces in keep-open mode; anything else is ignored.
    using Result = std::optional<int>;
    using Callback = std::function<Result(const std::string& name, const std::string& method, int64_t price)>;
    BigGridSelector(QWidget* parent, shell::LaundryApp& controller, Callback callback,
                    bool keep_open = false);

    void load_data();
    void on_select_category(const std::string& cat_name);
    void on_search();
    void render_items();
    static std::vector<std::pair<std::string, int64_t>> priced_methods(const PickerItem& item);
    void on_pick(const PickerItem& item);
    void show_method_picker(const PickerItem& item, const std::vector<std::pair<std::string, int64_t>>& pm);
    void do_add(const std::string& name, const std::string& method, int64_t price);
    void open_add_service();

    QLineEdit* entry() const { return e_key_; }
    QLabel* title_label() const { return title_; }
    QLabel* count_label() const { return lbl_count_; }
    int added_count() const { return added_count_; }
    const std::optional<std::string>& current_category() const { return current_category_; }
    const std::vector<std::string>& categories() const { return categories_; }
    // Names of the cards on show, in grid order.
    std::vector<std::string> shown_names() const;
    // Simulates a click on the card of that name; false when not shown.
    bool click_item(const std::string& name);
    QPointer<shell::BasePopup> method_picker;

private:
    struct PoolCard {
        QFrame* frame = nullptr;
        QLabel* label = nullptr;
        std::string name;
    };
    shell::LaundryApp& controller_;
    Callback callback_;
    bool keep_open_;
    int added_count_ = 0;
    std::optional<std::string> current_category_;
    std::vector<std::string> categories_;
    std::map<std::string, CategoryCard*> cat_cards_;
    std::vector<PickerItem> items_data_;
    std::vector<PoolCard> svc_pool_;
    std::vector<const PickerItem*> shown_;
    QLineEdit* e_key_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* lbl_count_ = nullptr;
    QLabel* lbl_empty_ = nullptr;
    QVBoxLayout* cat_layout_ = nullptr;
    QWidget* cat_body_ = nullptr;
    QWidget* grid_body_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

}  // namespace tw::ui
