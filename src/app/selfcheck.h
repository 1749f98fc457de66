#pragma once
// `tidewick --selfcheck PATH`: tries every optional runtime part the program
// relies on, writes the result as JSON to PATH and answers the exit code
// (0 when all worked). Opens no window, no database and takes no lock.
#include <functional>
#include <string>
#include <vector>

namespace tw::ui {

struct SelfcheckPart {
    std::string name;
    std::function<void()> probe;  // throws when the part does not work
};

// The 24 parts in the order checked, then the three facility probes.
const std::vector<SelfcheckPart>& SELFCHECK_MODULES();
const std::vector<SelfcheckPart>& SELFCHECK_PROBES();

// Needs a QApplication (the entry point makes an offscreen one).
int run_selfcheck(const std::string& out_path);

}  // namespace tw::ui
