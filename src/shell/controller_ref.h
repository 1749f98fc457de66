#pragma once
// What the gate, the top-up dialog and the drawer need of the shell: its
// store, the name of whoever last passed the admin prompt, and its copy of the
// printing settings. Made from the shell (or a test's stand-in) by reference;
// the shell outlives every window and job that holds one.
#include <memory>
#include <string>
#include <type_traits>

#include "store/database.h"
#include "store/settings_file.h"

namespace tw::shell {

struct ControllerRef {
    DatabaseManager* db = nullptr;
    std::string* last_auth_user = nullptr;
    const Json* print_settings = nullptr;

    ControllerRef() = default;
    template <class C>
    requires requires(C& c) {
        c.db;
        c.last_auth_user;
        c.print_settings;
    } &&(!std::is_same_v<std::remove_cvref_t<C>, ControllerRef>)
        ControllerRef(C& c)  // NOLINT(google-explicit-constructor): callers pass the shell itself
        : db(pointer_of(c.db)), last_auth_user(&c.last_auth_user), print_settings(&c.print_settings) {
    }

    std::string auth_user() const { return last_auth_user ? *last_auth_user : std::string(); }

private:
    static DatabaseManager* pointer_of(const std::unique_ptr<DatabaseManager>& p) { return p.get(); }
    static DatabaseManager* pointer_of(DatabaseManager* p) { return p; }
    static DatabaseManager* pointer_of(DatabaseManager& p) { return &p; }
};

}  // namespace tw::shell
