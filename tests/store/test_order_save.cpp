// Saving an order in the store: the rows a create or an update leaves, the
// wallet guard, and a number taken meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "store/ledger.h"
#include "store/money.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/photos.h"
#include "store/pickup.h"
#include "store/wallet.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

using order_save::SaveRequest;

// Fixture in which customer 00001 starts with a wallet balance of 1000 and oid holds a number the
// store has just offered. The helpers read oid at the moment they are called, so a test that loops
// has to assign a new oid before it builds the next request or files photos under it.
class OrderSaveStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("00001", "王小明", "0912", 1000);
        // A failed numbering becomes the empty string, which the assertion below catches. A fatal
        // failure in SetUp keeps the test body from running, so the tests can rely on a usable
        // number.
        oid = order_numbers::next_order_id(*db).value_or("");
        ASSERT_FALSE(oid.empty());
    }
    // Price and subtotal are set to the same amount, so a piece carries no discount or extra of
    // its own. The uid is what photos are bound to and what own_piece_ids refers to.
    static OrderPiece piece(const std::string& item, int64_t price, const std::string& uid,
                            const std::string& tag = "白色") {
        OrderPiece p;
        p.item = item;
        p.method = "水洗";
        p.pattern = "無";
        p.price = price;
        p.subtotal = price;
        p.tag = tag;
        p.piece_uid = uid;
        return p;
    }
    // Builds a create request for two pieces, 200 + 400 = 600. The header total is written
    // separately from the pieces, so a test that swaps pieces sets the total as well. With deduct
    // given, the wallet deduction carries a note with the current oid; a test that changes
    // header.oid afterwards must rewrite that note too.
    SaveRequest request(const std::string& method = "", std::optional<int64_t> deduct = std::nullopt) {
        SaveRequest r;
        r.header = {oid, "2026-03-15", "00001", "王小明", "0912", "阿美", method, ""};
        r.header.total = 600;
        // The second piece has the tag NONE, which lets the create test see a line stored with an
        // empty colour beside one with a real colour.
        r.pieces = {piece("襯衫", 200, "aaaa000001"), piece("外套", 400, "aaaa000002", "NONE")};
        if (deduct) r.sv = wallet::BalanceDeduction{"00001", *deduct, "訂單:" + oid};
        return r;
    }
    // Puts both halves of a photo in place, the file below PHOTO_DIR and the row that binds it,
    // because the tests check the two separately after a move. An empty bind makes it a photo of
    // the whole order. The assertion returns from this helper alone: a failure marks the test as
    // failed but the caller goes on.
    void add_photo(const std::string& on, const std::string& bind, const std::string& name) {
        std::filesystem::create_directories(config::PHOTO_DIR() / on);
        write_file(config::PHOTO_DIR() / on / name, "jpg");
        ASSERT_TRUE(photos::add_order_photo(*db, on, bind, name));
    }
    // Gives the number expected after n: the first eight characters stay and the rest is raised by
    // one. std::stoll drops the leading zeros, so a sequence of 0007 becomes 8 and is padded with
    // 4 - 1 = 3 zeros to 0008. The result must still fit in four digits, since the padding is
    // counted down from 4.
    static std::string next_of(const std::string& n) {
        const std::string seq = std::to_string(std::stoll(n.substr(8)) + 1);
        return n.substr(0, 8) + std::string(4 - seq.size(), '0') + seq;
    }
    std::string oid;
};

TEST(OrderSaveColours, LineColumnsOfATag) {
    const struct {
        const char* tag;
        const char* color;
        const char* color2;
    } cases[] = {
        {"白色,NONE", "白色", ""}, {"白色,None", "白色", ""},     {"NONE", "", ""},
        {"NONE,深藍", "", "深藍"}, {"白色,深藍", "白色", "深藍"}, {"BAG_MASTER", "BAG_MASTER", ""},
    };
    // The position of a colour survives an empty neighbour: "NONE,深藍" leaves the first column
    // empty and keeps 深藍 in the second instead of moving it up. NONE and None both count as empty,
    // and a tag without a comma, such as BAG_MASTER, goes whole into the first column.
    for (const auto& c : cases) {
        OrderPiece p;
        p.tag = c.tag;
        EXPECT_EQ(line_colors(p), (std::pair<std::string, std::string>{c.color, c.color2})) << c.tag;
    }
}

