/*
 * Checks how photo files are stored and how the workspace window keeps them in step with the
 * order's rows. The first tests call the storing functions directly with good, turned, oversized
 * and broken pictures, then look at the file, its row and its access mode. The others open
 * workspaces and feed them through a scripted file dialog, the phone callback or the database
 * itself. Workers finish on their own time, so a test waits for a toast, a file or a card before
 * it counts. Open workspaces share one portal state and one channel, so the order of closing
 * matters.
 */
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <fstream>

#include "photo_fixture.h"
#include "ui/orders/photo_files.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// A JPEG of w x h whose EXIF says "turn 90° clockwise to view" (orientation 6).
std::string sideways_jpeg(const std::string& path, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    static const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                                         0x00, 0x2A, 0,    0,    0,   8,   0,   1,   0x01, 0x12, 0,   3,
                                         0,    0,    0,    1,    0,   6,   0,   0,   0,    0,    0,   0};
    // A JPEG starts with a two-byte marker that has to stay first, so the extra segment goes in
    // right behind it.
    bytes.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
    // The unnamed stream is closed at the end of the statement, so the file is complete when the
    // path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    return path;
}

// The bitwise CRC-32 that PNG chunks carry. It has to be right here, or the picture could be
// refused as damaged instead of for its size.
uint32_t crc32_of(const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the constant is
        // mixed in only for a set bit: c = 2 becomes 1, while c = 1 becomes 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Highest byte first, as PNG stores its numbers: 30000 is 0x7530 and is written as 00 00 75 30.
void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// Signature and a well-formed IHDR only: the header of a PNG claiming w x h.
std::string png_claiming(const std::string& path, uint32_t w, uint32_t h) {
    // The checksum covers the chunk's type and data but not its length, so the two are built
    // together and the length is put in front later.
    std::string chunk("IHDR");
    put32(chunk, w);
    put32(chunk, h);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    chunk += std::string("\x08\x02\0\0\0", 5);
    // Eight bytes of signature and four of length. The length is 13: two sizes of four bytes and
    // the five bytes after them, without the type.
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
    s += chunk;
    put32(s, crc32_of(chunk));
    std::ofstream(path, std::ios::binary) << s;
    return path;
}

class PhotoFiles : public PhotoTest {};

TEST_F(PhotoFiles, StoringTurnsShrinksAndRefuses) {
    struct Case {
        const char* name;
        std::string src;
        bool ok;
        QSize stored;
    };
    QImage alpha(64, 48, QImage::Format_ARGB32);
    alpha.fill(QColor(10, 200, 10, 128));
    const std::string alpha_png = (config::BASE_DIR() / "alpha.png").string();
    ASSERT_TRUE(alpha.save(to_q(alpha_png), "PNG"));
    // The longer side is brought down to 1920, so 4000 x 3000 is scaled by 0.48 to 1920 x 1440,
    // and smaller pictures keep their size. The turned one swaps its sides, from 40 x 20 to 20 x
    // 40.
    const Case cases[] = {
        {"4:3 over 1920", picture("big.jpg", 4000, 3000), true, QSize(1920, 1440)},
        {"800 x 600 kept", picture("small.png", 800, 600, "PNG"), true, QSize(800, 600)},
        {"EXIF orientation 6", sideways_jpeg((config::BASE_DIR() / "side.jpg").string(), 40, 20), true,
         QSize(20, 40)},
        {"PNG with alpha", alpha_png, true, QSize(64, 48)},
        {"PNG declaring 30,000 x 30,000",
         png_claiming((config::BASE_DIR() / "huge.png").string(), 30000, 30000),
         false,
         {}},
        {"not a picture",
         [&] {
             const std::string p = (config::BASE_DIR() / "note.jpg").string();
             std::ofstream(p) << "hello";
             return p;
         }(),
         false,
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The suffix goes up for refused pictures too, so each case has its own, and the first
        // row's name ends in _0.
        const auto r = ui::photo_files::save_new_photo(*db, "202603150001", "ab12cd34ef", to_q(c.src),
                                                       std::to_string(n++));
        ASSERT_EQ(r.ok, c.ok) << r.message;
        if (!c.ok) {
            EXPECT_FALSE(r.message.empty());
            // Refused from the header, before any decoding.
            if (std::string_view(c.name).starts_with("PNG declaring")) {
                EXPECT_NE(r.message.find("圖片過大"), std::string::npos) << r.message;
            }
            continue;
        }
        EXPECT_TRUE(r.message.empty());
        QImageReader reader(to_q((config::PHOTO_DIR() / "202603150001" / r.value).string()));
        // Whatever came in, PNG included, is stored as JPEG, and r.value is the file's name inside
        // the order's folder.
        EXPECT_EQ(reader.format(), "jpeg");
        const QImage stored = reader.read();
        EXPECT_EQ(stored.size(), c.stored);
        EXPECT_FALSE(stored.hasAlphaChannel());
    }
    const auto rows = photos::get_order_photos(*db, "202603150001");
    // Four of the six cases are stored; the two refused ones must leave no row.
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& r : rows) EXPECT_EQ(r.item_name, "ab12cd34ef");
    EXPECT_EQ(rows[0].file_name.rfind("photo_202603150001_20260315_", 0), 0u) << rows[0].file_name;
    EXPECT_TRUE(rows[0].file_name.ends_with("_0.jpg"));

    // The store refuses the row: no row, and the file written goes again.
    db->enter_maintenance("test");
    // The picture itself is fine, so the refusal can only come from the store in maintenance.
    const auto r =
        ui::photo_files::save_new_photo(*db, "202603150001", "", to_q(picture("m.jpg", 10, 10)), "9");
    db->leave_maintenance();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 4u);
    // Counted on disk because the rows alone would not show a file left without one.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(config::PHOTO_DIR() / "202603150001"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 4u);
}

