/*
 * Draws the start-up window, moves its progress bar along and decides when the main window may
 * take over. A repeating 40 ms tick compares the elapsed time, the construction flag and the
 * update check's answer, and once all conditions hold it leads through the ready state and a
 * fade-out to the completion callback. The update check runs on a worker and shares only a small
 * mutex-guarded state with the UI thread. Construction reports its progress through stage() and
 * must end with set_construction_done(), because no amount of waiting replaces that call.
 */
#include "shell/splash.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/qt_text.h"
#include "store/config.h"

namespace tw::shell {

SplashScreen::SplashScreen(ClockTimers& timers, ThreadGroup& workers,
                           std::function<UpdateInfo()> check_for_update,
                           std::function<void(UpdateInfo)> on_complete, bool early)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen),
      timers_(timers),
      on_complete_(std::move(on_complete)),
      update_(std::make_shared<UpdateState>()),
      start_(Clock::steady_now()) {
    // Closing the window must not delete it; its lifetime stays with the code that created it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(460, 300);
    setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    const QString theme = to_q(config::theme().THEME_COLOR);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(34, 24, 34, 10);
    col->setSpacing(6);
    auto* logo = new QLabel(this);
    logo->setAlignment(Qt::AlignCenter);
    // A missing or undecodable logo file gives a null pixmap, and the emoji stands in for it.
    QPixmap pix(to_q(config::LOGO_FILE().string()));
    if (!pix.isNull()) {
        logo->setPixmap(pix.scaled(184, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        logo->setText(QStringLiteral("🧺"));
        logo->setStyleSheet(QStringLiteral("font-size:38pt;"));
    }
    col->addWidget(logo);
    auto* name = new QLabel(QStringLiteral("Tidewick"), this);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("font-size:22pt;font-weight:bold;color:%1;").arg(theme));
    col->addWidget(name);
    auto* tagline = new QLabel(QStringLiteral("Professional Laundry Management System"), this);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(QStringLiteral("font-size:10pt;color:#9AA0A6;"));
    col->addWidget(tagline);
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setTextFormat(Qt::PlainText);
    set_status(to_q("正在啟動…"), "#6B7280");
    col->addWidget(status_);
    bar_ = new QProgressBar(this);
    // A thousand steps let the bar move in tenths of a percent: progress 0.47 becomes 470.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedSize(280, 5);
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:#EAECEF;border:none;border-radius:3px;}"
                                       "QProgressBar::chunk{background:%1;border-radius:3px;}")
                            .arg(theme));
    col->addWidget(bar_, 0, Qt::AlignHCenter);
    col->addStretch(1);
    auto* version = new QLabel(QStringLiteral("v") + to_q(config::APP_VERSION), this);
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("font-size:10pt;color:#AEB3BA;"));
    col->addWidget(version);
    auto* footer = new QLabel(to_q("© 澈羽 Tidewick"), this);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("font-size:9pt;color:#C7CBD1;"));
    col->addWidget(footer);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->availableGeometry();
        move(g.center() - rect().center());
    }

    // An early splash is painted at once at full opacity, since a fade would need running timers
    // to become visible.
    if (early) {
        setWindowOpacity(1.0);
        show();
        repaint();
    } else {
        setWindowOpacity(0.0);
        show();
        timers_.after(
            16, [this] { fade_in(); }, this);
    }

    // The update check runs on a worker; only the shared state is touched there.
    auto state = update_;
    // The job holds its own reference to the state and never `this`, so an answer arriving after
    // the splash is destroyed still has somewhere to go.
    workers.start([state, check = std::move(check_for_update)] {
        UpdateInfo result;
        try {
            // The check runs outside the lock; otherwise tick() would block the UI for as long as
            // the network takes.
            if (check) result = check();
        } catch (const std::exception& e) {
            spdlog::warn("update check failed: {}", e.what());
            // A check that throws still counts as answered, with no result, so it doesn't hold the
            // splash until the 5 s limit.
            result.reset();
        }
        std::lock_guard lk(state->mu);
        state->result = std::move(result);
        state->done = true;
    });

    tick_id_ = timers_.every(
        40, 40, [this] { tick(); }, this);
}

SplashScreen::~SplashScreen() {
    stop_ticking();
}

void SplashScreen::stop_ticking() {
    // Id 0 means no timer, so repeated calls are harmless and the destructor leaves `timers_`
    // alone if ticking was stopped before.
    if (tick_id_) timers_.cancel(tick_id_);
    tick_id_ = 0;
}

double SplashScreen::elapsed_s() const {
    return std::chrono::duration<double>(Clock::steady_now() - start_).count();
}

