#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "net/portal_photos.h"
#include "photo_bytes.h"
#include "portal_fixture.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/photos.h"

namespace fs = std::filesystem;

namespace tw::net {
namespace {

class PortalPhotos : public test::PortalTest {
protected:
    void SetUp() override {
        PortalTest::SetUp();
        portal::set_album_resync([this](DatabaseManager&, const std::string& oid) {
            std::lock_guard lk(mu);
            resynced.push_back(oid);
        });
        MobilePortalState::take_upload_events();
    }
    void TearDown() override {
        portal::join_album_resyncs();
        portal::set_album_resync(nullptr);
        MobilePortalState::clear_workspace(ws_oid);
        MobilePortalState::set_inventory_callbacks(nullptr, nullptr);
        MobilePortalState::take_upload_events();
        PortalTest::TearDown();
    }
    static httplib::Request post(const std::string& target) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        return req;
    }
    static void add_file(httplib::Request& req, const std::string& field, const std::string& filename,
                         const std::string& content) {
        req.files.emplace(field, httplib::MultipartFormData{field, content, filename, "image/jpeg"});
    }
    std::vector<std::string> resyncs() {
        portal::join_album_resyncs();
        std::lock_guard lk(mu);
        return resynced;
    }
    static std::vector<std::string> files_in(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void register_ws(const std::string& oid, std::vector<std::string> items = {}, std::string label = "") {
        ws_oid = oid;
        const fs::path dir = config::PHOTO_DIR() / oid;
        fs::create_directories(dir);
        MobilePortalState::register_workspace(
            oid, dir.string(),
            [this](const std::string& path, const std::string& suffix) {
                std::lock_guard lk(mu);
                handed.emplace_back(path, suffix);
            },
            PhotoWorkspace{oid, std::move(label), std::move(items)});
    }

    std::mutex mu;
    std::vector<std::string> resynced;
    std::vector<std::pair<std::string, std::string>> handed;
    std::string ws_oid = "-";
};

TEST_F(PortalPhotos, PhotoPageOfAFolderOnlyOrderAndTheBindBanner) {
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
    for (size_t at = res.body.find("<option value=\"襯衫"); at != std::string::npos;
         at = res.body.find("<option value=\"襯衫", at + 1))
        ++n;
    EXPECT_EQ(n, 2u);  // duplicates kept

    register_ws("202603150005", {" 西裝 ", "", "無指定項目", "<b>外套</b>"});
    res = run(request("GET", "/photo/202603150005", true));
    EXPECT_NE(res.body.find("<option value=\"西裝\">"), std::string::npos);
    EXPECT_NE(res.body.find("&lt;b&gt;外套&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(res.body.find("<option value=\"無指定項目\">"), std::string::npos);
}

TEST_F(PortalPhotos, ThreePhotosAreStoredAsSentWithOneEventAndOneResync) {
    add_order("202603150001", "C1");
    auto req = post("/photo/202603150001");
    add_file(req, "item_name", "", "  襯衫 (水洗) - 白色 ");
    const std::string a = test::small_jpeg(), b = test::small_png(), c = test::small_jpeg(9);
    add_file(req, "photos", "1.jpg", a);
    add_file(req, "photos", "2.png", b);
    add_file(req, "photos", "3.jpg", c);
    const auto res = run(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("✅ 已上傳 3 張"), std::string::npos);

    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 3u);
    const std::string stamp = std::to_string(epoch_millis());
    const std::string sent[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].item_name, "襯衫 (水洗) - 白色");
        EXPECT_EQ(rows[i].file_name, "phone_" + stamp + "_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(read_file(rows[i].full_path), sent[i]);
    }
    const auto events = MobilePortalState::take_upload_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].oid, "202603150001");
    EXPECT_EQ(events[0].count, 3);
    EXPECT_EQ(resyncs(), std::vector<std::string>{"202603150001"});
}

TEST_F(PortalPhotos, UploadsThatStoreNothingAreFailures) {
    add_order("202603150001", "C1");
    // A text file, and a PNG whose header claims 50,000 x 50,000 pixels.
    auto req = post("/photo/202603150001");
    add_file(req, "photos", "note.jpg", "just some text, not a photo");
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
    db->leave_maintenance();
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));

    // A folder that was there before stays, empty as it was.
    fs::create_directories(config::PHOTO_DIR() / "202603150001");
    req = post("/photo/202603150001");
    add_file(req, "photos", "note.jpg", "just some text, not a photo");
    EXPECT_EQ(run(req).status, 400);
    EXPECT_TRUE(fs::is_directory(config::PHOTO_DIR() / "202603150001"));

    EXPECT_TRUE(MobilePortalState::take_upload_events().empty());
    EXPECT_TRUE(resyncs().empty());
}

