#pragma once
// What the shell's start-up reminders read: how long the shop has kept
// orders, and the orders still waiting for pickup with their drop-off dates.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::reminder_reads {

struct OrderSpan {
    bool any = false;        // at least one order is kept
    std::string first_date;  // the earliest `date` as stored; empty without orders
};
// Both from the date index: no pass over every order.
Result<OrderSpan> order_span(DatabaseManager& db);

struct WaitingOrder {
    std::string oid, cust_name, date;
};
// Every order with status "待出", in order-number order.
Result<std::vector<WaitingOrder>> waiting_orders(DatabaseManager& db);

}  // namespace tw::reminder_reads
