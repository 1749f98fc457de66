#pragma once
// The program's window for widget tests: the given pages and hooks on the
// store file of the test's data folder, without the splash.
#include <memory>
#include <string>
#include <utility>

#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "store/config.h"
#include "store/database.h"

namespace tw::test {

inline std::unique_ptr<shell::LaundryApp> start_test_app(shell::ShellSetup setup) {
    shell::LaundryApp::Options opt;
    opt.splash = false;
    opt.open_store = [] { return std::make_unique<DatabaseManager>(config::DB_FILE(), false); };
    return std::make_unique<shell::LaundryApp>(std::move(setup), std::move(opt));
}

// Placeholders for every page but `name`, which is a `P`.
template <class P>
shell::ShellSetup one_page_setup(const std::string& name) {
    shell::ShellSetup setup;
    setup.pages = shell::placeholder_catalog();
    setup.pages[name] = shell::PageEntry{
        [](QWidget* area, shell::LaundryApp& a, bool) -> shell::Page* { return new P(area, a); }, false};
    return setup;
}

}  // namespace tw::test