TEST_F(OrderSaveStoreTest, CreateStoresOrderLinesAndOneCharge) {
    const auto res = order_save::run_order_save(*db, request("現金"));
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.message, order_save::CREATED_MSG);
    EXPECT_EQ(res.value.oid, oid);
    EXPECT_FALSE(res.value.renumbered);
    auto o = db->fetch_or_empty(
        "SELECT status, payment_method, paid_at, total, discount, staff FROM orders WHERE oid = ?", {oid});
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0][0].as_text(), "待出");
    EXPECT_EQ(o[0][1].as_text(), "現金");
    // The request holds a plain date, so the time of day here comes from the fixture's fixed
    // clock.
    EXPECT_EQ(o[0][2].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(o[0][3].as_int(), 600);
    EXPECT_EQ(o[0][4].as_int(), 0);
    EXPECT_EQ(o[0][5].as_text(), "阿美");
    // Sorting by id gives the lines in the order they were inserted, which lets the checks below
    // address the pieces of the request by index.
    auto lines = db->fetch_or_empty(
        "SELECT item, color, color2, piece_uid FROM order_items WHERE oid = ? ORDER BY id", {oid});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][1].as_text(), "白色");
    EXPECT_EQ(lines[1][1].as_text(), "");
    EXPECT_EQ(lines[1][3].as_text(), "aaaa000002");
    // The sum would be 1200 if the charge were booked twice, for example by the insert and once
    // more by the save.
    EXPECT_EQ(scalar("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), 600);
}

TEST_F(OrderSaveStoreTest, WalletBalanceChangedMeanwhileStoresNothing) {
    // Plays another page spending from the wallet after the request was priced: the save wants 600
    // and finds 500.
    exec("UPDATE customers SET balance = 500 WHERE id = '00001'");
    auto res = order_save::run_order_save(*db, request("儲值金", 600));
    ASSERT_FALSE(res.ok);
    // The message for staff is the general one, while the cause is kept in value.error. The
    // closing 未扣款 belongs to a request with a wallet deduction; the scan test below, which has
    // none, expects the text without it.
    EXPECT_EQ(res.message, "儲存失敗：資料庫交易未完成，訂單未建立，未扣款");
    EXPECT_NE(res.value.error.find("儲值金餘額不足"), std::string::npos) << res.value.error;
    // Order, lines, wallet log and payment events are counted one by one, so a part written
    // outside the rolled-back transaction would show.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events"), 0);
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 500);

    // With the balance restored, the same request passes under the same number, so the failed
    // attempt left nothing behind that blocks a retry. The wallet goes from 1000 to 1000 - 600 =
    // 400.
    exec("UPDATE customers SET balance = 1000 WHERE id = '00001'");
    res = order_save::run_order_save(*db, request("儲值金", 600));
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 400);
    auto j = db->fetch_or_empty("SELECT amount, note FROM transaction_logs");
    ASSERT_EQ(j.size(), 1u);
    // A deduction is logged as a negative amount, and its note names the order it paid for.
    EXPECT_EQ(j[0][0].as_int(), -600);
    EXPECT_EQ(j[0][1].as_text(), "訂單:" + oid);
}

