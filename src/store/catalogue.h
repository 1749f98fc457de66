#pragma once
// The shop's lists: tags, bag types, processing methods and their price
// columns, the service catalogue and its categories, daily goals and hotkeys.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::catalogue {

// The core processing methods and their fixed price columns.
inline const std::map<std::string, std::string> CORE_MAP = {
    {"水洗", "price_wash"}, {"乾洗", "price_dry"}, {"熨燙", "price_iron"}};

std::vector<std::string> get_global_tags(DatabaseManager& db);
// False when the tag exists already or the write failed.
bool add_global_tag(DatabaseManager& db, const std::string& name);
bool delete_global_tag(DatabaseManager& db, const std::string& name);
std::vector<std::pair<std::string, int64_t>> get_bag_types(DatabaseManager& db);  // cheapest first
bool add_bag_type(DatabaseManager& db, const std::string& name,
                  int64_t price);  // an existing name keeps its price
bool delete_bag_type(DatabaseManager& db, const std::string& name);
// Blanks every staff password and drops every page permission.
bool clear_strict_data(DatabaseManager& db);

std::vector<std::string> get_methods(DatabaseManager& db);
// Price column of a processing method: the core columns, else "price_" + name.
std::string method_price_column(const std::string& name);
// Appends a method and its price column; fails with a shop-facing reason
// when the name is refused or the write failed.
Outcome add_method(DatabaseManager& db, const std::string& name);
bool delete_method(DatabaseManager& db, const std::string& name);
struct ServicePrices {
    std::string name;
    std::vector<int64_t> prices;  // one per method, get_methods() order
    int64_t price_none = 0;
    std::string category;
};
std::vector<ServicePrices> get_services_dynamic(DatabaseManager& db);
int64_t get_service_price(DatabaseManager& db, const std::string& item, const std::string& method);
struct FrequentItem {
    std::string item;
    std::string method;
    int64_t count = 0;
};
std::vector<FrequentItem> get_frequent_items(DatabaseManager& db, const std::string& cust_id, int limit = 8);

std::vector<std::string> get_categories(DatabaseManager& db);
bool delete_category(DatabaseManager& db, const std::string& name);
bool rename_category(DatabaseManager& db, const std::string& old_name, const std::string& new_name);
std::string generate_next_service_id(DatabaseManager& db);
bool renormalize_service_ranks(DatabaseManager& db);

bool add_daily_goal(DatabaseManager& db, const std::string& oid);
bool remove_daily_goal(DatabaseManager& db, const std::string& oid);
struct DailyGoal {
    std::string oid;
    std::string cust_name;
    int64_t pieces = 0;
    int64_t is_ready = 0;
};
std::vector<DailyGoal> get_daily_goals(DatabaseManager& db, const std::string& date);
struct PendingOrderHit {
    std::string oid;
    std::string cust_name;
    std::string phone;
    std::string expected_date;
};
std::vector<PendingOrderHit> search_pending_orders(DatabaseManager& db, const std::string& keyword,
                                                   int limit = 30);

// Stored choices, catalogue actions without a row filled from the defaults.
std::map<std::string, std::string> get_hotkeys(DatabaseManager& db);
// An empty key is stored empty: the action has no hotkey.
bool update_hotkey(DatabaseManager& db, const std::string& action, const std::string& key_seq);
// Every catalogue action back to its factory key.
bool reset_hotkeys_to_defaults(DatabaseManager& db);

}  // namespace tw::catalogue
