/*
 * Shows and saves the photo retention and size warning settings, measures the photo folder, and
 * deletes overdue photos on request. The drop-downs save both settings together through
 * write_json_safe. Counting the folder runs on worker threads, and the result is posted back to
 * the UI thread as a queued call, because widgets may only be touched there. The start-up warning
 * is separate from the tab: it has its own worker owner under the main window and reads its limit
 * from the settings file.
 */
#include "ui/settings/photo_tab.h"

#include <spdlog/spdlog.h>

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/open_with.h"
#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/thread_group.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/photo_space.h"
#include "store/settings_table.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// These texts are also the stored values: save_photo_settings writes the chosen text as it stands,
// including "永久保留" here and "不提醒" in the list below. Rewording an entry changes what goes into the
// file. The card also starts on "90" and "5", which need to stay in the lists.
const QStringList RETENTION_CHOICES = {QStringLiteral("30"), QStringLiteral("90"), QStringLiteral("180"),
                                       QStringLiteral("365"), QStringLiteral("永久保留")};
const QStringList WARNING_CHOICES = {QStringLiteral("1"),  QStringLiteral("2"),  QStringLiteral("5"),
                                     QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("不提醒")};
constexpr const char* COUNTING = "目前照片佔用空間: 計算中...";

QLabel* text_label(QWidget* parent, const QString& text, const QString& color, bool bold) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:%1;").arg(color));
    l->setFont(shell::shop_font(13, bold));
    return l;
}

// Owns the start-up count's worker; goes with the main window.
class SizeWarning : public QObject {
public:
    using QObject::QObject;
    // Joining here, before the QObject base is torn down, keeps the owner usable for a worker that
    // is still about to post its toast to it.
    ~SizeWarning() override { workers.join_all(); }
    shell::ThreadGroup workers;
};

}  // namespace

