// The single-instance guard: a lock file and a local socket that accepts
// only "raise".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <thread>

#include "platform/qt/single_instance.h"

using tw::platform::SingleInstance;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` or about two seconds have passed.
template <class F>
void pump_until(F done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(10ms);
    }
}

TEST(SingleInstance, SecondCopyIsRefusedAndRaisesTheFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(QStringLiteral("tw_test"), dir.path());
    int raised = 0;
    first.set_on_raise([&] { ++raised; });
    ASSERT_TRUE(first.acquire());

    SingleInstance second(QStringLiteral("tw_test"), dir.path());
    EXPECT_FALSE(second.acquire());
    pump_until([&] { return raised > 0; });
    EXPECT_EQ(raised, 1);

    // Once released (a restart), a new copy may start.
    first.release();
    EXPECT_TRUE(second.acquire());
}

TEST(SingleInstance, AnOldLockOfARunningCopyStillHolds) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("tw_test"), dir.path());
    ASSERT_TRUE(first.acquire());
    // A copy that has run for hours must not lose its lock to a new start.
    QFile lock(first.lock_path());
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        lock.setFileTime(QDateTime::currentDateTime().addSecs(-6 * 3600), QFileDevice::FileModificationTime));
    lock.close();
    SingleInstance second(QStringLiteral("tw_test"), dir.path());
    EXPECT_FALSE(second.acquire());
}

TEST(SingleInstance, OtherMessagesAreIgnored) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("tw_test"), dir.path());
    int raised = 0;
    first.set_on_raise([&] { ++raised; });
    ASSERT_TRUE(first.acquire());
    for (const char* msg :
         {"quit\n", "raise now\n", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx raise\n"}) {
        QLocalSocket sock;
        sock.connectToServer(first.socket_path());
        ASSERT_TRUE(sock.waitForConnected(1000));
        sock.write(msg);
        sock.waitForBytesWritten(1000);
        pump_until([&] { return sock.state() == QLocalSocket::UnconnectedState; });
        sock.abort();
    }
    pump_until([] { return false; });
    EXPECT_EQ(raised, 0);
    // The server still answers a real request afterwards.
    EXPECT_TRUE(SingleInstance::send_raise(first.socket_path()));
    pump_until([&] { return raised > 0; });
    EXPECT_EQ(raised, 1);
}

}  // namespace
