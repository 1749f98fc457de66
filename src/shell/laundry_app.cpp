#include "shell/laundry_app.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "net/auto_notify.h"
#include "net/cloud_backup.h"
#include "platform/core/data_folder_lock.h"
#include "platform/core/error_log.h"
#include "platform/core/test_overrides.h"
#include "platform/qt/close_requests.h"
#include "platform/qt/single_instance.h"
#include "shell/closing_upload.h"
#include "shell/dialogs.h"
#include "shell/frame_budget.h"
#include "shell/live_scale.h"
#include "shell/nav_bar.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/splash.h"
#include "shell/table_style.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/settings_table.h"
#include "store/settings_values.h"
#include "store/warmup.h"

namespace tw::shell {
namespace {

// Shows the busy cursor until the scope ends, whatever happens inside.
struct BusyCursor {
    BusyCursor() {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        if (QWidget* w = QApplication::activeWindow()) w->repaint();
    }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The popup of a backup at closing. Staff must not switch the power off
// while it shows, so neither Esc nor the title bar's box closes it; it goes
// when the backup has ended.
class ClosingBackupPopup : public BasePopup {
public:
    using BasePopup::BasePopup;
    void finish() {
        finished_ = true;
        close();
    }

protected:
    // Esc and the title bar's box (through QDialog's close) both land here.
    void reject() override {
        if (finished_) BasePopup::reject();
    }

private:
    bool finished_ = false;
};

// A failed backup at closing is told at the next start: nobody is there to
// read it while the program ends.
std::filesystem::path exit_backup_note() {
    return config::BASE_DIR() / ".exit_backup_failed";
}

void note_exit_backup(const BackupOutcome& out) {
    std::error_code ec;
    if (out.ok) {
        std::filesystem::remove(exit_backup_note(), ec);
        return;
    }
    const std::string text = format_local(Clock::now(), "%Y-%m-%d %H:%M:%S") + " " + out.message + "\n";
    if (!write_file_atomic(exit_backup_note().string(), text))
        spdlog::error("無法記下關閉備份失敗(下次開啟不會提醒): {}", exit_backup_note().string());
}

// Answers whether the last close left a failed backup behind, and forgets it.
bool take_exit_backup_failure() {
    std::error_code ec;
    if (!std::filesystem::exists(exit_backup_note(), ec)) return false;
    if (!std::filesystem::remove(exit_backup_note(), ec))
        spdlog::warn("移除關閉備份失敗記號失敗: {}", ec.message());
    return true;
}

// What the store has to tell staff: notices of its start-up at once, and a
// failed automatic backup at the next quiet moment, so the toast does not land
// in the middle of someone's typing.
void show_store_notices(LaundryApp& app) {
    if (!app.db) return;
    if (take_exit_backup_failure())
        new UnifiedDialog(&app, to_q("提醒"),
                          to_q("上次關閉時的自動備份失敗,請到「設定 → 資料與備份」手動備份一次。"),
                          QStringLiteral("warning"));
    for (const auto& notice : app.db->take_startup_notices())
        new UnifiedDialog(&app, to_q("提醒"), to_q(notice), QStringLiteral("warning"));
    auto waiting = std::make_shared<std::optional<std::string>>();
    app.timers().every(
        5000, 5000,
        [&app, waiting] {
            if (auto failure = app.db->take_auto_backup_failure()) *waiting = std::move(failure);
            if (!*waiting || app.idle_ms() < 3000) return;
            show_toast(&app, to_q("⚠️ 自動備份失敗: " + **waiting), 5000);
            waiting->reset();
        },
        &app);
}

// The pages one over another in the page area, each as large as the area.
// Only the page on top asks the area for room: a wide page beneath must not
// make every page scroll sideways.
class PageStack : public QLayout {
public:
    using QLayout::QLayout;
    ~PageStack() override {
        while (QLayoutItem* item = PageStack::takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < count() ? items_.takeAt(i) : nullptr; }
    QSize sizeHint() const override {
        const QLayoutItem* t = top();
        return t ? t->sizeHint() : QSize(0, 0);
    }
    QSize minimumSize() const override {
        const QLayoutItem* t = top();
        return t ? t->minimumSize() : QSize(0, 0);
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        for (QLayoutItem* item : items_) item->setGeometry(r);
    }

private:
    // The shown item drawn over the others (the last raised).
    const QLayoutItem* top() const {
        const QWidget* area = parentWidget();
        if (!area) return nullptr;
        const QObjectList& kids = area->children();
        for (auto k = kids.crbegin(); k != kids.crend(); ++k) {
            const auto* w = qobject_cast<const QWidget*>(*k);
            if (!w || w->isHidden()) continue;
            for (const QLayoutItem* item : items_)
                if (item->widget() == w) return item;
        }
        return nullptr;
    }

    QList<QLayoutItem*> items_;
};

}  // namespace

const std::vector<std::string>& LaundryApp::STARTUP_PAGES() {
    static const std::vector<std::string> v = {"Dashboard",    "OrderPage",    "SearchOrderPage",
                                               "PickedUpPage", "CustomerPage", "AccountingPage"};
    return v;
}

const std::vector<std::string>& LaundryApp::DEFERRED_PAGES() {
    static const std::vector<std::string> v = {"StaffPage", "ServicePage", "ReportsPage", "SettingsPage"};
    return v;
}

LaundryApp::LaundryApp(ShellSetup setup) : LaundryApp(std::move(setup), Options{}) {}

LaundryApp::LaundryApp(ShellSetup setup, Options options)
    : pages([this](const std::string& name) { return build_page(name, false); }),
      hooks_(std::move(setup.hooks)),
      catalog_(std::move(setup.pages)) {
    exit_process = [this](int code) {
        hide();
        QCoreApplication::exit(code);
    };
    hard_exit = [](int code) {
        platform::flush_error_log();
        ::_exit(code);
    };
    start_new_copy = [] { return QProcess::startDetached(QCoreApplication::applicationFilePath(), {}); };
    run_backup = [this](const std::string& mode, bool include_photos) -> BackupOutcome {
        // Test builds stand in for a big shop's long closing backup.
        if (const char* ms = platform::test_override(platform::TestOverride::exit_backup_delay_ms))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
        const auto r = db->perform_local_backup(mode, include_photos);
        // The store logs the cause; the shop sees where to look.
        if (!r.ok) return {false, "關閉備份失敗，原因已寫入錯誤記錄檔 app_error.log。"};
        return {true, {}};
    };
    construct(std::move(options));
}

LaundryApp::~LaundryApp() {
    end_opening();
    run_hook("stop_threads", hooks_.stop_threads);
    if (db) db->set_status_callback({});
    if (warmup_.joinable()) warmup_.join();
    qApp->removeEventFilter(this);
    delete splash_;
    // Pages may use the store while they go: delete them before the members.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void LaundryApp::splash_stage(const QString& text, double fraction) {
    if (splash_) splash_->stage(text, fraction);
}

void LaundryApp::construct(Options options) {
    // 1-2: hidden until the splash hands over; title and icon.
    hide();
    // A close box pressed while a popup blocks the window still closes it,
    // once the popup is gone.
    close_requests_ = new platform::CloseRequestWatch(this, [this] { close(); });
    setWindowTitle(to_q("澈羽 Tidewick  v") + to_q(config::APP_VERSION));
    setWindowIcon(QIcon(to_q(config::ICON_FILE().string())));
    // 3: full-screen choice (the widget scale was applied before the window was made).
    const SettingsRead initial = read_ui_settings_checked();
    if (initial.status == SettingsReadStatus::unreadable)
        spdlog::error("UI Config load error in apply_initial_settings: {}", "settings file unreadable");
    const bool fullscreen =
        initial.status == SettingsReadStatus::ok && settings::get(initial.data, settings::FULLSCREEN);

    // 5: the early splash.
    if (options.splash) {
        try {
            splash_ = new SplashScreen(
                timers_, workers_, hooks_.check_for_update,
                [this](UpdateInfo info) { main_window_ready(std::move(info)); }, true);
            splash_stage(to_q("正在初始化系統…"), 0.05);
        } catch (const std::exception& e) {
            spdlog::warn("early splash failed, fallback to late splash: {}", e.what());
            splash_ = nullptr;
        }
    }
    // 6: table styles.
    apply_table_styles();
    splash_stage(to_q("載入本地資料與設定…"), 0.15);

    // 8: the store.
    try {
        db = options.open_store ? options.open_store() : std::make_unique<DatabaseManager>();
        if (!db) throw std::runtime_error("store not created");
    } catch (const std::exception& e) {
        if (splash_) splash_->hide();
        spdlog::critical("資料庫初始化失敗: {}", e.what());
        show_error(nullptr, to_q("錯誤"), to_q("資料庫初始化失敗: ") + to_q(e.what()));
        exit_code_ = 1;
        return;
    }

    // The scheduler's network jobs (its first pass may already have skipped them).
    {
        BackgroundHooks bg;
        net::auto_notify::install_hooks(bg, *db);
        net::cloud_backup::install_hooks(bg, *db);
        db->set_background_hooks(bg);
    }

    // 9: controller state.
    print_settings = read_ui_settings();
    cache["staff"] = {};

    // 10: navigation bar in the first row, page area in the second.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    nav_ = new NavBar(this, timers_, [this](const std::string& page) { show_frame(page); });
    nav_->set_on_swap_done([this] { nav_->update_nav_style(current_page_name); });
    connect(nav_->status_button(), &QPushButton::clicked, this,
            [this] { run_hook("show_server_diagnostics", hooks_.show_server_diagnostics); });
    root->addWidget(nav_);

    // 11: store status messages reach the UI thread.
    db->set_status_callback([this](const std::string& status) {
        QMetaObject::invokeMethod(
            this,
            [this, status] {
                if (hooks_.on_status)
                    hooks_.on_status(*this, status);
                else
                    spdlog::info("status: {}", status);
            },
            Qt::QueuedConnection);
    });

    // 12: page area and the lock overlay.
    // A page that needs more room than the window has (a larger interface
    // scale on a windowed screen) scrolls within it rather than widen the
    // window past its screen.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("page_scroll"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    container = new QWidget(scroller);
    container->setObjectName(QStringLiteral("page_area"));
    container->setStyleSheet(QStringLiteral("#page_area{background:%1;}").arg(to_q(config::BG_COLOR)));
    auto* grid = new PageStack(container);
    grid->setContentsMargins(0, 0, 0, 0);
    scroller->setWidget(container);
    root->addWidget(scroller, 1);
    lock_overlay = new QFrame(container);
    lock_overlay->setObjectName(QStringLiteral("lock_overlay"));
    lock_overlay->setStyleSheet(QStringLiteral("#lock_overlay{background:#FFFFFF;}"));
    auto* ov = new QVBoxLayout(lock_overlay);
    lock_label = new QLabel(to_q("系統鎖定中\n請輸入驗證資訊以解鎖"), lock_overlay);
    lock_label->setAlignment(Qt::AlignCenter);
    lock_label->setStyleSheet(QStringLiteral("font-size:24pt;font-weight:bold;color:#6B7280;"));
    ov->addWidget(lock_label);
    grid->addWidget(lock_overlay);
    lock_overlay->hide();

    // 13: the six start-up pages, then the four deferred ones.
    const auto& startup = STARTUP_PAGES();
    for (size_t i = 0; i < startup.size(); ++i) {
        splash_stage(to_q("準備畫面… (") + QString::number(i + 1) + QStringLiteral("/") +
                         QString::number(startup.size()) + QStringLiteral(")"),
                     0.30 + 0.55 * static_cast<double>(i) / static_cast<double>(startup.size()));
        try {
            pages.store(startup[i], build_page(startup[i], true));
        } catch (const std::exception& e) {
            // A start-up page that cannot be built is retried on first use.
            spdlog::error("page {} failed to build: {}", startup[i], e.what());
            pages.defer(startup[i]);
        }
    }
    for (const auto& name : DEFERRED_PAGES()) pages.defer(name);

    // 14: first page, hotkeys, scanner.
    startup_pages_done_ = true;
    show_frame("Dashboard");
    run_hook("bind_hotkeys", hooks_.bind_hotkeys);
    if (hooks_.start_scanner) {
        try {
            hooks_.start_scanner(*this, [this](const std::string& code) {
                if (auto* op = dynamic_cast<OrderPageContract*>(pages.built("OrderPage")))
                    op->on_barcode_scanned(code);
            });
        } catch (const std::exception& e) {
            spdlog::error("scanner start failed: {}", e.what());
        }
    }
    if (fullscreen) setWindowState(windowState() | Qt::WindowFullScreen);

    // 15: initialisation complete.
    started_ = true;
    if (splash_) {
        splash_stage(to_q("即將就緒…"), 0.90);
        splash_->set_construction_done();
    } else if (options.splash) {
        splash_ = new SplashScreen(
            timers_, workers_, hooks_.check_for_update,
            [this](UpdateInfo info) { main_window_ready(std::move(info)); }, false);
        splash_->set_construction_done();
    }
}

Page* LaundryApp::build_page(const std::string& name, bool at_startup) {
    auto it = catalog_.find(name);
    if (it == catalog_.end() || !it->second.make) throw PageNotFound(name);
    const PageEntry& entry = it->second;
    Page* page = nullptr;
    QLayout* grid = container->layout();
    if (at_startup) {
        page = entry.make(container, *this, false);
        if (!page) throw std::runtime_error("page constructor gave nothing: " + name);
        grid->addWidget(page);
        return page;
    }
    if (hold_show_) {
        // Built in steps: made now, shown (beneath) on the next turn.
        page = entry.make(container, *this, entry.supports_staged_build);
        if (!page) throw std::runtime_error("page constructor gave nothing: " + name);
        if (current_page_name) page->setUpdatesEnabled(false);
        grid->addWidget(page);
        page->lower();
        unshown_ = page;
        return page;
    }
    BusyCursor busy;
    page = entry.make(container, *this, entry.supports_staged_build);
    if (!page) throw std::runtime_error("page constructor gave nothing: " + name);
    grid->addWidget(page);
    // Built beneath the page on screen so the user never sees it half-made.
    // A child made after the window is shown stays hidden until shown itself.
    page->lower();
    page->show();
    return page;
}

const std::map<std::string, QPushButton*>& LaundryApp::nav_btns() const {
    return nav_->nav_btns();
}

OrderPageContract* LaundryApp::order_page() {
    return dynamic_cast<OrderPageContract*>(pages.built("OrderPage"));
}

void LaundryApp::run_hook(const char* what, const ShellHooks::AppFn& fn) {
    if (!fn) return;
    try {
        fn(*this);
    } catch (const std::exception& e) {
        spdlog::error("{} failed: {}", what, e.what());
    }
}

void LaundryApp::show_frame(const std::string& name) {
    run_hook("idle_reset", hooks_.idle_reset);
    const char group = nav_group_of(name);
    if (group && group != nav_->current_top_group()) {
        if (nav_->swap_running()) return;
        nav_->trigger_group_swap(group);
    }
    if (hooks_.page_gate) {
        bool pass = true;
        try {
            pass = hooks_.page_gate(*this, name);
        } catch (const std::exception& e) {
            spdlog::error("page gate failed: {}", e.what());
            pass = false;
        }
        if (!pass) {
            // A locked page being built first keeps its open pending.
            if (opening_ != name) end_opening();
            return;
        }
    }
    // A first open: shown through here again once built.
    if (open_after_build(name)) return;
    end_opening();
    lock_overlay->hide();
    switch_to_page(name);
}

void LaundryApp::switch_to_page(const std::string& name) {
    if (current_page_name && *current_page_name == "OrderPage" && name != "OrderPage") {
        if (auto* op = order_page()) {
            if (op->has_unsaved()) {
                confirm_exit(name);
                return;
            }
            op->clear();
        }
    }
    Page* page = nullptr;
    try {
        page = pages.at(name);
    } catch (const std::exception& e) {
        spdlog::error("cannot open page {}: {}", name, e.what());
        return;
    }
    if (page == unshown_) {
        unshown_ = nullptr;
        page->show();
    }
    if (!page->is_built()) {
        BusyCursor busy;
        page->ensure_built();
    }
    current_page_name = name;
    hold_drawing_beneath(page);
    page->raise();
    container->layout()->invalidate();  // the area's room is the raised page's
    page->update();
    timers_.after(
        20, [page] { page->on_show(); }, page);
    if (!nav_->swap_running()) {
        nav_->update_nav_style(current_page_name);
        if (nav_->sub_open()) nav_->close_sub_nav_later(600);
    }
}

void LaundryApp::hold_drawing_beneath(Page* raised) {
    // Only the raised page draws. A page beneath that lays out or makes
    // controls (a list filling its pool of rows, a page built in steps)
    // would otherwise have the page on screen drawn again over each of
    // them; it is drawn whole when it is raised again.
    if (!raised->updatesEnabled()) raised->setUpdatesEnabled(true);
    for (const auto& [n, entry] : catalog_) {
        Page* p = pages.built(n);
        if (p && p != raised && p->updatesEnabled()) p->setUpdatesEnabled(false);
    }
}

void LaundryApp::confirm_exit(const std::string& asked) {
    std::string msg = "訂單未儲存，確定離開？";
    if (auto* op = order_page(); op && !op->leave_warning().empty()) msg = op->leave_warning() + "\n\n" + msg;
    new UnifiedDialog(this, to_q("警告"), to_q(msg), QStringLiteral("confirm"), [this, asked] {
        if (auto* op = order_page()) op->clear();
        show_frame(asked);
    });
}

void LaundryApp::apply_hotkeys() {
    run_hook("apply_hotkeys", hooks_.apply_hotkeys);
}

void LaundryApp::check_global_reminders() {
    run_hook("check_global_reminders", hooks_.check_global_reminders);
}

void LaundryApp::sync_booking_orders(const std::string& cust_id) {
    if (cust_id.empty() || !hooks_.sync_booking_orders) return;
    try {
        hooks_.sync_booking_orders(*this, cust_id);
    } catch (const std::exception& e) {
        spdlog::warn("sync_booking_orders failed: {}", e.what());
    }
}

// ---------------------------------------------------------------- boot

int64_t LaundryApp::idle_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::steady_now() - last_input_).count();
}

void LaundryApp::note_input() {
    last_input_ = Clock::steady_now();
}

bool LaundryApp::eventFilter(QObject* obj, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            note_input();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(obj, event);
}

void LaundryApp::main_window_ready(UpdateInfo update_info) {
    pending_update_info_ = std::move(update_info);
    if (splash_) {
        splash_->stop_ticking();
        splash_->deleteLater();
        splash_ = nullptr;
    }
    // Closed while the splash still showed (a signal): the window stays hidden.
    if (closing_done_ || closing_backup_running_) return;
    if (windowState() & Qt::WindowFullScreen) {
        // The full-screen choice made at construction stands. Without a
        // window manager nobody resizes the window: it takes the whole screen.
        if (QScreen* s = screen()) setGeometry(s->geometry());
        showFullScreen();
    } else {
        // A window system without a window manager ignores the maximise hint and
        // keeps the size the layout asked for: start from the whole work area.
        if (QScreen* s = screen()) setGeometry(s->availableGeometry());
        showMaximized();
        if (!isMaximized() && !isFullScreen()) {
            if (QScreen* s = screen()) setGeometry(s->geometry());
        }
    }
    raise();
    activateWindow();
    if (db && db->damaged_reason()) {
        // The store found the file damaged and stopped writing; the shop must know before working on.
        new UnifiedDialog(
            this, to_q("資料庫損壞"),
            to_q("資料庫檔案檢查發現損壞，為保護資料已停止寫入。\n請聯絡技術人員，或從備份資料夾還原：\n" +
                 config::BACKUP_DIR().string()),
            QStringLiteral("error"));
    }
    run_hook("arm_idle_lock", hooks_.arm_idle_lock);
    start_boot_timers();
    show_store_notices(*this);
    const Json s = read_ui_settings();
    if (settings::get(s, settings::MOBILE_ACCESS_ENABLED) && hooks_.start_mobile_portal) {
        try {
            hooks_.start_mobile_portal(*this);
        } catch (const std::exception& e) {
            spdlog::error("Mobile Portal failed to start: {}", e.what());
        }
    }
    note_input();
    if (!input_filter_installed_) {
        qApp->installEventFilter(this);
        input_filter_installed_ = true;
    }
}

void LaundryApp::start_boot_timers() {
    // Once closing has begun they start nothing: no reminder box may come up
    // over the exit backup's popup.
    auto once = [this](int64_t ms, const char* what, ShellHooks::AppFn fn) {
        if (fn)
            timers_.after(
                ms,
                [this, what, fn] {
                    if (!closing()) run_hook(what, fn);
                },
                this);
    };
    auto repeat = [this](int64_t first, int64_t period, const char* what, ShellHooks::AppFn fn) {
        if (fn)
            timers_.every(
                first, period,
                [this, what, fn] {
                    if (!closing()) run_hook(what, fn);
                },
                this);
    };
    timers_.after(
        500,
        [this] {
            if (warmup_.joinable()) return;
            DatabaseManager* store = db.get();
            // Brings the database file into the system's cache; errors do not matter.
            warmup_ = std::thread([store] { warmup::warm_up(*store); });
        },
        this);
    repeat(2000, 3600 * 1000, "stock_count_reminder", hooks_.stock_count_reminder);
    repeat(3000, 3000, "portal_status_light", hooks_.portal_status_light);
    repeat(3500, 3000, "phone_photo_poll", hooks_.phone_photo_poll);
    once(4500, "stale_order_reminder", hooks_.stale_order_reminder);
    once(5000, "sync_notify_staff_startup", hooks_.sync_notify_staff);
    once(5000, "_start_reg_watcher", hooks_.start_reg_watcher);
    timers_.after(
        6500,
        [this] {
            const auto& info = pending_update_info_;
            if (closing()) return;
            if (!info || !info->is_object() || !info->contains("version") || !info->contains("url")) return;
            if (!hooks_.show_update_prompt) return;
            try {
                hooks_.show_update_prompt(*this, *info);
            } catch (const std::exception& e) {
                spdlog::error("更新提示窗失敗: {}", e.what());
            }
        },
        this);
    once(7500, "boot_sync_bookings", hooks_.boot_sync_bookings);
    once(9000, "cloud_backup_reminder", hooks_.cloud_backup_reminder);
    timers_.after(
        9000, [this] { prebuild_pages(); }, this);
    once(11000, "refund_job_reminder", hooks_.refund_job_reminder);
}

void LaundryApp::prebuild_pages() {
    // Nothing is built while the program closes: the exit backup's popup
    // keeps being drawn.
    if (closing()) return;
    std::string next;
    for (const auto& n : pages.pending_names())
        if (n != "SettingsPage") {
            next = n;
            break;
        }
    if (next.empty()) {
        prewarm_lists(0);
        return;
    }
    if (idle_ms() < 3000 || building_) {
        timers_.after(
            2000, [this] { prebuild_pages(); }, this);
        return;
    }
    try {
        build_in_steps(next, [this] {
            timers_.after(
                1500, [this] { prebuild_pages(); }, this);
        });
    } catch (const std::exception& e) {
        spdlog::warn("預建頁面失敗(第一次開啟時會再建一次): {}", e.what());
    }
}

namespace {
// A part's new controls are polished in the part's own turn, inside its
// budget; left to their queued requests they would be polished together on a
// later turn, ahead of the window's drawing.
void polish_made_controls() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
}
}  // namespace

