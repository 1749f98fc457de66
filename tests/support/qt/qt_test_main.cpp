// Main of the widget test executables: one QApplication on the offscreen
// platform for the whole run, and dialogs answered by script so no test ever
// waits on a modal window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "shell/dialogs.h"
#include "shell/ui_emoji.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tw::shell::ui_emoji::install();
    tw::shell::seam::DialogScript::set_scripted(true);
    return RUN_ALL_TESTS();
}
