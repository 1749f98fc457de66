/*
 * Carries an export from the choice of a file name through the writing to the message about its
 * outcome. The caller runs the three steps in that order; the middle one works on plain values,
 * while the other two open dialogs or toasts and belong on the GUI thread.
 */
#include "ui/backoffice/export_job.h"

#include <spdlog/spdlog.h>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/clock.h"

namespace tw::ui {

std::string ask_export_path(QWidget* parent, const std::string& prefix) {
    const QString suggested = to_q(prefix + "_" + format_local(Clock::now(), "%Y%m%d") + ".xlsx");
    QString path = shell::get_save_file_name(parent, QStringLiteral("匯出報表"), suggested,
                                             QStringLiteral("Excel Files (*.xlsx)"));
    if (path.isEmpty()) return {};
    // The test ignores case: "a.XLSX" stays as it is, while "a" becomes "a.xlsx".
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) path += QStringLiteral(".xlsx");
    return from_q(path);
}

sheet::WriteOutcome write_export(const std::string& file_path, const ExportJob& job,
                                 const std::string& theme) {
    sheet::StyledSheet s;
    s.file = file_path;
    s.title = job.title;
    s.sheet_name = job.sheet_name;
    s.headings = job.headings;
    s.rows = job.rows;
    s.widths = job.widths;
    s.styles = job.styles;
    s.base_color = theme;
    s.stamp = format_local(Clock::now(), "%Y-%m-%d %H:%M");
    // An exception becomes an ordinary failed outcome, not marked as refused access, so
    // report_export takes its last branch and logs the text.
    try {
        return sheet::write_styled_sheet(s);
    } catch (const std::exception& e) {
        return {false, false, e.what()};
    }
}

// A refused write gets advice to close the file and no log entry; other failures are logged with
// their error text.
void report_export(QWidget* parent, const sheet::WriteOutcome& out, const std::string& file_name) {
    if (out.ok) {
        shell::show_toast(parent, to_q("✅ 報表匯出成功\n已儲存至：" + file_name), 3500);
    } else if (out.access_refused) {
        new shell::UnifiedDialog(
            parent, QStringLiteral("寫入被拒絕"),
            QStringLiteral("無法覆寫檔案。\n請確認該 Excel 檔案是否正在被其他程式開啟中！"),
            QStringLiteral("warning"));
    } else {
        spdlog::error("報表匯出失敗: {}", out.error);
        new shell::UnifiedDialog(parent, QStringLiteral("錯誤"), to_q("匯出失敗: " + out.error),
                                 QStringLiteral("error"));
    }
}

}  // namespace tw::ui
