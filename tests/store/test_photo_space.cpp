// The photo folder's size and the retention clean-up's counts.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/photo_space.h"
#include "store_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::StoreTest;

class PhotoSpaceTest : public StoreTest {};

// Extensions match in any letter case: front.JPG, back.jpeg and tag.Png are the three images,
// while notes.txt and scan.bin add only their bytes. A missing folder gives a size of 0 rather
// than an error.
TEST_F(PhotoSpaceTest, SizeCountsEveryFileButImagesOnlyAndSkipsLinks) {
    const fs::path dir = root() / "photos_here";
    EXPECT_EQ(photo_space::folder_size(dir).bytes, 0u);  // missing folder
    write_file(dir / "A1" / "front.JPG", std::string(1000, 'x'));
    write_file(dir / "A1" / "back.jpeg", std::string(24, 'x'));
    write_file(dir / "A2" / "tag.Png", std::string(100, 'x'));
    write_file(dir / "A2" / "notes.txt", std::string(50, 'x'));
    // A sparse file stands for a large folder: 1.5 GiB without the disk.
    {
        // The inner block closes the stream, so the file has its full length before the folder is
        // measured.
        std::ofstream big(dir / "A2" / "scan.bin", std::ios::binary);
        // Seeking to the last byte and writing it makes the length exactly 3 * 2^29 = 1610612736
        // bytes.
        big.seekp((3LL << 29) - 1);
        big.put('\0');
    }
    const uint64_t big_size = 3ULL << 29;
    // Links are not followed or counted.
    write_file(root() / "outside" / "huge.jpg", std::string(5000, 'x'));
    // The target lies outside the folder, so following this link would add 5000 bytes and a fourth
    // image; following the directory link would reach the same file.
    fs::create_symlink(root() / "outside" / "huge.jpg", dir / "A1" / "link.jpg");
    fs::create_directory_symlink(root() / "outside", dir / "linked_dir");

    const auto s = photo_space::folder_size(dir);
    EXPECT_EQ(s.bytes, 1000u + 24u + 100u + 50u + big_size);
    EXPECT_EQ(s.images, 3);
}

// The switch comes only above 1024 MB: exactly 1024 MB still shows as MB, and 1536 MB shows as
// 1536 / 1024 = 1.50 GB.
TEST_F(PhotoSpaceTest, SizeTextSwitchesToGigabytesAbove1024Megabytes) {
    const struct {
        uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0.00 MB"},
        {1048576ULL * 5 / 2, "2.50 MB"},
        {1024ULL * 1048576ULL, "1024.00 MB"},
        {1536ULL * 1048576ULL, "1.50 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(photo_space::format_size(c.bytes), c.shown) << c.bytes;
}

// The number is stored as a string. A missing key gives 5, while a text that is no number and "0"
// both turn the warning off, which is told apart from a threshold by nullopt.
TEST_F(PhotoSpaceTest, WarningThresholdFromTheSettings) {
    const struct {
        const char* settings;
        std::optional<int64_t> gb;
    } cases[] = {
        {"{}", 5},
        {R"({"photo_size_warning_gb": "20"})", 20},
        {R"({"photo_size_warning_gb": "不提醒"})", std::nullopt},
        {R"({"photo_size_warning_gb": "0"})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(photo_space::warning_threshold_gb(Json::parse(c.settings)), c.gb) << c.settings;
}

// Age counts in whole days and must exceed the retention: A, at 90 days and 3 hours, stays, and B,
// at 91 days, goes.
TEST_F(PhotoSpaceTest, CleanupCountsDeletedAndUndeletablePhotos) {
    const fs::path pdir = config::PHOTO_DIR();
    // Now 2026-03-15 10:00: A picked up 90 days and 3 hours ago, B 91 days
    // ago, C 100 days ago but its photo will not go, D still waiting.
    exec(
        "INSERT INTO orders (oid, status, pickup_time) VALUES ('A', '已取件', '2025-12-15 07:00'), "
        "('B', '已取件', '2025-12-14 10:00'), ('C', '已取件', '2025-12-05 10:00'), ('D', '待出', '')");
    exec(
        "INSERT INTO order_photos (oid, item_name, file_name) VALUES ('A', '', 'a.jpg'), ('B', '', 'b.jpg'), "
        "('C', '', 'c.jpg'), ('D', '', 'd.jpg')");
    write_file(pdir / "A" / "a.jpg", "jpg");
    write_file(pdir / "B" / "b.jpg", "jpg");
    // c.jpg is itself a folder with a file in it, which a plain file removal refuses, so C ends up
    // in the failed count.
    write_file(pdir / "C" / "c.jpg" / "inside", "a folder in the photo's place cannot be removed");
    write_file(pdir / "D" / "d.jpg", "jpg");
    write_file(config::UI_CONFIG_FILE(), R"({"photo_retention": "90"})");

    const auto res = photo_space::collect_garbage(*db);
    EXPECT_EQ(res.deleted, 1);
    EXPECT_EQ(res.failed, 1);
    // Only B's row of the four is gone.
    EXPECT_EQ(db->fetch_or_empty("SELECT oid FROM order_photos ORDER BY oid").size(), 3u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = 'C'"), 1);  // tried again next time
    EXPECT_FALSE(fs::exists(pdir / "B"));
    EXPECT_TRUE(fs::exists(pdir / "A" / "a.jpg"));
    EXPECT_TRUE(fs::exists(pdir / "D" / "d.jpg"));

    // C still has its row and would fail again under 90 days, so a sum of 0 shows that nothing was
    // even tried.
    write_file(config::UI_CONFIG_FILE(), R"({"photo_retention": "永久保留"})");
    const auto kept = photo_space::collect_garbage(*db);
    EXPECT_EQ(kept.deleted + kept.failed, 0);
}

}  // namespace
}  // namespace tw