void LaundryApp::build_in_steps(const std::string& name, std::function<void()> done) {
    building_ = name;
    hold_show_ = true;
    try {
        pages.at(name);
    } catch (...) {
        hold_show_ = false;
        building_.reset();
        throw;
    }
    hold_show_ = false;
    // Its parts on the next turns, each after the window had its own, and
    // while the turn's budget lasts: a slower PC gets more turns rather than
    // longer ones. Paced by the clock's jobs, so tests step them.
    Slicing how;
    how.room_check = true;
    how.next = [this](std::function<void()> slice) { timers_.after(0, std::move(slice), this); };
    how.done = [this, done = std::move(done)] {
        building_.reset();
        if (done) done();
        // A click that waited for this page (or for another one, built next).
        if (opening_) {
            const std::string want = *opening_;
            Page* p = pages.built(want);
            if (p && p->is_built()) {
                end_opening();
                show_frame(want);
            } else if (!building_) {
                try {
                    build_in_steps(want, {});
                } catch (const std::exception& e) {
                    spdlog::error("cannot open page {}: {}", want, e.what());
                    end_opening();
                }
            }
        }
    };
    build_job_.start(
        this, [this, name] { return build_step_of(name); }, std::move(how));
}

bool LaundryApp::build_step_of(const std::string& name) {
    Page* page = pages.built(name);
    // Nothing new is built while the program closes.
    if (!page || closing()) {
        build_job_.stop();
        building_.reset();
        end_opening();
        return false;
    }
    if (page == unshown_) {
        // Shown beneath the page on screen: its controls polished and laid
        // out, in a turn of its own.
        unshown_ = nullptr;
        page->show();
        build_job_.end_slice();
        return true;
    }
    if (page->is_built()) return false;
    try {
        page->build_step();
        polish_made_controls();
    } catch (const std::exception& e) {
        spdlog::warn("分段建立頁面失敗(打開時會一次建完): {}", e.what());
        build_job_.stop();
        building_.reset();
        end_opening();
        return false;
    }
    // Done on the turn after the last part.
    if (page->is_built()) build_job_.end_slice();
    return true;
}

