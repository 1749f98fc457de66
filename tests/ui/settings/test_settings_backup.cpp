// The database backup tab: the schedule saved through the store, the
// external folder and its detection, the manual backup, the restore behind
// the gate, and the settings export and import.
#include <sys/stat.h>
#include <zip.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/security.h"
#include "support/qt/artefact.h"
#include "support/qt/dialog_waits.h"
#include "support/scoped_env.h"
#include "ui/settings/backup_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// Entry names of an archive, which is opened read-only and closed without being written. One that
// cannot be opened gives an empty set, so the caller's check for a name fails. Each name is copied
// before zip_discard() frees the library's own text.
std::set<std::string> zip_names(const fs::path& p) {
    std::set<std::string> out;
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.insert(zip_get_name(za, i, 0));
    zip_discard(za);
    return out;
}

// Picks the backups of one kind by the end of their names: "手動" matches
// laundry_20260301_120000_手動.zip. The error code keeps a backup folder that does not exist yet
// from throwing, so the result is then empty.
std::vector<fs::path> archives(const std::string& mode) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config::BACKUP_DIR(), ec))
        if (e.path().filename().string().ends_with("_" + mode + ".zip")) out.push_back(e.path());
    return out;
}

// Each test works the tab's own widgets and then looks at what came of it: the backup settings
// file, the archives in the backup folder, the rows in the database and the recorded toasts and
// dialogs. Answers to dialogs are queued before the click that needs them, because the dialogs
// take them from the script.
class BackupTabTest : public SettingsPageTest {
protected:
    ui::BackupTab* tab() { return page()->backup(); }
    void open() { open_tab("backup_db"); }
    // No file reads as empty text, which lets a test check that nothing was saved. backup_json()
    // parses this text, so it needs a save first.
    std::string backup_file() const {
        return fs::exists(config::BACKUP_CONFIG_FILE()) ? read_file(config::BACKUP_CONFIG_FILE()) : "";
    }
    Json backup_json() const { return Json::parse(backup_file()); }
    // setText() does not emit editingFinished, so the signal that follows staff leaving the field
    // is sent by hand.
    void type_time(const char* text) {
        tab()->time_entry->setText(q(text));
        emit tab()->time_entry->editingFinished();
    }
    int64_t customers() { return app->db->fetch_or_empty("SELECT id FROM customers").size(); }
    void add_customer(const std::string& id) {
        ASSERT_TRUE(app->db->execute_sql(
            "INSERT INTO customers (id, name, phone, note, created_at) VALUES (?, ?, '', '', '2026-03-01')",
            {id, "客" + id}));
    }
};

TEST_F(BackupTabTest, NewInstallationShowsDefaultsAndAKeepCountSaveKeepsBothSwitchesOn) {
    start();
    open();
    EXPECT_TRUE(tab()->enabled_switch->isChecked());
    EXPECT_TRUE(tab()->exit_switch->isChecked());
    EXPECT_FALSE(tab()->photos_switch->isChecked());
    EXPECT_EQ(tab()->time_entry->text(), q("21:00"));
    EXPECT_TRUE(tab()->path_entry->text().isEmpty());
    EXPECT_EQ(tab()->keep_choice->currentText(), q("不限"));
    save_artefact(app.get(), QStringLiteral("settings_backup_db"));

    tab()->keep_choice->setCurrentText(q("5"));
    // Changing the text in code does not emit activated, which Qt keeps for a choice made by the
    // user; the test sends it to make the tab save.
    emit tab()->keep_choice->activated(tab()->keep_choice->currentIndex());
    const Json j = backup_json();
    // Only the keep count was touched, yet the save writes the whole schedule. The two switches
    // must come out true, as the tab showed them, and the time as its default.
    EXPECT_EQ(j["enabled"], true);
    EXPECT_EQ(j["backup_on_exit"], true);
    EXPECT_EQ(j["keep_count"], 5);
    EXPECT_EQ(j["time"], "21:00");
    EXPECT_TRUE(toast_shown("備份設定已自動儲存"));
}

