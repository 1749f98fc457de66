#pragma once
// Waits for something a real peer, worker or timer does in its own time:
// runs the event loop and checks `done` until it holds or `timeout` has
// passed, and answers whether it came true.
#include <QTest>
#include <chrono>

namespace tw::test {

// How long a window may take to be shown or activated on a loaded machine
// (QTest's own default is 5 s).
inline constexpr int WINDOW_WAIT_MS = 20000;

template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

}  // namespace tw::test