bool LaundryApp::open_after_build(const std::string& name) {
    if (!startup_pages_done_ || closing() || !pages.contains(name)) return false;
    Page* page = pages.built(name);
    if (page && page->is_built() && building_ != name) return false;
    opening_ = name;
    if (!opening_cursor_) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        opening_cursor_ = true;
    }
    // One page is built at a time: another one in steps now hands over to
    // this one when it ends.
    if (building_) return true;
    try {
        build_in_steps(name, {});
    } catch (const std::exception& e) {
        spdlog::error("cannot open page {}: {}", name, e.what());
        end_opening();
    }
    return true;
}

bool LaundryApp::build_locked_page_first(const std::string& name) {
    auto it = catalog_.find(name);
    if (it == catalog_.end() || !it->second.supports_staged_build) return false;
    return open_after_build(name);
}

void LaundryApp::end_opening() {
    opening_.reset();
    if (opening_cursor_) {
        QApplication::restoreOverrideCursor();
        opening_cursor_ = false;
    }
}

void LaundryApp::prewarm_lists(size_t index) {
    if (closing()) return;
    static const char* const LISTS[] = {"SearchOrderPage", "PickedUpPage"};
    if (index >= std::size(LISTS)) {
        timers_.after(
            1500, [this] { prebuild_settings(); }, this);
        return;
    }
    Page* page = pages.built(LISTS[index]);
    if (!page || !page->supports_prewarm_rows()) {
        prewarm_lists(index + 1);
        return;
    }
    try {
        page->prewarm_rows(
            4, [this] { return idle_ms() >= 1500; },
            [this, index] {
                timers_.after(
                    500, [this, index] { prewarm_lists(index + 1); }, this);
            });
    } catch (const std::exception& e) {
        spdlog::warn("預建清單列失敗(第一次打開時會再建): {}", e.what());
    }
}

