#pragma once
// The read-only detail of one order: customer, status, total, lines with
// colour swatches and their photos, and the mark-ready action.
#include <functional>
#include <map>
#include <string>

#include "shell/popup.h"

class QPushButton;
class QTableWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class ViewOrderPopup : public shell::BasePopup {
    Q_OBJECT
public:
    ViewOrderPopup(QWidget* parent, shell::LaundryApp& controller, const std::string& oid,
                   std::function<void()> on_change = {});
    void mark_ready();
    void view_item_photos(const std::string& item_display);

    QTableWidget* table() const { return table_; }
    QPushButton* mark_button() const { return btn_mark_; }
    bool found() const { return found_; }

private:
    shell::LaundryApp& controller_;
    std::string oid_;
    std::function<void()> on_change_;
    QWidget* opener_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* btn_mark_ = nullptr;
    bool found_ = false;
};

}  // namespace tw::ui
