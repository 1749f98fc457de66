#include "shell/startup.h"

#include <spdlog/spdlog.h>

#include <QByteArray>
#include <cstdlib>
#include <string>

#include "shell/dialogs.h"
#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "store/settings_values.h"

namespace tw::shell {
namespace {

constexpr const char* OWN_SCALE_MARK = "TIDEWICK_OWN_SCALE_FACTOR";

}  // namespace

std::optional<platform::DataFolderLock> claim_data_folder() {
    const auto db_file = config::DB_FILE();
    auto lock = platform::DataFolderLock::claim(db_file.parent_path(), DATA_FOLDER_WAIT);
    if (!lock.taken()) return lock;
    const std::string why = DatabaseManager::in_use_message(db_file);
    spdlog::critical("資料庫初始化失敗: {}", why);
    show_error(nullptr, to_q("錯誤"), to_q("資料庫初始化失敗: ") + to_q(why));
    return std::nullopt;
}

double configured_widget_scale() {
    const SettingsRead r = read_ui_settings_checked();
    if (r.status == SettingsReadStatus::unreadable) {
        spdlog::error("UI Config load error in apply_initial_settings: {}", "settings file unreadable");
        return 1.0;
    }
    if (r.status != SettingsReadStatus::ok || !r.data.is_object()) return 1.0;
    const auto it = r.data.find("scale");
    if (it == r.data.end()) return 1.0;
    double pct = 100.0;
    try {
        if (it->is_string())
            pct = std::stod(it->get<std::string>());
        else if (it->is_number())
            pct = it->get<double>();
        else
            warn_setting_type("scale", *it, "percentage as text");
    } catch (const std::exception&) {
        warn_setting_type("scale", *it, "percentage as text");
        pct = 100.0;
    }
    // Anything outside a sane range would make the window unusable.
    if (!(pct >= 50.0 && pct <= 400.0)) pct = 100.0;
    return pct / 100.0;
}

void apply_widget_scale_env() {
    const double s = configured_widget_scale();
    // A later change in the settings grows the windows by its ratio to this.
    set_start_scale(s);
    // A scale set by the user's own environment wins. One this program set
    // is marked: a copy started again (a restart after a settings change)
    // inherits it, and must take the scale saved since instead.
    const QByteArray given = qgetenv("QT_SCALE_FACTOR");
    if (!given.isEmpty() && given != qgetenv(OWN_SCALE_MARK)) {
        spdlog::info("QT_SCALE_FACTOR={} from the environment is used instead of the saved scale",
                     given.toStdString());
        return;
    }
    if (s != 1.0) {
        const QByteArray mine = QByteArray::number(s);
        qputenv("QT_SCALE_FACTOR", mine);
        qputenv(OWN_SCALE_MARK, mine);
    } else {
        qunsetenv("QT_SCALE_FACTOR");
        qunsetenv(OWN_SCALE_MARK);
    }
}

}  // namespace tw::shell
