/*
 * Keeps errors from ending the program silently, and sets its look and Qt's own texts. Exceptions
 * thrown while an event is handled are caught in notify() and logged, and the event loop goes on;
 * those nothing catches reach the terminate handler, which logs them and aborts. The appearance
 * and translation functions work on an existing QApplication, so they come after its construction.
 */
#include "shell/application.h"

#include <spdlog/spdlog.h>

#include <QLibraryInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/core/error_log.h"

namespace tw::shell {

// argc is taken by reference because QApplication keeps referring to it; it must outlive this
// object.
Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool report_callback_error(const char* what) {
    // A null text counts as empty, matches none of the phrases and is logged.
    const std::string_view text = what ? what : "";
    for (std::string_view late :
         {"bad window path name", "invalid command name", "application has been destroyed"})
        if (text.find(late) != std::string_view::npos) return false;
    spdlog::error("callback error: {}", text);
    return true;
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report_callback_error(e.what());
    } catch (...) {
        report_callback_error("unknown error");
    }
    // After an exception the event is reported to Qt as not handled.
    return false;
}

void install_uncaught_handler() {
    std::set_terminate([] {
        std::string what = "unknown error";
        // Null when terminate was called with no exception in flight; the text then stays "unknown
        // error".
        if (auto ep = std::current_exception()) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = std::string(typeid(e).name()) + ": " + e.what();
            } catch (...) {
                // Not a std::exception: reported below under the unknown name.
            }
        }
        spdlog::critical("Uncaught exception\n{}", what);
        // abort() runs no destructors or exit handlers, so the log has to be flushed first.
        platform::flush_error_log();
        std::abort();
    });
}

void apply_light_appearance(QApplication& app) {
    if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(s);
    // Keeps the table stripes chosen before.
    const QPalette before = app.palette();
    // Read after setStyle, so the colours come from the style now in use.
    QPalette pal = app.style()->standardPalette();
    pal.setColor(QPalette::Base, before.color(QPalette::Base));
    pal.setColor(QPalette::AlternateBase, before.color(QPalette::AlternateBase));
    pal.setColor(QPalette::Highlight, QColor(0x19, 0x76, 0xD2));
    app.setPalette(pal);
}

QTranslator* install_qt_translations(QApplication& app) {
    // Loaded whatever the PC's locale: every screen of the shop is Traditional Chinese.
    auto* tr = new QTranslator(&app);
    if (!tr->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        spdlog::warn("Qt translations qtbase_zh_TW not found; native boxes keep English buttons");
        delete tr;
        return nullptr;
    }
    // Installing does not pass ownership to Qt; the parent given above keeps the translator alive
    // as long as the application.
    QApplication::installTranslator(tr);
    return tr;
}

}  // namespace tw::shell
