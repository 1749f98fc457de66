#pragma once
// The shop's one admin password (settings key `master_key`, kept wrapped).
// The desk's gate and the phone portal's sign-in read it the same way.
#include <string>

#include "store/settings_file.h"

namespace tw {

// The password in `settings`, unwrapped; empty when there is none or it
// cannot be read. A value without the wrapping prefix is an older plain one.
std::string admin_password_of(const Json& settings);
// The same, read from the settings file now.
std::string stored_admin_password();

}  // namespace tw