TEST_F(BackupTabTest, TimeIsStoredPaddedAndOtherTextIsPutBackWithNothingSaved) {
    start();
    open();
    // "9:00" gains its leading zero in three places: the file, the field and the schedule the
    // running database goes by.
    type_time("9:00");
    EXPECT_EQ(backup_json()["time"], "09:00");
    EXPECT_EQ(tab()->time_entry->text(), q("09:00"));
    EXPECT_EQ(app->db->backup_schedule().time, "09:00");

    const std::string before = backup_file();
    // "25:00" has the shape of a time but no such hour, and "abc" has not even the shape. Both put
    // back the last good time.
    for (const char* bad : {"25:00", "abc"}) {
        // The toast of the good save above is still recorded and would fail the last check of this
        // loop.
        DialogScript::shown().clear();
        type_time(bad);
        EXPECT_EQ(backup_file(), before) << bad;
        EXPECT_EQ(tab()->time_entry->text(), q("09:00")) << bad;
        EXPECT_TRUE(toast_shown("時間格式錯誤,請輸入 HH:MM(例如 21:00)")) << bad;
        EXPECT_FALSE(toast_shown("備份設定已自動儲存")) << bad;
    }
}

TEST_F(BackupTabTest, SaveKeepsTheStoresLastBackupDayAndAFailedWriteSaysSo) {
    start();
    open();
    // A daily backup made while the tab was open.
    ASSERT_TRUE(app->db->perform_local_backup("自動").ok);
    tab()->exit_switch->click();
    // The day was written by the backup after the tab had loaded its values. A save made from the
    // tab's older copy alone would lose it, and the day would look as if it had no backup.
    EXPECT_EQ(backup_json()["last_backup_date"], "2026-03-15");
    EXPECT_EQ(backup_json()["backup_on_exit"], false);

    // The file has to go first, since create_directory() cannot put a folder where a file stands.
    // After that a save finds a folder in its way.
    fs::remove(config::BACKUP_CONFIG_FILE());
    fs::create_directory(config::BACKUP_CONFIG_FILE());  // cannot be replaced
    DialogScript::shown().clear();
    tab()->photos_switch->click();
    EXPECT_TRUE(toast_shown("設定存檔失敗"));
    EXPECT_FALSE(toast_shown("備份設定已自動儲存"));
    EXPECT_FALSE(tab()->photos_switch->isChecked());  // back on what it showed
}

TEST_F(BackupTabTest, ManualBackupHoldsPhotosAndCountsAsTheDaysBackup) {
    start();
    write_file(config::PHOTO_DIR() / "A1" / "front.jpg", "jpg");
    open();
    // The switch is off, so the photo found in the archive below is there because a manual backup
    // takes photos regardless.
    ASSERT_FALSE(tab()->photos_switch->isChecked());
    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("backup_now")));
    ASSERT_TRUE(eventually([] { return toast_shown("備份成功"); }));
    const auto manual = archives("手動");
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_TRUE(zip_names(manual[0]).count("photos/A1/front.jpg"));

    // 21:30 is past the default 21:00, so a daily backup would be due. The manual one made earlier
    // the same day already counts, and the pass writes no archive of its own.
    Clock::set_fixed(local_time_point(2026, 3, 15, 21, 30));
    app->db->run_scheduler_pass();
    EXPECT_TRUE(archives("自動").empty());
}