TEST_F(PortalPhotos, OrderNumbersOutsideTheIssuedFormCreateNothing) {
    for (const char* target :
         {"/photo/..", "/photo/a%2Fb", "/photo/..%2F..%2Fx", "/photo/A-1", "/photo/%2E%2E"}) {
        SCOPED_TRACE(target);
        auto req = post(target);
        add_file(req, "photos", "a.jpg", test::small_jpeg());
        const auto res = run(req);
        EXPECT_NE(res.status, 200);
        if (res.status == 404 && !res.body.empty()) {
            EXPECT_NE(res.body.find("查無此單號"), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR()) && !files_in(config::PHOTO_DIR()).empty());
    EXPECT_FALSE(fs::exists(config::BASE_DIR() / "x"));
    EXPECT_NE(run(request("GET", "/photo/..", true)).body.find("查無此單號"), std::string::npos);
}

TEST_F(PortalPhotos, PickerShowsTheOpenWorkspaceAndSearchesLiterally) {
    add_order("202603150001", "C1", "待出", "2026-03-14 09:00:00");
    add_order("202603150002", "C1", "待出", "2026-03-15 09:00:00");
    add_order("202603150003", "C1", "已取件", "2026-03-15 10:00:00");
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
    EXPECT_EQ(res.body.find("建立中"), std::string::npos);
    EXPECT_NE(res.body.find("「100%」的搜尋結果 · 1 筆"), std::string::npos);
    EXPECT_NE(res.body.find("/photo/202603150001"), std::string::npos);
    res = run(request("GET", "/photo_pick?q=nobody", true));
    EXPECT_NE(res.body.find("查無符合的待取件訂單"), std::string::npos);
}

TEST_F(PortalPhotos, WorkspaceUploadHandsTemporaryFilesToTheWorkspace) {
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
        EXPECT_EQ(p.filename().string(), "temp_phone_" + stamp + "_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(p.parent_path().filename().string(), "202603150005");
        EXPECT_TRUE(fs::exists(p));
        EXPECT_EQ(handed[i].second, "phone_" + std::to_string(i));
    }
    EXPECT_TRUE(MobilePortalState::take_upload_events().empty());

    // Every file refused: a failure, and no temporary file stays.
    Clock::advance(std::chrono::milliseconds(5));
    req = post("/upload");
    add_file(req, "photos", "t.jpg", "text");
    res = run(req);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "❌ 照片未能存入電腦，請重試");
    EXPECT_EQ(files_in(config::PHOTO_DIR() / "202603150005").size(), 2u);

    req = post("/upload");
    EXPECT_EQ(run(req).status, 400);  // no files

    MobilePortalState::clear_workspace("202603150005");
    req = post("/upload");
    add_file(req, "photos", "a.jpg", test::small_jpeg());
    res = run(req);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "錯誤：電腦端未鎖定訂單");
}

TEST_F(PortalPhotos, AnUploadOfMoreThanThirtyPhotosIsRefusedWholeAndStoresNothing) {
    register_ws("202603150005");
    add_order("202603150001", "C1");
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
        auto files_stored = [] {
            size_t n = 0;
            for (const auto& e : fs::recursive_directory_iterator(config::PHOTO_DIR()))
                n += e.is_regular_file();
            return n;
        };
        const int64_t rows = scalar("SELECT COUNT(*) FROM order_photos");
        const size_t files = files_stored(), given = handed.size();
        const auto refused = upload(31);
        EXPECT_EQ(refused.status, 413);
        EXPECT_TRUE(test::has(refused.body, "一次最多上傳 30 張照片,請分批上傳")) << refused.body;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), rows);
        EXPECT_EQ(files_stored(), files);
        EXPECT_EQ(handed.size(), given);
        EXPECT_EQ(upload(30).status, 200);
        EXPECT_EQ(files_stored(), files + 30);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 60);  // the photo page's and the piece's
    EXPECT_EQ(handed.size(), 30u);
    EXPECT_EQ(MobilePortalState::take_upload_events().size(), 1u);
}

// ---------------------------------------------------------------- stock count

class PortalStock : public PortalPhotos {
protected:
    int64_t item(const std::string& name, int64_t qty, int64_t cost) {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock, unit_cost) VALUES (?, "
            "'z', '瓶', ?, 0, ?)",
            {name, qty, cost});
        return scalar("SELECT id FROM inventory_items WHERE name = ?", {name});
    }
    httplib::Response count(const std::string& body) {
        auto req = post("/inventory");
        req.body = body;
        req.set_header("Content-Type", "application/json");
        return run(req);
    }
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
    exec("DELETE FROM inventory_items");
    const int64_t soap = item("洗衣精", 12, 15), bags = item("衣袋", 3, 2), same = item("衣架", 7, 1);
    listen();

    // Everything as on the book: nothing written, only the first callback.
    auto res = count(nlohmann::json::array({{{"id", soap}, {"qty", 12}}, {{"id", same}, {"qty", 7}}}).dump());
    EXPECT_EQ(nlohmann::json::parse(res.body), nlohmann::json({{"status", "success"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 0);
    EXPECT_EQ(done_calls, 1);
    EXPECT_TRUE(summaries.empty());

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
    EXPECT_EQ(done_calls, 2);
    ASSERT_EQ(summaries.size(), 1u);
    ASSERT_EQ(summaries[0].size(), 2u);
    const auto& loss = summaries[0][0];
    EXPECT_EQ(loss.name, "洗衣精");
    EXPECT_EQ(loss.old, 12);
    EXPECT_EQ(loss.new_qty, 8);
    EXPECT_EQ(loss.diff, -4);
    EXPECT_EQ(loss.fin, 60);
    EXPECT_EQ(summaries[0][1].fin, 4);
}

TEST_F(PortalStock, BodiesNotOfTheFormAreRefusedBeforeAnyWrite) {
    exec("DELETE FROM inventory_items");
    const int64_t soap = item("洗衣精", 12, 15);
    listen();
    const std::string id = std::to_string(soap);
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
    EXPECT_EQ(done_calls, 0);
}

TEST_F(PortalStock, CountPageListsEveryItemWithItsBook) {
    exec("DELETE FROM inventory_items");
    item("<i>漂白水</i>", 4, 0);
    const auto res = run(request("GET", "/inventory", true));
    EXPECT_NE(res.body.find("&lt;i&gt;漂白水&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(res.body.find("電腦帳面: 4 瓶"), std::string::npos);
    EXPECT_NE(res.body.find("🚀 確認盤點並同步電腦"), std::string::npos);
}

}  // namespace
}  // namespace tw::net
