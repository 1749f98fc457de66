/*
 * Builds the backup settings and runs what they offer: the daily schedule, a manual backup, a
 * restore, and export and import of the settings. The local card is built as a chain of steps
 * handed to continue_build, each adding rows to the same layout, so a widget exists only once its
 * step has run. Changes to the schedule go through update_bk_cfg, which reads the controls back
 * and stores them together; load_backup_config has to fill them first. A manual backup runs on a
 * worker and reports through a queued call, while a restore runs on the window's thread after a
 * gate and a confirmation.
 */
#include "ui/settings/backup_tab.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStorageInfo>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_read.h"
#include "store/settings_transfer.h"
#include "store/time_of_day.h"
#include "ui/settings/cloud_card.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {

// The first entry stands for no limit. load_backup_config and update_bk_cfg use the same literal
// text, so a change here has to be made there too.
const QStringList KEEP_CHOICES = {QStringLiteral("不限"), QStringLiteral("5"), QStringLiteral("10"),
                                  QStringLiteral("20"), QStringLiteral("30")};
constexpr const char* TIME_FORMAT_TOAST = "時間格式錯誤,請輸入 HH:MM(例如 21:00)";

QLabel* grey_note(QWidget* parent, const QString& text) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:#6B7280;"));
    l->setFont(shell::shop_font(12, false));
    shell::wrap_text(l);
    l->setMaximumWidth(580);
    return l;
}

QLabel* field_label(QWidget* parent, const QString& text) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:#333;"));
    l->setFont(shell::shop_font(13, true));
    return l;
}

QString theme_warn_style() {
    const auto& t = config::theme();
    return QStringLiteral("QPushButton{background:%1;color:#FFFFFF;border:1px solid %2;border-radius:6px;}")
        .arg(to_q(t.WARN_COLOR), to_q(t.WARN_BORDER));
}

}  // namespace

// Gives existing folders only, without repeats: the cloud folders under home first, then the
// mounts in the order given. With home /home/a holding a Dropbox folder, and /mnt/x listed twice
// in mounts, the result is /home/a/Dropbox and /mnt/x. An empty home skips the first group.
QStringList backup_place_candidates(const QString& home, const QStringList& mounts) {
    QStringList out;
    auto take = [&out](const QString& p) {
        if (!p.isEmpty() && QFileInfo(p).isDir() && !out.contains(p)) out.push_back(p);
    };
    if (!home.isEmpty())
        for (const char* name : {"Google Drive", "OneDrive", "Dropbox"})
            take(QDir(home).filePath(QString::fromLatin1(name)));
    for (const auto& m : mounts) take(m);
    return out;
}

// Judged from the text of the path alone, with case respected. "Drive" covers both "Google Drive"
// and "OneDrive", which is why the latter has no test of its own.
QString backup_place_label(const QString& path) {
    const bool cloud = path.contains(QStringLiteral("Drive")) || path.contains(QStringLiteral("Dropbox"));
    return (cloud ? to_q("[雲端] ") : to_q("[本地] ")) + path;
}

// Lists mounted volumes a backup could be written to, by where they are mounted. The two media
// folders are per user, so without USER only /mnt/ is searched.
QStringList writable_removable_mounts() {
    const QString user = qEnvironmentVariable("USER");
    QStringList prefixes = {QStringLiteral("/mnt/")};
    if (!user.isEmpty())
        prefixes = {QStringLiteral("/media/") + user + QLatin1Char('/'),
                    QStringLiteral("/run/media/") + user + QLatin1Char('/'), QStringLiteral("/mnt/")};
    QStringList out;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady() || v.isReadOnly()) continue;
        // The prefixes end in a slash and the root has to be longer than the prefix: /mnt/usb
        // passes, /mnt does not. For user ann, /media/ann/stick passes and /media/bob/stick is
        // left out.
        const QString root = v.rootPath();
        for (const auto& p : prefixes)
            if (root.startsWith(p) && root.size() > p.size() && !out.contains(root)) out.push_back(root);
    }
    return out;
}

