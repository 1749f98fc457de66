#pragma once
// Catalogue rules shared by the service page's dialogs and the order desk's
// service picker: batch validation, cell texts and the write steps of the
// item edit and the batch add. No widgets here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace tw::ui {

inline constexpr int MAX_CATEGORY_CHARS = 15;
inline constexpr int MAX_SERVICE_NAME_CHARS = 20;
inline constexpr const char* UNCATEGORIZED = "未分類";
inline constexpr const char* NO_METHOD = "無";

// One card of a batch add: the name and one amount text per price target.
struct ServiceMatrixInput {
    std::optional<std::string> name;
    std::vector<std::string> prices;
};
struct ServiceMatrixRecord {
    std::string name;             // trimmed
    std::vector<int64_t> prices;  // one per price target
    bool operator==(const ServiceMatrixRecord&) const = default;
};
struct ServiceMatrixResult {
    std::vector<ServiceMatrixRecord> records;
    std::vector<std::string> errors;
};
// Checks a batch in row order; each row reports only its first problem and
// empty names are skipped. Reads and writes nothing.
ServiceMatrixResult validate_service_matrix_rows(const std::vector<ServiceMatrixInput>& rows,
                                                 const std::vector<std::string>& existing_names,
                                                 int max_name = MAX_SERVICE_NAME_CHARS);

// A batch amount: none when it is not a finite number; may be negative.
std::optional<int64_t> parse_batch_amount(const std::string& text);

// Grid cell of a price: "$1,200", "-" for 0; a non-digit text as it is.
std::string price_cell_text(const std::string& value);
// "#" + six upper-case hex digits of the colour tinted toward white (factor
// > 0) or darkened; "#E3F2FD" for anything unreadable.
std::string tinted_color(const std::string& hex_color, double factor);
// The method list as one text; changes with any name, count or order change.
std::string methods_signature(const std::vector<std::string>& methods);
// Price column of a target ("無" is price_none), quoted for a statement.
std::string quoted_price_column(DatabaseManager& db, const std::string& target);

// ---- writes ----
struct ServiceEdit {
    std::string old_name;
    std::string new_name;
    std::string category;
    std::vector<std::string> targets;  // methods in order, then "無"
    std::vector<int64_t> old_prices;   // per target
    std::vector<int64_t> new_prices;   // per target
};
// Replaces the item in one transaction with history rows for changed
// amounts; keeps its code and rank, gives a code when it has none.
bool save_service_edit(DatabaseManager& db, const ServiceEdit& edit);

// Inserts the records at the end of the catalogue with fresh codes and
// "新增" history rows, in one transaction.
bool insert_service_batch(DatabaseManager& db, const std::string& category,
                          const std::vector<std::string>& targets,
                          const std::vector<ServiceMatrixRecord>& records);

// Inserts a category at the end of the list.
bool add_category(DatabaseManager& db, const std::string& name);

}  // namespace tw::ui
