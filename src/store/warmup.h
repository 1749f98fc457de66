#pragma once
// The read made shortly after start.

namespace tw {
class DatabaseManager;
}

namespace tw::warmup {

// Reads one row of the busiest tables so the file sits in the system's cache;
// errors do not matter.
void warm_up(DatabaseManager& db);

}  // namespace tw::warmup