TEST_F(OrderSaveStoreTest, AmountsPastTheBoundAreRefusedBeforeAnyWrite) {
    // Deduction and total are raised together so that they agree with each other, which leaves
    // their size as the reason for the refusal.
    auto req = request("儲值金", 2 * MAX_MONEY_AMOUNT);
    req.header.total = 2 * MAX_MONEY_AMOUNT;
    const auto res = order_save::run_order_save(*db, req);
    ASSERT_FALSE(res.ok);
    // The refused flag sets this apart from a transaction that was tried and failed, as in the
    // wallet test above.
    EXPECT_TRUE(res.value.refused);
    // rfind with position 0 returning 0 is a test for a prefix; the rest of the message may vary.
    EXPECT_EQ(res.message.rfind("❌ 金額超出範圍", 0), 0u) << res.message;
    EXPECT_NE(res.message.find("，訂單未建立，未扣款"), std::string::npos) << res.message;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 1000);
}

// The phone stored an order under the number, with a photo of its own piece
// and a whole-order photo; the desk moves off it, by its own save or by its
// checkout before, and takes only the photo of its own piece along.
TEST_F(OrderSaveStoreTest, TakenNumberMovesToTheNextWithTheOwnPhotoRows) {
    for (const bool checkout_moved : {false, true}) {
        SCOPED_TRACE(checkout_moved ? "moved at the checkout" : "moved by the save");
        // The first round leaves orders under both oid and next, so the second one needs a new
        // number.
        oid = order_numbers::next_order_id(*db).value_or("");
        // The first round spends 600 and leaves 400, too little for the second round's 600, so the
        // balance is set back.
        exec("UPDATE customers SET balance = 1000 WHERE id = '00001'");
        add_photo(oid, "aaaa000001", "own.jpg");
        add_order(oid, "00002");
        add_photo(oid, "", "whole.jpg");
        add_photo(oid, "ffff000001", "phone.jpg");
        const std::string next = next_of(oid);
        auto req = request("儲值金", 600);
        // These ids decide which photos move along. Three photos lie under the number, but just
        // own.jpg is bound to a listed piece; aaaa000002 has no photo, and that is no error.
        req.own_piece_ids = {"aaaa000001", "aaaa000002"};
        // In this round the request arrives with the new number already in it. The note has to be
        // corrected by hand because request() wrote the old number, and former_oids tells the save
        // where the photos of its pieces still lie.
        if (checkout_moved) {
            req.header.oid = next;
            req.sv->note = "訂單:" + next;
            req.former_oids = {oid};
        }
        const auto res = order_save::run_order_save(*db, req);
        ASSERT_TRUE(res.ok) << res.message;
        // The flag reports a move made by this save, so it stays false when the checkout had
        // already changed the number.
        EXPECT_EQ(res.value.renumbered, !checkout_moved);
        EXPECT_EQ(res.value.oid, next);
        EXPECT_TRUE(res.value.photos_left_behind.empty());
        // Both orders exist afterwards, and the customer tells them apart: 00001 is the desk's
        // under next, 00002 the phone's under the old number.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ? AND cust_id = '00001'", {next}), 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = ?", {next}), 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ? AND cust_id = '00002'", {oid}), 1);
        // In the first round the request carried a note with the old number, so the save itself
        // must have rewritten it. Sorting by id downwards picks this round's log row, as the
        // second round adds another.
        EXPECT_EQ(db->fetch_or_empty("SELECT note FROM transaction_logs ORDER BY id DESC")[0][0].as_text(),
                  "訂單:" + next);
        // Joining the file names compares the whole set of rows at once: a photo of the phone
        // carried along by mistake would appear in the text.
        EXPECT_EQ(db->fetch_or_empty("SELECT group_concat(file_name) FROM order_photos WHERE oid = ?", {next})
                      .at(0)
                      .at(0)
                      .as_text(),
                  "own.jpg");
        // The inner query sorts the names first, so that the joined text has a fixed order to
        // compare with.
        EXPECT_EQ(
            db->fetch_or_empty(
                  "SELECT group_concat(file_name) FROM (SELECT file_name FROM order_photos WHERE oid = ? "
                  "ORDER BY file_name)",
                  {oid})
                .at(0)
                .at(0)
                .as_text(),
            "phone.jpg,whole.jpg");
        // The rows above say nothing about the disk, so the files are checked too: own.jpg is gone
        // from the old folder rather than copied, and the phone's two files remain.
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / next / "own.jpg"));
        EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / oid / "own.jpg"));
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "whole.jpg"));
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "phone.jpg"));
    }
}

