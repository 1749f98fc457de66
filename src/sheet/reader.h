#pragma once
// Reads the first sheet of a spreadsheet file as rows of cell texts. Files
// come from outside: every limit below is enforced and a refusal carries a
// reason staff can read.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::sheet {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// An entry of an xlsx larger than this once unpacked is refused.
inline constexpr size_t MAX_ENTRY_BYTES = size_t{64} * 1024 * 1024;
// A sheet with more cells than this is refused.
inline constexpr size_t MAX_CELLS = 1'000'000;

struct ReadResult {
    bool ok = false;
    std::string reason;  // shop-facing, when not ok
    Table rows;          // trailing empty rows dropped; rows may differ in length
};

// A ".csv" name (any letter case) reads as CSV; anything else by its content
// as xlsx or xls. Dates read as "YYYY-MM-DD"; whole numbers without ".0".
ReadResult read_first_sheet(const std::filesystem::path& file);

// The parts, for callers that already hold the bytes or know the kind.
ReadResult read_csv_bytes(std::string_view bytes);
ReadResult read_xlsx(const std::filesystem::path& file);
ReadResult read_xls(const std::filesystem::path& file);

// A number cell's text: whole numbers without fraction or exponent
// (912345678), others in their shortest exact form.
std::string number_text(double v);
// Days since the workbook's epoch as "YYYY-MM-DD"; empty when out of range.
std::string serial_date_text(double serial, bool date1904);

}  // namespace tw::sheet
