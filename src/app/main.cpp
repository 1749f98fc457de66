// Entry point: the self-check, or one copy of the shop program.
#include <stdlib.h>

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>
#include <cstring>

#include "app/app_setup.h"
#include "app/selfcheck.h"
#include "net/portal_photos.h"
#include "platform/core/error_log.h"
#include "platform/qt/quit_signals.h"
#include "platform/qt/single_instance.h"
#include "shell/application.h"
#include "shell/laundry_app.h"
#include "shell/startup.h"
#include "shell/table_style.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "ui/orders/photo_workspace.h"

namespace {

// Closes each window-modal box as it shows: the start's own boxes, once a
// close signal came before the window existed.
class CloseStartBoxes : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && w->isModal())
                QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before any OpenCV call: its own log lines stay out of the shop's console.
    ::setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
    ::setenv("OPENCV_VIDEOIO_DEBUG", "0", 1);
    const bool selfcheck = argc >= 3 && std::strcmp(argv[1], "--selfcheck") == 0;
    tw::platform::open_error_log(tw::config::BASE_DIR());
    tw::shell::install_uncaught_handler();
    if (selfcheck) {
        // No window: the toolkit runs offscreen for the widget probes.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        tw::shell::Application app(argc, argv);
        return tw::ui::run_selfcheck(argv[2]);
    }
    tw::shell::apply_widget_scale_env();
    tw::shell::Application app(argc, argv);
    // The desktop's grouping of the program's windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("vellicor.tidewick.v3.0"));
    tw::shell::ui_emoji::install();
    tw::shell::install_zebra_rows(app);
    tw::shell::apply_light_appearance(app);
    tw::shell::install_qt_translations(app);
    tw::shell::apply_start_scale();

    tw::shell::LaundryApp* window = nullptr;
    // A logout, `kill` or the terminal going away closes the program in order:
    // the scheduler stop and the exit backup, with no question (nobody is
    // there to answer it). Handled from here on, so a signal during the start
    // also ends with the exit backup once the window exists.
    bool quit_asked = false;
    CloseStartBoxes start_boxes;
    tw::platform::QuitSignals quit_signals([&window, &quit_asked, &app, &start_boxes] {
        if (window) {
            window->close_unattended();
            return;
        }
        // A box of the start itself (a store that cannot open), standing or
        // still to come, is closed as its only button would, so the start ends
        // instead of waiting on it.
        if (!quit_asked) app.installEventFilter(&start_boxes);
        quit_asked = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal()) w->close();
    });
    if (!tw::platform::acquire_single_instance([&window] {
            if (!window) return;
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        }))
        return 0;
    // Another program on the same data folder (another session, user or
    // runtime folder): waited for while it closes, else refused before
    // anything of the shop's is touched.
    const auto data_folder =
        tw::shell::claim_data_folder(tw::shell::data_folder_wait(), [&quit_asked] { return quit_asked; });
    if (!data_folder) return 1;

    tw::shell::LaundryApp main_window(tw::ui::make_shell_setup());
    if (!main_window.started()) return main_window.exit_code();
    window = &main_window;
    app.removeEventFilter(&start_boxes);
    if (quit_asked)
        QMetaObject::invokeMethod(
            &main_window, [&main_window] { main_window.close_unattended(); }, Qt::QueuedConnection);
    const int code = app.exec();
    window = nullptr;
    // Album resyncs started by phone uploads use the store, which goes with the window.
    tw::net::portal::join_album_resyncs();
    tw::ui::join_workspace_resyncs();
    return code;
}
