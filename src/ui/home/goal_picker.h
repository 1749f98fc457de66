#pragma once
// "加入今日目標": waiting orders found by number, name or phone, each added
// to or removed from today's goals with one tap.
#include <functional>
#include <set>
#include <string>

#include "shell/popup.h"

class QLineEdit;
class QVBoxLayout;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class GoalPickerDialog : public shell::BasePopup {
    Q_OBJECT
public:
    GoalPickerDialog(QWidget* parent, shell::LaundryApp& controller, std::function<void()> on_change);

    void run_search();
    void add_goal(const std::string& oid);
    void remove_goal(const std::string& oid);
    std::set<std::string> goal_oids() const;

    QLineEdit* entry = nullptr;
    QWidget* list_host = nullptr;

private:
    shell::LaundryApp& controller_;
    std::function<void()> on_change_;
    QVBoxLayout* list_lay_ = nullptr;
};

}  // namespace tw::ui
