#pragma once
// Waits for something a real peer, worker or timer does in its own time:
// runs the event loop and checks `done` until it holds or `timeout` has
// passed, and answers whether it came true.
#include <QTest>
#include <chrono>

namespace tw::test {

template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

}  // namespace tw::test
