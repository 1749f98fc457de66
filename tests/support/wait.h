#pragma once
// Waits without an event loop for something another thread or process does:
// checks `done` until it holds or `timeout` has passed, and answers whether it
// came true.
#include <chrono>
#include <thread>

namespace tw::test {

template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // The poll's own pace, not a wait for the outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tw::test
