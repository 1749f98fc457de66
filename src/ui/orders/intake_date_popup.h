/*
 * Declares a popup that shows one month as a grid of days and passes the picked date to a callback
 * as text. Stepping changes the shown year and month and redraws; picking closes the popup before
 * the callback runs.
 */
#pragma once
// The intake page's month calendar.
#include <QDate>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/popup.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tw::ui {

class IntakeDatePopup : public shell::BasePopup {
    Q_OBJECT
public:
    IntakeDatePopup(QWidget* parent, std::function<void(const std::string&)> callback);
    void step_month(int delta);
    void pick_day(int day);
    QString header_text() const;

private:
    void draw();
    std::function<void(const std::string&)> callback_;
    int year_;
    int month_;
    QLabel* header_ = nullptr;
    QGridLayout* days_ = nullptr;
};

}  // namespace tw::ui