// Photos another page filed under a number no order holds yet hold it too:
// the desk's save moves off a phone's piece photos, the phone's off anything
// not of its own pieces; each takes only its own along.
TEST_F(OrderSaveStoreTest, AnotherPagesPhotosUnderTheNumberMoveTheSaveOn) {
    // The desk and the phone differ on a photo with an empty bind: the desk takes it for its own
    // and stays, the phone takes it for another page's and moves on.
    const struct {
        const char* name;
        bool phone;
        const char* other_bind;  // a photo already under the number
        bool moves;
    } cases[] = {
        {"desk; the phone's piece", false, "ffff000001", true},
        {"desk; its own whole-order photo", false, "", false},
        {"phone; the desk's piece", true, "dddd000001", true},
        {"phone; a whole-order photo", true, "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oid = order_numbers::next_order_id(*db).value_or("");
        // The counter gives the files of a round their own names, since the checks below look rows
        // up by file name.
        const std::string other = "other_" + std::to_string(++n) + ".jpg";
        const std::string own = "own_" + std::to_string(n) + ".jpg";
        add_photo(oid, c.other_bind, other);
        add_photo(oid, "aaaa000001", own);
        auto req = request("現金");
        req.own_piece_ids = {"aaaa000001", "aaaa000002"};
        // One column of the table drives both settings: they are on for a phone and off for the
        // desk.
        req.only_own_piece_photos = req.unknown_number_taken = c.phone;
        const auto res = order_save::run_order_save(*db, req);
        ASSERT_TRUE(res.ok) << res.message;
        // The expected number depends on the case: the next one where the save has to move, the
        // offered one where it may stay.
        const std::string stored = c.moves ? next_of(oid) : oid;
        EXPECT_EQ(res.value.oid, stored);
        EXPECT_EQ(res.value.renumbered, c.moves);
        // The page's own photo is found wherever the order landed, while the other photo stays
        // under the offered number. In the case that stays, both lie under the same number.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = ? AND file_name = ?", {stored, own}),
                  1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = ? AND file_name = ?", {oid, other}),
                  1);
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / stored / own));
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / other));
    }
}

// A number that cannot move (scan money under it) is kept beside another
// page's photos; those stay theirs. An order asking for a new number never
// gets one under which a phone files photos.
TEST_F(OrderSaveStoreTest, PhotosOfAnotherPageNeitherMoveAHeldNumberNorGetIssued) {
    add_photo(oid, "ffff000001", "phone.jpg");
    auto held = request("掃碼");
    // Without this the photo of ffff000001 would push the save to the next number, as in the first
    // case of the test above.
    held.may_renumber = false;
    const auto kept = order_save::run_order_save(*db, held);
    ASSERT_TRUE(kept.ok) << kept.message;
    EXPECT_EQ(kept.value.oid, oid);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = ? AND item_name = 'ffff000001'", {oid}),
              1);

    // The held order now occupies oid, so this is the number that would be issued next if no
    // photos lay under it.
    const std::string later = order_numbers::next_order_id(*db).value_or("");
    add_photo(later, "ffff000002", "phone2.jpg");
    auto fresh = request("現金");
    // An empty number asks the save to issue one itself.
    fresh.header.oid.clear();
    // The piece gets an id of its own, because aaaa000001 and aaaa000002 are already stored with
    // the held order. The total drops to 200 to match the single piece.
    fresh.pieces = {piece("襯衫", 200, "bbbb000001")};
    fresh.header.total = 200;
    fresh.only_own_piece_photos = fresh.unknown_number_taken = true;
    const auto issued = order_save::run_order_save(*db, fresh);
    ASSERT_TRUE(issued.ok) << issued.message;
    // Numbering skips later although no order is stored under it; the photo row alone is enough to
    // hold it.
    EXPECT_EQ(issued.value.oid, next_of(later));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {later}), 1);
}

