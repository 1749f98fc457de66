/*
 * Checks how photo rows in order_photos and photo files under PHOTO_DIR/oid/name are kept in step,
 * and that neither a name nor a link leads outside that folder. Tests make the row and the file
 * separately, so either half can be left out to see what listing, deleting and the orphan clean-up
 * do with it. The clean-up compares a folder's last change with the program clock, so a test must
 * set folder ages after its last write into the folder and can then move the clock instead of
 * waiting. Share tokens and the merged item lines of an order are covered as well.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "store/photos.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tw {
namespace {

class PhotoTest : public test::StoreTest {
protected:
    // Makes only the file. The row needs its own add_order_photo call.
    fs::path photo(const std::string& oid, const std::string& name) {
        fs::path p = config::PHOTO_DIR() / oid / name;
        write_file(p, "jpeg");
        return p;
    }
    // Sets a folder's last change to `age` before the program clock's now.
    static void age_folder(const fs::path& dir, std::chrono::minutes age) {
        // File times count on file_clock, whose epoch may differ from the system clock's, hence
        // the conversion. Adding a file to the folder afterwards would reset the time.
        fs::last_write_time(dir, std::chrono::file_clock::from_sys(Clock::now() - age));
    }
};

// Adding a row and resolving a path must accept the same names; otherwise a row could exist whose
// file can never be reached. The backslash case is refused too, although on Linux it is an
// ordinary character in a file name.
TEST_F(PhotoTest, OnlyIssuedOrderNumbersAndBareFileNamesReachTheDisk) {
    struct Case {
        const char* oid;
        const char* file;
        bool ok;
    } cases[] = {
        {"202603150001", "p_1.jpg", true},
        {"M202603150002", "a b.jpg", true},
        {"../x", "p.jpg", false},
        {"2026/03", "p.jpg", false},
        {"", "p.jpg", false},
        {"202603150001", "../laundry.db", false},
        {"202603150001", "..", false},
        {"202603150001", "sub/p.jpg", false},
        {"202603150001", "sub\\p.jpg", false},
        {"202603150001", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " | " + c.file);
        EXPECT_EQ(photos::add_order_photo(*db, c.oid, "", c.file), c.ok);
        EXPECT_EQ(photos::confined_photo_path(c.oid, c.file).has_value(), c.ok);
    }
    // Two of the ten cases were valid, so the refused ones left no row behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 2);

    // A folder of the photo store that is a link to elsewhere is not followed.
    fs::create_directories(root() / "outside");
    write_file(root() / "outside" / "keep.jpg", "x");
    fs::create_directory_symlink(root() / "outside", config::PHOTO_DIR() / "202603159999");
    // The name keep.jpg is valid and the file exists, so the linked folder is the only reason to
    // refuse.
    EXPECT_FALSE(photos::delete_order_photo(*db, 1, "202603159999", "keep.jpg"));
    EXPECT_TRUE(fs::exists(root() / "outside" / "keep.jpg"));

    // A hostile delete request touches neither the database file nor the row.
    EXPECT_FALSE(photos::delete_order_photo(*db, 1, "202603150001", "../../laundry.db"));
    EXPECT_TRUE(fs::exists(config::DB_FILE()));
    // Still 2: neither refused delete dropped a row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 2);
}

TEST_F(PhotoTest, RecordsAreListedAndDeletedWithTheirFiles) {
    const fs::path a = photo("202603150001", "a.jpg");
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150001", "piece-1", "a.jpg"));
    // This row never gets a file; deleting it below has to work without one.
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150001", "", "gone.jpg"));
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150002", "piece-9", "other.jpg"));

    auto list = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].item_name, "piece-1");
    // The path is put together from the order number and the file name, and must equal the one
    // photo() wrote to.
    EXPECT_EQ(list[0].full_path, a);
    EXPECT_EQ(list[0].timestamp, "2026-03-15 10:00:00");
    EXPECT_EQ(list[1].file_name, "gone.jpg");

    EXPECT_TRUE(photos::delete_order_photo(*db, list[0].id, "202603150001", "a.jpg"));
    EXPECT_FALSE(fs::exists(a));
    // The file is already gone: the row goes all the same.
    EXPECT_TRUE(photos::delete_order_photo(*db, list[1].id, "202603150001", "gone.jpg"));
    EXPECT_TRUE(photos::get_order_photos(*db, "202603150001").empty());
    // Deleting under one order number leaves the rows of another alone.
    EXPECT_EQ(photos::get_order_photos(*db, "202603150002").size(), 1u);

    // The emptied folder may go; one that still holds a file, or a link, stays.
    photo("202603150002", "other.jpg");
    // This order's row was there from the start, but only the file written just now makes the
    // folder non-empty.
    EXPECT_FALSE(photos::remove_empty_photo_dir("202603150002"));
    EXPECT_TRUE(photos::remove_empty_photo_dir("202603150001"));
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));
    fs::create_directories(root() / "empty_elsewhere");
    fs::create_directory_symlink(root() / "empty_elsewhere", config::PHOTO_DIR() / "202603150003");
    // The link's target is empty, so it is the link itself that is refused, not its content.
    EXPECT_FALSE(photos::remove_empty_photo_dir("202603150003"));
    // ".." would name the parent of the photo folder.
    EXPECT_FALSE(photos::remove_empty_photo_dir(".."));
    EXPECT_TRUE(fs::exists(root() / "empty_elsewhere"));
}

// A photo of an order still being written goes in only while no other order
// holds its number; the desk's own order, saved meanwhile, still takes it.
TEST_F(PhotoTest, APhotoOfAnOrderInProgressIsRefusedUnderAnotherOrdersNumber) {
    add_order("202603150002", "C1");
    // The order holds piece aaaa000001, the one piece that can mark the number as the caller's
    // own.
    exec(
        "INSERT INTO order_items (oid, item, method, price, qty, subtotal, piece_uid) "
        "VALUES ('202603150002', '襯衫', '水洗', 100, 1, 100, 'aaaa000001')");
    // With own_piece_counts set, an order that contains the bound piece counts as the caller's
    // own, so its number is not taken. Without it, an order holding the number blocks the photo
    // even if the piece matches. An empty bind names no piece and so cannot claim a held number.
    const struct {
        const char* name;
        const char* oid;
        const char* bind;
        bool own_piece_counts;
        photos::InProgressPhoto want;
    } cases[] = {
        {"no order holds the number", "202603150001", "bbbb000001", false, photos::InProgressPhoto::added},
        {"another order holds it", "202603150002", "bbbb000001", true, photos::InProgressPhoto::number_taken},
        {"whole-order photo", "202603150002", "", true, photos::InProgressPhoto::number_taken},
        {"the order of the bound piece", "202603150002", "aaaa000001", true, photos::InProgressPhoto::added},
        {"the phone: its piece's number is taken", "202603150002", "aaaa000001", false,
         photos::InProgressPhoto::number_taken},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh file name for each case keeps an earlier photo from affecting the row count.
        const std::string file = "p_" + std::to_string(++n) + ".jpg";
        const auto before = scalar("SELECT COUNT(*) FROM order_photos");
        // Asked before the add, on the same state, because the check and the add must come to the
        // same answer.
        EXPECT_EQ(photos::in_progress_number_taken(*db, c.oid, c.bind, c.own_piece_counts),
                  c.want == photos::InProgressPhoto::number_taken)
            << c.name;
        EXPECT_EQ(photos::add_in_progress_photo(*db, c.oid, c.bind, file, c.own_piece_counts), c.want)
            << c.name;
        // The comparison counts as 1 or 0: an added photo raises the count by one, a refused one
        // leaves it.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"),
                  before + (c.want == photos::InProgressPhoto::added))
            << c.name;
    }
}

TEST_F(PhotoTest, AlbumTokenIsCreatedOnFirstUseAndReplaced) {
    // The token table cannot be made while writes are refused: the album
    // caller is told and goes on without a link.
    db->enter_maintenance();
    // Even this read throws, since the first use has to create the table.
    EXPECT_THROW(photos::get_photo_share_token(*db, "202603150001"), SqlError);
    db->leave_maintenance();

    // With writes allowed again, the first call returns empty for an order without a token instead
    // of throwing.
    EXPECT_FALSE(photos::get_photo_share_token(*db, "202603150001").has_value());
    ASSERT_TRUE(photos::save_photo_share_token(*db, "202603150001", "tok1"));
    // Moves the clock from 10:00 to 12:00, so the created_at check below can tell the second save
    // from the first.
    Clock::advance(std::chrono::hours(2));
    ASSERT_TRUE(photos::save_photo_share_token(*db, "202603150001", "tok2"));
    EXPECT_EQ(photos::get_photo_share_token(*db, "202603150001"), "tok2");
    auto rows = db->fetch_or_empty("SELECT token, created_at FROM order_photo_share");
    // One row for the order: saving again replaces the token and its time instead of adding a
    // second row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1].as_text(), "2026-03-15 12:00:00");
}

// Lines merge only when all their details agree. The first and third shirts become one line of 2
// pieces and 2 * 80 = 160; the fourth has a remark and stays apart. Merged lines keep the place of
// their first piece.
TEST_F(PhotoTest, ItemDisplayMergesIdenticalPieces) {
    add_order("202603150001", "00001");
    add_line("202603150001", "襯衫", "水洗", "白色", "條紋", 80);
    add_line("202603150001", "西裝", "乾洗", "", "", 300);
    add_line("202603150001", "襯衫", "水洗", "白色", "條紋", 80);
    add_line("202603150001", "襯衫", "水洗", "白色", "條紋", 80, "", "領口黃斑");
    // A NULL quantity must read as 0 and not drop the line.
    exec("UPDATE order_items SET qty = NULL, subtotal = NULL WHERE item = '西裝'");

    auto lines = photos::get_order_items_display(*db, "202603150001");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].item, "襯衫");
    EXPECT_EQ(lines[0].qty, 2);
    EXPECT_EQ(lines[0].subtotal, 160);
    EXPECT_EQ(lines[1].item, "西裝");
    EXPECT_EQ(lines[1].qty, 0);
    EXPECT_EQ(lines[2].summary, "領口黃斑");
    EXPECT_EQ(lines[2].qty, 1);
}

// With no orders at all, every photo folder would look like an orphan, so an empty orders table
// stops the clean-up.
TEST_F(PhotoTest, OrphanCleanupKeepsEverythingWhileNoOrderExists) {
    ASSERT_TRUE(photos::add_order_photo(*db, "202601010001", "", "a.jpg"));
    photo("202601010001", "a.jpg");
    // 30 days is well past the grace, so only the guard can be what keeps the folder.
    age_folder(config::PHOTO_DIR() / "202601010001", std::chrono::hours(24 * 30));
    photos::clean_all_orphaned_photos(*db);
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "202601010001" / "a.jpg"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 1);
    EXPECT_NE(log_text().find("Startup photo GC skipped: orders table is empty (safety guard)."),
              std::string::npos);
}

TEST_F(PhotoTest, OrphanCleanupRemovesOnlyTrueOrphansPastTheGrace) {
    add_order("202603150001", "00001");
    photo("202603150001", "kept.jpg");
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150001", "", "kept.jpg"));
    ASSERT_TRUE(photos::add_order_photo(*db, "202603140009", "", "orphan.jpg"));
    photo("202603140009", "orphan.jpg");  // 25 hours idle: goes
    photo("202603150777", "new.jpg");     // 23 hours idle: an order being taken, row and all
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150777", "ab12cd34ef", "new.jpg"));
    // Neither an order nor a folder exists for this row, so it goes.
    ASSERT_TRUE(photos::add_order_photo(*db, "202603130003", "", "folder_gone.jpg"));
    // Its folder is the link made below. The link is left alone, and the row stays with it.
    ASSERT_TRUE(photos::add_order_photo(*db, "202501010001", "", "behind_link.jpg"));
    write_file(config::PHOTO_DIR() / "stray.txt", "plain files stay");
    fs::create_directories(root() / "outside");
    write_file(root() / "outside" / "precious.jpg", "x");
    fs::create_directory_symlink(root() / "outside", config::PHOTO_DIR() / "202501010001");

    // Set after all files are written. The folder with an order is aged 25 hours too, so that its
    // order, not its age, is what saves it.
    for (auto* d : {"202603150001", "202603140009"}) age_folder(config::PHOTO_DIR() / d, 25h);
    age_folder(config::PHOTO_DIR() / "202603150777", 23h);

    photos::clean_all_orphaned_photos(*db, 24);
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "202603150001" / "kept.jpg"));
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603140009"));
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "202603150777" / "new.jpg"));
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "stray.txt"));
    EXPECT_TRUE(fs::exists(root() / "outside" / "precious.jpg"));
    // A row goes with its folder, or when its folder is gone; one whose folder stays, stays.
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty("SELECT oid FROM order_photos ORDER BY oid", {}))
            out.push_back(r[0].as_text());
        return out;
    };
    // Of the five rows two are gone: 202603140009 along with its folder, and 202603130003, which
    // had none.
    EXPECT_EQ(rows(), (std::vector<std::string>{"202501010001", "202603150001", "202603150777"}));
    const std::string log = log_text();
    EXPECT_NE(log.find("Startup GC: removed orphan photo dir 202603140009 (idle > 24h)"), std::string::npos);
    // Counts folders only; the row removed without a folder does not add to it.
    EXPECT_NE(log.find("Startup photo GC: removed 1 orphan folder(s)."), std::string::npos);

    // Two hours later the folder of the order still not saved is past its grace.
    Clock::advance(2h);
    photos::clean_all_orphaned_photos(*db, 24);
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150777"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"202501010001", "202603150001"}));
}

TEST_F(PhotoTest, EveryStartRunsTheOrphanCleanup) {
    // Without an order the empty-table guard would skip the clean-up and the folder would stay.
    add_order("202603150001", "00001");
    photo("202603100005", "left_over.jpg");
    age_folder(config::PHOTO_DIR() / "202603100005", std::chrono::hours(48));
    // The old manager is destroyed before a new one opens the same database file; constructing it
    // is what runs the clean-up.
    db.reset();
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603100005"));
}

}  // namespace
}  // namespace tw
