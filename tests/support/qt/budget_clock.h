#pragma once
// The clock frame budgets read, held by the test: it moves only as the test
// (or a fake piece of work) moves it, or by a set step at each reading, so a
// slice holds the same pieces on a loaded machine as on a quiet one. The
// steady clock comes back when it goes.
#include <chrono>

#include "shell/frame_budget.h"

namespace tw::test {

class BudgetClock {
public:
    // `per_read`: each reading moves it on so much, as if the work between
    // two readings took that long (for pieces of the program's own work).
    explicit BudgetClock(std::chrono::microseconds per_read = {}) : per_read_(per_read) {
        shell::set_budget_clock([this] { return now_ += per_read_; });
    }
    ~BudgetClock() { shell::set_budget_clock({}); }
    BudgetClock(const BudgetClock&) = delete;
    BudgetClock& operator=(const BudgetClock&) = delete;

    // As if the work so far had taken `d`.
    void advance(std::chrono::microseconds d) { now_ += d; }

private:
    std::chrono::microseconds per_read_;
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace tw::test
