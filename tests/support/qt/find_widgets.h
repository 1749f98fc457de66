#pragma once
// Finding what a test needs on screen: the shown top-level window of a type,
// a button by its text.
#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace tw::test {

// The visible top-level window of type T; null when none is open.
template <class T>
T* open_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// The button under `w` whose text, blanks trimmed, is `text`.
inline QPushButton* find_button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text().trimmed() == text) return b;
    return nullptr;
}

}  // namespace tw::test
