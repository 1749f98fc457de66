// The desktop's close signals reach the UI thread as one call, and the
// previous handling comes back when the handler goes.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/qt/quit_signals.h"
#include "support/qt/eventually.h"

namespace {

TEST(QuitSignalsTest, EachCloseSignalAsksOnceAndTheOldHandlingReturns) {
    struct sigaction before[2] = {};
    const int sigs[] = {SIGTERM, SIGHUP};
    for (int i = 0; i < 2; ++i) ::sigaction(sigs[i], nullptr, &before[i]);
    {
        int asked = 0;
        tw::platform::QuitSignals quit([&asked] { ++asked; });
        ASSERT_TRUE(quit.active());
        // Only one handler per process.
        EXPECT_FALSE(tw::platform::QuitSignals([] {}).active());
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(::raise(sigs[i]), 0);
            EXPECT_TRUE(tw::test::eventually([&] { return asked == i + 1; })) << "signal " << sigs[i];
        }
    }
    for (int i = 0; i < 2; ++i) {
        struct sigaction now = {};
        ::sigaction(sigs[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << sigs[i];
    }
}

}  // namespace
