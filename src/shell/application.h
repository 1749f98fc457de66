#pragma once
// The toolkit application of the program: the handler of errors raised
// inside callbacks of the window, and the last-resort handler of uncaught
// errors of the main thread.
#include <QApplication>

class QTranslator;

namespace tw::shell {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports an error of a widget callback: dropped when a late event reached a
// window that is already closed, else logged at ERROR. Answers whether it logged.
bool report_callback_error(const char* what);

// Logs an uncaught error at CRITICAL ("Uncaught exception") before the process ends.
void install_uncaught_handler();

// Light appearance and the program's palette.
void apply_light_appearance(QApplication& app);

// Loads Qt's own Traditional Chinese strings (the buttons of native boxes).
// Answers the installed translator, owned by `app`; null when the strings are
// missing and the buttons stay in English.
QTranslator* install_qt_translations(QApplication& app);

}  // namespace tw::shell