BackupTab::BackupTab(SettingsPage& page) : QObject(&page), cloud(new CloudCard(page)), page_(page) {}

void BackupTab::setup_backup_db(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("資料庫自動備份"),
        to_q("強烈建議設定外部路徑（如 Google Drive 或隨身碟），確保災難發生時可無損還原。"));
    build_local_card(frame);
    // Each card a part of its own.
    page_.continue_build([this](QWidget* f) { cloud->build(f); });
    page_.continue_build([this](QWidget* f) { build_transfer_card(f); });
}

// Builds the first part of the card, the switches and the time, and leaves the rest to later
// steps. The daily and exit switches start on, the same defaults load_backup_config falls back to.
void BackupTab::build_local_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("資料庫自動備份"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(10);
    // Two wrappers round the same save: the line edit's signal has no use for a result, while
    // save_on_click is given the bool that tells whether the change was stored.
    auto save = [this] { update_bk_cfg(); };
    auto save_switch = [this] { return update_bk_cfg(); };

    auto* row = new QHBoxLayout();
    enabled_switch =
        make_switch(content, to_q("每日定時備份"), QStringLiteral("#333"), QStringLiteral("backup_enabled"));
    enabled_switch->setChecked(true);
    save_on_click(enabled_switch, this, save_switch);
    row->addWidget(enabled_switch);
    row->addSpacing(20);
    row->addWidget(field_label(content, to_q("時間:")));
    // shown_time_ is the time to fall back to: update_bk_cfg puts it into this field again when
    // the typed text is no time.
    time_entry = new QLineEdit(shown_time_, content);
    time_entry->setObjectName(QStringLiteral("backup_time"));
    time_entry->setFixedWidth(80);
    time_entry->setAlignment(Qt::AlignCenter);
    time_entry->setFont(shell::shop_font(13, false));
    connect(time_entry, &QLineEdit::editingFinished, this, save);
    row->addWidget(time_entry);
    row->addStretch(1);
    lay->addLayout(row);

    exit_switch = make_switch(content, to_q("關閉軟體時強制備份 (推薦開啟)"), QStringLiteral("#E65100"),
                              QStringLiteral("backup_on_exit"));
    exit_switch->setChecked(true);
    save_on_click(exit_switch, this, save_switch);
    lay->addWidget(exit_switch);

    photos_switch = make_switch(content, to_q("每日自動備份時一併備份照片 (預設關)"), QStringLiteral("#333"),
                                QStringLiteral("backup_photos"));
    save_on_click(photos_switch, this, save_switch);
    lay->addWidget(photos_switch);
    lay->addWidget(grey_note(content, to_q("說明:\n"
                                           "• 照片檔案很大,每份備份都含照片會讓備份檔變大、上傳變慢。\n"
                                           "• 關閉(預設):每日排程備份只備份資料庫;手動備份仍會包含照片。\n"
                                           "• 開啟:每日備份也包含照片,最完整但檔案較大、較慢。\n"
                                           "• 建議維持關閉,定期用「立即執行手動備份」保存照片。")));
    // The next step adds to this card's content and layout, not to the frame it is called with, so
    // it captures both and ignores its parameter.
    QFrame* in = content;
    page_.continue_build([this, in, lay](QWidget*) { build_local_paths(in, lay); });
}

