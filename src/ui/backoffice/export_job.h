#pragma once
// One styled spreadsheet export of the back office: what the caller read and
// how its sheet looks, the save dialog and the report of the outcome.
#include <QString>
#include <string>
#include <vector>

#include "sheet/styled_export.h"

class QWidget;

namespace tw::ui {

struct ExportJob {
    std::string title, sheet_name, file_prefix, empty_toast;
    std::vector<std::string> headings;
    std::vector<std::vector<sheet::StyledValue>> rows;
    std::vector<double> widths;
    std::vector<sheet::ColumnStyle> styles;
};

// The save dialog on "{prefix}_{today}.xlsx"; empty when cancelled. ".xlsx"
// is added when the name has none.
std::string ask_export_path(QWidget* parent, const std::string& prefix);
// Writes the sheet; touches no widget, so it runs on a worker too.
sheet::WriteOutcome write_export(const std::string& file_path, const ExportJob& job,
                                 const std::string& theme);
// The toast of a written file, or the dialog of a refused or failed write.
void report_export(QWidget* parent, const sheet::WriteOutcome& out, const std::string& file_name);

}  // namespace tw::ui