TEST_F(BackupTabTest, ManualBackupLeavesTheWindowAnsweringAndAClosingWaitsForIt) {
    start();
    open();
    // The manual backup's snapshot is held until the test lets it go.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> snapshots{0};
    // Holds only the first snapshot: fetch_add() returns 0 for the manual backup and 1 or more
    // afterwards, so the exit backup passes straight through. The wait ends after 60 seconds even
    // without a release, so a failing test cannot hang for good.
    app->db->set_snapshot_hook([&] {
        if (snapshots.fetch_add(1) > 0) return;
        std::unique_lock lk(mu);
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return release; });
    });
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
    // The timer fires only while the window's event loop runs. Its ticks going on while the
    // snapshot is held show that the backup does not block the window.
    beat.start(10);

    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("backup_now")));
    ASSERT_TRUE(eventually([&] { return snapshots.load() == 1 && ticks >= 5; }));
    EXPECT_TRUE(tab()->backup_running());
    EXPECT_FALSE(tab()->backup_button->isEnabled());
    EXPECT_TRUE(tab()->backup_busy->isVisibleTo(page()));
    EXPECT_FALSE(toast_shown("備份成功"));

    // Closing now: the exit backup comes after the manual one, and the
    // program ends only once both are written.
    std::vector<int> exits;
    // Both ways out are replaced, so closing records its exit code instead of ending the test
    // program.
    app->exit_process = [&exits](int code) { exits.push_back(code); };
    app->hard_exit = [&exits](int code) { exits.push_back(code); };
    app->on_closing();
    // Five more ticks give the closing time to go wrong: an exit or an exit backup that did not
    // wait for the manual one would show up here.
    const int before = ticks;
    ASSERT_TRUE(eventually([&] { return ticks >= before + 5; }));
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(archives("關閉自動備份").empty());
    {
        // Changed under the mutex, so the waiting hook cannot miss it between testing the flag and
        // going to sleep.
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(eventually([&] { return !exits.empty(); }));
    // Exactly one exit, with code 0; a second call through the other way out would make the list
    // longer.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(archives("手動").size(), 1u);
    EXPECT_EQ(archives("關閉自動備份").size(), 1u);
    EXPECT_TRUE(toast_shown("備份成功"));
}

TEST_F(BackupTabTest, FailedManualBackupSaysSoAndFreesTheButton) {
    start();
    open();
    // The throw comes from inside the backup's own work. It has to end as a toast, with the
    // button, the busy bar and the running state all set back and no archive left behind.
    app->db->set_snapshot_hook([] { throw std::runtime_error("disk gone"); });
    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("backup_now")));
    ASSERT_TRUE(eventually([] { return toast_shown("備份失敗"); }));
    EXPECT_FALSE(tab()->backup_running());
    EXPECT_TRUE(tab()->backup_button->isEnabled());
    EXPECT_FALSE(tab()->backup_busy->isVisibleTo(page()));
    EXPECT_TRUE(archives("手動").empty());
}

TEST_F(BackupTabTest, LockedRestoreAsksForThePasswordBeforeTheFileDialog) {
    // The password is stored encrypted, as the settings hold it, and db_restore set to true is
    // what puts the restore behind it.
    settings_text =
        Json{{"master_key", *encrypt_secret("2468")}, {"secure_actions", {{"db_restore", true}}}}.dump();
    start();
    open();
    click(find<QPushButton>(QStringLiteral("backup_restore")));
    // The prompt is a window of its own and not a child of the page, so it is looked for among the
    // top-level windows.
    shell::StaffAuthPopup* prompt = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<shell::StaffAuthPopup*>(w); p && p->isVisible()) prompt = p;
    ASSERT_NE(prompt, nullptr);
    prompt->entry()->setText(q("1111"));
    prompt->verify();
    // After the wrong password no file dialog may have been recorded.
    for (const auto& s : DialogScript::shown()) EXPECT_NE(s.kind, q("file"));
    prompt->entry()->setText(q("2468"));
    prompt->verify();  // no file scripted: the dialog is cancelled
    // The title tells the restore's file dialog from other recorded entries.
    bool asked = false;
    for (const auto& s : DialogScript::shown())
        asked = asked || (s.kind == q("file") && s.title == q("選擇還原檔"));
    EXPECT_TRUE(asked);
}