void BackupTab::build_local_paths(QWidget* content, QVBoxLayout* lay) {
    auto* keep_row = new QHBoxLayout();
    keep_row->addWidget(field_label(content, to_q("備份保留份數:")));
    keep_choice = make_choice(content, KEEP_CHOICES, 110, QStringLiteral("backup_keep"));
    // safe_focus runs whether or not the save went through, and save_on_pick still gets the result
    // of the save.
    save_on_pick(keep_choice, this, [this] {
        const bool ok = update_bk_cfg();
        page_.safe_focus();
        return ok;
    });
    keep_row->addWidget(keep_choice);
    auto* keep_note = grey_note(content, to_q("(只保留最近 N 份,自動刪除更舊的,避免塞爆硬碟)"));
    keep_note->setWordWrap(false);
    keep_row->addWidget(keep_note);
    keep_row->addStretch(1);
    lay->addLayout(keep_row);

    lay->addWidget(field_label(content, to_q("本地備份路徑 (系統預設, 不可修改):")));
    local_path_entry = new QLineEdit(QString::fromStdString(config::BACKUP_DIR().string()), content);
    local_path_entry->setObjectName(QStringLiteral("backup_local_path"));
    // For display only: update_bk_cfg takes the path from path_entry and does not read this field.
    local_path_entry->setEnabled(false);
    local_path_entry->setFont(shell::shop_font(12, false, QStringLiteral("monospace")));
    local_path_entry->setStyleSheet(QStringLiteral("QLineEdit{background:#F3F4F6;color:#6B7280;}"));
    lay->addWidget(local_path_entry);
    page_.continue_build([this, content, lay](QWidget*) { build_external_path(content, lay); });
}

void BackupTab::build_external_path(QWidget* content, QVBoxLayout* lay) {
    auto save = [this] { update_bk_cfg(); };
    lay->addWidget(field_label(content, to_q("外部備份路徑 (雲端硬碟/USB):")));
    auto* path_row = new QHBoxLayout();
    path_entry = new QLineEdit(content);
    path_entry->setObjectName(QStringLiteral("backup_path"));
    path_entry->setPlaceholderText(to_q("尚未設定外部路徑..."));
    path_entry->setFont(shell::shop_font(13, false));
    // editingFinished comes with Enter or when the field loses focus, so a path is not saved at
    // each key while it is still half typed.
    connect(path_entry, &QLineEdit::editingFinished, this, save);
    path_row->addWidget(path_entry, 1);
    auto* browse = shell::make_button(
        content, to_q("手動瀏覽"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("📂"),
        [this] { choose_backup_dir(); }, 100);
    browse->setObjectName(QStringLiteral("backup_browse"));
    path_row->addWidget(browse);
    auto* detect = shell::make_button(
        content, to_q("自動偵測雲端"), QStringLiteral("info"), QStringLiteral("sm"), QStringLiteral("☁️"),
        [this] { auto_detect_cloud_path(); }, 120);
    detect->setObjectName(QStringLiteral("backup_detect"));
    path_row->addWidget(detect);
    lay->addLayout(path_row);
    page_.continue_build([this, content, lay](QWidget*) { build_backup_actions(content, lay); });
}

void BackupTab::build_backup_actions(QWidget* content, QVBoxLayout* lay) {
    auto* actions = new QHBoxLayout();
    auto* now = shell::make_button(content, to_q("立即執行手動備份"), QStringLiteral("success"),
                                   QStringLiteral("md"), QStringLiteral("💾"), [this] { backup(); });
    now->setObjectName(QStringLiteral("backup_now"));
    backup_button = now;
    actions->addWidget(now);
    backup_busy = new QProgressBar(content);
    backup_busy->setObjectName(QStringLiteral("backup_busy"));
    // A range of 0 to 0 makes the bar show movement instead of a percentage, as the backup gives
    // no progress to count.
    backup_busy->setRange(0, 0);
    backup_busy->setTextVisible(false);
    backup_busy->setFixedSize(120, 8);
    backup_busy->hide();
    actions->addWidget(backup_busy);
    actions->addStretch(1);
    auto* restore =
        shell::make_button(content, to_q("還原資料庫"), QStringLiteral("warning"), QStringLiteral("md"),
                           QStringLiteral("↩"), [this] { restore_from_file(); });
    restore->setObjectName(QStringLiteral("backup_restore"));
    restore->setStyleSheet(theme_warn_style());
    actions->addWidget(restore);
    lay->addLayout(actions);
}

void BackupTab::build_transfer_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("設定檔匯出 / 匯入"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    lay->setSpacing(10);
    auto* note = shell::plain_label(
        to_q("匯出目前的列印/標籤/主題/LINE 模板等偏好設定,可搬到新電腦或另一間分店匯入。\n"
             "基於安全,匯出檔不含管理員金鑰(新機需重新設定),也不影響資料庫。"),
        content, QStringLiteral("color:#666;"));
    note->setFont(shell::shop_font(12, false));
    shell::wrap_text(note);
    lay->addWidget(note);
    auto* row = new QHBoxLayout();
    auto* ex = shell::make_button(
        content, to_q("匯出設定"), QStringLiteral("info"), QStringLiteral("sm"), QStringLiteral("📤"),
        [this] { export_settings(); }, 140);
    ex->setObjectName(QStringLiteral("settings_export"));
    row->addWidget(ex);
    auto* im = shell::make_button(
        content, to_q("匯入設定"), QStringLiteral("default"), QStringLiteral("sm"), QStringLiteral("📥"),
        [this] { import_settings(); }, 140);
    im->setObjectName(QStringLiteral("settings_import"));
    row->addWidget(im);
    row->addStretch(1);
    lay->addLayout(row);
}

// ---------------------------------------------------------------- schedule

void BackupTab::load_backup_config() {
    // The time field is made in the first build step, so before that there is nothing to fill. The
    // code below also sets keep_choice and path_entry, which come in later steps: the whole card
    // has to be built by then.
    if (!time_entry) return;
    // Through the store's bounded reader: a FIFO or a huge file in the file's
    // place must not hold the window.
    const SettingsRead read = read_settings_file(config::BACKUP_CONFIG_FILE());
    // An unreadable file leaves the controls as they stand. With other statuses the data is used,
    // and each key missing from it gets its default.
    if (read.status == SettingsReadStatus::unreadable) return;
    const Json& j = read.data;
    // A value of the wrong type is treated like a missing one: "enabled" holding the text "no"
    // gives the default true, not an error.
    auto flag = [&j](const char* key, bool def) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
    };
    auto text = [&j](const char* key, const char* def) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? to_q(it->get<std::string>()) : to_q(def);
    };
    enabled_switch->setChecked(flag("enabled", true));
    exit_switch->setChecked(flag("backup_on_exit", true));
    photos_switch->setChecked(flag("include_photos", false));
    // The fallback and the field are set together, so a bad entry later returns to the time just
    // loaded and not to an older one.
    shown_time_ = text("time", "21:00");
    time_entry->setText(shown_time_);
    path_entry->setText(text("path", ""));
    int64_t keep = 0;
    // A missing or non-numeric count stays 0, and 0 or less is shown as no limit. A count of 10 is
    // shown as "10", and a fraction such as 10.5 is cut to 10 first.
    if (auto it = j.find("keep_count"); it != j.end() && it->is_number()) keep = it->get<int64_t>();
    show_choice(keep_choice, keep <= 0 ? QStringLiteral("不限") : QString::number(keep));
}

