#pragma once
// Arrivals at the counter: LINE check-ins, pickup bookings, the progress
// lists sent to the relay and the customer desk snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::arrivals {

struct CheckinRow {
    std::string ts, cust_id, name, phone, uid, kind;
};
struct BookingRow {
    std::string id, cust_id, name, phone, order_ids, appt_date, appt_time, note, status, uid, handled_by;
    int64_t handled_ts = 0;
};
struct PickupItem {
    std::string label;
    int64_t qty = 0;
    std::vector<std::string> colors;  // swatch hex of the main and second colour
};
// One order of a customer's progress list as sent to the relay. A pending
// order carries ready/expected/rush, a picked-up one carries pickup.
struct PickupOrderSummary {
    std::string oid, summary;
    int64_t qty = 0;
    std::string date;
    std::vector<PickupItem> items;
    bool picked_up = false;
    int ready = 0;
    std::string expected;
    int rush = 0;
    std::string pickup;
};
struct DeskPendingOrder {
    std::string oid, date;
    int64_t qty = 0;
    int64_t total = 0;
    bool paid = false;
    bool ready = false;
    std::string expected;
    int64_t overdue = 0;  // days past the expected date
};
struct DeskHistoryOrder {
    std::string oid, date;
    int64_t total = 0;
};
struct CustomerDeskSnapshot {
    int64_t balance = 0;
    std::vector<DeskPendingOrder> pending;
    int64_t pending_qty = 0;
    int64_t pending_unpaid = 0;
    int64_t ready_count = 0;
    std::vector<DeskHistoryOrder> history;
    int64_t visits = 0;
    int64_t spent = 0;
};

bool add_checkin(DatabaseManager& db, const std::string& cust_id, const std::string& name,
                 const std::string& phone, const std::string& uid, const std::string& kind);
std::vector<CheckinRow> get_checkins(DatabaseManager& db, const std::string& date);
// A booking id already stored is left as it is (still true).
bool add_booking(DatabaseManager& db, const std::string& booking_id, const std::string& cust_id,
                 const std::string& uid, const std::string& name, const std::string& phone,
                 const std::vector<std::string>& order_ids, const std::string& appt_date,
                 const std::string& appt_time, const std::string& note = "",
                 std::optional<int64_t> created_ts = std::nullopt);
bool has_booking(DatabaseManager& db, const std::string& booking_id);
std::vector<BookingRow> get_bookings(DatabaseManager& db, const std::string& first_date,
                                     const std::optional<std::string>& last_date = std::nullopt);
bool set_booking_status(DatabaseManager& db, const std::string& booking_id, const std::string& status,
                        const std::optional<std::string>& decider = std::nullopt,
                        std::optional<int64_t> handled_ts = std::nullopt);
std::vector<PickupOrderSummary> get_pending_pickup_orders(DatabaseManager& db, const std::string& cust_id);
std::vector<PickupOrderSummary> get_recent_history_orders(DatabaseManager& db, const std::string& cust_id,
                                                          int days = 90);
// Distinct (customer id, LINE id) of customers with a LINE id and an order waiting.
std::vector<std::pair<std::string, std::string>> customers_with_uid_and_pending(DatabaseManager& db);
CustomerDeskSnapshot customer_desk_snapshot(DatabaseManager& db, const std::string& cust_id,
                                            const std::optional<std::string>& today = std::nullopt,
                                            int recent = 5);

}  // namespace tw::arrivals