TEST_F(OrderSaveStoreTest, ScanPaidSaveIsNeverRenumbered) {
    const std::string trade = oid + "_0123456789ab";
    exec(
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES (?, ?, 'linepay', 600, 'success', '', '2026-03-15 10:00:00')",
        {oid, trade});
    // Checks the starting point: a successful record with this trade number counts as scan money
    // under the order number, before another order takes that number.
    ASSERT_TRUE(order_save::scan_money_held(*db, oid, {trade}));
    add_order(oid, "00002");
    auto req = request("掃碼");
    // Turns a taken number into a failed save where it would otherwise move on, as the scan
    // payment is recorded under this very number.
    req.may_renumber = false;
    req.own_trade_nos = {trade};
    const auto res = order_save::run_order_save(*db, req);
    ASSERT_FALSE(res.ok);
    // number_taken lets the caller tell this case from other failed transactions, and value.oid
    // still names the number asked for.
    EXPECT_TRUE(res.value.number_taken);
    EXPECT_EQ(res.value.oid, oid);
    EXPECT_EQ(res.value.error, "單號 " + oid + " 已被其他訂單使用");
    EXPECT_EQ(res.message, "儲存失敗：資料庫交易未完成，訂單未建立");
    // The one order left is the other customer's, which was added without lines, so a count of 0
    // lines means that nothing of the refused save was stored.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items"), 0);
}

TEST_F(OrderSaveStoreTest, ScanMoneyHeldByTheRecordsStatusAndExactNumber) {
    // success, pending and uncertain hold money; failed and refunded do not. The oids column can
    // list several numbers, with a space after the comma, and is compared number by number.
    const struct {
        const char* status;
        std::string oids;
        bool held;
    } cases[] = {
        {"success", oid, true},   {"pending", "X, " + oid, true},
        {"uncertain", oid, true}, {"failed", oid, false},
        {"refunded", oid, false}, {"success", oid + "9", false},  // another number that merely starts with it
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string trade = "T" + std::to_string(++n);
        // Leaves a single record per round, so a record from an earlier case cannot decide the
        // result.
        exec("DELETE FROM payment_records");
        exec(
            "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
            "VALUES (?, ?, 'linepay', 600, ?, '', '2026-03-15 10:00:00')",
            {c.oids, trade, std::string(c.status)});
        EXPECT_EQ(order_save::scan_money_held(*db, oid, {trade}), c.held) << c.status << " " << c.oids;
        // The trade number must match as well: even a successful record under the right order is
        // not held for a caller with a different trade.
        EXPECT_FALSE(order_save::scan_money_held(*db, oid, {"other"})) << c.status;
    }
}