// Stores all schedule controls at once, whichever of them changed. Returns true only when the
// database took the schedule. A bad time or a failed store gives false and a toast; before the
// card is built it gives false silently.
bool BackupTab::update_bk_cfg() {
    if (!time_entry) return false;
    const auto time = time_of_day::normalize_hhmm(from_q(time_entry->text()));
    // A bad time stops the whole save: a switch clicked while the field holds "25:99x" is not
    // stored either. The field goes back to the last good time, so the next attempt can succeed.
    if (!time) {
        time_entry->setText(shown_time_);
        shell::show_toast(&page_, to_q(TIME_FORMAT_TOAST), 2500);
        return false;
    }
    // Shows the normalized form, so the field matches what is stored even where the user typed it
    // another way.
    time_entry->setText(to_q(*time));
    DatabaseManager& db = *page_.controller().db;
    // Starts from the current schedule and overwrites the fields that have a control here;
    // whatever else it holds is carried over unchanged.
    DatabaseManager::BackupSchedule s = db.backup_schedule();
    s.enabled = enabled_switch->isChecked();
    s.backup_on_exit = exit_switch->isChecked();
    s.include_photos = photos_switch->isChecked();
    s.time = *time;
    s.path = from_q(path_entry->text());
    const QString keep = keep_choice->currentText();
    // 0 means no limit. "10" is stored as 10; toInt gives 0 for text that is no number, and max
    // turns a negative count into 0 as well.
    s.keep_count = keep == QStringLiteral("不限") ? 0 : std::max(0, keep.toInt());
    if (!db.set_backup_schedule(s)) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return false;
    }
    // Moved on only after the database took the schedule. After a failed save the older time stays
    // the one to fall back to.
    shown_time_ = to_q(*time);
    shell::show_toast(&page_, to_q("備份設定已自動儲存"), 1000);
    return true;
}