// Gives up before any thread is made when the settings cannot be read or no limit is set. The
// folder and limit are read on the calling thread and copied into the job, so the worker does not
// go back to the settings.
void start_photo_size_warning(shell::LaundryApp& app) {
    const SettingsRead rd = read_ui_settings_checked();
    if (rd.status == SettingsReadStatus::unreadable) return;
    const auto limit_gb = photo_space::warning_threshold_gb(rd.data);
    if (!limit_gb) return;
    const std::filesystem::path folder = config::PHOTO_DIR();
    auto* owner = new SizeWarning(&app);
    QPointer<shell::LaundryApp> window(&app);
    const int64_t gb = *limit_gb;
    owner->workers.start([owner, window, folder, gb] {
        try {
            const auto size = photo_space::folder_size(folder);
            // The limit counts in units of 1024³ bytes, and only a larger size warns. With a limit
            // of 5 that is 5,368,709,120 bytes: exactly that many stays quiet, one more shows the
            // toast.
            if (size.bytes <= static_cast<uint64_t>(gb) * 1024ULL * 1024ULL * 1024ULL) return;
            const QString text = to_q("⚠️ 照片已佔用 ") +
                                 to_q(photo_space::format_size(size.bytes)) + to_q(",超過 ") +
                                 QString::number(gb) + to_q(" GB,請到「設定 → 照片空間管理」清理");
            // Runs the toast on the owner's thread, not on the worker. If the owner is destroyed
            // first, Qt drops the queued call.
            QMetaObject::invokeMethod(
                owner,
                [window, text] {
                    // The window may have gone between the count and this call; the QPointer is
                    // then null.
                    if (window) shell::show_toast(window, text, 5000);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            // A folder that cannot be counted costs only the warning: the error is logged and does
            // not leave the worker.
            spdlog::warn("照片空間計算失敗: {}", e.what());
        }
    });
}

PhotoTab::PhotoTab(SettingsPage& page) : QObject(&page), page_(page) {}

void PhotoTab::setup_backup_photo(QWidget* frame) {
    page_.create_info_block(frame, to_q("存證照片空間管理"), to_q("定期清理已取件照片以釋放硬碟空間。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_photo_card(f); });
}

// Building the card neither reads the settings file nor counts the folder. The drop-downs hold
// starting values until load() is called, and the size line stays on its counting text until
// refresh_photo_space() delivers a result.
void PhotoTab::build_photo_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("存證照片空間管理"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(12);
    // One handler serves both drop-downs, as save_photo_settings writes the two values together.
    // The focus is moved after a failed save too, and the outcome is handed back to save_on_pick.
    auto save = [this] {
        const bool ok = save_photo_settings();
        page_.safe_focus();
        return ok;
    };

    auto* r1 = new QHBoxLayout();
    r1->addWidget(text_label(content, to_q("自動刪除規則:"), QStringLiteral("#333"), true));
    r1->addWidget(text_label(content, to_q("已取件超過"), QStringLiteral("#333"), false));
    retention_choice = make_choice(content, RETENTION_CHOICES, 100, QStringLiteral("photo_retention"));
    // Set before save_on_pick is attached, so the starting value cannot be taken for a pick and
    // written over the stored one. The same order is kept for the warning drop-down.
    retention_choice->setCurrentText(QStringLiteral("90"));
    save_on_pick(retention_choice, this, save);
    r1->addWidget(retention_choice);
    r1->addWidget(text_label(content, to_q("天之相片"), QStringLiteral("#333"), false));
    r1->addStretch(1);
    lay->addLayout(r1);

    auto* r2 = new QHBoxLayout();
    r2->addWidget(text_label(content, to_q("容量警告門檻:"), QStringLiteral("#333"), true));
    warning_choice = make_choice(content, WARNING_CHOICES, 100, QStringLiteral("photo_warning"));
    warning_choice->setCurrentText(QStringLiteral("5"));
    save_on_pick(warning_choice, this, save);
    r2->addWidget(warning_choice);
    r2->addWidget(
        text_label(content, to_q("GB (啟動系統時若超過將提醒清理)"), QStringLiteral("#4B5563"), false));
    r2->addStretch(1);
    lay->addLayout(r2);

    auto* panel = new QFrame(content);
    panel->setObjectName(QStringLiteral("photo_panel"));
    panel->setStyleSheet(
        QStringLiteral("#photo_panel{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(15, 12, 15, 12);
    pl->setSpacing(10);
    size_label = shell::plain_label(to_q(COUNTING), panel, QStringLiteral("color:#1565C0;"));
    size_label->setObjectName(QStringLiteral("photo_size"));
    size_label->setFont(shell::shop_font(16, true));
    pl->addWidget(size_label);
    auto* note = shell::plain_label(
        to_q("說明：系統將依據上方「保留天數」，自動刪除已取件且逾期的照片檔案。(未取件照片絕對不會被刪除)"),
        panel, QStringLiteral("color:#6B7280;"));
    note->setFont(shell::shop_font(12, false));
    shell::wrap_text(note);
    pl->addWidget(note);
    auto* br = new QHBoxLayout();
    auto* recount = shell::make_button(
        panel, to_q("重新計算"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("🔄"),
        [this] { refresh_photo_space(); }, 100);
    recount->setObjectName(QStringLiteral("photo_recount"));
    br->addWidget(recount);
    auto* open = shell::make_button(
        panel, to_q("開啟資料夾"), QStringLiteral("info"), QStringLiteral("sm"), QStringLiteral("📂"),
        [this] { open_photo_folder(); }, 120);
    open->setObjectName(QStringLiteral("photo_open"));
    br->addWidget(open);
    auto* gc = shell::make_button(
        panel, to_q("清理逾期照片"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("🧹"),
        [this] { manual_photo_gc(); }, 140);
    gc->setObjectName(QStringLiteral("photo_gc"));
    br->addWidget(gc);
    br->addStretch(1);
    pl->addLayout(br);
    lay->addWidget(panel);
}

// The card is built on a later part of the page's build, so this can be called before the
// drop-downs exist and then does nothing. They are made together, so testing the first is enough.
void PhotoTab::load(const Json& s) {
    if (!retention_choice) return;
    show_choice(retention_choice, to_q(settings::get(s, settings::PHOTO_RETENTION)));
    show_choice(warning_choice, to_q(settings::get(s, settings::PHOTO_SIZE_WARNING_GB)));
}

// Needs the card to be built, since the drop-downs are read without a test. Picking one value also
// rewrites the other from what its drop-down shows, so both should have been loaded before staff
// can pick.
bool PhotoTab::save_photo_settings() {
    const std::string retention = from_q(retention_choice->currentText());
    const std::string warning = from_q(warning_choice->currentText());
    if (!page_.write_json_safe([&](Json& s) {
            settings::set(s, settings::PHOTO_RETENTION, retention);
            settings::set(s, settings::PHOTO_SIZE_WARNING_GB, warning);
        })) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    shell::show_toast(&page_, to_q("照片空間設定已自動儲存"), 1000);
    return true;
}

// Shows the counting text first, then measures on a page worker so the window stays responsive
// during a long folder walk. Before the card is built it does nothing.
void PhotoTab::refresh_photo_space() {
    if (!size_label) return;
    size_label->setText(to_q(COUNTING));
    const std::filesystem::path folder = config::PHOTO_DIR();
    page_.workers().start([this, folder] {
        // Declared outside the try so the text below can use it; that text is reached only when
        // the count succeeded.
        photo_space::FolderSize size;
        try {
            size = photo_space::folder_size(folder);
        } catch (const std::exception& e) {
            // The line keeps "計算中..." until the next recount.
            spdlog::warn("照片空間計算失敗: {}", e.what());
            return;
        }
        // Built on the worker from plain values; only the label itself has to wait for the UI
        // thread.
        const QString text = to_q("目前照片佔用空間：") + to_q(photo_space::format_size(size.bytes)) +
                             to_q(" (共 ") + QString::number(size.images) + to_q(" 張檔案)");
        // The page joins its workers before this tab goes; a result that
        // arrives after the tab went is dropped by Qt.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                if (size_label) size_label->setText(text);
            },
            Qt::QueuedConnection);
    });
}

void PhotoTab::open_photo_folder() {
    const QString folder = QString::fromStdString(config::PHOTO_DIR().string());
    // A folder that does not exist is skipped without a message.
    if (QFileInfo(folder).isDir()) platform::open_with_default_app(folder);
}

// Nothing is deleted until the dialog runs its callback. That can come after the tab has gone, so
// the callback holds a QPointer and tests it before touching the page or the database.
void PhotoTab::manual_photo_gc() {
    QPointer<PhotoTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("清理確認"),
                             to_q("系統將依據您設定的保留期限，自動刪除『已取件且逾期』的照片。\n("
                                  "尚未取件的訂單照片絕對不會被刪除)\n\n"
                                  "此操作無法復原，確定執行？"),
                             QStringLiteral("confirm"), [self] {
                                 if (!self) return;
                                 // Runs directly in the callback, so the count of failed deletions
                                 // is final when the toast below is chosen.
                                 const auto res = photo_space::collect_garbage(*self->page_.controller().db);
                                 // The recount is planned even when some photos could not be
                                 // deleted, since the others may still have changed the size. The
                                 // tab is tested again because it may go during the 500 ms.
                                 self->page_.controller().timers().after(
                                     500,
                                     [self] {
                                         if (self) self->refresh_photo_space();
                                     },
                                     self);
                                 if (res.failed == 0)
                                     shell::show_toast(&self->page_, to_q("清理完成！硬碟空間已釋放。"));
                                 else
                                     shell::show_toast(&self->page_,
                                                       to_q("⚠️ 清理完成,但有 ") +
                                                           QString::number(res.failed) +
                                                           to_q(" 張照片無法刪除(詳見錯誤紀錄)"),
                                                       3000);
                             });
}

}  // namespace tw::ui
