/*
 * Turns an installation's phase reports into a step line, a bar and a percentage, then either ends
 * the program for the restart or shows why the update stopped. start_update_flow fills in the
 * operations and shows the screen. begin runs apply on a worker, whose reports come back to the UI
 * thread as queued calls of on_phase and on_result. A good result starts the countdown, which
 * calls finalize and ends the program only if that succeeds as well. A failure at either stage
 * goes to show_failure, which reveals the close button.
 */
#include "shell/update_progress.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "net/updater.h"
#include "shell/clock_timers.h"
#include "shell/emoji_images.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"

namespace tw::shell {

// Each known phase has a fixed place on the bar, rising in the order listed, and the download
// fills the stretch from 0.06 to 0.60. An unknown phase gives none, which on_phase takes as "leave
// the screen as it is".
std::optional<std::pair<QString, double>> update_phase_view(const std::string& phase,
                                                            std::optional<double> fraction) {
    if (phase == "start") return std::pair{QStringLiteral("開始下載更新…"), 0.06};
    if (phase == "download") {
        // Without a fraction there is no position to show, so the last step and bar value stay.
        if (!fraction) return std::nullopt;
        // A half-finished download gives 0.06 + 0.5 * 0.54 = 0.33; the clamp keeps an odd fraction
        // from passing the 0.64 of the next phase.
        return std::pair{QStringLiteral("下載更新中…"), 0.06 + std::clamp(*fraction, 0.0, 1.0) * 0.54};
    }
    if (phase == "verify") return std::pair{QStringLiteral("驗證檔案完整性…"), 0.64};
    if (phase == "extract") return std::pair{QStringLiteral("解壓縮更新檔…"), 0.72};
    if (phase == "stage") return std::pair{QStringLiteral("保留你的資料(訂單 / 設定 / 照片)…"), 0.85};
    if (phase == "script") return std::pair{QStringLiteral("即將套用更新…"), 0.93};
    if (phase == "done") return std::pair{QStringLiteral("更新完成,準備重新啟動…"), 1.0};
    return std::nullopt;
}

// Rounds down, so 0.999 still reads 99% and 100% is kept for a full bar. Values outside 0 to 1 are
// clamped first.
QString percent_text(double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    // The small epsilon keeps 0.33 from showing as 32 %.
    return QString::number(static_cast<int>(std::floor(p * 100.0 + 1e-9))) + QStringLiteral("%");
}

UpdateProgressScreen::UpdateProgressScreen(QWidget* parent, const Json& info, UpdateFlowOps ops)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      info_(info),
      ops_(std::move(ops)) {
    // close() therefore deletes the screen, so callbacks that may run later must check that it
    // still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("update_screen"));
    setStyleSheet(QStringLiteral("#update_screen{background:#EEF2F7;}"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#EEF2F7")));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("update_card"));
    card->setStyleSheet(
        QStringLiteral("#update_card{background:white;border:1px solid #E3E8EF;border-radius:16px;}"));
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(48, 40, 48, 40);
    lay->setSpacing(12);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto centred = [&](QLabel* l) {
        l->setAlignment(Qt::AlignCenter);
        // Version and error texts come from outside this class; plain format shows any markup in
        // them literally.
        l->setTextFormat(Qt::PlainText);
        lay->addWidget(l);
        return l;
    };
    auto* rocket = new QLabel(card);
    rocket->setPixmap(get_local_emoji(QStringLiteral("🚀"), 56));
    rocket->setAlignment(Qt::AlignCenter);
    lay->addWidget(rocket);
    auto* title = title_ = centred(new QLabel(QStringLiteral("正在更新系統"), card));
    title->setObjectName(QStringLiteral("update_title"));
    title->setFont(shop_font(24, true));
    title->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(to_q(config::theme().THEME_COLOR)));
    // A version that is absent, empty or not a string shows as "v?".
    auto it = info_.find("version");
    const QString version = (it != info_.end() && it->is_string() && !it->get<std::string>().empty())
                                ? to_q(it->get<std::string>())
                                : QStringLiteral("?");
    version_ = centred(new QLabel(QStringLiteral("更新到 v") + version, card));
    version_->setStyleSheet(QStringLiteral("color:#6B7280;border:none;"));
    step_ = centred(new QLabel(QStringLiteral("準備更新…"), card));
    step_->setStyleSheet(QStringLiteral("color:#374151;border:none;"));
    bar_ = new QProgressBar(card);
    // A thousand steps let the bar move in tenths of a percent, finer than the whole percent in
    // the label.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedSize(420, 14);
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:#E5E7EB;border:none;border-radius:7px;}"
                                       "QProgressBar::chunk{background:%1;border-radius:7px;}")
                            .arg(to_q(config::theme().THEME_COLOR)));
    lay->addWidget(bar_, 0, Qt::AlignHCenter);
    percent_ = centred(new QLabel(QStringLiteral("0%"), card));
    percent_->setFont(shop_font(13, true));
    percent_->setStyleSheet(QStringLiteral("color:#9CA3AF;border:none;"));
    error_ = centred(new QLabel(card));
    wrap_text(error_);
    error_->setFixedWidth(460);
    error_->setStyleSheet(QStringLiteral("color:#B91C1C;border:none;"));
    error_->hide();
    auto* notice = notice_ = centred(new QLabel(
        QStringLiteral("更新完成後會自動重新開啟,期間請勿關機。\n你的訂單、設定與資料都會完整保留。"), card));
    notice->setObjectName(QStringLiteral("update_notice"));
    notice->setStyleSheet(QStringLiteral("color:#6B7280;border:none;"));
    ButtonOptions tall;
    tall.height = 40;
    close_btn_ = make_button(
        card, QStringLiteral("關閉"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [this] { close(); }, 140, tall);
    close_btn_->setFixedSize(140, 40);
    QFont f = close_btn_->font();
    f.setBold(true);
    close_btn_->setFont(f);
    close_btn_->hide();
    lay->addWidget(close_btn_, 0, Qt::AlignHCenter);
}

// Needs ops_.timers to be set, as its default is null. The short delay lets the screen appear
// before the work begins.
void UpdateProgressScreen::start() {
    if (const QScreen* s = QGuiApplication::primaryScreen()) setGeometry(s->geometry());
    show();
    raise();
    ops_.timers->after(
        250, [this] { begin(); }, this);
}

void UpdateProgressScreen::begin() {
    step_->setText(QStringLiteral("正在連線更新伺服器…"));
    set_progress(0.04);
    QPointer<UpdateProgressScreen> self(this);
    // Callable from the worker: the queued call runs fn on the screen's own thread, where widgets
    // may be touched. The pointer is tested again there because the screen may have been closed
    // since the call was posted.
    auto post = [self](std::function<void(UpdateProgressScreen&)> fn) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, fn = std::move(fn)] {
                if (self) fn(*self);
            },
            Qt::QueuedConnection);
    };
    // The worker gets its own copies of info_ and apply, so it reads no members of the screen.
    workers_.start([info = info_, apply = ops_.apply, post] {
        Outcome r;
        try {
            r = apply(info, [post](const std::string& phase, std::optional<double> f, const std::string&) {
                post([phase, f](UpdateProgressScreen& s) { s.on_phase(phase, f); });
            });
        } catch (const std::exception& e) {
            // A standard exception becomes a failed Outcome, so on_result still runs and the user
            // can close the screen.
            r = {false, std::string("更新失敗:") + e.what()};
        }
        // Posted after the phases this thread reported, so it is handled after them.
        post([r](UpdateProgressScreen& s) { s.on_result(r.ok, r.message); });
    });
}

