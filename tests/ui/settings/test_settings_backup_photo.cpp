// The photo storage tab: its two choices, the folder's size, opening the
// folder, the clean-up on request and the start-up size warning.
#include <QComboBox>
#include <QLabel>
#include <filesystem>
#include <fstream>

#include "platform/qt/open_with.h"
#include "support/qt/artefact.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/photo_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using shell::seam::DialogScript;

// Tests the photo tab against real files under the photo folder, with opened paths recorded
// instead of handed to the desktop. The recording outlasts a single test, so TearDown switches it
// off again. Choices are made through choose(), and run_cleanup() answers the question and waits
// for the closing toast before a test looks at rows and files.
class PhotoTabTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        platform::seam::record_opens(true);
    }
    void TearDown() override {
        platform::seam::record_opens(false);
        SettingsPageTest::TearDown();
    }
    ui::PhotoTab* tab() { return page()->photo(); }
    void choose(QComboBox* box, const char* text) {
        box->setCurrentText(q(text));
        // Sent by hand, since setCurrentText() does not emit activated and the tab would not save.
        emit box->activated(box->currentIndex());
    }
    void run_cleanup() {
        DialogScript::shown().clear();
        DialogScript::push_button(QMessageBox::Ok);
        click(find<QPushButton>(QStringLiteral("photo_gc")));
        // Matches the words that the full and the partial result have in common, so it waits for
        // either; the clearing above keeps an earlier clean-up from meeting it.
        ASSERT_TRUE(eventually([] { return toast_shown("清理完成"); }));
    }
    static void sparse_file(const fs::path& p, uint64_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        // Seeking to the last byte and writing it gives the file its full length without writing
        // the rest. `size` must be at least 1, as 0 would wrap round.
        f.seekp(static_cast<std::streamoff>(size - 1));
        f.put('\0');
    }
};

TEST_F(PhotoTabTest, ChoicesShowDefaultsAndSaveBothKeysAtOnce) {
    start();
    open_tab("backup_photo");
    EXPECT_EQ(tab()->retention_choice->currentText(), q("90"));
    EXPECT_EQ(tab()->warning_choice->currentText(), q("5"));
    choose(tab()->warning_choice, "不提醒");
    // Only the warning was changed, yet the retention is written too, with the default it showed.
    EXPECT_EQ(settings_json()["photo_retention"], "90");
    EXPECT_EQ(settings_json()["photo_size_warning_gb"], "不提醒");
    EXPECT_TRUE(toast_shown("照片空間設定已自動儲存"));

    write_file(config::UI_CONFIG_FILE(), "{\"photo_retention\": ");  // damaged: nothing written
    DialogScript::shown().clear();
    choose(tab()->retention_choice, "30");
    EXPECT_EQ(settings_file(), "{\"photo_retention\": ");
    EXPECT_FALSE(toast_shown("照片空間設定已自動儲存"));
    EXPECT_TRUE(toast_shown("設定存檔失敗"));
}

TEST_F(PhotoTabTest, SizeLineCountsOnShowingAndTheFolderOpens) {
    // Both files are 1048576 bytes, together 2.00 MB. The size counts both of them, the number of
    // photos only the jpg.
    write_file(config::PHOTO_DIR() / "A1" / "front.jpg", std::string(1048576, 'x'));
    write_file(config::PHOTO_DIR() / "A1" / "notes.txt", std::string(1048576, 'x'));
    start();
    open_tab("backup_photo");
    advance(200);
    const QString expected = q("目前照片佔用空間：2.00 MB (共 1 張檔案)");
    EXPECT_TRUE(eventually([&] { return tab()->size_label->text() == expected; }))
        << tab()->size_label->text().toStdString();
    save_artefact(app.get(), QStringLiteral("settings_backup_photo"));

    click(find<QPushButton>(QStringLiteral("photo_open")));
    EXPECT_EQ(platform::seam::opened_paths(),
              QStringList{QString::fromStdString(config::PHOTO_DIR().string())});
}

TEST_F(PhotoTabTest, CleanupKeepsEverythingForeverAndWarnsAboutPhotosThatWouldNotGo) {
    start();
    // Both orders were picked up more than a year before the test's clock, so 30 days is long past
    // and only "永久保留" spares their photos.
    ASSERT_TRUE(app->db->execute_sql(
        "INSERT INTO orders (oid, status, pickup_time) VALUES ('A', '已取件', '2025-01-01 10:00'), "
        "('B', '已取件', '2025-01-01 10:00')"));
    ASSERT_TRUE(
        app->db->execute_sql("INSERT INTO order_photos (oid, item_name, file_name) VALUES ('A', '', "
                             "'a.jpg'), ('B', '', 'b.jpg')"));
    write_file(config::PHOTO_DIR() / "A" / "a.jpg", "jpg");
    // A folder with a file in it stands where B's photo should be, so deleting it as a file fails.
    write_file(config::PHOTO_DIR() / "B" / "b.jpg" / "inside", "a folder in the photo's place");
    auto rows = [&] { return app->db->fetch_or_empty("SELECT id FROM order_photos").size(); };
    open_tab("backup_photo");

    choose(tab()->retention_choice, "永久保留");
    run_cleanup();
    EXPECT_TRUE(toast_shown("清理完成！硬碟空間已釋放。"));
    EXPECT_EQ(rows(), 2u);

    choose(tab()->retention_choice, "30");
    run_cleanup();
    EXPECT_TRUE(toast_shown("清理完成,但有 1 張照片無法刪除(詳見錯誤紀錄)"));
    EXPECT_FALSE(toast_shown("清理完成！硬碟空間已釋放。"));
    // A's row went with its photo. B's stays, because what it points to is still on the disk.
    EXPECT_EQ(rows(), 1u);
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "A"));
}

TEST_F(PhotoTabTest, StartupWarnsWhenThePhotosPassTheThreshold) {
    settings_text = R"({"photo_size_warning_gb": "1"})";
    start();
    // 3 << 29 is 1610612736 bytes, which is 1.50 GB in the toast and above the threshold of 1.
    sparse_file(config::PHOTO_DIR() / "A1" / "big.jpg", 3ULL << 29);  // 1.5 GiB
    ui::start_photo_size_warning(*app);
    EXPECT_TRUE(eventually(
        [] { return toast_shown("照片已佔用 1.50 GB,超過 1 GB,請到「設定 → 照片空間管理」清理"); }));
}

}  // namespace
}  // namespace tw::test