TEST_F(OrderSaveStoreTest, UpdateRewritesLinesAndLeavesStatusAndPaymentTime) {
    ASSERT_TRUE(order_save::run_order_save(*db, request("現金")).ok);
    // Sets two columns the save request of this test does not mention, to show that rewriting the
    // header leaves them as they are.
    exec("UPDATE orders SET storage_fee = 30, is_ready = 1 WHERE oid = ?", {oid});
    auto req = request("現金", 650);  // an update never deducts
    req.is_update_mode = true;
    // Read after the direct UPDATE above, so the mark describes the row the save will find.
    req.seen = ledger::order_marks(*db, {oid}).value().at(oid);
    req.header.total = 650;
    // The lines now come to 400 + 50 = 450 while the header says 650, so the 650 found afterwards
    // is the header's total and not a sum of the lines.
    req.pieces.push_back(piece("褲子", 50, "aaaa000003"));
    req.pieces.erase(req.pieces.begin());
    // Moves the clock on by a day: had the update written the payment time again, paid_at would
    // read 2026-03-16 11:00:00.
    Clock::set_fixed(local_time_point(2026, 3, 16, 11, 0));
    const auto res = order_save::run_order_save(*db, req);
    ASSERT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.message, order_save::UPDATED_MSG);
    auto o = db->fetch_or_empty(
        "SELECT total, paid_at, status, storage_fee, is_ready FROM orders WHERE oid = ?", {oid});
    EXPECT_EQ(o[0][0].as_int(), 650);
    EXPECT_EQ(o[0][1].as_text(), "2026-03-15 10:00:00");
    EXPECT_EQ(o[0][2].as_text(), "待出");
    EXPECT_EQ(o[0][3].as_int(), 30);
    EXPECT_EQ(o[0][4].as_int(), 1);
    auto lines = db->fetch_or_empty("SELECT piece_uid FROM order_items WHERE oid = ? ORDER BY id", {oid});
    ASSERT_EQ(lines.size(), 2u);
    // The shirt aaaa000001 is gone and the trousers are last, so the stored lines follow the
    // request instead of adding to the old ones.
    EXPECT_EQ(lines[0][0].as_text(), "aaaa000002");
    EXPECT_EQ(lines[1][0].as_text(), "aaaa000003");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs"), 0);
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = '00001'"), 1000);
}

// An update that carries no mark of what staff saw is refused before it is
// tried: nothing of the order, its lines or its money changes.
TEST_F(OrderSaveStoreTest, AnUpdateWithoutAMarkIsRefusedAndWritesNothing) {
    ASSERT_TRUE(order_save::run_order_save(*db, request("現金")).ok);
    // Packs total, method, number of lines and number of payment events into one text, such as
    // 600|現金|2|1, so that one comparison covers them. It reads the first row directly and needs
    // the order to exist.
    auto stored = [&] {
        return db
            ->fetch_or_empty(
                "SELECT o.total || '|' || o.payment_method || '|' || (SELECT COUNT(*) FROM order_items i "
                "WHERE "
                "i.oid = o.oid) || '|' || (SELECT COUNT(*) FROM payment_events e WHERE e.oid = o.oid) FROM "
                "orders o WHERE o.oid = ?",
                {oid})[0][0]
            .as_text();
    };
    const std::string before = stored();
    // Apart from the unset seen field this is an ordinary update, with a new total and a third
    // piece that would show in the text if they were written.
    auto req = request("現金");
    req.is_update_mode = true;
    req.header.total = 650;
    req.pieces.push_back(piece("褲子", 50, "aaaa000003"));
    const auto res = order_save::run_order_save(*db, req);
    EXPECT_FALSE(res.ok);
    // A refused save hands back no mark, so there is nothing here to start a next edit from.
    EXPECT_FALSE(res.value.mark);
    EXPECT_NE(res.message.find("訂單未更新"), std::string::npos) << res.message;
    EXPECT_EQ(stored(), before);
}

