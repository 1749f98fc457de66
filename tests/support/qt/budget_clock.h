#pragma once
// The clock frame budgets read, held by the test: it stands still unless the
// test (or a fake piece of work) moves it, so a slice holds the same pieces on
// a loaded machine as on a quiet one. The steady clock comes back when it goes.
#include <chrono>

#include "shell/frame_budget.h"

namespace tw::test {

class BudgetClock {
public:
    BudgetClock() {
        shell::set_budget_clock([this] { return now_; });
    }
    ~BudgetClock() { shell::set_budget_clock({}); }
    BudgetClock(const BudgetClock&) = delete;
    BudgetClock& operator=(const BudgetClock&) = delete;

    // As if the work so far had taken `d`.
    void advance(std::chrono::microseconds d) { now_ += d; }

private:
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace tw::test
