#pragma once
// The report centre's workbooks: one styled workbook per view, holding every
// row of the range (the screen's limits do not apply). Read through the same
// queries as the views, so a sheet agrees with the screen.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "sheet/writer.h"

namespace tw {
class DatabaseManager;
}

namespace tw::reports {

struct WorkbookRequest {
    std::filesystem::path file;
    std::string view;  // "dashboard", "income", "pay", "scan", "pl", "items", "rank", "void"
    std::string start, end;
    std::string void_keyword;  // the archive view's search; set, it ignores the range
    std::string base_color = "#3B8ED0";
    std::map<std::string, std::string> scan_labels;  // status -> label with its icon
};

// The file-name prefix of a view ("匯出報表" for any other key).
std::string export_prefix(std::string_view view);

// Writes the view's workbook (temporary name, then renamed over the file).
sheet::WriteOutcome write_report_workbook(DatabaseManager& db, const WorkbookRequest& req);

}  // namespace tw::reports
