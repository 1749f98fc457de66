#pragma once
// Key presses as the stored hotkey text: one table from the toolkit's keys to
// the stored key names, so what staff press is kept in the form the key-text
// converter binds again (stored rows must survive versions).
#include <QKeyEvent>
#include <optional>
#include <string>

namespace tw::shell {

// The stored name of a key ("a", "7", "F5", "Return", "space", "Prior"...);
// none for a modifier or a key outside the table.
std::optional<std::string> stored_key_name(int qt_key);

struct CapturedKey {
    enum Kind {
        ignored,  // a modifier alone, or a key we have no name for
        refused,  // a plain key (also with Shift only): not a hotkey
        taken,    // `text` holds the stored form
    };
    Kind kind = ignored;
    std::string text;
};

// What a press gives: a function key as it is, whatever modifiers are held;
// with Control or Alt the combination "<Control-Alt-Shift-name>" (modifiers
// in that order); anything else refused.
CapturedKey capture_key(int qt_key, Qt::KeyboardModifiers modifiers);
CapturedKey capture_key(const QKeyEvent& event);

}  // namespace tw::shell
