#pragma once
// Catalogue rules shared by the service page's dialogs and the order desk's
// service picker: batch validation and cell texts. No widgets here; the
// writes are the store's (store/service_admin).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/service_admin.h"

namespace tw::ui {

inline constexpr int MAX_CATEGORY_CHARS = 15;
inline constexpr int MAX_SERVICE_NAME_CHARS = 20;
inline constexpr const char* UNCATEGORIZED = "未分類";
inline constexpr const char* NO_METHOD = service_admin::NO_METHOD;

// One card of a batch add: the name and one amount text per price target.
struct ServiceMatrixInput {
    std::optional<std::string> name;
    std::vector<std::string> prices;
};
using ServiceMatrixRecord = service_admin::ServiceMatrixRecord;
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
}  // namespace tw::ui