// setText does not emit editingFinished, so a path set from code would not be saved without the
// explicit call. The other controls are saved along with it, and a bad time in the time field
// stops this save too.
void BackupTab::set_path_and_save(const QString& path) {
    path_entry->setText(path);
    update_bk_cfg();
}

void BackupTab::choose_backup_dir() {
    const QString dir = shell::get_existing_directory(&page_, to_q("選擇外部備份資料夾"), path_entry->text());
    // An empty answer means the dialog was cancelled; the path already set must not be wiped by
    // it.
    if (dir.isEmpty()) return;
    set_path_and_save(dir);
}

// Acts on the number of places found: none gives a toast, a single one is saved at once without
// asking, and several open a popup to choose from. The HOME variable is used first and Qt's own
// answer only when it is empty. If list_mounts is not set, only the cloud folders under home are
// looked for.
void BackupTab::auto_detect_cloud_path() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    const QStringList found = backup_place_candidates(home, list_mounts ? list_mounts() : QStringList());
    if (found.isEmpty()) {
        shell::show_toast(&page_, to_q("未偵測到雲端或外接裝置，請手動瀏覽"));
    } else if (found.size() == 1) {
        set_path_and_save(found.front());
        shell::show_toast(&page_, to_q("已偵測到: ") + found.front());
    } else {
        open_cloud_selection_popup(found);
    }
}

void BackupTab::open_cloud_selection_popup(const QStringList& paths) {
    auto* popup = new shell::BasePopup(&page_, to_q("請選擇備份位置"), 500, 450);
    popup->setObjectName(QStringLiteral("backup_place_popup"));
    auto* body = popup->body_frame();
    auto* lay = qobject_cast<QVBoxLayout*>(body->layout());
    if (!lay) lay = new QVBoxLayout(body);
    auto* head =
        shell::plain_label(to_q("偵測到多個可用路徑，請選擇："), body, QStringLiteral("color:#333;"));
    head->setFont(shell::shop_font(14, true));
    lay->addWidget(head);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* il = new QVBoxLayout(inner);
    il->setSpacing(8);
    // Lets a button's handler see whether the popup still exists when it wants to close it.
    QPointer<shell::BasePopup> guard(popup);
    for (const auto& p : paths) {
        auto* b = new QPushButton(backup_place_label(p), inner);
        b->setObjectName(QStringLiteral("backup_place"));
        b->setFixedHeight(40);
        b->setFont(shell::shop_font(12, true));
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:#1976D2;color:#FFFFFF;border:1px solid #0D47A1;"
                           "border-radius:6px;text-align:left;padding-left:10px;}"));
        // Runs long after the loop has ended, so the path and the guard are captured by value; a
        // reference to p would dangle. The guard is tested last, after the save and the toast have
        // run.
        connect(b, &QPushButton::clicked, this, [this, guard, p] {
            set_path_and_save(p);
            shell::show_toast(&page_, to_q("已設定: ") + p);
            if (guard) guard->close();
        });
        il->addWidget(b);
    }
    il->addStretch(1);
    scroll->setWidget(inner);
    lay->addWidget(scroll, 1);
    popup->show();
}

// ---------------------------------------------------------------- backup and restore