// The counter edits a paid order on its connection while the phone, on its
// own, picks the order up with a storage fee or voids it: the edit carries
// what staff saw, so the late save writes nothing and says why, and a gone
// order is told apart. A save on an unchanged order hands back the mark the
// next edit starts from.
TEST_F(OrderSaveStoreTest, EditSavedAfterThePhoneChangedTheOrderWritesNothing) {
    // A second connection to the same database file, so the phone's writes reach the counter's
    // connection through the file, as from another page.
    DatabaseManager phone(config::DB_FILE(), false);
    // What the phone left: the order's rows, total, fee, ledger and lines.
    auto stored = [&] {
        return std::vector<int64_t>{
            scalar("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}),
            scalar("SELECT IFNULL(MAX(total), -1) FROM orders WHERE oid = ?", {oid}),
            scalar("SELECT IFNULL(MAX(storage_fee), -1) FROM orders WHERE oid = ?", {oid}),
            ledger::ledger_net_paid(*db, oid).value_or(-1),
            scalar("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid}),
            scalar("SELECT COUNT(*) FROM order_items WHERE oid = ?", {oid}),
        };
    };
    // The action is a function so that pickup and void can share one course of events; gone says
    // whether the order still exists after it.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> meanwhile;
        bool gone;
    };
    const std::vector<Case> cases = {
        {"pickup with fee",
         [&](const std::string& on) {
             pickup::ShipRequest r;
             r.oids = {on};
             r.method = "現金";
             r.original_unpaid = 50;  // the raise of the first edit
             // The customer owes the 50 by which the edit raised the total, plus the storage fee
             // of 40.
             r.final_total = 90;
             r.storage_fee = 40;
             ASSERT_TRUE(pickup::finalize_ship(phone, r)) << "the phone's pickup";
         },
         false},
        {"void",
         [&](const std::string& on) {
             order_delete::DeleteRequest r;
             r.oids = {on};
             r.reason = std::string(order_delete::REASON_PENDING_LIST);
             // The void carries a mark as well, read on the phone's own connection right before,
             // so it is up to date when it runs.
             r.seen = ledger::order_marks(phone, {on}).value_or(ledger::OrderMarks{});
             ASSERT_TRUE(order_delete::delete_orders(phone, r)) << "the phone's void";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(order_save::run_order_save(*db, request("現金")).ok);
        // The mark for the first edit, taken from the fresh order with 600 paid.
        const auto loaded = ledger::order_marks(*db, {oid});
        ASSERT_TRUE(loaded && loaded->count(oid));
        auto req = request("現金");
        req.is_update_mode = true;
        req.header.total = 650;
        req.pieces.push_back(piece("褲子", 50, "aaaa000003"));
        req.seen = loaded->at(oid);
        const auto first = order_save::run_order_save(*db, req);
        ASSERT_TRUE(first.ok) << first.message;
        ASSERT_TRUE(first.value.mark);
        // The edit hands back a mark with the new total of 650, while its ledger part is
        // unchanged: the 50 is owed, not paid.
        EXPECT_EQ(first.value.mark->total, 650);
        EXPECT_EQ(first.value.mark->ledger, loaded->at(oid).ledger) << "an edit books nothing";

        c.meanwhile(oid);
        // A fatal assertion inside the lambda leaves just the lambda, so the test must stop here
        // itself.
        if (HasFatalFailure()) return;
        const auto left = stored();
        // After the pickup the total is 650 + 40 = 690, and the ledger holds 600 + 90 = 690 in two
        // events, with three lines. After the void the order row is gone.
        if (c.gone)
            EXPECT_EQ(left[0], 0);
        else
            EXPECT_EQ(left, (std::vector<int64_t>{1, 690, 40, 690, 2, 3}));
        // This mark was current before the phone acted and is stale now, which is what the save
        // has to notice.
        req.seen = first.value.mark;
        req.header.total = 600;  // staff lower the price again on what they saw
        req.pieces.pop_back();
        const auto late = order_save::run_order_save(*db, req);
        EXPECT_FALSE(late.ok);
        EXPECT_TRUE(late.value.changed);
        // changed is set in both cases; gone separates a voided order from one that was picked up.
        EXPECT_EQ(late.value.gone, c.gone);
        EXPECT_EQ(late.message,
                  "儲存失敗：資料庫交易未完成，訂單未建立\n" + order_save::changed_elsewhere_message(oid));
        // Compared with what the phone left, not with fixed numbers, so the check holds for both
        // cases.
        EXPECT_EQ(stored(), left);
        // The number was used in this round, so the next case starts its own order under the
        // following one.
        oid = next_of(oid);
    }
}

}  // namespace
}  // namespace tw::test
