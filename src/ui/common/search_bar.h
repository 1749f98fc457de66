#pragma once
// The search bar of the master-data pages: "搜尋:", an entry and a search
// button in a white rounded frame. Callers may add their own controls after
// these, or groups of them that go on to another line when the page is too
// narrow for one.
#include <functional>

class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tw::shell {
class FlowLayout;
}

namespace tw::ui {

struct SearchBar {
    QFrame* frame = nullptr;
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    QHBoxLayout* row = nullptr;         // the search's own group, for the caller's controls beside it
    shell::FlowLayout* flow = nullptr;  // the frame's layout, for the caller's further groups
    // A new group of controls in the bar; one with a stretch takes the
    // rest of its line.
    QHBoxLayout* add_group() const;
};

// Builds the bar in `parent` (added to the parent's box layout when it has
// one, across its full width). Enter in the entry and the button both run
// `command`.
SearchBar create_search_bar(QWidget* parent, std::function<void()> command);

}  // namespace tw::ui
