// An error that escapes a callback reaches the program's application object:
// it is logged and the event loop carries on, the process never aborts.
#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/core/error_log.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

namespace {

using EventLoopErrorTest = tw::test::TempHomeTest;

TEST_F(EventLoopErrorTest, ErrorsEscapingCallbacksAreLoggedAndTheLoopCarriesOn) {
    ASSERT_TRUE(tw::platform::open_error_log(home()));
    struct Case {
        std::function<void()> fn;
        std::string logged;  // empty: dropped without a line
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("page data missing"); }, "[ERROR] callback error: page data missing"},
        {[] { throw 42; }, "[ERROR] callback error: unknown error"},
        // A late event reaching a window that is already gone.
        {[] { throw std::runtime_error("application has been destroyed"); }, ""},
    };
    for (const auto& c : cases) {
        bool later = false;
        QTimer::singleShot(0, qApp, c.fn);
        QTimer::singleShot(0, qApp, [&later] { later = true; });
        ASSERT_TRUE(tw::test::eventually([&] { return later; })) << "the event loop stopped";
        tw::platform::flush_error_log();
        const std::string log = read_file(home() / "app_error.log");
        if (c.logged.empty())
            EXPECT_EQ(log.find("application has been destroyed"), std::string::npos);
        else
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
