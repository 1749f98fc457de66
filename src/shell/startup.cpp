#include "shell/startup.h"

#include <spdlog/spdlog.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/core/test_overrides.h"
#include "shell/dialogs.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "store/settings_values.h"

namespace tw::shell {
namespace {

constexpr const char* OWN_SCALE_MARK = "TIDEWICK_OWN_SCALE_FACTOR";

// How often a waiting start looks at the lock and the closing mark.
constexpr int FOLDER_POLL_MS = 100;

// Shown while the start waits: the splash comes only with the window, and
// the wait may last minutes behind another copy's closing backup.
class FolderWaitNotice : public QWidget {
public:
    FolderWaitNotice() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName(to_q(DATA_FOLDER_NOTICE_NAME));
        setWindowTitle(to_q("澈羽 Tidewick"));
        apply_window_icon(this);
        setStyleSheet(QStringLiteral("QWidget#%1{background:white;border:1px solid #D1D5DB;}")
                          .arg(to_q(DATA_FOLDER_NOTICE_NAME)));
        setAttribute(Qt::WA_StyledBackground);
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(24, 16, 24, 16);
        auto* text = new QLabel(to_q("⏳ 資料夾使用中，等待另一個程式結束…"), this);
        text->setObjectName(QStringLiteral("data_folder_wait_text"));
        text->setAlignment(Qt::AlignCenter);
        QFont f(to_q(FONT_FAMILY));
        f.setPointSize(12);
        f.setBold(true);
        text->setFont(f);
        text->setStyleSheet(QStringLiteral("color:#6B7280;"));
        lay->addWidget(text);
        center_window(this, nullptr, scaled_px(460), scaled_px(110));
        show();
        raise();
        repaint();
    }
};

}  // namespace

DataFolderWait data_folder_wait() {
    DataFolderWait w;
    if (const char* v = platform::test_override(platform::TestOverride::data_folder_wait_ms)) {
        const int ms = std::atoi(v);
        if (ms > 0) w.plain = std::chrono::milliseconds(ms);
    }
    return w;
}

std::optional<platform::DataFolderLock> claim_data_folder(DataFolderWait wait, std::function<bool()> stop) {
    const auto db_file = config::DB_FILE();
    const auto folder = db_file.parent_path();
    auto lock = platform::DataFolderLock::claim(folder);
    if (!lock.taken()) return lock;

    // Another program holds the folder: a restart's old copy still ending,
    // another copy closing with its backup, or one in use. Said at once.
    spdlog::warn("資料夾 {} 正由另一個程式使用,等候它結束", folder.string());
    auto notice = std::make_unique<FolderWaitNotice>();
    QElapsedTimer since_start;
    QElapsedTimer since_fresh;  // the wait for a holder that is not closing
    since_start.start();
    since_fresh.start();
    bool told_closing = false;
    bool stopped = false;
    QEventLoop loop;
    QTimer poll;
    const auto look = [&] {
        lock = platform::DataFolderLock::claim(folder);
        if (!lock.taken()) {
            loop.quit();
            return;
        }
        if (stop && stop()) {
            stopped = true;
            loop.quit();
            return;
        }
        if (platform::closing_mark_fresh(folder)) {
            since_fresh.restart();
            if (!told_closing) {
                spdlog::warn("資料夾 {} 的另一個程式正在關閉(關閉備份),等候它結束", folder.string());
                told_closing = true;
            }
        }
        if (since_start.elapsed() >= wait.closing.count() || since_fresh.elapsed() >= wait.plain.count())
            loop.quit();
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, look);
    poll.start(FOLDER_POLL_MS);
    look();
    if (lock.taken() && !stopped) loop.exec();
    poll.stop();
    notice.reset();
    if (!lock.taken()) {
        spdlog::warn("資料夾 {} 已空出,照常啟動", folder.string());
        return lock;
    }
    if (stopped) {
        spdlog::warn("等候資料夾時收到關閉要求,不再啟動");
        return std::nullopt;
    }
    const std::string why = DatabaseManager::in_use_message(db_file);
    spdlog::critical("資料庫初始化失敗: {}", why);
    show_error(nullptr, to_q("錯誤"), to_q("資料庫初始化失敗: ") + to_q(why));
    return std::nullopt;
}

namespace {

// The percentage a saved `scale` gives, or none when it is not a usable one
// (a number, or text that starts with one, within a sane range: anything
// outside it would make the window unusable).
std::optional<double> saved_scale_percent(const Json& v) {
    double pct = 0;
    try {
        if (v.is_string())
            pct = std::stod(v.get<std::string>());
        else if (v.is_number())
            pct = v.get<double>();
        else
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!(pct >= 50.0 && pct <= 400.0)) return std::nullopt;
    return pct;
}

}  // namespace

int primary_screen_width() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(std::lround(screen->geometry().width() * screen->devicePixelRatio()))
                  : 0;
}

double configured_widget_scale() {
    const SettingsRead r = read_ui_settings_checked();
    if (r.status != SettingsReadStatus::ok || !r.data.is_object() || !has_setting(r.data, "scale"))
        return 1.0;
    return saved_scale_percent(r.data.at("scale")).value_or(100.0) / 100.0;
}

void apply_widget_scale_env() {
    // The toolkit's own scale is the display's: one the user's environment
    // gives stays. One an earlier build of this program set for the copy it
    // restarted into (an update, a settings restart) is dropped: the saved
    // scale now reaches the widgets alone, and the window keeps its size.
    const QByteArray given = qgetenv("QT_SCALE_FACTOR");
    if (!given.isEmpty() && given == qgetenv(OWN_SCALE_MARK)) qunsetenv("QT_SCALE_FACTOR");
    qunsetenv(OWN_SCALE_MARK);
}

double first_start_scale(int screen_width) {
    return screen_width >= 3840 ? 2.0 : screen_width >= 2560 ? 1.5 : 1.0;
}

double start_scale(const SettingsRead& read, int screen_width) {
    if (read.status == SettingsReadStatus::missing) return first_start_scale(screen_width);
    if (read.status != SettingsReadStatus::ok || !read.data.is_object()) return 1.0;
    // No scale chosen yet: the file may hold only what a start wrote (its
    // reminders' dates), and the screen still gives the scale.
    if (!has_setting(read.data, "scale")) return first_start_scale(screen_width);
    return saved_scale_percent(read.data.at("scale")).value_or(100.0) / 100.0;
}

void apply_start_scale() {
    const SettingsRead read = read_ui_settings_checked();
    if (read.status == SettingsReadStatus::unreadable)
        spdlog::error("UI Config load error in apply_initial_settings: {}", "settings file unreadable");
    else if (read.status == SettingsReadStatus::ok && read.data.is_object() &&
             has_setting(read.data, "scale") && !saved_scale_percent(read.data.at("scale")))
        warn_setting_type("scale", read.data.at("scale"), "percentage as text");
    const int width = primary_screen_width();
    const double scale = start_scale(read, width);
    spdlog::info("啟動縮放 {}%(螢幕寬 {} px)", std::lround(scale * 100), width);
    apply_live_scale(scale);
}

}  // namespace tw::shell
