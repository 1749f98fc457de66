#pragma once
// The search bar of the master-data pages: "搜尋:", an entry and a search
// button in a white rounded frame. Callers may add their own controls to the
// frame's layout after these.
#include <functional>

class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tw::ui {

struct SearchBar {
    QFrame* frame = nullptr;
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    QHBoxLayout* row = nullptr;  // the frame's layout, for the caller's own controls
};

// Builds the bar in `parent` (added to the parent's box layout when it has
// one, across its full width). Enter in the entry and the button both run
// `command`.
SearchBar create_search_bar(QWidget* parent, std::function<void()> command);

}  // namespace tw::ui
