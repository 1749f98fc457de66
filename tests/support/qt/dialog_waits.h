#pragma once
// Waits on windows that go in their own time: scripted message dialogs take
// their answer on the next event-loop pass and hand it over on a short real
// timer; a closed window is deleted later, through a queued deletion.
#include <QApplication>

#include "shell/dialogs.h"
#include "support/qt/eventually.h"

namespace tw::test {

// Every message dialog has taken its answer and is gone.
inline bool dialogs_answered() {
    return eventually([] {
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<shell::UnifiedDialog*>(w)) return false;
        return true;
    });
}

// As above, and every window closed so far is deleted.
inline bool windows_settled() {
    const bool answered = dialogs_answered();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return answered;
}

// Closes the message dialogs left open, as the staff would, and waits until
// they are gone.
inline bool close_dialogs() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<shell::UnifiedDialog*>(w); d && d->isVisible()) d->close();
    return dialogs_answered();
}

}  // namespace tw::test
