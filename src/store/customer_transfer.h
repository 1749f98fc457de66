#pragma once
// The customer register to and from spreadsheets: the export of every
// customer, and the import of mapped records in one transaction.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/import_mapping.h"
#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::customer_transfer {

inline constexpr std::string_view NOTHING_TO_EXPORT = "沒有資料可匯出";
inline constexpr std::string_view WRITE_FAILED = "資料庫寫入失敗，所有變更已還原 (資料未受影響)";

enum class ExportOutcome { written, empty, failed };
// Every customer in table order, as one sheet at `file`. `empty` writes no
// file; `failed` carries the reason in the message.
Result<ExportOutcome> export_customers(DatabaseManager& db, const std::filesystem::path& file);

struct ImportCounts {
    int added = 0;
    int bound = 0;    // existing customers given a LINE id
    int skipped = 0;  // repeats and conflicts
};
// New customers are added, existing ones (same name, same phone once both
// are cleaned) only get a missing LINE id; all in one transaction. The
// message of a failure is the whole text shown to staff.
Result<ImportCounts> import_customers(DatabaseManager& db,
                                      const std::vector<sheet::import_mapping::MappedRecord>& records);

}  // namespace tw::customer_transfer
