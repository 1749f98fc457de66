#pragma once
// Pieces shared by the master-data pages (customers, staff): white cards,
// plain labels, section headings and the right-hand detail panel that is
// rebuilt for each chosen row.
#include <QString>
#include <string>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

// A label that shows its text as typed (never as rich text).
QLabel* plain_label(QWidget* parent, const std::string& text, const QString& style = {},
                    const QString& name = {});
QLabel* plain_label_q(QWidget* parent, const QString& text, const QString& style = {});
QLabel* emoji_label(QWidget* parent, const char* emoji, int px = 18);
// A white rounded card; its style is keyed to `name`, so inner frames keep theirs.
QFrame* white_card(QWidget* parent, const QString& name);
// A bold heading with its emoji; the row is returned for a button at its right.
QHBoxLayout* section_heading(QVBoxLayout* lay, QWidget* parent, const char* emoji, const char* title);

// An edit form's row: the bold label, then a 32 px entry named `name`.
QLineEdit* labelled_entry(QVBoxLayout* lay, QWidget* parent, const char* label, const char* name,
                          const std::string& value);

// A new, empty detail panel put into `area` (object name "detail"); the old
// one is deleted later, since it may hold the button whose click redraws it.
QWidget* fresh_detail_panel(QScrollArea* area);
// The panel's "👈 choose on the left" prompt, centred.
void show_pick_prompt(QWidget* panel, const char* text);

}  // namespace tw::ui