void SplashScreen::set_status(const QString& text, const char* color) {
    status_->setText(text);
    status_->setStyleSheet(QStringLiteral("font-size:11pt;color:%1;").arg(QString::fromLatin1(color)));
}

QString SplashScreen::status_text() const {
    return status_->text();
}

void SplashScreen::stage(const QString& text, double fraction) {
    // A lower fraction never pulls the bar back: 0.5 followed by 0.3 stays 0.5, and 1.2 is cut to
    // 0.9.
    stage_fraction_ = std::max(stage_fraction_, std::min(0.9, fraction));
    shown_progress_ = std::max(shown_progress_, stage_fraction_);
    bar_->setValue(static_cast<int>(shown_progress_ * 1000));
    set_status(text, "#6B7280");
    // Only a redraw: running pending events here could fire a half-built page's timer.
    repaint();
}

void SplashScreen::set_construction_done() {
    // Only sets the flag; the next tick acts on it.
    construction_done_ = true;
}

void SplashScreen::tick() {
    if (ready_ || finished_) return;
    const double el = elapsed_s();
    // Time alone carries the bar to 0.94 at 2.8 s, and a higher stage wins: at 1.4 s time gives
    // 0.47, but a stage of 0.6 shows 0.6.
    shown_progress_ = std::max(std::min(0.94, el / 2.8 * 0.94), stage_fraction_);
    bar_->setValue(static_cast<int>(shown_progress_ * 1000));
    // These texts follow the clock, not the actual work, and replace a stage() text at the next
    // tick.
    if (el < 0.8)
        set_status(to_q("正在初始化系統…"), "#6B7280");
    else if (el < 1.6)
        set_status(to_q("載入本地資料與設定…"), "#6B7280");
    else if (el < 2.4)
        set_status(to_q("檢查更新中…"), "#6B7280");
    else
        set_status(to_q("即將就緒…"), "#6B7280");
    bool update_done = false;
    {
        std::lock_guard lk(update_->mu);
        update_done = update_->done;
    }
    const auto el_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::steady_now() - start_).count();
    // With construction done at 3.4 s and the check answered at 2.0 s, the first tick after 3.4 s
    // passes; with no answer it waits until 5.0 s.
    if (construction_done_ && el_ms >= MIN_MS && (update_done || el_ms >= MAX_UPDATE_WAIT_MS)) become_ready();
}

void SplashScreen::become_ready() {
    ready_ = true;
    stop_ticking();
    bool done = false;
    UpdateInfo result;
    {
        // Read again under the lock, so an answer that came in since the tick's own look still
        // counts.
        std::lock_guard lk(update_->mu);
        done = update_->done;
        result = update_->result;
    }
    shown_progress_ = 1.0;
    bar_->setValue(1000);
    const bool newer = done && result && result->is_object() && result->contains("version");
    if (newer) {
        const auto& v = (*result)["version"];
        // A version that is not a JSON string is shown as its JSON text, so the number 12 reads
        // "12".
        const std::string version = v.is_string() ? v.get<std::string>() : v.dump();
        set_status(to_q("發現新版 v") + to_q(version) + to_q("(可於『關於與更新』下載)"), "#C2410C");
        // Set only here; in the other cases the callback receives none.
        handed_ = result;
    } else if (done) {
        set_status(to_q("已是最新版本,準備就緒"), "#166534");
    } else {
        // A late answer is dropped: what is handed over is fixed now.
        set_status(to_q("準備就緒…"), "#6B7280");
    }
    // News of an update stays readable for 1.9 s before the fade.
    timers_.after(
        newer ? 1900 : 450, [this] { fade_out(); }, this);
}

void SplashScreen::fade_in() {
    // Stops a fade-in still under way from working against fade_out().
    if (ready_ || finished_) return;
    const double op = std::min(1.0, windowOpacity() + 0.12);
    setWindowOpacity(op);
    if (op < 1.0)
        timers_.after(
            16, [this] { fade_in(); }, this);
}

void SplashScreen::fade_out() {
    // Seven steps of 0.16, 16 ms apart, take full opacity to zero, where finish() takes over.
    const double op = std::max(0.0, windowOpacity() - 0.16);
    setWindowOpacity(op);
    if (op <= 0.0)
        finish();
    else
        timers_.after(
            16, [this] { fade_out(); }, this);
}

void SplashScreen::finish() {
    if (finished_) return;
    // Set before the callback, so finished() is already true inside it and the handover happens
    // once.
    finished_ = true;
    hide();
    if (on_complete_) on_complete_(handed_);
}

}  // namespace tw::shell
