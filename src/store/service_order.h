#pragma once
// Service catalogue writes of the item toolbar and of dragging rows: one
// method's prices for a category at once, deleting an item, and the stored
// order of categories and items.
#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::service_order {

// One item of a category with its price for one method.
struct MethodPriceRow {
    std::string name;
    std::string item_id;  // "" when it has none
    int64_t price = 0;
};
// The category's items in rank order; empty when the read fails.
std::vector<MethodPriceRow> category_method_prices(DatabaseManager& db, const std::string& category,
                                                   const std::string& method);

// An entry of the batch price list as typed: "-" or empty is 0, otherwise
// the shared amount reading (unreadable text is 0; negatives stay negative).
int64_t read_batch_entry(const std::string& text);

struct BatchEntry {
    std::string name;
    std::string text;  // as typed
};
// Writes every entry's price for the method in one transaction, with a
// "批次定價" history row for each price that changes. Answers the number of
// entries written. A negative entry refuses the whole save.
Result<int> save_batch_prices(DatabaseManager& db, const std::string& category, const std::string& method,
                              const std::vector<BatchEntry>& entries);

// Deletes the item and renumbers the ranks; order lines and price history
// stay. `renumbered` is false when only the renumbering failed.
struct DeleteAnswer {
    bool renumbered = true;
};
Result<DeleteAnswer> delete_service(DatabaseManager& db, const std::string& name);

// The order of the rows as dropped, stored with every service rank
// renumbered in the same transaction.
Outcome save_category_order(DatabaseManager& db, const std::vector<std::string>& categories);
Outcome save_item_order(DatabaseManager& db, const std::vector<std::string>& items);

}  // namespace tw::service_order