void BackupTab::backup() {
    // Avoids asking for a confirmation that start_backup would then ignore.
    if (backup_running_) return;
    QPointer<BackupTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("手動備份"),
                             to_q("即將執行資料庫備份，這可能需要幾秒鐘的時間。\n確定執行？"),
                             QStringLiteral("confirm"), [self] {
                                 if (self) self->start_backup();
                             });
}

void BackupTab::start_backup() {
    // Tested again because the first test was made before the dialog opened, and a backup may have
    // started while it waited for an answer.
    if (backup_running_) return;
    // A ten-year shop takes seconds to archive: the window keeps answering
    // while a worker writes it.
    show_backup_busy(true);
    // Fetched on the window's thread, so the job need not go through the page or its controller.
    // The plain pointer keeps nothing alive: the database has to outlive the job.
    DatabaseManager* db = page_.controller().db.get();
    QPointer<BackupTab> self(this);
    backup_workers_.start([this, self, db] {
        // Stays false when the backup throws. An exception and a reported failure thus end in the
        // same toast, and in both cases the queued call takes the busy state away.
        bool ok = false;
        try {
            ok = db->perform_local_backup("手動").ok;
        } catch (const std::exception& e) {
            spdlog::error("Local backup failed: {}", e.what());
        }
        // The tab outlives this job (its owner joins it), so it can receive the answer.
        QMetaObject::invokeMethod(
            this,
            [self, ok] {
                if (!self) return;
                self->show_backup_busy(false);
                shell::show_toast(&self->page_, ok ? to_q("備份成功") : to_q("備份失敗"));
            },
            Qt::QueuedConnection);
    });
}

// Changes the flag, the button and the bar together so that they cannot disagree. The flag is what
// backup and start_backup test, without a lock, so this must be called on the window's thread
// only; the worker gets here through its queued call.
void BackupTab::show_backup_busy(bool busy) {
    backup_running_ = busy;
    if (backup_button) backup_button->setEnabled(!busy);
    if (backup_busy) backup_busy->setVisible(busy);
}

// The restore goes on only if the gate calls back. restore_from_file_impl does not ask the gate
// again, so new callers should come through here.
void BackupTab::restore_from_file() {
    QPointer<BackupTab> self(this);
    shell::sensitive_gate(page_.controller(), &page_, "db_restore", [self] {
        if (self) self->restore_from_file_impl();
    });
}

void BackupTab::restore_from_file_impl() {
    const QString typed = path_entry ? path_entry->text() : QString();
    // Opens in the external path if that is an existing folder. With an empty field, or a USB
    // drive that is not plugged in, it opens in the local backup folder.
    const QString start = !typed.isEmpty() && QFileInfo(typed).isDir()
                              ? typed
                              : QString::fromStdString(config::BACKUP_DIR().string());
    const QString file = shell::get_open_file_name(
        &page_, to_q("選擇還原檔"), start,
        to_q("備份檔 (含照片/舊版) (*.zip *.db);;完整備份 (含照片) (*.zip);;舊版資料庫 (*.db);;All (*.*)"));
    if (file.isEmpty()) return;
    QPointer<BackupTab> self(this);
    new shell::UnifiedDialog(
        &page_, to_q("危險操作"),
        to_q("確定還原 ") + QFileInfo(file).fileName() + to_q("？\n(將自動備份當前資料)"),
        QStringLiteral("confirm"), [self, file] {
            if (!self) return;
            // Runs in the dialog's callback on the window's thread, so the window does not answer
            // until the restore returns. The message is shown in both outcomes.
            const auto [ok, message] =
                self->page_.controller().db->restore_from_file(std::filesystem::path(file.toStdString()));
            // A success is shown as a warning too, because the text about reconciling is added to
            // the message and has to be noticed.
            if (ok)
                new shell::UnifiedDialog(
                    &self->page_, to_q("還原結果"),
                    to_q(message) + to_q("\n\n") + to_q(shell::RESTORE_RECONCILE_WARNING),
                    QStringLiteral("warning"));
            else  // a refusal or failure is shown as one, not as information
                new shell::UnifiedDialog(&self->page_, to_q("還原結果"), to_q(message),
                                         QStringLiteral("error"));
        });
}