TEST_F(PhotoFiles, RewriteThatFailsLeavesThePhotoAsItWas) {
    const fs::path dest = config::PHOTO_DIR() / "x.jpg";
    fs::create_directories(dest.parent_path());
    { std::ofstream(dest) << "original"; }
    // The temporary file's place is taken by a folder: the write fails.
    fs::create_directories(dest.parent_path() / ".x.jpg.tmp");
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    EXPECT_FALSE(ui::photo_files::write_jpeg_over(img, dest).ok);
    EXPECT_EQ(read_file(dest), "original");
    // With the folder gone the same call succeeds, which shows that the blocked temporary name was
    // the reason for the failure.
    fs::remove_all(dest.parent_path() / ".x.jpg.tmp");
    EXPECT_TRUE(ui::photo_files::write_jpeg_over(img, dest).ok);
    EXPECT_EQ(QImage(to_q(dest.string())).size(), QSize(10, 10));
}

// Photos are the customers' own: every file written is this user's alone,
// and so is every folder made for them; a folder made earlier keeps its mode.
TEST_F(PhotoFiles, PhotosAndTheFoldersMadeForThemAreTheUsersAlone) {
    // perms::all includes the set-id and sticky bits, so the comparisons below also require those
    // to be clear.
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
    const fs::path earlier = config::PHOTO_DIR() / "202603150002";
    fs::create_directories(earlier);
    // Set explicitly, because the mode create_directories gives depends on the process's umask.
    fs::permissions(earlier, open_folder);

    auto* ws = open("202603150001");
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(mode(ws->oid_dir()), fs::perms::owner_all);
    // Three kinds of folder: one made by opening the workspace, one that was there before with a
    // wider mode, and one that storing has to make itself.
    for (const char* oid : {"202603150001", "202603150002", "202603150003"}) {
        SCOPED_TRACE(oid);
        const auto stored =
            ui::photo_files::save_new_photo(*db, oid, "", to_q(picture("a.jpg", 20, 20)), "0");
        ASSERT_TRUE(stored.ok) << stored.message;
        EXPECT_EQ(mode(config::PHOTO_DIR() / oid / stored.value), file);
    }
    EXPECT_EQ(mode(earlier), open_folder);
    EXPECT_EQ(mode(config::PHOTO_DIR() / "202603150003"), fs::perms::owner_all);

    // A photo rewritten by the editor.
    const fs::path older = earlier / "older.jpg";
    fs::copy_file(picture("b.jpg", 20, 20), older);
    // Opened up to group and others on purpose, so the rewrite has to narrow the mode and cannot
    // pass by keeping it.
    fs::permissions(older, file | fs::perms::group_read | fs::perms::others_read);
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(ui::photo_files::write_jpeg_over(img, older).ok);
    EXPECT_EQ(mode(older), file);
}

// ---------------------------------------------------------------- workspace

class Workspace : public PhotoTest {};

TEST_F(Workspace, ThreeLocalFilesAreBoundToThePieceWithOneToast) {
    auto* ws = open("202603150001", "ab12cd34ef", "襯衫 白色");
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->items_list(), std::vector<std::string>{"無指定項目"});
    EXPECT_TRUE(fs::is_directory(config::PHOTO_DIR() / "202603150001"));
    EXPECT_NE(ws->findChild<QLabel*>(QStringLiteral("no_photos")), nullptr);
    // The upper-case extension checks that a chosen file is not passed over because of its case.
    const std::string a = picture("a.jpg", 30, 20), b = picture("b.PNG", 30, 20, "PNG"),
                      c = picture("c.jpg", 30, 20);
    // The scripted dialog hands over several files as one text with a line break between them.
    shell::seam::DialogScript::push_file(to_q(a + "\n" + b + "\n" + c));
    ws->upload_local();
    ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
    // Comparing the whole list also rules out one toast per file.
    EXPECT_EQ(toasts(), std::vector<QString>{QStringLiteral("已成功上傳 3 張照片")});
    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The suffix follows the order in which the files were chosen, and the PNG ends in .jpg
        // like the others.
        EXPECT_TRUE(rows[i].file_name.ends_with("_" + std::to_string(i) + ".jpg")) << rows[i].file_name;
        EXPECT_EQ(rows[i].item_name, "ab12cd34ef");
    }
    EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c));  // the chosen files stay
    ASSERT_TRUE(
        eventually([&] { return ws->findChildren<QFrame*>(QStringLiteral("photo_card")).size() == 3; }));
    EXPECT_EQ(ws->findChild<QLabel*>(QStringLiteral("no_photos")), nullptr);

    // Deleting one: its file and row go.
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    ws->delete_photo(rows[1].id, rows[1].file_name);
    EXPECT_FALSE(fs::exists(rows[1].full_path));
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 2u);
}

