#pragma once
// Figures the phone portal shows beside the desk's own: the orders still
// waiting for pickup with their days past the free storage, and the real
// cash taken in a period.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings_file.h"

namespace tw {
class DatabaseManager;
}

namespace tw::pending {

struct PendingOrder {
    std::string oid, name, phone;
    int64_t total = 0;
    std::string date, exp, pm;
    int64_t overdue = 0;
};

// Calendar days from `ref` ("YYYY-MM-DD") to today less `free_days`, never
// below 0; 0 for a date that does not read.
int64_t overdue_days(std::string_view ref, int64_t free_days);
// `storage_free_days` of the settings: whole, negative or unreadable as 0.
int64_t storage_free_days(const Json& settings);

// Every order not picked up, oldest drop-off day first.
std::vector<PendingOrder> pending_orders(DatabaseManager& db);

// Money taken by the ledger plus net real top-ups (no bonus credit) in the
// wallet journal, days `from` to `to` included.
int64_t cash_flow(DatabaseManager& db, std::string_view from, std::string_view to);

}  // namespace tw::pending