void UpdateProgressScreen::set_progress(double p) {
    // The stored value drives both bar and label: 0.725 sets the bar to 725 and the text to 72%.
    progress_ = std::clamp(p, 0.0, 1.0);
    bar_->setValue(static_cast<int>(std::lround(progress_ * 1000)));
    percent_->setText(percent_text(progress_));
}

void UpdateProgressScreen::on_phase(const std::string& phase, std::optional<double> fraction) {
    const auto view = update_phase_view(phase, fraction);
    if (!view) return;
    step_->setText(view->first);
    set_progress(view->second);
}

void UpdateProgressScreen::show_failure(const QString& step, const QString& text) {
    set_progress(0);
    step_->setText(step);
    error_->setText(text);
    error_->show();
    // Nothing is being updated any more: no "updating" heading, no "do not
    // switch off" notice.
    title_->hide();
    notice_->hide();
    close_btn_->show();
}

// Success here means only that apply finished; finalize can still cancel the update after the
// countdown.
void UpdateProgressScreen::on_result(bool ok, const std::string& message) {
    if (!ok) {
        show_failure(QStringLiteral("更新未完成"),
                     to_q(message) + QStringLiteral("\n沒有變更任何資料,可以繼續使用。"));
        return;
    }
    set_progress(1.0);
    countdown(3);
}

// Called with 3, 2, 1 and then 0, one second apart; the call with 0 runs finalize on the UI
// thread, which waits for it.
void UpdateProgressScreen::countdown(int n) {
    if (n > 0) {
        step_->setText(QStringLiteral("更新完成,%1 秒後自動重新啟動…").arg(n));
        ops_.timers->after(
            1000, [this, n] { countdown(n - 1); }, this);
        return;
    }
    Outcome r;
    try {
        r = ops_.finalize();
    } catch (const std::exception& e) {
        r = {false, std::string("換版前同步資料失敗:") + e.what()};
    }
    // The program ends only after finalize succeeded; otherwise it keeps running and the reason is
    // logged and shown.
    if (r.ok) {
        ops_.end_program();
        return;
    }
    spdlog::error("換版前最後同步失敗,已取消本次更新: {}", r.message);
    show_failure(
        QStringLiteral("更新已取消"),
        to_q(r.message) +
            QStringLiteral("\n\n為了不弄丟剛剛的交易,這次更新已經取消,程式與資料都沒有變動,可以繼續正常使用。"
                           "\n請確認磁碟空間後再試一次。"));
}

UpdateProgressScreen* start_update_flow(LaundryApp& app, const Json& info) {
    UpdateFlowOps ops;
    // Borrowed from the app and used by both the worker and finalize, so the database must outlive
    // the flow.
    DatabaseManager* db = app.db.get();
    ops.apply = [db](const Json& m, const UpdateFlowOps::Progress& progress) {
        return net::updater::apply_update(m, std::nullopt, std::nullopt, std::nullopt, progress, db);
    };
    ops.finalize = [db] { return net::updater::finalize_and_confirm(db); };
    // end_program runs seconds after this function returns, so the window is checked again at that
    // time.
    QPointer<LaundryApp> window(&app);
    ops.end_program = [window] {
        if (window) window->end_for_update();
    };
    ops.timers = &app.timers();
    // The screen is a child of the main window and deletes itself on close, so callers must not
    // delete the returned pointer or keep using it after that.
    auto* screen = new UpdateProgressScreen(&app, info, std::move(ops));
    screen->start();
    return screen;
}

}  // namespace tw::shell
