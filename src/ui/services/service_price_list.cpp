// The grid strip's price list export.
#include <QFileInfo>

#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/price_list.h"
#include "ui/services/service_page.h"

namespace tw::ui {

// Asks for a target, writes the list and answers with a toast either way: the store's message on
// failure, the number of rows and the bare file name on success.
void ServicePage::export_price_list() {
    const QString path =
        shell::get_save_file_name(this, QStringLiteral("匯出價目表"), to_q(price_list::default_file_name()),
                                  QStringLiteral("Excel 檔案 (*.xlsx)"));
    if (path.isEmpty()) return;
    QString target = path;
    // A name typed without a suffix gets one: "prices" becomes "prices.xlsx". A suffix already
    // there is kept.
    if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".xlsx");
    const auto written =
        price_list::export_price_list(*controller_db(), from_q(target).c_str(), config::theme().THEME_COLOR);
    if (!written) {
        shell::show_toast(this, QStringLiteral("❌ 匯出失敗: %1").arg(to_q(written.message)));
        return;
    }
    shell::show_toast(
        this, QStringLiteral("✅ 已匯出 %1 筆價目:%2").arg(written.value).arg(QFileInfo(target).fileName()));
}

}  // namespace tw::ui
