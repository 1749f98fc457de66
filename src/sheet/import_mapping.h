#pragma once
// Matching the columns of a customer list exported by another shop system to
// our customer fields: the field table with its synonyms, name
// normalisation, header-row finding, guessing and the cell cleaners.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/reader.h"

namespace tw::sheet::import_mapping {

struct TargetField {
    std::string_view key;
    std::string_view label;
    bool required;
};
inline constexpr std::array<TargetField, 7> TARGET_FIELDS{{
    {"name", "姓名", true},
    {"phone", "電話", true},
    {"line_uid", "LINE UID", false},
    {"note", "備註", false},
    {"birthday", "生日", false},
    {"address", "地址", false},
    {"tags", "標籤", false},
}};
// Each field's synonyms, in the order they are tried.
extern const std::map<std::string_view, std::vector<std::string_view>> SYNONYMS;

// Cut at the first ASCII "(", blanks, "_", "-" and "/" removed, lower case,
// full-width forms turned to ASCII.
std::string norm_text(std::string_view s);
// Trimmed; "nan", "none" and "nat" in any case count as empty.
std::string clean_cell(std::string_view v);
// Digits only; a nine-digit number beginning with 9 gets its leading 0 back.
std::string clean_phone(std::string_view v);
// Index of the header row among the first `max_scan` rows (0 when no row has
// two synonym hits).
size_t find_header_row(const Table& rows, size_t max_scan = 10);
// Field key to source column name; fields without a guess are absent.
std::map<std::string, std::string> guess_mapping(const std::vector<std::string>& columns);

// The header row's cells as unique column names: empty cells become "欄" and
// the position, repeats get "(2)", "(3)" appended.
std::vector<std::string> column_names(const Row& header);

struct MappedRecord {
    std::string name, phone, line_uid, note, birthday, address, tags;
};
// The field of a record by its key.
const std::string& field_of(const MappedRecord& r, std::string_view key);
std::string& field_of(MappedRecord& r, std::string_view key);
// Field key to column position (absent: not imported).
using ColumnChoice = std::map<std::string, size_t>;
MappedRecord map_row(const Row& row, const ColumnChoice& choice);
std::vector<MappedRecord> map_rows(const Table& rows, const ColumnChoice& choice);

// A file read for the wizard: column names and the rows under the header.
struct Prepared {
    std::vector<std::string> columns;
    Table data;
};
Prepared prepare(const Table& rows);

}  // namespace tw::sheet::import_mapping

// ---- price lists ----
namespace tw::sheet::import_mapping {

inline constexpr std::array<TargetField, 3> SERVICE_FIELDS{{
    {"name", "服務項目名稱", true},
    {"code", "代碼", false},
    {"category", "分類", false},
}};
extern const std::map<std::string_view, std::vector<std::string_view>> SERVICE_SYNONYMS;

// Index of the price list's header row among the first `max_scan` rows: a
// row naming the item beats any other, then the most synonym hits; 0 when
// no row hits at all.
size_t find_service_header_row(const Table& rows, size_t max_scan = 10);
// The header's cells as unique names: an empty cell "欄" and its position,
// a repeat "#1", "#2" ... appended.
std::vector<std::string> service_column_names(const Row& header);
// One free column for a synonym list (exact pass, then partial), marked taken.
std::optional<size_t> pick_column(const std::vector<std::string>& norm_cols, std::vector<bool>& taken,
                                  const std::vector<std::string_view>& syns);
struct ServiceGuess {
    std::map<std::string, size_t> fields;  // field key -> column
    std::map<std::string, size_t> prices;  // price target -> column
    std::vector<size_t> leftover;          // columns no target took, left to right
};
ServiceGuess guess_service_mapping(const std::vector<std::string>& columns,
                                   const std::vector<std::string>& price_targets);
// The header row's column names and the non-blank rows under it.
Prepared prepare_price_list(const Table& rows);

}  // namespace tw::sheet::import_mapping