void LaundryApp::prebuild_settings() {
    if (closing()) return;
    if (idle_ms() < 3000 || building_) {
        timers_.after(
            2000, [this] { prebuild_settings(); }, this);
        return;
    }
    try {
        Page* page = pages.built("SettingsPage");
        if (!page) {
            // Made now, shown beneath the page on screen on the next turn.
            hold_show_ = true;
            try {
                pages.at("SettingsPage");
            } catch (...) {
                hold_show_ = false;
                throw;
            }
            hold_show_ = false;
            timers_.after(
                0, [this] { prebuild_settings(); }, this);
            return;
        }
        if (page == unshown_) {
            unshown_ = nullptr;
            page->show();
            timers_.after(
                400, [this] { prebuild_settings(); }, this);
            return;
        }
        if (page->is_built()) return;
        // A slice of its parts every 400 ms while the window stays idle.
        Slicing how;
        how.room_check = true;
        how.first_now = true;
        how.ready = [this] { return closing() || (idle_ms() >= 3000 && !building_); };
        how.wait = [this](std::function<void()> slice) { timers_.after(2000, std::move(slice), this); };
        how.next = [this](std::function<void()> slice) { timers_.after(400, std::move(slice), this); };
        settings_job_.start(
            this,
            [this] {
                Page* p = pages.built("SettingsPage");
                if (closing() || !p || p->is_built()) return false;
                try {
                    const bool more = p->build_step();
                    polish_made_controls();
                    return more;
                } catch (const std::exception& e) {
                    spdlog::warn("預建設定頁失敗(第一次打開時會再建): {}", e.what());
                    return false;
                }
            },
            std::move(how));
    } catch (const std::exception& e) {
        spdlog::warn("預建設定頁失敗(第一次打開時會再建): {}", e.what());
    }
}