// ---------------------------------------------------------------- settings export and import

void BackupTab::export_settings() {
    const Json s = page_.read_json_safe();
    // Stops before the file dialog, so the user is not asked for a place when there is nothing to
    // write.
    if (s.empty()) {
        shell::show_toast(&page_, to_q("目前沒有可匯出的設定"));
        return;
    }
    // Local date with the year first, so exports sorted by name are also in order of day.
    const QString name = to_q("laundry_settings_" + format_local(Clock::now(), "%Y%m%d") + ".json");
    QString dest = shell::get_save_file_name(&page_, to_q("匯出設定"), name, to_q("設定檔 (*.json)"));
    if (dest.isEmpty()) return;
    // Only a missing suffix is filled in: "shop" becomes "shop.json", while "shop.txt" stays as
    // typed.
    if (QFileInfo(dest).suffix().isEmpty()) dest += QStringLiteral(".json");
    if (!settings_transfer::write_export(std::filesystem::path(dest.toStdString()), s)) {
        spdlog::error("export settings failed: {}", "the file could not be written: " + from_q(dest));
        shell::show_toast(&page_, to_q("❌ 匯出失敗"));
        return;
    }
    shell::show_toast(&page_, to_q("✅ 設定已匯出"));
}

// Only picks the file and asks. Nothing is read before the confirmation, so perform_import sees
// the file as it is at that moment.
void BackupTab::import_settings() {
    const QString file =
        shell::get_open_file_name(&page_, to_q("匯入設定"), QString(), to_q("設定檔 (*.json)"));
    if (file.isEmpty()) return;
    QPointer<BackupTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("確認匯入"),
                             to_q("匯入將覆蓋目前的偏好設定(列印/標籤/主題/LINE 模板等),\n"
                                  "但不影響登入金鑰與資料庫。確定匯入?"),
                             QStringLiteral("confirm"), [self, file] {
                                 if (self) self->perform_import(file);
                             });
}

// Tests first and changes last: the file has to open, parse as JSON and pass is_settings_file
// before the current settings are touched. Each failure ends in a toast and an early return.
void BackupTab::perform_import(const QString& file) {
    QFile f(file);
    // Starts as discarded, so a file that cannot be opened takes the same way out below as one
    // that does not parse.
    Json in = Json(Json::value_t::discarded);
    if (f.open(QIODevice::ReadOnly)) {
        // The false at the end of the parse call makes bad input come back as a discarded value
        // instead of an exception.
        const QByteArray bytes = f.readAll();
        in = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    }
    if (in.is_discarded()) {
        // The file's own error tells the two cases apart for the log: a failed open or read gives
        // Qt's text, otherwise the bytes were read but are not JSON. The toast is the same for
        // both.
        spdlog::error("import settings failed: {}", f.error() != QFileDevice::NoError
                                                        ? from_q(f.errorString())
                                                        : std::string("not valid JSON: ") + from_q(file));
        shell::show_toast(&page_, to_q("❌ 匯入失敗:檔案可能損壞"), 2500);
        return;
    }
    if (!settings_transfer::is_settings_file(in)) {
        shell::show_toast(&page_, to_q("❌ 檔案格式不正確"), 2500);
        return;
    }
    // The import is applied to the settings handed to the callback and does not replace the file
    // as a whole, so apply_import decides what is taken over. The callback holds a reference to
    // the local value and must not be kept beyond this call.
    if (!page_.write_json_safe([&in](Json& s) { settings_transfer::apply_import(s, in); })) {
        shell::show_toast(&page_, to_q(SAVE_FAILED_TOAST), 2500);
        return;
    }
    new shell::UnifiedDialog(&page_, to_q("匯入完成"),
                             to_q("設定已匯入。主題/縮放/列印等項目需重啟程式後完整生效。"),
                             QStringLiteral("info"));
}

}  // namespace tw::ui
