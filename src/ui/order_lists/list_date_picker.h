#pragma once
// The calendar popup of the order lists: picks one day into a date entry.
#include <functional>

#include "shell/popup.h"

class QLineEdit;
class QGridLayout;
class QLabel;

namespace tw::ui {

class ListDatePickerPopup : public shell::BasePopup {
    Q_OBJECT
public:
    ListDatePickerPopup(QWidget* parent, QLineEdit* target_entry,
                        std::function<void()> on_select_callback = {});

    int year() const { return year_; }
    int month() const { return month_; }
    void step_month(int delta);
    // Clicks day `day` of the month shown.
    void pick(int day);

private:
    void redraw();

    QLineEdit* target_;
    std::function<void()> on_select_;
    int year_ = 2000;
    int month_ = 1;
    QLabel* title_ = nullptr;
    QWidget* grid_host_ = nullptr;
};

}  // namespace tw::ui