// ---------------------------------------------------------------- closing

void LaundryApp::closeEvent(QCloseEvent* event) {
    if (close_requests_) close_requests_->answered();
    if (closing_done_) {
        event->accept();
        return;
    }
    event->ignore();
    on_closing();
}

void LaundryApp::backup_with_popup(const QString& text, const std::string& mode,
                                   std::function<void(const BackupOutcome&)> done) {
    QPointer<ClosingBackupPopup> popup = new ClosingBackupPopup(this, to_q("系統維護"), 300, 150);
    popup->setObjectName(QStringLiteral("backup_popup"));
    auto* lay = new QVBoxLayout(popup->body_frame());
    auto* label = new QLabel(text, popup->body_frame());
    label->setObjectName(QStringLiteral("backup_popup_text"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    lay->addWidget(label);
    // Put up again with its words in place (the constructor showed it
    // empty), so its first frame is the whole popup at its size, drawn now;
    // the size at the scale, as the constructor gave it.
    center_window(popup, this, scaled_px(300), scaled_px(150));
    popup->repaint();
    // The backup runs on a worker so the popup is drawn (and stays modal)
    // while it lasts: staff must see not to switch the power off.
    auto backup = run_backup;
    const bool photos = db->backup_include_photos;
    QPointer<LaundryApp> self(this);
    workers_.start([self, popup, backup, mode, photos, done = std::move(done)] {
        BackupOutcome out;
        try {
            out = backup ? backup(mode, photos) : BackupOutcome{false, "no backup"};
        } catch (const std::exception& e) {
            out = {false, e.what()};
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, popup, out, done] {
                if (popup) popup->finish();
                if (!self) return;
                // No box: closing always ends, also when nobody is at the counter.
                if (!out.ok) spdlog::error("Backup on exit failed: {}", out.message);
                note_exit_backup(out);
                if (done) done(out);
            },
            Qt::QueuedConnection);
    });
}

void LaundryApp::close_unattended() {
    unattended_close_ = true;
    if (close_question_open_) {
        // The close that asked goes on once its box is gone, as unanswered.
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
        return;
    }
    on_closing();
}

void LaundryApp::on_closing() {
    // Each request says in the log what became of it: a lost one leaves a trace.
    if (closing_done_ || closing_backup_running_) {
        spdlog::warn("關閉要求:關閉已在進行中");
        return;
    }
    if (close_question_open_) {
        spdlog::warn("關閉要求:關閉的詢問仍在畫面上");
        return;
    }
    // Asks a question of the close; none when nobody is there to answer.
    auto ask = [this](bool (*box)(QWidget*, const QString&, const QString&), const std::string& title,
                      const std::string& cancel, const QString& text) {
        if (unattended_close_) return false;
        spdlog::warn("關閉要求:詢問「{}」", title);
        close_question_open_ = true;
        const bool yes = box(this, to_q(title), text);
        close_question_open_ = false;
        // A close box pressed while the question stood is answered by it.
        if (close_requests_ && close_requests_->pending()) {
            spdlog::warn("關閉要求:關閉的詢問已回答,不另關閉");
            close_requests_->answered();
        }
        if (!yes && !cancel.empty() && !unattended_close_) spdlog::warn("關閉要求:答「{}」,不關閉", cancel);
        return yes && !unattended_close_;
    };
    if (current_page_name && *current_page_name == "OrderPage") {
        auto* op = order_page();
        std::string msg = "訂單尚未儲存，確定要離開嗎？";
        if (op && !op->leave_warning().empty()) msg = op->leave_warning() + "\n\n" + msg;
        // Unattended, the unsaved page is dropped as the box's OK would.
        if (op && op->has_unsaved() && !ask(ask_ok_cancel, "警告", "取消", to_q(msg)) && !unattended_close_)
            return;
    }
    spdlog::warn("關閉要求:開始關閉{}", unattended_close_ ? "(關閉訊號)" : "");
    // From here the process ends; a new start on the data folder waits for it.
    try {
        closing_mark_ = std::make_unique<platform::ClosingMark>(config::DB_FILE().parent_path());
    } catch (const std::exception& e) {
        spdlog::warn("無法標示關閉中: {}", e.what());
    }
    bool stopped = true;
    try {
        stopped = db->stop_background_tasks(2.0);
        if (!stopped) spdlog::warn("stop_background_tasks failed: {}", "scheduler still busy after 2 s");
    } catch (const std::exception& e) {
        stopped = false;
        spdlog::warn("stop_background_tasks failed: {}", e.what());
    }
    // The day's cloud upload, when due, comes after the exit backup.
    auto end = [this, stopped] {
        closing_backup_running_ = true;
        closing_cloud_upload(*this, [this, stopped] {
            closing_backup_running_ = false;
            end_process(0, stopped);
        });
    };
    auto finish = [end](const BackupOutcome&) { end(); };
    if (db->backup_on_exit) {
        closing_backup_running_ = true;
        backup_with_popup(to_q("正在執行關閉備份...\n請勿強制關閉電源"), "關閉自動備份", finish);
        return;
    }
    if (db->auto_backup_enabled && db->last_backup_date.value_or("") != today_text()) {
        const QString text = to_q(
            "⚠️ "
            "今日尚未執行自動備份！\n\n強烈建議您現在進行備份，以確保資料安全。\n\n是否立即備份？");
        if (ask(ask_yes_no, "備份提醒", "", text)) {
            closing_backup_running_ = true;
            backup_with_popup(to_q("正在備份中..."), "手動(關閉提示)", finish);
            return;
        }
    }
    end();
}

void LaundryApp::end_process(int code, bool scheduler_stopped) {
    closing_done_ = true;
    // The portal's request threads use the store: they end first.
    run_hook("stop_mobile_portal", hooks_.stop_mobile_portal);
    run_hook("stop_threads", hooks_.stop_threads);
    if (!scheduler_stopped) {
        // The scheduler thread still uses the store: end without destructors.
        hard_exit(code);
        return;
    }
    close();
    exit_process(code);
}

void LaundryApp::relaunch_app() {
    platform::release_single_instance();
    if (!start_new_copy()) throw std::runtime_error("could not start the program again");
}

void LaundryApp::restart_for_settings() {
    try {
        relaunch_app();
    } catch (const std::exception& e) {
        spdlog::error("restart_for_settings 失敗: {}", e.what());
    }
    closing_done_ = true;
    run_hook("stop_mobile_portal", hooks_.stop_mobile_portal);
    run_hook("stop_threads", hooks_.stop_threads);
    close();
    exit_process(0);
}

void LaundryApp::end_for_update() {
    closing_done_ = true;
    run_hook("stop_mobile_portal", hooks_.stop_mobile_portal);
    close();
    exit_process(0);
}

}  // namespace tw::shell