TEST_F(BackupTabTest, RestoreBringsBackAManualArchiveAndRefusesATextFile) {
    start();
    add_customer("C1");
    // The archive holds C1 only. C2 is added after it, so a count of 1 after the restore proves
    // that the older data came back.
    const auto made = app->db->perform_local_backup("手動");
    ASSERT_TRUE(made.ok);
    add_customer("C2");
    open();

    DialogScript::push_file(QString::fromStdString(made.path.string()));
    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("backup_restore")));
    ASSERT_TRUE(eventually([] {
        auto d = last_dialog();
        return d && d->title == q("還原結果");
    }));
    // Even a good restore ends in a warning: payments taken after the backup are gone from the
    // data, and staff could charge those customers again.
    EXPECT_EQ(last_dialog()->kind, q("dialog:warning"));
    EXPECT_TRUE(last_dialog()->text.contains(q("以免向已付款的顧客重複收款。")));
    EXPECT_EQ(customers(), 1);
    ASSERT_TRUE(close_dialogs());

    // Named just like a real manual archive, so the refusal has to come from its contents.
    const fs::path fake = root() / "laundry_20260301_120000_手動.zip";
    write_file(fake, "just some text");
    // Both restores end in a dialog with the same title. Without clearing, the wait below would be
    // met at once by the first one's result.
    DialogScript::shown().clear();
    DialogScript::push_file(QString::fromStdString(fake.string()));
    DialogScript::push_button(QMessageBox::Ok);
    click(find<QPushButton>(QStringLiteral("backup_restore")));
    ASSERT_TRUE(eventually([] {
        auto d = last_dialog();
        return d && d->title == q("還原結果");
    }));
    EXPECT_EQ(last_dialog()->kind, q("dialog:error"));
    EXPECT_EQ(last_dialog()->text, q("還原失敗: 備份檔已損壞,無法讀取"));
    // The refused file left the data as the first restore had put it.
    EXPECT_EQ(customers(), 1);
}

TEST_F(BackupTabTest, DetectionOffersSyncFoldersAndMountedVolumes) {
    const fs::path fake_home = root() / "userhome";
    fs::create_directories(fake_home);
    // Points the search for sync folders at an empty home, so those of the machine running the
    // test do not count.
    ScopedEnv home("HOME", fake_home.string());
    const fs::path usb = root() / "media" / "USB";
    start();
    open();
    QStringList mounts;
    // Returns the list as it stands at each click, so the test changes the mounts by assigning to
    // it.
    tab()->list_mounts = [&mounts] { return mounts; };

    click(find<QPushButton>(QStringLiteral("backup_detect")));
    EXPECT_TRUE(toast_shown("未偵測到雲端或外接裝置，請手動瀏覽"));
    EXPECT_TRUE(backup_file().empty());

    fs::create_directories(fake_home / "Dropbox");
    // A mount whose folder does not exist is dropped. That leaves Dropbox as the only place, which
    // is saved at once without asking.
    mounts = {QString::fromStdString((root() / "not_there").string())};
    click(find<QPushButton>(QStringLiteral("backup_detect")));
    const std::string dropbox = (fake_home / "Dropbox").string();
    EXPECT_EQ(backup_json()["path"], dropbox);
    EXPECT_EQ(window_named("backup_place_popup"), nullptr);
    EXPECT_TRUE(toast_shown(("已偵測到: " + dropbox).c_str()));

    fs::create_directories(fake_home / "Google Drive");
    fs::create_directories(usb);
    // The same volume is listed twice but offered once. With more than one place left, the popup
    // asks.
    mounts = {QString::fromStdString(usb.string()), QString::fromStdString(usb.string())};
    click(find<QPushButton>(QStringLiteral("backup_detect")));
    auto* popup = window_named("backup_place_popup");
    ASSERT_NE(popup, nullptr);
    QStringList labels;
    for (auto* b : popup->findChildren<QPushButton*>(QStringLiteral("backup_place"))) labels << b->text();
    // Sync folders come before volumes, and Google Drive before Dropbox, although Dropbox was
    // created first.
    EXPECT_EQ(labels,
              (QStringList{q("[雲端] ") + QString::fromStdString((fake_home / "Google Drive").string()),
                           q("[雲端] ") + QString::fromStdString(dropbox),
                           q("[本地] ") + QString::fromStdString(usb.string())}));
    // The last button is the USB volume, so the saved path changes from Dropbox.
    popup->findChildren<QPushButton*>(QStringLiteral("backup_place")).back()->click();
    EXPECT_EQ(backup_json()["path"], usb.string());
    EXPECT_TRUE(toast_shown(("已設定: " + usb.string()).c_str()));
    EXPECT_EQ(ui::backup_place_label(q("G:/我的雲端硬碟")), q("[本地] G:/我的雲端硬碟"));
}

