// The single-instance guard: a lock file and a local socket that accepts
// only "raise".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "platform/qt/single_instance.h"
#include "support/qt/eventually.h"

using tw::platform::SingleInstance;
using tw::test::eventually;

namespace {

TEST(SingleInstance, SecondCopyIsRefusedAndRaisesTheFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(QStringLiteral("tw_test"), dir.path());
    int raised = 0;
    first.set_on_raise([&] { ++raised; });
    ASSERT_TRUE(first.acquire());

    SingleInstance second(QStringLiteral("tw_test"), dir.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(eventually([&] { return raised > 0; }));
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
        // The running copy hangs up once it has read (and judged) the line.
        EXPECT_TRUE(eventually([&] { return sock.state() == QLocalSocket::UnconnectedState; })) << msg;
        sock.abort();
    }
    EXPECT_EQ(raised, 0);
    // The server still answers a real request afterwards.
    EXPECT_TRUE(SingleInstance::send_raise(first.socket_path()));
    EXPECT_TRUE(eventually([&] { return raised > 0; }));
    EXPECT_EQ(raised, 1);
}

}  // namespace
