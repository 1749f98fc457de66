#pragma once
// Waits for something a real peer or worker does in its own time: checks
// `done` every 10 ms, for at most 20 s, and answers whether it came true.
#include <QTest>

namespace tw::test {

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}

}  // namespace tw::test