TEST_F(BackupTabTest, ExportWritesAPrivateFileWithoutPasswordOrSecrets) {
    settings_text = Json{{"theme", "海洋藍"},
                         {"master_key", *encrypt_secret("2468")},
                         {"line_relay", {{"relay_url", "https://relay.example"}, {"pull_key", "dpapi:abc"}}}}
                        .dump();
    start();
    open();
    // Has no extension on purpose: the export adds ".json" to the name chosen.
    const fs::path dest = root() / "exported";
    DialogScript::push_file(QString::fromStdString(dest.string()));
    click(find<QPushButton>(QStringLiteral("settings_export")));
    EXPECT_TRUE(toast_shown("設定已匯出"));
    const fs::path written = root() / "exported.json";
    const std::string text = read_file(written);
    EXPECT_EQ(text.find("master_key"), std::string::npos);
    EXPECT_EQ(text.find("dpapi:"), std::string::npos);
    // The settings written before start have no operation_mode, so the export holds more than the
    // file's own keys.
    EXPECT_EQ(Json::parse(text)["operation_mode"], "自由模式");
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(BackupTabTest, ImportTakesPreferencesButNeverAccessRelayOrCloudBackup) {
    const Json mine = {{"theme", "經典"},
                       {"master_key", *encrypt_secret("2468")},
                       {"operation_mode", "自由模式"},
                       {"secure_actions", {{"db_restore", false}}},
                       {"line_relay", {{"relay_url", "https://mine.example"}, {"shop_id", "S1"}}},
                       {"cloud_backup", {{"enabled", true}, {"key", *encrypt_secret("k")}}}};
    settings_text = mine.dump(4);
    start();
    open();
    // Clears the record first, so a toast seen after an import belongs to that import, even where
    // two cases expect the same text.
    auto import_file = [&](const std::string& body) {
        const fs::path f = root() / "in.json";
        write_file(f, body);
        DialogScript::shown().clear();
        DialogScript::push_file(QString::fromStdString(f.string()));
        DialogScript::push_button(QMessageBox::Ok);
        click(find<QPushButton>(QStringLiteral("settings_import")));
    };

    const std::string before = settings_file();
    // Four bodies that must change nothing: a good theme beside a block of the wrong type, a file
    // without settings, a list at the top level, and JSON cut off in the middle. The first shows
    // that a file is refused whole, not taken in part. Only the last cannot be parsed, and so has
    // the other toast.
    const struct {
        const char* body;
        const char* toast;
    } refused[] = {
        {R"({"theme": "海洋藍", "auto_notify": ["not", "a", "block"]})", "檔案格式不正確"},
        {R"({"customers": [1, 2]})", "檔案格式不正確"},
        {R"([{"theme": "海洋藍"}])", "檔案格式不正確"},
        {R"({"theme": "海洋)", "匯入失敗:檔案可能損壞"},
    };
    for (const auto& c : refused) {
        import_file(c.body);
        ASSERT_TRUE(eventually([&] { return toast_shown(c.toast); })) << c.body;
        EXPECT_EQ(settings_file(), before) << c.body;
    }
    // The file that could not be parsed also leaves its reason in the error log.
    EXPECT_NE(error_log().find("import settings failed: "), std::string::npos);

    // Each key here differs from the shop's own, so the checks below can tell taken from kept.
    // Only the theme may come across.
    import_file(Json{{"theme", "海洋藍"},
                     {"operation_mode", "嚴格模式"},
                     {"master_key", "dpapi:theirs"},
                     {"secure_actions", {{"db_restore", true}}},
                     {"line_relay", {{"relay_url", "https://other.example"}, {"pull_key", "plain"}}},
                     {"cloud_backup", {{"enabled", false}}}}
                    .dump());
    ASSERT_TRUE(eventually([] {
        auto d = last_dialog();
        return d && d->title == q("匯入完成");
    }));
    const Json now = settings_json();
    EXPECT_EQ(now["theme"], "海洋藍");
    for (const char* kept : {"secure_actions", "line_relay", "cloud_backup", "master_key", "operation_mode"})
        EXPECT_EQ(now[kept], mine[kept]) << kept;
}

}  // namespace
}  // namespace tw::test
