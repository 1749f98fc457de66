#pragma once
// The fast start of a counter order: pick the customer, tap the items they
// usually bring, and carry on at the intake page. Writes nothing itself.
#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "shell/popup.h"

class QLabel;
class QVBoxLayout;
class QGridLayout;
class QFrame;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

struct CartLine {
    std::string item, method;
    int64_t price = 0;
    int64_t qty = 1;
};
// "襯衫·水洗", or the item alone when the method is empty or "無".
std::string cart_label(const std::string& item, const std::string& method);

class QuickOrderDialog : public shell::BasePopup {
    Q_OBJECT
public:
    QuickOrderDialog(QWidget* parent, shell::LaundryApp& controller);

    // The picker's answer (id, name, phone, ...).
    void choose_customer(const std::vector<std::string>& row);
    void open_picker();
    void add_item(const std::string& item, const std::string& method, int64_t price);
    void change_qty(size_t line, int delta);
    void remove_line(size_t line);
    void checkout();

    const std::vector<CartLine>& cart() const { return cart_; }
    const std::optional<std::vector<std::string>>& customer() const { return cust_; }
    int64_t total() const;
    QLabel* total_label() const { return total_lbl_; }
    QFrame* frequent_box() const { return freq_box_; }

private:
    void render_customer();
    void render_frequent();
    void render_cart();

    shell::LaundryApp& controller_;
    std::optional<std::vector<std::string>> cust_;
    std::vector<CartLine> cart_;
    QFrame* cust_box_ = nullptr;
    QFrame* freq_box_ = nullptr;
    QFrame* cart_box_ = nullptr;
    QLabel* total_lbl_ = nullptr;
};

}  // namespace tw::ui
