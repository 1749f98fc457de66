// Main of the program-run tests: the program's own toolkit application, so
// the handling of errors that reach the event loop is the program's.
#include <gtest/gtest.h>

#include <QByteArray>

#include "shell/application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    tw::shell::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
