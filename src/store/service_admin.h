#pragma once
// The service catalogue's writes from the service page (an item edited, a
// batch added, a category added) and the catalogue reads those windows need.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::service_admin {

// The target of the no-method price ("無" is price_none).
inline constexpr const char* NO_METHOD = "無";

// Price column of a target, quoted for a statement.
std::string quoted_price_column(const std::string& target);

// Rank and code of one catalogue item.
struct ServiceMeta {
    std::string name;
    int64_t rank = 0;
    std::string item_id;  // "" when it has none yet
};
std::vector<ServiceMeta> service_meta(DatabaseManager& db);
std::vector<std::string> service_names(DatabaseManager& db);
bool service_exists(DatabaseManager& db, const std::string& name);
// The item's code, "" when it has none or does not exist.
std::string service_item_id(DatabaseManager& db, const std::string& name);

struct ServiceEdit {
    std::string old_name;
    std::string new_name;
    std::string category;
    std::vector<std::string> targets;  // methods in order, then NO_METHOD
    std::vector<int64_t> old_prices;   // per target
    std::vector<int64_t> new_prices;   // per target
};
// Replaces the item in one transaction with history rows for changed
// amounts; keeps its code and rank, gives a code when it has none.
Outcome save_service_edit(DatabaseManager& db, const ServiceEdit& edit);

// One new item of a batch: the name and one amount per price target.
struct ServiceMatrixRecord {
    std::string name;             // trimmed
    std::vector<int64_t> prices;  // one per price target
    bool operator==(const ServiceMatrixRecord&) const = default;
};
// Inserts the records at the end of the catalogue with fresh codes and
// "新增" history rows, in one transaction.
Outcome insert_service_batch(DatabaseManager& db, const std::string& category,
                             const std::vector<std::string>& targets,
                             const std::vector<ServiceMatrixRecord>& records);

// Inserts a category at the end of the list.
Outcome add_category(DatabaseManager& db, const std::string& name);

}  // namespace tw::service_admin