TEST_F(Workspace, NothingStoredGivesNoSuccessToast) {
    auto* ws = open("202603150001");
    std::ofstream(config::BASE_DIR() / "bad.jpg") << "not a photo";
    shell::seam::DialogScript::push_file(to_q((config::BASE_DIR() / "bad.jpg").string()));
    ws->upload_local();
    ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
    // Joining the workers and then running the event loop brings in anything still queued, so a
    // late success toast would be counted here.
    ws->join_workers();
    QCoreApplication::processEvents();
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_TRUE(toasts()[0].startsWith(QStringLiteral("存檔失敗: ")));
}

TEST_F(Workspace, PhonePhotosComeOnlyFromTheOrdersOwnFolder) {
    auto* ws = open("202603150001");
    // The test keeps its own copy of the callback, so it can still call it after the workspace has
    // closed.
    const auto cb = net::MobilePortalState::photo_callback();
    ASSERT_TRUE(cb);
    const fs::path own = config::PHOTO_DIR() / "202603150001" / "temp_phone_1_0.jpg";
    fs::copy_file(picture("p.jpg", 20, 20), own);
    // Both files have the same name, so only the folder tells them apart.
    const fs::path other = config::PHOTO_DIR() / "202603150002" / "temp_phone_1_0.jpg";
    fs::create_directories(other.parent_path());
    fs::copy_file(picture("q.jpg", 20, 20), other);
    // The foreign file goes in first. Once the order's own file has been taken, a row for the
    // foreign one would have had its chance to appear.
    cb(other.string(), "phone_0");
    cb(own.string(), "phone_0");
    ASSERT_TRUE(eventually([&] { return !fs::exists(own); }));
    QCoreApplication::processEvents();
    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].file_name.ends_with("_phone_0.jpg"));
    EXPECT_TRUE(fs::exists(other));

    // After closing, a late call only deletes its file.
    ws->request_destroy();
    // The name is free again because the first file was taken away when it was stored.
    fs::copy_file(picture("r.jpg", 20, 20), own);
    cb(own.string(), "phone_1");
    EXPECT_FALSE(fs::exists(own));
    QCoreApplication::processEvents();
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 1u);
}

TEST_F(Workspace, ClosingTheOlderOfTwoStopsTheChannelAndKeepsTheNewer) {
    QPointer<ui::PhotoWorkspacePopup> older = open("202603150001");
    ASSERT_GT(net::PhotoChannel::port(), 0);
    EXPECT_EQ(net::MobilePortalState::current_oid(), "202603150001");
    QPointer<ui::PhotoWorkspacePopup> newer = open("202603150002", "ab12cd34ef", "外套");
    EXPECT_EQ(net::MobilePortalState::current_oid(), "202603150002");
    EXPECT_EQ(net::MobilePortalState::photo_workspace()->bind_label, "外套");

    older->request_destroy();
    // The channel is shared, so closing the older workspace stops it for both, while the portal
    // state still points to the newer one.
    EXPECT_EQ(net::PhotoChannel::port(), 0);
    EXPECT_EQ(net::MobilePortalState::current_oid(), "202603150002");
    ASSERT_TRUE(eventually([&] { return older.isNull(); }));

    newer->request_destroy();
    // Only when the workspace the portal state points to closes are the order number and the
    // callback cleared.
    EXPECT_FALSE(net::MobilePortalState::current_oid().has_value());
    EXPECT_FALSE(net::MobilePortalState::photo_callback());
}

TEST_F(Workspace, PollRefreshesWhenTheRowCountChanges) {
    auto* ws = open("202603150001");
    const fs::path f = config::PHOTO_DIR() / "202603150001" / "phone_1_0.jpg";
    fs::copy_file(picture("p.jpg", 20, 20), f);
    // File and row are put in place behind the workspace's back, so no card appears until the poll
    // sees the count go from 0 to 1.
    ASSERT_TRUE(photos::add_order_photo(*db, "202603150001", "", "phone_1_0.jpg"));
    EXPECT_TRUE(ws->findChildren<QFrame*>(QStringLiteral("photo_card")).isEmpty());
    app->timers().advance(std::chrono::milliseconds(ui::PhotoWorkspacePopup::POLL_MS));
    EXPECT_EQ(ws->findChildren<QFrame*>(QStringLiteral("photo_card")).size(), 1);
}

TEST_F(Workspace, OrderNumbersNotOfTheIssuedFormOpenNothing) {
    // Joined to the photo folder, "../x" would name a place outside it. open() has to give null
    // before an order is registered or a folder made.
    EXPECT_EQ(open("../x"), nullptr);
    EXPECT_FALSE(net::MobilePortalState::current_oid().has_value());
    EXPECT_FALSE(fs::exists(config::BASE_DIR() / "x"));
}

}  // namespace
}  // namespace tw::test
