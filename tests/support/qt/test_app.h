#pragma once
// The program's window for widget tests: the given pages and hooks on the
// store file of the test's data folder, without the splash.
#include <memory>
#include <utility>

#include "shell/laundry_app.h"
#include "store/config.h"
#include "store/database.h"

namespace tw::test {

inline std::unique_ptr<shell::LaundryApp> start_test_app(shell::ShellSetup setup) {
    shell::LaundryApp::Options opt;
    opt.splash = false;
    opt.open_store = [] { return std::make_unique<DatabaseManager>(config::DB_FILE(), false); };
    return std::make_unique<shell::LaundryApp>(std::move(setup), std::move(opt));
}

}  // namespace tw::test
