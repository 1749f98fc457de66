#pragma once
// The auto-tag rules of the settings file applied to the customers: each
// customer meeting a rule gets its tag; tags are only ever added.
#include <cstdint>
#include <string>

#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::auto_tagging {

// One scan over `auto_tagging` of `settings` when it is switched on, with
// `today` ("YYYY-MM-DD") for days since the latest order. Answers the number
// of customers whose tags changed.
int64_t apply_auto_tags(DatabaseManager& db, const Json& settings, const std::string& today);

}  // namespace tw::auto_tagging
