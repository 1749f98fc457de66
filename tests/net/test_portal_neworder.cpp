/*
 * Exercises the phone's new-order flow: reserve a number, upload piece photos, get a quote,
 * submit. Most requests go through the portal's routes, while tests that must act in the middle of
 * a save call no_submit or submit_once directly and pass a hook. Money, order lines, photo rows
 * and photo files are checked after a refusal as well as after a success, since a refused submit
 * must leave them as they were. A piece's uid ties its photos to its order line, and a request id
 * ties repeated posts of one form to one saved answer. Settings, the clock and the database are
 * shared by the steps of a test, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "net/portal_neworder.h"
#include "net/portal_text.h"
#include "portal_fixture.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/order_save.h"
#include "support/store_reads.h"
#include "support/wait.h"

namespace tw::net {
namespace {

namespace fs = std::filesystem;

// The length 17 is spelled out because the literal contains zero bytes; built from a plain
// character pointer, the string would end after four bytes. Twelve zero bytes follow, giving 29 in
// total, which the upload tests expect to be accepted as a photo.
std::string jpeg() {
    std::string d("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x11\x08\x00\x10\x00\x10", 17);
    return d + std::string(12, '\0');
}

// Today is 2026-03-15 on the test clock.
class PortalNewOrder : public test::PortalTest {
protected:
    // The base set-up comes first because add_cust needs what it prepares. The 1,200 of stored
    // value is the figure the payment tests calculate with.
    void SetUp() override {
        PortalTest::SetUp();
        add_cust("00001", "王小明", "0912", 1200);
    }
    // A failed ASSERT returns from this helper, not from the test that called it; the test is
    // marked as failed and runs on.
    static void settings(const std::function<void(Json&)>& f) { ASSERT_TRUE(update_ui_settings(f)); }
    static httplib::Request post_json(const std::string& target, const Json& body) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        req.set_header("Content-Type", "application/json");
        req.body = body.dump();
        return req;
    }
    // A refusal also arrives with status 200 and is told by "ok" and "msg" in the body, so this
    // helper serves both outcomes. The body must be JSON, or parse throws.
    Json call(const std::string& target, const Json& body) {
        const auto res = run(post_json(target, body));
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    // An empty uid stands for a piece the phone sent no uid for. Tests about photos or split
    // quantities pass one, because that is what they look up later.
    static Json piece(const std::string& name, int64_t price, const std::string& uid = "", int64_t qty = 1) {
        Json p{{"name", name}, {"method", "水洗"}, {"price", price}, {"qty", qty}, {"uid", uid}};
        return p;
    }
    // The customer is fixed to 00001, the one SetUp adds. An empty oid means no number was
    // reserved; tests that need other fields set them on the returned object.
    static Json order(Json items, const std::string& payment = "unpaid", const std::string& oid = "") {
        return Json{{"cust_id", "00001"},
                    {"items", std::move(items)},
                    {"payment", payment},
                    {"oid", oid},
                    {"rush", false}};
    }
    // A photo of a piece filed under a number, as the phone leaves it.
    void photo(const std::string& oid, const std::string& uid, const std::string& file) {
        // Writes the file and its row by hand, past the upload checks, so the content need not be
        // an image. The column item_name takes the piece's uid, not a garment name, and an empty
        // uid makes a photo that belongs to no piece.
        write_file(config::PHOTO_DIR() / oid / file, "jpg");
        exec("INSERT INTO order_photos (oid, item_name, file_name, timestamp) VALUES (?, ?, ?, '')",
             {oid, uid, file});
    }
    int64_t num(const std::string& sql, const Params& p = {}) { return test::read_int(*db, sql, p); }
    std::string txt(const std::string& sql, const Params& p = {}) { return test::read_text(*db, sql, p); }
};

// One body goes first to the quote and then to the submit, and the stored row must carry the
// quoted figures. With a rounding unit of 5, a price of 63 lies nearer to 65 and goes up, while 2
// × 31 = 62 lies nearer to 60 and goes down.
TEST_F(PortalNewOrder, TheQuoteIsWhatTheSubmitStores) {
    struct Case {
        const char* name;
        std::function<void(Json&)> rule;
        Json items;
        bool rush;
        int64_t final_total, rush_fee;
        const char* level;
    } cases[] = {
        {"minimum with a percent rush fee",
         [](Json& j) {
             // A price of 90 under a minimum of 100 with a 50 percent rush fee ends at 150, of
             // which 50 is the fee.
             j["min_charge_enabled"] = true;
             j["min_charge_amount"] = 100;
             j["cash_round_unit"] = 10;
             j["rush_enabled"] = true;
             j["rush_type"] = "percent";
             j["rush_amount"] = 50;
         },
         Json::array({piece("襯衫", 90)}), true, 150, 50, ""},
        {"halves round up", [](Json& j) { j["cash_round_unit"] = 5; }, Json::array({piece("襯衫", 63)}),
         false, 65, 0, ""},
        {"below half rounds down", [](Json& j) { j["cash_round_unit"] = 5; },
         Json::array({piece("襯衫", 31, "", 2)}), false, 60, 0, ""},
        {"a level at 1.0",
         [](Json& j) {
             // A level whose factor is 1.0 changes no price, and its name is left out: the
             // expected level is empty although the customer qualifies.
             j["grading_system"] = Json{
                 {"enabled", true},
                 {"levels",
                  Json::array(
                      {Json{{"name", "銀卡"}, {"discount", 1.0}, {"count_enabled", true}, {"count", 0}}})}};
         },
         Json::array({piece("襯衫", 200)}), false, 200, 0, ""},
        {"a level at 0.9",
         [](Json& j) {
             // 250 × 0.9 = 225, and because the price changes, the level's name is reported too.
             j["grading_system"] = Json{
                 {"enabled", true},
                 {"levels",
                  Json::array(
                      {Json{{"name", "金卡"}, {"discount", 0.9}, {"count_enabled", true}, {"count", 0}}})}};
         },
         Json::array({piece("襯衫", 250)}), false, 225, 0, "金卡"},
        {"raw 0 with a minimum",
         [](Json& j) {
             // The minimum does not lift an order worth nothing: raw 0 stays 0 instead of becoming
             // 100.
             j["min_charge_enabled"] = true;
             j["min_charge_amount"] = 100;
         },
         Json::array({piece("襯衫", 0)}), false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings([&](Json& j) {
            // Starts each case from settings that hold just master_key, so the rules of the case
            // before do not leak into this one. The right side reads the key before j is replaced.
            j = Json{{"master_key", j["master_key"]}};
            c.rule(j);
        });
        Json body = order(c.items);
        body["rush"] = c.rush;
        const Json q = call("/api/no_quote", body);
        ASSERT_TRUE(q["ok"].get<bool>()) << q.dump();
        EXPECT_EQ(q["final"], c.final_total);
        EXPECT_EQ(q["rush_fee"], c.rush_fee);
        EXPECT_EQ(q["level"], c.level);
        // The discount is the raw sum less the final one and may be negative: the first case has
        // 90 - 150 = -60, because the minimum and the rush fee raised the price.
        EXPECT_EQ(q["discount"], q["raw"].get<int64_t>() - c.final_total);
        const Json s = call("/api/no_submit", body);
        ASSERT_TRUE(s["ok"].get<bool>()) << s.dump();
        EXPECT_EQ(s["total"], c.final_total);
        EXPECT_EQ(num("SELECT total FROM orders WHERE oid = ?", {s["oid"].get<std::string>()}),
                  c.final_total);
        EXPECT_EQ(num("SELECT rush_fee FROM orders WHERE oid = ?", {s["oid"].get<std::string>()}),
                  c.rush_fee);
    }
}

TEST_F(PortalNewOrder, PaymentsLeaveExactlyTheOrderItsLinesAndItsMoney) {
    // journal_rows is how many transaction_logs rows the submit adds, and ledger is the sum of its
    // payment_events. Every case costs 200 + 2 × 150 = 500; cash shows in the ledger alone, stored
    // value in both, unpaid in neither.
    struct Case {
        const char* payment;
        const char* method;
        int64_t journal_rows, ledger;
    } cases[] = {{"unpaid", "", 0, 0}, {"cash", "現金", 0, 500}, {"sv", "儲值金", 1, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payment);
        // Counted anew for each case, because rows from earlier cases stay in the table.
        const int64_t logs = num("SELECT COUNT(*) FROM transaction_logs");
        const Json s =
            call("/api/no_submit",
                 order(Json::array({piece("襯衫", 200, "aaaaaaaaa1"), piece("西裝", 150, "bbbbbbbbb2", 2)}),
                       c.payment));
        ASSERT_TRUE(s["ok"].get<bool>()) << s.dump();
        const std::string oid = s["oid"];
        // IFNULL is needed because in SQL a NULL joined with || makes the whole text NULL, which
        // would hide the other three columns for an unpaid order.
        EXPECT_EQ(txt("SELECT IFNULL(payment_method, '') || '|' || status || '|' || cust_name || '|' || "
                      "staff FROM orders WHERE oid = ?",
                      {oid}),
                  std::string(c.method) + "|待出|王小明|管理員");
        // A quantity of 2 is stored as two rows of one piece, so the shirt and the two suits make
        // three rows.
        EXPECT_EQ(num("SELECT COUNT(*) FROM order_items WHERE oid = ? AND qty = 1", {oid}), 3);
        EXPECT_EQ(txt("SELECT piece_uid FROM order_items WHERE oid = ? AND item = '襯衫'", {oid}),
                  "aaaaaaaaa1");
        // Both suits get a new uid, different from each other and from the one sent, as a single
        // uid cannot name two pieces. The shirt, with a quantity of 1, keeps its own.
        EXPECT_EQ(num("SELECT COUNT(DISTINCT piece_uid) FROM order_items WHERE oid = ? AND item = '西裝' AND "
                      "piece_uid <> 'bbbbbbbbb2'",
                      {oid}),
                  2);
        EXPECT_EQ(num("SELECT COUNT(*) FROM transaction_logs") - logs, c.journal_rows);
        EXPECT_EQ(num("SELECT IFNULL(SUM(amount), 0) FROM payment_events WHERE oid = ?", {oid}), c.ledger);
    }
    // 1,200 - 500 = 700: of the three orders, just the one paid with stored value touched the
    // balance.
    EXPECT_EQ(num("SELECT balance FROM customers WHERE id = '00001'"), 700);
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 3);
}

// Stored value is tested twice: first against a balance that is plainly short, then against one
// that shrinks after the check has passed. Both must leave no order, no lines and no journal row.
TEST_F(PortalNewOrder, StoredValueShortOrSpentMeanwhileStoresNothing) {
    const Json items = Json::array({piece("大衣", 1480)});
    const Json short_one = call("/api/no_submit", order(items, "sv"));
    EXPECT_EQ(short_one["msg"], "儲值餘額不足 (餘額 $1,200，需 $1,480)");

    // 2,000 covers the 1,480, so the first check passes and the submit gets as far as the hook.
    exec("UPDATE customers SET balance = 2000 WHERE id = '00001'");
    // The desk spends the balance between the check and the commit.
    const Json spent = portal::no_submit(*db, order(items, "sv"), "管理員", [&] {
        exec("UPDATE customers SET balance = 100 WHERE id = '00001'");
    });
    // This is the message of a failed transaction, not the one about a short balance, which shows
    // that the refusal came at the commit. The 100 read below is what the hook left: nothing was
    // taken from it and nothing put back.
    EXPECT_EQ(spent["msg"], "建單失敗：資料庫交易未完成 (未扣款、未建單)");
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(num("SELECT balance FROM customers WHERE id = '00001'"), 100);
}

TEST_F(PortalNewOrder, ItemChecksAndCuts) {
    // The name is cut to 20 characters, not 20 bytes. These characters take three bytes each in
    // UTF-8, so a cut by bytes would leave fewer than seven.
    const std::string long_name = "一二三四五六七八九十一二三四五六七八九十一二三四五";  // 25 characters
    const Json ok = call("/api/no_submit", order(Json::array({piece(long_name, 100)})));
    ASSERT_TRUE(ok["ok"].get<bool>()) << ok.dump();
    EXPECT_EQ(txt("SELECT item FROM order_items"), "一二三四五六七八九十一二三四五六七八九十");
    // These values are whole numbers but out of range, which has its own message, apart from the
    // format error. In the last case 2^62 × 4 = 2^64 does not fit in 64 bits and could wrap round
    // to 0, so the line must be refused rather than priced.
    struct Case {
        Json item;
        const char* msg;
    } cases[] = {
        {Json{{"name", "襯衫"}, {"price", 100}, {"qty", 0}}, "「襯衫」的單價/數量無效"},
        {Json{{"name", "襯衫"}, {"price", -1}}, "「襯衫」的單價/數量無效"},
        {Json{{"name", "襯衫"}, {"price", 100}, {"qty", 5000000}}, "「襯衫」的單價/數量無效"},
        {Json{{"name", "襯衫"}, {"price", int64_t(1) << 62}, {"qty", 4}}, "「襯衫」的單價/數量無效"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("/api/no_submit", order(Json::array({c.item})))["msg"], c.msg) << c.item.dump();
        // The quote skips what the submit refuses.
        EXPECT_EQ(call("/api/no_quote", order(Json::array({c.item, piece("褲子", 80)})))["raw"], 80);
    }
    // The one order is the long-named shirt saved at the start; none of the refused lines added
    // another.
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
}

// Two kinds of bad input are kept apart. A value that cannot be read as a whole number stops quote
// and submit alike with one message, while a readable number out of range stops the submit and is
// merely skipped by the quote.
TEST_F(PortalNewOrder, QuoteAndSubmitRefuseTheSameBadNumbersAndText) {
    const std::string bad_format = "「襯衫」的單價/數量格式錯誤";
    struct Case {
        const char* name;
        Json item;
        std::string submit_msg;
        bool quote_refuses;  // else the quote skips the line
    } cases[] = {
        {"a fraction", Json{{"name", "襯衫"}, {"price", 99.5}}, bad_format, true},
        {"a fraction as text", Json{{"name", "襯衫"}, {"price", "99.5"}}, bad_format, true},
        {"a float beyond every bound", Json{{"name", "襯衫"}, {"price", 1e308}}, bad_format, true},
        {"empty text", Json{{"name", "襯衫"}, {"price", ""}}, bad_format, true},
        {"not a number", Json{{"name", "襯衫"}, {"price", "abc"}}, bad_format, true},
        {"digits with a tail", Json{{"name", "襯衫"}, {"price", "12abc"}}, bad_format, true},
        {"beyond 64 bits as text", Json{{"name", "襯衫"}, {"price", "99999999999999999999"}}, bad_format,
         true},
        {"beyond 64 bits", Json{{"name", "襯衫"}, {"price", UINT64_MAX}}, bad_format, true},
        {"a fractional quantity", Json{{"name", "襯衫"}, {"price", 100}, {"qty", 1.5}}, bad_format, true},
        {"a negative price", Json{{"name", "襯衫"}, {"price", -1}}, "「襯衫」的單價/數量無效", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sound piece comes first, so a refusal shows that one bad line stops the whole order,
        // and a quote that skips the bad line still comes to 80.
        const Json items = Json::array({piece("褲子", 80), c.item});
        const Json s = call("/api/no_submit", order(items));
        EXPECT_EQ(s["ok"], false);
        EXPECT_EQ(s["msg"], c.submit_msg);
        const Json q = call("/api/no_quote", order(items));
        if (c.quote_refuses) {
            EXPECT_EQ(q["ok"], false);
            EXPECT_EQ(q["msg"], c.submit_msg);
        } else {
            EXPECT_EQ(q["raw"], 80);
        }
    }

    // Text that is not UTF-8 anywhere in the body: both say so.
    const std::string body = "{\"cust_id\":\"00001\",\"items\":[{\"name\":\"\xFF\xFE\",\"price\":100}]}";
    for (const char* target : {"/api/no_submit", "/api/no_quote"}) {
        auto req = post_json(target, Json::object());
        // The raw bytes replace the body after the request is built, so they reach the handler
        // without passing through dump().
        req.body = body;
        const Json a = Json::parse(run(req).body);
        EXPECT_EQ(a["ok"], false) << target;
        EXPECT_EQ(a["msg"], portal::NOT_UTF8) << target;
    }
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 0);

    // A whole number sent as text still counts.
    const Json ok = call("/api/no_submit", order(Json::array({Json{{"name", "襯衫"}, {"price", " 120 "}}})));
    // The spaces around " 120 " are dropped and the missing quantity counts as 1, hence a total of
    // 120.
    ASSERT_TRUE(ok["ok"].get<bool>()) << ok.dump();
    EXPECT_EQ(ok["total"], 120);
}

TEST_F(PortalNewOrder, ATakenReservedNumberRenumbersAndTakesOnlyItsPiecesPhotos) {
    // Each hold makes the reserved number taken in a different table, so a check against orders
    // alone would miss two of the three.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> hold;
    } cases[] = {
        {"desktop order", [&](const std::string& oid) { add_order(oid, "C9"); }},
        {"voided order",
         [&](const std::string& oid) {
             // A voided order has no row in orders here, yet its number must not be given out
             // again.
             exec("INSERT INTO voided_orders (oid, reason) VALUES (?, 'x')", {oid});
         }},
        {"ledger events",
         [&](const std::string& oid) {
             // Here money is booked under the number without an order. A new order that kept the
             // number would take over that 100 as its own.
             exec(
                 "INSERT INTO payment_events (ts, kind, oid, amount, method, is_cash, src) VALUES "
                 "('2026-03-15', "
                 "'charge', ?, 100, '現金', 1, 'live')",
                 {oid});
         }},
    };
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // n++ gives every case its own number: 202603150011, then 12, then 13 at the end. What an
        // earlier case left under its number cannot affect the next.
        const std::string reserved = "2026031500" + std::to_string(10 + n++);
        // Of these three photos the submit names the piece of the first alone, so that one must
        // follow the order to its new number.
        photo(reserved, "aaaaaaaaa1", "phone_1_0.jpg");
        photo(reserved, "zzzzzzzzz9", "phone_1_1.jpg");  // a piece the phone removed or never sent
        photo(reserved, "", "desk.jpg");                 // the desktop order's own
        c.hold(reserved);
        const Json s = call("/api/no_submit",
                            order(Json::array({piece("襯衫", 100, "aaaaaaaaa1")}), "unpaid", reserved));
        ASSERT_TRUE(s["ok"].get<bool>()) << s.dump();
        const std::string oid = s["oid"];
        EXPECT_NE(oid, reserved);
        // The row and the file have to move together; a row under the new number with its file in
        // the old folder would point at nothing.
        EXPECT_EQ(txt("SELECT oid FROM order_photos WHERE file_name = 'phone_1_0.jpg'"), oid);
        EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / oid / "phone_1_0.jpg"));
        for (const char* stays : {"phone_1_1.jpg", "desk.jpg"}) {
            // The reserved number is part of the query, so a photo moved elsewhere finds no row
            // and the comparison fails.
            EXPECT_EQ(txt("SELECT oid FROM order_photos WHERE file_name = ? AND oid = ?", {stays, reserved}),
                      reserved);
            EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / reserved / stays)) << stays;
        }
        // The cases reuse the same file names, and the lookup of phone_1_0.jpg goes by name alone,
        // so old rows would make it ambiguous.
        exec("DELETE FROM order_photos");
    }
    // A free reserved number is kept.
    const Json kept =
        call("/api/no_submit", order(Json::array({piece("襯衫", 100)}), "unpaid", "202603159999"));
    EXPECT_EQ(kept["oid"], "202603159999");
}

// Two phones on 新單 get one number; each keeps its own piece photos whichever
// submits first, and no order holds a photo of the other's.
class TwoPhones : public PortalNewOrder {
protected:
    // If the answer has no number this returns an empty string, and the EXPECT above it has
    // already marked the test as failed.
    std::string reserve() {
        const auto res = run(request("GET", "/api/no_reserve_oid", true));
        const Json a = Json::parse(res.body);
        EXPECT_TRUE(a["ok"].get<bool>()) << res.body;
        return a.value("oid", "");
    }
    // Hands back the answer without expecting success, so tests can look at a refusal as well. The
    // two text fields travel in files beside the photo, as the parts of one multipart form.
    Json upload(const std::string& oid, const std::string& uid) {
        auto req = request("POST", "/api/no_piece_photo", true);
        req.set_header("Origin", "https://shop.local:5050");
        req.files.insert({"oid", {"oid", oid, "", ""}});
        req.files.insert({"uid", {"uid", uid, "", ""}});
        req.files.insert({"photos", {"photos", jpeg(), "a.jpg", "image/jpeg"}});
        return Json::parse(run(req).body);
    }
    // Returns the number the order was saved under, which may differ from the one passed in; the
    // callers compare the two.
    std::string submit(const std::string& oid, const std::string& uid) {
        const Json a = call("/api/no_submit", order(Json::array({piece("襯衫", 100, uid)}), "unpaid", oid));
        EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
        return a.value("oid", "");
    }
    // The number each photo row is under, by piece.
    std::string photos_of(const std::string& uid) {
        // group_concat joins several rows with commas, so a result equal to one number also proves
        // that the piece has exactly one photo row.
        return txt("SELECT group_concat(oid) FROM order_photos WHERE item_name = ?", {uid});
    }
    // The error_code overloads keep a missing folder from throwing: ec is set, the loop does not
    // start and the count is 0. A folder that was never made therefore counts the same as an empty
    // one.
    size_t files_in(const std::string& oid) {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(config::PHOTO_DIR() / oid, ec), end; !ec && it != end;
             it.increment(ec))
            ++n;
        return n;
    }
    static constexpr const char* A_PIECE = "aaaaaaaaa1";
    static constexpr const char* B_PIECE = "bbbbbbbbb1";
};

// Reserving does not hold a number, as the second reserve shows; the first stored photo does. B's
// submit therefore moves to another number without A's photo, and n stays free for A's own submit.
TEST_F(TwoPhones, APhotoTakenFirstMovesTheOtherSubmitOn) {
    const std::string n = reserve();
    ASSERT_EQ(reserve(), n);  // the second phone is given the same number
    ASSERT_TRUE(upload(n, A_PIECE)["ok"].get<bool>());
    const std::string b = submit(n, B_PIECE);
    EXPECT_NE(b, n);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {b}), 0);
    EXPECT_EQ(files_in(b), 0u);
    // A still saves under its number, with its photo.
    EXPECT_EQ(submit(n, A_PIECE), n);
    EXPECT_EQ(photos_of(A_PIECE), n);
    EXPECT_EQ(files_in(n), 1u);
}

// Here the order comes before the photo. The upload is turned away with "taken" set, which lets
// the page tell this refusal from the others and reserve again.
TEST_F(TwoPhones, APhotoForANumberAnOrderHoldsIsRefusedAndGoesWithTheNewNumber) {
    const std::string n = reserve();
    EXPECT_EQ(submit(n, B_PIECE), n);
    const Json refused = upload(n, A_PIECE);
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_TRUE(refused.value("taken", false)) << refused.dump();
    EXPECT_EQ(refused["msg"], "單號 " + n + " 已被其他訂單使用,照片未存入");
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos"), 0);
    // A refusal has to come before the file is written, or be undone: neither a row nor a file may
    // remain under the number of B's order.
    EXPECT_EQ(files_in(n), 0u);
    // The page reserves anew; the photo and the submit go under that number.
    const std::string m = reserve();
    // The number is now held by B's saved order, so reserving moves on, unlike two reservations in
    // a row with nothing saved between them.
    EXPECT_NE(m, n);
    const Json ok = upload(m, A_PIECE);
    EXPECT_TRUE(ok["ok"].get<bool>()) << ok.dump();
    EXPECT_EQ(submit(m, A_PIECE), m);
    EXPECT_EQ(photos_of(A_PIECE), m);
    EXPECT_EQ(files_in(m), 1u);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {n}), 0);
}

// An order that cannot move (scan money under its number) keeps it beside
// the phone's photo; the phone's submit then takes a fresh number and its
// photo along.
TEST_F(TwoPhones, ANumberTakenBesideAPhotoGivesTheSubmitAFreshNumberWithThePhoto) {
    const std::string n = reserve();
    ASSERT_TRUE(upload(n, A_PIECE)["ok"].get<bool>());
    order_save::SaveRequest desk;
    desk.header = {n, "2026-03-15", "00001", "王小明", "0912", "阿美", "", ""};
    desk.header.total = 100;
    OrderPiece p;
    p.item = "襯衫";
    p.method = "水洗";
    p.price = p.subtotal = 100;
    p.piece_uid = "dddddddd01";
    desk.pieces = {p};
    // Keeps the desk's order on n although a phone photo is already there. That brings about the
    // state under test: one number with another customer's order and the phone's photo.
    desk.may_renumber = false;
    ASSERT_EQ(order_save::run_order_save(*db, desk).value.oid, n);
    const std::string a = submit(n, A_PIECE);
    EXPECT_NE(a, n);
    EXPECT_EQ(photos_of(A_PIECE), a);
    EXPECT_EQ(files_in(a), 1u);
    // The photo was moved, not copied, so the desk's order under n shows no picture of A's piece.
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {n}), 0);
}

TEST_F(PortalNewOrder, ARefusedSubmitMovesNoPhoto) {
    // The number is already taken, so a submit that went through would renumber and carry the
    // photo along. The store refuses the transaction, and the row and file must both stay where
    // they are.
    add_order("202603150001", "C9");
    photo("202603150001", "aaaaaaaaa1", "phone_1_0.jpg");
    db->enter_maintenance();
    const Json s = call("/api/no_submit",
                        order(Json::array({piece("襯衫", 100, "aaaaaaaaa1")}), "cash", "202603150001"));
    db->leave_maintenance();
    EXPECT_EQ(s["msg"], "建單失敗：資料庫交易未完成 (未扣款、未建單)");
    EXPECT_EQ(txt("SELECT oid FROM order_photos"), "202603150001");
    EXPECT_TRUE(fs::exists(config::PHOTO_DIR() / "202603150001" / "phone_1_0.jpg"));
    // The one order is the one added at the start of the test.
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
}

// Five posts with one request id run at the same time. The first one saves, the other four wait
// for it, and all five return the same text.
TEST_F(PortalNewOrder, FivePostsOfOneFormSaveOneOrderAndGetOneAnswer) {
    Json body = order(Json::array({piece("襯衫", 100), piece("西裝", 300)}), "cash");
    const std::string rid = "0123456789abcdef0123456789abcdef";
    body["request_id"] = rid;
    // Atomic because the first post's thread sets it while the test's thread polls it.
    std::atomic<bool> first_in{false};
    // Sized before the threads start, so the vector never grows, and each thread writes its own
    // element; no lock is needed.
    std::vector<std::string> answers(5);
    std::vector<std::thread> posts;
    // The first holds its transaction until the other four wait on it.
    posts.emplace_back([&] {
        // The hook runs inside the first post's save and blocks until submits_waiting reports the
        // other four. That forces the overlap, where a plain start of five threads might let them
        // run one after another.
        answers[0] = portal::submit_once(*db, body, "管理員", rid, [&] {
            first_in = true;
            EXPECT_TRUE(test::wait_until([&] { return portal::submits_waiting(rid) == 4; }));
        });
    });
    // The other four start once the first is inside its hook. Started sooner, one of them could do
    // the saving, and the count of four waiting posts would not be reached.
    ASSERT_TRUE(test::wait_until([&] { return first_in.load(); }));
    for (int i = 1; i < 5; ++i)
        posts.emplace_back([&, i] { answers[i] = portal::submit_once(*db, body, "管理員", rid); });
    // The joins come before the answers are read, so every write to the vector has finished by
    // then.
    for (auto& t : posts) t.join();

    const Json first = Json::parse(answers[0]);
    ASSERT_TRUE(first["ok"].get<bool>()) << answers[0];
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    // Five posts, but one order with its two pieces and one cash payment: the four that waited
    // wrote nothing.
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_items"), 2);
    EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), 1);

    // Later, through the portal: the remembered answer, nothing written.
    const auto again = run(post_json("/api/no_submit", body));
    EXPECT_EQ(again.status, 200);
    // Compared as text rather than as parsed JSON: the remembered answer comes back byte for byte.
    EXPECT_EQ(again.body, answers[0]);
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
    // Another form is another order.
    body["request_id"] = "fedcba9876543210fedcba9876543210";
    EXPECT_NE(call("/api/no_submit", body)["oid"], first["oid"]);
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 2);
}

// If a refusal were remembered under the request id, the corrected form would get the old refusal
// back for good. An answer is kept from the first success onward, and from then on the id belongs
// to that order.
TEST_F(PortalNewOrder, ARefusedSubmitIsNotRememberedSoTheCorrectedFormSaves) {
    Json body = order(Json::array({piece("大衣", 1480)}), "sv");
    body["request_id"] = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(call("/api/no_submit", body)["msg"], "儲值餘額不足 (餘額 $1,200，需 $1,480)");
    body["payment"] = "cash";
    const Json saved = call("/api/no_submit", body);
    ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
    EXPECT_EQ(txt("SELECT payment_method FROM orders"), "現金");
    // The corrected form sent again gets what was saved; the refused one is
    // another order under the same id, refused without a second order.
    EXPECT_EQ(call("/api/no_submit", body), saved);
    body["payment"] = "sv";
    const Json other = call("/api/no_submit", body);
    EXPECT_FALSE(other["ok"].get<bool>());
    // The refusal names the number already saved, so the staff can find the order this form has
    // made.
    EXPECT_TRUE(test::has(other["msg"].get<std::string>(), saved["oid"].get<std::string>())) << other.dump();
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
    // The stored-value order was tried twice and refused both times, and the order that was saved
    // was paid in cash, so the 1,200 is whole.
    EXPECT_EQ(num("SELECT balance FROM customers WHERE id = '00001'"), 1200);

    // Request ids of the wrong shape are refused before anything is saved: one too short, one with
    // slashes and dots, one with a space, and below one of 65 letters. The 32 hex digits used
    // elsewhere are accepted.
    for (const char* bad : {"short", "0123456789abcdef/../../../../x", "0123456789abcdef 0123"}) {
        body["request_id"] = bad;
        EXPECT_EQ(call("/api/no_submit", body)["msg"], "建單失敗: 格式錯誤") << bad;
    }
    body["request_id"] = std::string(65, 'a');
    EXPECT_EQ(call("/api/no_submit", body)["msg"], "建單失敗: 格式錯誤");
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
}

// A request id stands for one exact order. Each change below alters one thing the order is made
// of, and each alone must turn the repeat into a refusal that gives the saved number.
TEST_F(PortalNewOrder, AnotherOrderUnderAUsedRequestIdIsRefusedAndNothingIsWritten) {
    add_cust("00002", "李大同", "0933", 5000);
    Json body = order(Json::array({piece("襯衫", 100, "aaaaaaaaa1")}), "cash", "202603159999");
    body["staff"] = "小美";
    body["expected_date"] = "2026-03-18";
    body["request_id"] = "0123456789abcdef0123456789abcdef";
    const Json first = call("/api/no_submit", body);
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    const std::string refusal = "建單失敗：此表單已建立單號 " + first["oid"].get<std::string>() +
                                "，本次送出的內容不同 (未扣款、未建單)";
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
    } changes[] = {
        {"customer", [](Json& b) { b["cust_id"] = "00002"; }},
        {"a piece added", [](Json& b) { b["items"].push_back(piece("西裝", 300)); }},
        {"price", [](Json& b) { b["items"][0]["price"] = 120; }},
        {"quantity", [](Json& b) { b["items"][0]["qty"] = 2; }},
        {"colour", [](Json& b) { b["items"][0]["color"] = "紅"; }},
        {"rush", [](Json& b) { b["rush"] = true; }},
        {"payment", [](Json& b) { b["payment"] = "sv"; }},
        {"expected date", [](Json& b) { b["expected_date"] = "2026-03-20"; }},
        {"order date", [](Json& b) { b["order_date"] = "2026-03-14"; }},
        {"staff", [](Json& b) { b["staff"] = "阿明"; }},
        {"reserved number", [](Json& b) { b["oid"] = "202603158888"; }},
    };
    for (const auto& c : changes) {
        // A fresh copy of the first form each time, so the changes do not add up and a missed
        // field shows under its own name.
        Json changed = body;
        c.edit(changed);
        const Json a = call("/api/no_submit", changed);
        // The whole object is compared, so the refusal may carry no other field, such as a number
        // or a total the page could take for a saved order.
        EXPECT_EQ(a, (Json{{"ok", false}, {"msg", refusal}})) << c.name;
    }
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_items"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), 1);
    // The first change names customer 00002, whose balance must be untouched, just as the three
    // counts above show no further order, piece or payment.
    EXPECT_EQ(num("SELECT balance FROM customers WHERE id = '00002'"), 5000);

    // What the page sends beside the order, and spaces the submit trims,
    // leave it the same order: its first answer.
    Json same = body;
    // The number of photos is not part of the order, and " 小美 " equals "小美" once trimmed.
    // Comparing the raw body would refuse both as a different order.
    same["items"][0]["photos"] = 3;
    same["staff"] = " 小美 ";
    EXPECT_EQ(call("/api/no_submit", same), first);
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
}

// The second post has the same request id but another price and arrives while the first is still
// saving. It cannot be judged yet, so it waits and is refused once the first has saved.
TEST_F(PortalNewOrder, AnotherOrderSentWhileTheFirstSavesIsRefusedOnceItHasSaved) {
    Json body = order(Json::array({piece("襯衫", 100)}), "cash");
    const std::string rid = "0123456789abcdef0123456789abcdef";
    body["request_id"] = rid;
    Json other = body;
    other["items"][0]["price"] = 90;
    std::atomic<bool> first_in{false};
    std::string first, second;
    std::thread t1([&] {
        // Holds the save open until the other post is counted as waiting, so it cannot arrive
        // after the fact and turn this into a plain repeat.
        first = portal::submit_once(*db, body, "管理員", rid, [&] {
            first_in = true;
            EXPECT_TRUE(test::wait_until([&] { return portal::submits_waiting(rid) == 1; }));
        });
    });
    // The other post starts after this, which settles who is first: the order at 100 is saved and
    // the one at 90 refused, as the total at the end confirms.
    ASSERT_TRUE(test::wait_until([&] { return first_in.load(); }));
    std::thread t2([&] { second = portal::submit_once(*db, other, "管理員", rid); });
    t1.join();
    t2.join();
    const Json saved = Json::parse(first), refused = Json::parse(second);
    ASSERT_TRUE(saved["ok"].get<bool>()) << first;
    EXPECT_FALSE(refused["ok"].get<bool>()) << second;
    EXPECT_TRUE(test::has(refused["msg"].get<std::string>(), saved["oid"].get<std::string>())) << second;
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(num("SELECT total FROM orders"), 100);
}

TEST_F(PortalNewOrder, AnswersRememberedBeforeDigestsWereKeptStillReplay) {
    // The table as an earlier version left it, with one saved order's answer.
    exec(
        "CREATE TABLE portal_submits (request_id TEXT PRIMARY KEY, answer TEXT NOT NULL, saved_at TEXT NOT "
        "NULL)");
    // No order with this number is put into the database, so getting this text back shows that it
    // was read from the table and not worked out again.
    const std::string old_answer = R"({"ok":true,"oid":"202603140007","total":100,"discount":0,"level":""})";
    exec("INSERT INTO portal_submits VALUES ('0123456789abcdef0123456789abcdef', ?, '2026-03-14 10:00:00')",
         {old_answer});
    Json body = order(Json::array({piece("襯衫", 100)}));
    body["request_id"] = "0123456789abcdef0123456789abcdef";
    // The stored row has no digest to compare with, so the request id alone decides and the answer
    // is replayed as it stands.
    EXPECT_EQ(run(post_json("/api/no_submit", body)).body, old_answer);
    // New ones keep their digest beside them.
    body["request_id"] = "fedcba9876543210fedcba9876543210";
    const Json saved = call("/api/no_submit", body);
    ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
    body["items"][0]["price"] = 90;
    // The new answer was saved with its digest, so a price of 90 instead of 100 is noticed and
    // refused, unlike the row without one.
    EXPECT_FALSE(call("/api/no_submit", body)["ok"].get<bool>());
    // The replay wrote nothing; the one order comes from the second request id.
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(PortalNewOrder, RememberedAnswersAreForgottenAfterAWeek) {
    Json body = order(Json::array({piece("襯衫", 100)}));
    body["request_id"] = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(call("/api/no_submit", body)["ok"].get<bool>());
    // 169 hours, one more than a week, puts the first answer past its time.
    Clock::advance(std::chrono::hours(24 * 7 + 1));
    body["request_id"] = "fedcba9876543210fedcba9876543210";
    ASSERT_TRUE(call("/api/no_submit", body)["ok"].get<bool>());
    // The list is read after the second submit and holds that submit's id alone, so the older row
    // is gone from the table and not merely ignored.
    EXPECT_EQ(txt("SELECT group_concat(request_id) FROM portal_submits"), "fedcba9876543210fedcba9876543210");
}

TEST_F(PortalNewOrder, PiecePhotosAcceptOnlyIssuedNumbersAndCheckedImages) {
    // Each file is declared as image/jpeg, whatever it holds, so the type the phone states cannot
    // be the reason a file is turned away. All of them share the key "photos", as several files
    // picked in one form field do.
    auto upload = [&](const std::string& oid, std::vector<std::pair<std::string, std::string>> files) {
        auto req = request("POST", "/api/no_piece_photo", true);
        req.set_header("Origin", "https://shop.local:5050");
        req.files.insert({"oid", {"oid", oid, "", ""}});
        req.files.insert({"uid", {"uid", "aaaaaaaaa1", "", ""}});
        for (auto& [name, content] : files)
            req.files.insert({"photos", {"photos", content, name, "image/jpeg"}});
        return Json::parse(run(req).body);
    };
    // The number becomes a folder name under the photo directory, so dots, a slash and an empty
    // text must be refused before any path is built from it.
    for (const char* bad : {"..", "12/34", ""}) {
        EXPECT_EQ(upload(bad, {{"a.jpg", jpeg()}})["msg"], "缺少單號或件號") << bad;
    }
    // Had "12/34" been used as a path, it would have left a folder named 12 here.
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "12"));
    EXPECT_EQ(upload("202603150007", {{"a.gif", "GIF89a...."}})["msg"], "尚未選擇照片");
    EXPECT_EQ(upload("202603150007", {})["msg"], "尚未選擇照片");
    // Nothing stored: no folder left behind for the refused uploads.
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150007"));
    // A mixed upload is not refused as a whole: the two JPEGs are stored and the GIF between them
    // is left out, so the count is 2 of 3.
    const Json ok = upload("202603150007", {{"a.jpg", jpeg()}, {"b.gif", "GIF89a"}, {"c.jpg", jpeg()}});
    EXPECT_EQ(ok["count"], 2);
    EXPECT_EQ(ok["total"], 2);
    EXPECT_EQ(
        num("SELECT COUNT(*) FROM order_photos WHERE oid = '202603150007' AND item_name = 'aaaaaaaaa1'"), 2);
    size_t files = 0;
    // Adds 1 for a regular file and 0 for anything else, and so checks that the folder holds as
    // many files as the table holds rows.
    for (const auto& e : fs::directory_iterator(config::PHOTO_DIR() / "202603150007"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    // Deleting builds on the same number as uploading, so a number with a path in it is refused
    // here as well.
    EXPECT_EQ(call("/api/no_piece_photo_del", Json{{"oid", "../x"}, {"uid", "aaaaaaaaa1"}})["ok"], false);
    const Json del = call("/api/no_piece_photo_del", Json{{"oid", "202603150007"}, {"uid", "aaaaaaaaa1"}});
    // The number and the uid together pick out the photos of one piece, and both of its photos go
    // in one call.
    EXPECT_EQ(del["removed"], 2);
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos"), 0);
}

TEST_F(PortalNewOrder, DataAndCustomerSearch) {
    // The colour is stored without a hex value; the data sent to the page must still give it one,
    // #FFFFFF for this name.
    exec("INSERT OR REPLACE INTO default_colors (name, hex) VALUES ('白色', '')");
    settings([](Json& j) {
        // Tags are trimmed and empty ones dropped, so three entries come out as two.
        j["condition_tags"] = Json::array({" 破洞 ", "", "污漬"});
        j["auto_expected_date"] = true;
        j["default_turnaround_days"] = 3;
    });
    const auto res = run(request("GET", "/api/no_data", true));
    const Json d = Json::parse(res.body);
    EXPECT_EQ(d["condition_tags"], Json::array({"破洞", "污漬"}));
    EXPECT_EQ(d["auto_expected_days"], 3);
    EXPECT_EQ(d["today"], "2026-03-15");
    EXPECT_EQ(d["me"], "管理員");
    EXPECT_EQ(d["patterns"][0], "無");
    // Stays false when the colour is not in the list at all, so a missing entry fails the test
    // just as a wrong hex value does.
    bool white = false;
    for (const auto& c : d["colors"])
        if (c["name"] == "白色") white = c["hex"] == "#FFFFFF";
    EXPECT_TRUE(white);

    add_cust("00002", "50%折", "0922");
    add_cust("00003", "500", "0933");
    // %25 arrives as a plain "%", which must match the name containing it and not work as a
    // wildcard that would also bring up customer 00003.
    const Json hits = Json::parse(run(request("GET", "/api/no_cust?q=%25", true)).body);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["id"], "00002");
    // No customer levels are set up here, so the price factor is 1.0, which leaves prices as they
    // are.
    EXPECT_EQ(hits[0]["rate"], 1.0);
    // An empty search gives an empty list instead of every customer.
    EXPECT_EQ(Json::parse(run(request("GET", "/api/no_cust?q=", true)).body), Json::array());
}

}  // namespace
}  // namespace tw::net
