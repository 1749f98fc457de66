#pragma once
// Rows of the counter's audit log (clock_logs) written outside a money
// transaction.
#include <string>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::counter_log {

// One "開錢箱" row: who opened the drawer, now, and from where (with the
// failure when the pulse failed).
Outcome log_drawer_open(DatabaseManager& db, const std::string& staff, const std::string& note);

}  // namespace tw::counter_log
