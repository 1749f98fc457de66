#pragma once
// LINE identities: matching a check-in to a customer, binding customers and
// staff to their LINE account, and who hears of new bookings.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::line_identity {

struct CustomerRef {
    std::string id, name, phone;
};
// kind: "bound", "phone", "phone_multi" or "none".
struct CheckinMatch {
    std::string kind = "none";
    std::optional<CustomerRef> cust;
    std::vector<CustomerRef> custs;  // "phone_multi" only
};
// kind: "bound", "phone", "phone_name_mismatch", "phone_multi" or "none";
// mismatch holds the stored `name` and/or `phone` that differ from the typed ones.
struct IdentityDecision {
    std::string kind = "none";
    std::optional<CustomerRef> cust;
    std::vector<CustomerRef> custs;
    bool bind_ok = false;
    std::map<std::string, std::string> mismatch;
};
struct StaffNotifyEntry {
    std::string id, name, line_uid;
};
struct NotifyPair {
    std::string uid, name;
};

bool bind_customer_line_uid(DatabaseManager& db, const std::string& cust_id, const std::string& uid);
CheckinMatch match_checkin_customer(DatabaseManager& db, const std::string& uid, const std::string& phone);
IdentityDecision checkin_identity_decision(DatabaseManager& db, const std::string& uid,
                                           const std::string& typed_name, const std::string& typed_phone);
bool same_person_name(std::string_view a, std::string_view b);
// (id, name) of the earliest hired staff member with exactly that phone.
std::optional<std::pair<std::string, std::string>> match_staff_by_phone(DatabaseManager& db,
                                                                        const std::string& phone);
bool bind_staff_line(DatabaseManager& db, const std::string& staff_id, const std::string& uid,
                     bool notify = true);
bool set_staff_notify_booking(DatabaseManager& db, const std::string& staff_id, bool on);
bool unbind_staff_line(DatabaseManager& db, const std::string& staff_id);
std::vector<StaffNotifyEntry> booking_notify_staff(DatabaseManager& db);
std::vector<NotifyPair> booking_notify_pairs(DatabaseManager& db);

}  // namespace tw::line_identity
