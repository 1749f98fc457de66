/*
 * Sends requests to the portal's photo and stock-count pages through the fixture and checks what
 * each one leaves behind: the answer, the database rows, the files under the photo folder, the
 * queued upload events and the callbacks. The portal keeps its workspace, events and callbacks in
 * static state, so set-up installs recording hooks and tear-down removes them before the next
 * test. Hooks may run on other threads; they write to members guarded by one mutex, and tests join
 * the resync work before reading its record. The stock-count fixture builds on the photo fixture
 * and reuses its request helper, mutex and tear-down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "net/phone_photos.h"
#include "net/portal_photos.h"
#include "photo_bytes.h"
#include "portal_fixture.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/photos.h"

namespace fs = std::filesystem;

namespace tw::net {
namespace {

// Records what the portal hands out instead of acting on it: album resyncs go to one list,
// workspace photos to another. A test sends its requests first and compares the lists afterwards.
class PortalPhotos : public test::PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        // The hook captures this fixture, so it must be gone before the fixture is. TearDown first
        // joins the running resyncs, then unsets it.
        portal::set_album_resync([this](DatabaseManager&, const std::string& oid) {
            std::lock_guard lk(mu);
            resynced.push_back(oid);
        });
        // Taking the events empties the queue, so a test that expects exactly one event does not
        // count one left from before.
        MobilePortalState::take_upload_events();
    }
    void TearDown() override {
        // Joined before anything is reset: a resync still running would lock a mutex and push to a
        // vector that are about to be destroyed.
        portal::join_album_resyncs();
        portal::set_album_resync(nullptr);
        // Clears the number given to register_ws last, or "-" when the test opened no workspace. A
        // test that registers two numbers has to clear the first itself.
        MobilePortalState::clear_workspace(ws_oid);
        MobilePortalState::set_inventory_callbacks(nullptr, nullptr);
        MobilePortalState::take_upload_events();
        PortalTest::TearDown();
    }
    // The Origin header is set here for every POST; GET requests are built with request() directly
    // and do without it.
    static httplib::Request post(const std::string& target) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        return req;
    }
    // The files map accepts repeated keys, so several calls with the field "photos" make one
    // upload of several photos, kept in the order added. Plain form fields go the same way with an
    // empty file name. The type is image/jpeg whatever the content is, so PNG and text bytes are
    // also announced as JPEG.
    static void add_file(httplib::Request& req, const std::string& field, const std::string& filename,
                         const std::string& content) {
        req.files.emplace(field, httplib::MultipartFormData{field, content, filename, "image/jpeg"});
    }
    // Joins before it locks. The hook needs the same mutex, so joining while holding it would wait
    // forever for a resync that cannot finish.
    std::vector<std::string> resyncs() {
        portal::join_album_resyncs();
        std::lock_guard lk(mu);
        return resynced;
    }
    // The error code keeps a missing folder from throwing; it yields an empty list, the same as an
    // empty folder. Names are sorted because a directory is walked in no fixed order.
    static std::vector<std::string> files_in(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Opens a desk workspace on a number, with its folder already on disk. It adds no order row,
    // so a page that knows the number afterwards knows it from the workspace or the folder. The
    // callback only notes path and suffix and leaves the temporary file where it is.
    void register_ws(const std::string& oid, std::vector<std::string> items = {}, std::string label = "") {
        ws_oid = oid;
        const fs::path dir = config::PHOTO_DIR() / oid;
        fs::create_directories(dir);
        MobilePortalState::register_workspace(
            oid, dir.string(),
            [this](const std::string& path, const std::string& suffix) {
                // Two uploads can reach the callback at the same time in the two-phone test, so
                // the push needs the lock.
                std::lock_guard lk(mu);
                handed.emplace_back(path, suffix);
            },
            PhotoWorkspace{oid, std::move(label), std::move(items)});
    }

    // Guards resynced and handed, and in the stock tests the summaries too.
    std::mutex mu;
    std::vector<std::string> resynced;
    // One pair per photo given to the workspace: the path of the temporary file, then the suffix.
    std::vector<std::pair<std::string, std::string>> handed;
    std::string ws_oid = "-";
};

TEST_F(PortalPhotos, PhotoPageOfAFolderOnlyOrderAndTheBindBanner) {
    // No order row is added for this number: the folder alone is enough for the page to open, with
    // 0 photos counted.
    fs::create_directories(config::PHOTO_DIR() / "202603150009");
    auto res = run(request("GET", "/photo/202603150009", true));
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("單號 202603150009 ｜ 已存 0 張"), std::string::npos);
    EXPECT_NE(res.body.find("無指定項目 (整單存證)"), std::string::npos);

    // The workspace is on another order: the banner cannot name the piece.
    add_order("202603150001", "C1");
    register_ws("202603150009", {}, "襯衫 白色");
    res = run(request("GET", "/photo/202603150001?bind=ab12cd34ef", true));
    EXPECT_NE(res.body.find("📌 這些照片會綁到：電腦端指定的那一件"), std::string::npos);
    EXPECT_EQ(res.body.find("綁定衣物項目"), std::string::npos);
    // On its own order it names the piece.
    res = run(request("GET", "/photo/202603150009?bind=ab12cd34ef", true));
    EXPECT_NE(res.body.find("📌 這些照片會綁到：襯衫 白色"), std::string::npos);

    // The form names a piece and the address carries a bind value. The bind value wins: it is
    // stored as item_name, and the chosen name is not.
    auto up = post("/photo/202603150001?bind=ab12cd34ef");
    add_file(up, "item_name", "", "襯衫 (水洗)");
    add_file(up, "photos", "a.jpg", test::small_jpeg());
    EXPECT_EQ(run(up).status, 200);
    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].item_name, "ab12cd34ef");
}

TEST_F(PortalPhotos, ChoicesComeFromTheLinesElseFromTheOpenWorkspace) {
    add_order("202603150001", "C1");
    add_line("202603150001", "襯衫", "水洗", "白色");
    add_line("202603150001", "襯衫", "水洗", "白色");
    auto res = run(request("GET", "/photo/202603150001", true));
    size_t n = 0;
    // Each search starts one byte after the last hit, so every option whose value begins with this
    // name is counted once. Two equal order lines must give two options, since they are two pieces
    // of clothing.
    for (size_t at = res.body.find("<option value=\"襯衫"); at != std::string::npos;
         at = res.body.find("<option value=\"襯衫", at + 1))
        ++n;
    EXPECT_EQ(n, 2u);  // duplicates kept

    // This number has no order lines, so the choices come from the workspace items. The name is
    // trimmed before it becomes a value, the "no particular item" text is not offered as an
    // ordinary choice, and markup in a name is escaped.
    register_ws("202603150005", {" 西裝 ", "", "無指定項目", "<b>外套</b>"});
    res = run(request("GET", "/photo/202603150005", true));
    EXPECT_NE(res.body.find("<option value=\"西裝\">"), std::string::npos);
    EXPECT_NE(res.body.find("&lt;b&gt;外套&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(res.body.find("<option value=\"無指定項目\">"), std::string::npos);
}

TEST_F(PortalPhotos, ThreePhotosAreStoredAsSentWithOneEventAndOneResync) {
    add_order("202603150001", "C1");
    auto req = post("/photo/202603150001");
    // The spaces around the name are there to be trimmed; the rows below hold it without them,
    // while the spaces inside stay.
    add_file(req, "item_name", "", "  襯衫 (水洗) - 白色 ");
    const std::string a = test::small_jpeg(), b = test::small_png(), c = test::small_jpeg(9);
    add_file(req, "photos", "1.jpg", a);
    add_file(req, "photos", "2.png", b);
    add_file(req, "photos", "3.jpg", c);
    auto res = run(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("✅ 已上傳 3 張"), std::string::npos);

    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 3u);
    // The stamp is read after the upload, yet must equal the one in the file names. That holds
    // only while the clock stands still between the two, so do not advance it before this line.
    const std::string stamp = std::to_string(epoch_millis());
    const std::string sent[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].item_name, "襯衫 (水洗) - 白色");
        // The index follows the order of sending, and the extension is .jpg for the PNG as well.
        // The bytes are compared next, so only the name changes and the content is kept as sent.
        EXPECT_EQ(rows[i].file_name, "phone_" + stamp + "_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(read_file(rows[i].full_path), sent[i]);
    }
    const auto events = MobilePortalState::take_upload_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].oid, "202603150001");
    EXPECT_EQ(events[0].count, 3);
    // Three photos cause one resync of the order, not one per photo.
    EXPECT_EQ(resyncs(), std::vector<std::string>{"202603150001"});
    EXPECT_EQ(res.get_header_value(phone_photos::STORED_HEADER), "3");

    // One of three is no photo: the answer counts the two stored.
    req = post("/photo/202603150001");
    add_file(req, "photos", "1.jpg", a);
    add_file(req, "photos", "t.jpg", "plain text");
    add_file(req, "photos", "3.jpg", c);
    const auto partly = run(req);
    EXPECT_EQ(partly.status, 200);
    EXPECT_NE(partly.body.find("✅ 已上傳 2 張"), std::string::npos);
    EXPECT_EQ(partly.get_header_value(phone_photos::STORED_HEADER), "2");
    // Three from the first upload and two from this one. The test has not moved the clock between
    // them, so the second upload also had to avoid the names the first one took.
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 5u);
}

TEST_F(PortalPhotos, UploadsThatStoreNothingAreFailures) {
    add_order("202603150001", "C1");
    // A text file, and a PNG whose header claims 50,000 x 50,000 pixels.
    auto req = post("/photo/202603150001");
    add_file(req, "photos", "note.jpg", "just some text, not a photo");
    // Only the header makes the size claim; no pixel data of that size is needed for the refusal.
    // With the text file beside it, nothing in the upload is storable, and the answer is the one
    // for no photo chosen.
    add_file(req, "photos", "huge.png", test::png_header(50000, 50000));
    auto res = run(req);
    EXPECT_EQ(res.status, 400);
    EXPECT_NE(res.body.find("尚未選擇照片"), std::string::npos);
    EXPECT_TRUE(photos::get_order_photos(*db, "202603150001").empty());
    // A refused upload leaves no folder behind, nor does one with no file.
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));
    EXPECT_EQ(run(post("/photo/202603150001")).status, 400);
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));

    // The store refuses the rows: the files written go again, and the folder made for them.
    db->enter_maintenance("test");
    req = post("/photo/202603150001");
    add_file(req, "photos", "a.jpg", test::small_jpeg());
    EXPECT_EQ(run(req).status, 400);
    // Left before the next case, so that the refusal there comes from the file's content and not
    // from a store that takes no rows.
    db->leave_maintenance();
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));

    // A folder that was there before stays, empty as it was.
    fs::create_directories(config::PHOTO_DIR() / "202603150001");
    req = post("/photo/202603150001");
    add_file(req, "photos", "note.jpg", "just some text, not a photo");
    EXPECT_EQ(run(req).status, 400);
    // The clean-up removes a folder only if the upload itself made it. Removing any empty folder
    // would pass the cases above and fail here.
    EXPECT_TRUE(fs::is_directory(config::PHOTO_DIR() / "202603150001"));

    // None of the four refused uploads may announce itself: an event or a resync stands for photos
    // that were really stored.
    EXPECT_TRUE(MobilePortalState::take_upload_events().empty());
    EXPECT_TRUE(resyncs().empty());
}

// %2F is an encoded slash and %2E an encoded dot, so "..%2F..%2Fx" decodes to "../../x". If such a
// number were joined to the photo folder as it stands, it would lead out of it.
TEST_F(PortalPhotos, OrderNumbersOutsideTheIssuedFormCreateNothing) {
    for (const char* target :
         {"/photo/..", "/photo/a%2Fb", "/photo/..%2F..%2Fx", "/photo/A-1", "/photo/%2E%2E"}) {
        SCOPED_TRACE(target);
        auto req = post(target);
        add_file(req, "photos", "a.jpg", test::small_jpeg());
        const auto res = run(req);
        EXPECT_NE(res.status, 200);
        // A 404 with an empty body is accepted too; only a 404 that carries text must carry the
        // unknown-number message. Other statuses pass as long as they are not 200.
        if (res.status == 404 && !res.body.empty()) {
            EXPECT_NE(res.body.find("查無此單號"), std::string::npos);
        }
    }
    // Holds when the photo folder was never made and when it exists but is empty. The next check
    // looks outside it, for the "x" that one of the targets names.
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR()) && !files_in(config::PHOTO_DIR()).empty());
    EXPECT_FALSE(fs::exists(config::BASE_DIR() / "x"));
    EXPECT_NE(run(request("GET", "/photo/..", true)).body.find("查無此單號"), std::string::npos);
}

TEST_F(PortalPhotos, PickerShowsTheOpenWorkspaceAndSearchesLiterally) {
    add_order("202603150001", "C1", "待出", "2026-03-14 09:00:00");
    add_order("202603150002", "C1", "待出", "2026-03-15 09:00:00");
    add_order("202603150003", "C1", "已取件", "2026-03-15 10:00:00");
    // With % as a wildcard, a search for "100%" would find both 王100% and 王1000. Taken literally
    // it finds the first only. The third order has the matching name but is already picked up, so
    // the expected count of 1 tests both rules at once.
    exec("UPDATE orders SET cust_name = '王100%' WHERE oid = '202603150001'");
    exec("UPDATE orders SET cust_name = '王1000' WHERE oid = '202603150002'");
    exec("UPDATE orders SET cust_name = '王100%' WHERE oid = '202603150003'");

    auto res = run(request("GET", "/photo_pick", true));
    EXPECT_EQ(res.body.find("建立中"), std::string::npos);
    EXPECT_NE(res.body.find("共 2 張"), std::string::npos);

    register_ws("202603150099");
    res = run(request("GET", "/photo_pick", true));
    EXPECT_NE(res.body.find("📸 進入拍照 · 單號 202603150099"), std::string::npos);

    // "%" is a character here, not a wildcard; picked-up orders are left out.
    res = run(request("GET", "/photo_pick?q=100%25", true));
    // The workspace registered above is still open, yet a search result does not show it as an
    // order being made.
    EXPECT_EQ(res.body.find("建立中"), std::string::npos);
    EXPECT_NE(res.body.find("「100%」的搜尋結果 · 1 筆"), std::string::npos);
    EXPECT_NE(res.body.find("/photo/202603150001"), std::string::npos);
    res = run(request("GET", "/photo_pick?q=nobody", true));
    EXPECT_NE(res.body.find("查無符合的待取件訂單"), std::string::npos);
}

TEST_F(PortalPhotos, WorkspaceUploadHandsTemporaryFilesToTheWorkspace) {
    // Without an open workspace there is no number to attach photos to, so the upload page itself
    // is refused.
    EXPECT_NE(run(request("GET", "/upload", true)).body.find("⚠️ 拒絕存取"), std::string::npos);

    register_ws("202603150005");
    EXPECT_NE(run(request("GET", "/upload", true)).body.find("📸 對接單號：202603150005"),
              std::string::npos);
    auto req = post("/upload");
    add_file(req, "photos", "a.jpg", test::small_jpeg());
    add_file(req, "photos", "b.jpg", test::small_png());
    auto res = run(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("上傳成功 (2 張)！"), std::string::npos);
    const std::string stamp = std::to_string(epoch_millis());
    ASSERT_EQ(handed.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const fs::path p = handed[i].first;
        // The temporary name has the stamp and index of the photo page's names, with temp_ in
        // front. The file lies in the workspace's own folder and still exists after the answer,
        // since the workspace is the one to take it further.
        EXPECT_EQ(p.filename().string(), "temp_phone_" + stamp + "_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(p.parent_path().filename().string(), "202603150005");
        EXPECT_TRUE(fs::exists(p));
        EXPECT_EQ(handed[i].second, "phone_" + std::to_string(i));
    }
    // The workspace learns of its photos through the callback, so no upload event is queued as
    // well.
    EXPECT_TRUE(MobilePortalState::take_upload_events().empty());

    // Every file refused: a failure, and no temporary file stays.
    Clock::advance(std::chrono::milliseconds(5));
    req = post("/upload");
    add_file(req, "photos", "t.jpg", "text");
    res = run(req);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "❌ 照片未能存入電腦，請重試");
    // The two files are those of the first upload, which the recording callback never moves. The
    // clock went on 5 ms before the refused one, so a file left by it would have a new name and
    // raise the count to 3.
    EXPECT_EQ(files_in(config::PHOTO_DIR() / "202603150005").size(), 2u);

    req = post("/upload");
    EXPECT_EQ(run(req).status, 400);  // no files

    MobilePortalState::clear_workspace("202603150005");
    req = post("/upload");
    add_file(req, "photos", "a.jpg", test::small_jpeg());
    res = run(req);
    // The photo itself is good; the upload fails because the workspace was closed between opening
    // the page and sending.
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "錯誤：電腦端未鎖定訂單");
}

TEST_F(PortalPhotos, AnUploadOfMoreThanThirtyPhotosIsRefusedWholeAndStoresNothing) {
    register_ws("202603150005");
    add_order("202603150001", "C1");
    // The three routes that take phone photos, with the form fields each needs besides the files.
    // The last one gets its order number and piece id from the form, not from the address.
    struct Case {
        const char* target;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {"/photo/202603150001", {}},
        {"/upload", {}},
        {"/api/no_piece_photo", {{"oid", "202603150007"}, {"uid", "aaaaaaaaa1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto upload = [&](int n) {
            auto req = post(c.target);
            for (const auto& [k, v] : c.fields)
                req.files.emplace(k, httplib::MultipartFormData{k, v, "", ""});
            for (int i = 0; i < n; ++i)
                add_file(req, "photos", "p" + std::to_string(i) + ".jpg", test::small_jpeg());
            return run(req);
        };
        // Counts regular files at any depth below the photo folder, so a photo stored under the
        // wrong number would show too. The folder must exist, or the iterator throws; register_ws
        // has made it.
        auto files_stored = [] {
            size_t n = 0;
            for (const auto& e : fs::recursive_directory_iterator(config::PHOTO_DIR()))
                n += e.is_regular_file();
            return n;
        };
        // Taken anew for each route, because the routes before it have already stored their
        // thirty.
        const int64_t rows = scalar("SELECT COUNT(*) FROM order_photos");
        const size_t files = files_stored(), given = handed.size();
        // 31 is the first number over the limit and 30 the last within it. The refusal must leave
        // rows, files and handed photos unchanged: it does not store the first thirty and drop the
        // rest.
        const auto refused = upload(31);
        EXPECT_EQ(refused.status, 413);
        EXPECT_TRUE(test::has(refused.body, "一次最多上傳 30 張照片,請分批上傳")) << refused.body;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), rows);
        EXPECT_EQ(files_stored(), files);
        EXPECT_EQ(handed.size(), given);
        EXPECT_EQ(upload(30).status, 200);
        EXPECT_EQ(files_stored(), files + 30);
    }
    // 30 rows from the photo page and 30 from the piece route. The workspace route hands its 30 to
    // the callback and writes no rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 60);  // the photo page's and the piece's
    EXPECT_EQ(handed.size(), 30u);
    // The one event is the photo page's; neither the workspace nor the piece route queues any.
    EXPECT_EQ(MobilePortalState::take_upload_events().size(), 1u);
}

// Two signed-in phones send three photos each to one number in the same
// millisecond, round after round, on each route that stores phone photos:
// every photo sent is stored under a name of its own, and each answer
// counted what it stored.
TEST_F(PortalPhotos, TwoPhonesAtOneNumberInOneMillisecondLoseNothing) {
    add_order("202603150001", "C1");
    register_ws("202603150005");
    // Read before any upload, so the check at the end can tell whether storing photos changed the
    // mode of a folder it did not make.
    const fs::perms made_before = fs::status(config::PHOTO_DIR() / "202603150005").permissions();
    constexpr int ROUNDS = 30, PER_UPLOAD = 3;
    // A failed answer counts as 0, so a refused upload shows up as a shortfall in the total.
    const auto header_count = [](const httplib::Response& r) {
        return r.status == 200 ? std::stoi(r.get_header_value(phone_photos::STORED_HEADER)) : 0;
    };
    // One route under test. The answer's own count and the count of what was kept are read
    // separately, so an answer that claims more or less than was stored is caught.
    struct Route {
        const char* name;
        std::string oid;
        std::function<httplib::Request(int phone)> make;
        std::function<int(const httplib::Response&)> stored;
        std::function<size_t()> kept;  // rows, or photos handed to the desk
    };
    // Counts distinct file names, so two rows pointing at one file count once and the total falls
    // short. The number is copied into the returned function, which outlives the argument.
    const auto rows_of = [this](const std::string& oid) {
        return [this, oid] {
            return static_cast<size_t>(
                scalar("SELECT COUNT(DISTINCT file_name) FROM order_photos WHERE oid = ?", {oid}));
        };
    };
    const Route routes[] = {
        {"piece photos of a new order", "202603150007",
         [](int phone) {
             auto req = post("/api/no_piece_photo");
             req.files.emplace("oid", httplib::MultipartFormData{"oid", "202603150007", "", ""});
             const std::string uid = "aaaaaaaaa" + std::to_string(phone);
             req.files.emplace("uid", httplib::MultipartFormData{"uid", uid, "", ""});
             return req;
         },
         [](const httplib::Response& r) {
             const auto a = nlohmann::json::parse(r.body);
             return a.value("ok", false) ? a["count"].get<int>() : 0;
         },
         rows_of("202603150007")},
        {"the photo page", "202603150001", [](int) { return post("/photo/202603150001"); }, header_count,
         rows_of("202603150001")},
        {"the desk's workspace", "202603150005", [](int) { return post("/upload"); },
         [](const httplib::Response& r) {
             // The number follows this text directly, and stoi stops at the first character that
             // is no digit: "上傳成功 (3 張)" gives 3. A page without the text gives 0.
             const std::string at = "上傳成功 (";
             const auto from = r.body.find(at);
             return from == std::string::npos ? 0 : std::stoi(r.body.substr(from + at.size()));
         },
         [this] {
             std::lock_guard lk(mu);
             return handed.size();
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        int answered = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            // Both requests are complete before a thread starts, so the threads do nothing but
            // send. The argument 10 * phone + i differs for every photo of a round: 0, 1, 2 for
            // one phone and 10, 11, 12 for the other.
            httplib::Request reqs[2] = {route.make(1), route.make(2)};
            for (int phone = 0; phone < 2; ++phone)
                for (int i = 0; i < PER_UPLOAD; ++i)
                    add_file(reqs[phone], "photos", "p.jpg", test::small_jpeg(10 * phone + i));
            // Neither thread goes on until both have arrived, which makes the two uploads overlap
            // instead of running one after the other.
            std::latch together(2);
            int counts[2] = {0, 0};
            std::vector<std::thread> phones;
            // The index is captured by value because the loop variable moves on while the threads
            // run. Each thread writes only its own slot of counts, so they need no lock; the joins
            // below come before the slots are read.
            for (int phone = 0; phone < 2; ++phone)
                phones.emplace_back([&, phone] {
                    together.arrive_and_wait();
                    counts[phone] = route.stored(run(reqs[phone]));
                });
            for (auto& t : phones) t.join();
            answered += counts[0] + counts[1];
            Clock::advance(std::chrono::milliseconds(10));
        }
        // 30 rounds of 2 phones with 3 photos each make 180 for every route. The answers, the rows
        // or handed photos, and the files on disk must all reach it.
        const int sent = ROUNDS * 2 * PER_UPLOAD;
        EXPECT_EQ(answered, sent);
        EXPECT_EQ(route.kept(), static_cast<size_t>(sent));
        const auto names = files_in(config::PHOTO_DIR() / route.oid);
        EXPECT_EQ(names.size(), static_cast<size_t>(sent));
        // Photos are this user's alone; a folder made here too, one made before keeps its mode.
        const std::regex form("(temp_)?phone_[0-9]{13}_[0-2]\\.jpg");
        for (const auto& n : names) {
            EXPECT_TRUE(std::regex_match(n, form)) << n;
            // The mask drops bits outside the ordinary read, write and execute ones; what remains
            // must be owner read and write alone.
            EXPECT_EQ(fs::status(config::PHOTO_DIR() / route.oid / n).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << n;
        }
        EXPECT_EQ(fs::status(config::PHOTO_DIR() / route.oid).permissions() & fs::perms::all,
                  route.oid == "202603150005" ? made_before : fs::perms::owner_all);
    }
    // Two of the three routes write rows, 180 each, so 360 in all.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 2 * ROUNDS * 2 * PER_UPLOAD);
}

// A phone's new order keeps the photo it took before the program closed and
// started again: the start's clean-up spares the number's photos as it
// spares their folder.
TEST_F(PortalPhotos, APiecePhotoTakenBeforeARestartStaysWithItsOrder) {
    add_order("202603150001", "C1");  // the clean-up runs only beside orders
    add_cust("00001", "王小明", "0912");
    // The number is reserved only; no order exists under it until the submit below. The photo is
    // uploaded in between, so its row belongs to no order when the restart happens.
    const auto reserved = nlohmann::json::parse(run(request("GET", "/api/no_reserve_oid", true)).body);
    const std::string oid = reserved.value("oid", "");
    ASSERT_FALSE(oid.empty());
    auto up = post("/api/no_piece_photo");
    up.files.emplace("oid", httplib::MultipartFormData{"oid", oid, "", ""});
    up.files.emplace("uid", httplib::MultipartFormData{"uid", "aaaaaaaaa1", "", ""});
    add_file(up, "photos", "a.jpg", test::small_jpeg());
    const auto uploaded = nlohmann::json::parse(run(up).body);
    ASSERT_EQ(uploaded.value("count", 0), 1) << uploaded.dump();

    // Stands in for the restart. The portal holds a plain pointer to the store, so it is detached
    // before the store is destroyed and attached again once the same database file has been
    // reopened.
    MobilePortalState::set_store(nullptr);
    db.reset();
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    MobilePortalState::set_store(db.get());

    // The item carries the uid the photo was uploaded with, and the order asks for the reserved
    // number. Both have to match for the photo to belong to this piece.
    auto submit = post("/api/no_submit");
    submit.set_header("Content-Type", "application/json");
    submit.body = nlohmann::json{
        {"cust_id", "00001"},
        {"items",
         nlohmann::json::array({nlohmann::json{{"name", "襯衫"}, {"price", 100}, {"uid", "aaaaaaaaa1"}}})},
        {"oid", oid}}.dump();
    const auto saved = nlohmann::json::parse(run(submit).body);
    ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
    // A save under a fresh number would also succeed but leave the photo behind, so the number is
    // checked as well as the ok flag.
    ASSERT_EQ(saved.value("oid", ""), oid);
    const auto rows = photos::get_order_photos(*db, oid);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].item_name, "aaaaaaaaa1");
    EXPECT_EQ(read_file(rows[0].full_path), test::small_jpeg());
}

// ---------------------------------------------------------------- stock count

class PortalStock : public PortalPhotos {
protected:
    // Adds an item and returns its id, looked up by name. Use each name once in a test, or the
    // lookup may find another row.
    int64_t item(const std::string& name, int64_t qty, int64_t cost) {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock, unit_cost) VALUES (?, "
            "'z', '瓶', ?, 0, ?)",
            {name, qty, cost});
        return scalar("SELECT id FROM inventory_items WHERE name = ?", {name});
    }
    // Sends the body as it is, without building JSON from it, so malformed text can be tested too.
    httplib::Response count(const std::string& body) {
        auto req = post("/inventory");
        req.body = body;
        req.set_header("Content-Type", "application/json");
        return run(req);
    }
    // The first callback only counts its calls; the second keeps the list of changes. Both capture
    // the fixture and are removed in TearDown.
    void listen() {
        MobilePortalState::set_inventory_callbacks([this] { ++done_calls; },
                                                   [this](const std::vector<StockCountChange>& c) {
                                                       std::lock_guard lk(mu);
                                                       summaries.push_back(c);
                                                   });
    }
    int done_calls = 0;
    std::vector<std::vector<StockCountChange>> summaries;
};

TEST_F(PortalStock, CountWritesTheDifferencesAgainstTheBook) {
    // Leaves only the items the test adds, whatever the table held after set-up.
    exec("DELETE FROM inventory_items");
    const int64_t soap = item("洗衣精", 12, 15), bags = item("衣袋", 3, 2), same = item("衣架", 7, 1);
    listen();

    // Everything as on the book: nothing written, only the first callback.
    auto res = count(nlohmann::json::array({{{"id", soap}, {"qty", 12}}, {{"id", same}, {"qty", 7}}}).dump());
    EXPECT_EQ(nlohmann::json::parse(res.body), nlohmann::json({{"status", "success"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 0);
    EXPECT_EQ(done_calls, 1);
    EXPECT_TRUE(summaries.empty());

    // Against the book, 8 for 12 is a loss of 4 and 5 for 3 a gain of 2. The unknown id is passed
    // over without failing the rest, and the unchanged item writes no log, so four entries give
    // two log rows.
    res = count(nlohmann::json::array({{{"id", soap}, {"qty", 8}},
                                       {{"id", 99999}, {"qty", 1}},
                                       {{"id", bags}, {"qty", 5}},
                                       {{"id", same}, {"qty", 7}}})
                    .dump());
    EXPECT_EQ(nlohmann::json::parse(res.body), nlohmann::json({{"status", "success"}}));
    const auto logs = db->fetch_or_empty(
        "SELECT item_id, action_type, qty_change, note, staff FROM inventory_logs "
        "ORDER BY id");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0][0].as_int(), soap);
    EXPECT_EQ(logs[0][1].as_text(), "count_loss");
    EXPECT_EQ(logs[0][2].as_int(), -4);
    EXPECT_EQ(logs[0][3].as_text(), "行動端盤點校正 (消耗 4)");
    EXPECT_EQ(logs[0][4].as_text(), "系統/澈羽行動助手盤點");
    EXPECT_EQ(logs[1][1].as_text(), "count_gain");
    EXPECT_EQ(logs[1][2].as_int(), 2);
    EXPECT_EQ(logs[1][3].as_text(), "行動端盤點校正 (盤盈 2)");
    EXPECT_EQ(scalar("SELECT stock_qty FROM inventory_items WHERE id = ?", {soap}), 8);
    EXPECT_EQ(scalar("SELECT stock_qty FROM inventory_items WHERE id = ?", {bags}), 5);
    // Called once per accepted count, with or without differences; the summary comes only when
    // something changed.
    EXPECT_EQ(done_calls, 2);
    ASSERT_EQ(summaries.size(), 1u);
    ASSERT_EQ(summaries[0].size(), 2u);
    const auto& loss = summaries[0][0];
    EXPECT_EQ(loss.name, "洗衣精");
    EXPECT_EQ(loss.old, 12);
    EXPECT_EQ(loss.new_qty, 8);
    EXPECT_EQ(loss.diff, -4);
    // The amount is the size of the difference times the unit cost: 4 x 15 = 60 here and 2 x 2 = 4
    // for the gain. It carries no sign, so the loss shows only in diff.
    EXPECT_EQ(loss.fin, 60);
    EXPECT_EQ(summaries[0][1].fin, 4);
}

TEST_F(PortalStock, BodiesNotOfTheFormAreRefusedBeforeAnyWrite) {
    exec("DELETE FROM inventory_items");
    const int64_t soap = item("洗衣精", 12, 15);
    listen();
    const std::string id = std::to_string(soap);
    // The first two bodies start with a valid entry, so a count written entry by entry would
    // change the stock to 3 before meeting the bad one. The others have a quantity as text, no
    // quantity, an object in place of the array, and no JSON at all. The last quantity is 2^64 -
    // 1, a whole number that fits no signed 64-bit value.
    for (const std::string& body :
         std::vector<std::string>{"[{\"id\": " + id + ", \"qty\": 3}, {\"id\": " + id + ", \"qty\": -1}]",
                                  "[{\"id\": " + id + ", \"qty\": 3}, {\"id\": " + id + ", \"qty\": 2.5}]",
                                  "[{\"id\": " + id + ", \"qty\": \"3\"}]", "[{\"id\": " + id + "}]",
                                  "{\"id\": " + id + ", \"qty\": 3}", std::string("not json"),
                                  "[{\"id\": " + id + ", \"qty\": 18446744073709551615}]"}) {
        SCOPED_TRACE(body);
        const auto res = count(body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(nlohmann::json::parse(res.body),
                  nlohmann::json({{"status", "error"}, {"msg", "盤點數量必須是 0 以上的整數"}}));
    }
    EXPECT_EQ(scalar("SELECT stock_qty FROM inventory_items WHERE id = ?", {soap}), 12);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 0);
    // A refused count must not call even the first callback, which does run for a count without
    // differences.
    EXPECT_EQ(done_calls, 0);
}

TEST_F(PortalStock, CountPageListsEveryItemWithItsBook) {
    exec("DELETE FROM inventory_items");
    // Markup in the name checks the escaping. The quantity and the unit set by item() appear
    // together in the book text, as 4 瓶.
    item("<i>漂白水</i>", 4, 0);
    const auto res = run(request("GET", "/inventory", true));
    EXPECT_NE(res.body.find("&lt;i&gt;漂白水&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(res.body.find("電腦帳面: 4 瓶"), std::string::npos);
    EXPECT_NE(res.body.find("🚀 確認盤點並同步電腦"), std::string::npos);
}

}  // namespace
}  // namespace tw::net
