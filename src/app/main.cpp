// Entry point.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QString>

#include "net/auto_notify.h"
#include "platform/core/error_log.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "store/database.h"

int main(int argc, char** argv) {
    tw::platform::open_error_log(tw::config::BASE_DIR());
    QApplication app(argc, argv);
    // Before any window: colour emoji on widgets, and the fonts standing in
    // for the shop PC's.
    tw::shell::ui_emoji::install();
    try {
        tw::DatabaseManager db;
        // The scheduler's network jobs; the first pass may already have skipped them.
        tw::BackgroundHooks hooks;
        tw::net::auto_notify::install_hooks(hooks, db);
        db.set_background_hooks(hooks);
        QLabel label(QString::fromUtf8("澈羽 Tidewick — ") +
                     QString::fromStdString(tw::config::DB_FILE().string()));
        label.setWindowTitle(QString::fromUtf8("澈羽 Tidewick"));
        label.setMargin(40);
        label.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromUtf8("錯誤"),
                              QString::fromUtf8("資料庫初始化失敗: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
