/*
 * Checks that a deleted order leaves a readable copy behind, that the copy can be turned back into
 * a live order, and that its number is not handed out again. The tests insert orders straight into
 * the tables, then archive and delete them in one transaction. From there they list the copies,
 * open one as JSON or restore it by its archive id. The payment ledger takes part throughout: it
 * reserves numbers, decides whether a restored order comes back paid, and must not gain events
 * from a restore. Read failures are forced by dropping or renaming tables, and the expected times
 * follow from the fixture's clock, which the tests move forward.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/order_numbers.h"
#include "store/payment_ledger.h"
#include "store/void_archive.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

// Adds order and archive helpers to the store fixture, whose db they share. The row helpers return
// fixed column lists, so rows taken before a delete can be compared directly with rows taken after
// a restore.
class VoidArchiveTest : public test::StoreTest {
protected:
    // A non-empty pm makes the order paid: paid_at is filled along with it and the insert leaves a
    // charge in payment_events. With pm empty both columns stay empty. The date is fixed, so it
    // does not follow the oid or the clock.
    void add_order(const std::string& oid, int64_t total, const std::string& pm = "", int lines = 1) {
        ASSERT_TRUE(db->execute_sql(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, "
            "paid_at, expected_date) VALUES (?, '2026-03-15 09:00:00', 'C1', '王小明', '0912345678', ?, "
            "'阿美', "
            "'待出', ?, ?, '2026-03-18')",
            {oid, total, pm, pm.empty() ? "" : "2026-03-15 09:00:00"}));
        // The total is split by integer division, so 450 over 2 lines gives 225 each; choose
        // totals that divide evenly if the lines must add up. The uids p0, p1 and so on tell the
        // pieces apart.
        for (int i = 0; i < lines; ++i)
            ASSERT_TRUE(db->execute_sql(
                "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2, "
                "summary, "
                "piece_uid) VALUES (?, ?, '水洗', '白色', '無', ?, 1, ?, '', '領口黃', ?)",
                {oid, "襯衫" + std::to_string(i), total / lines, total / lines, "p" + std::to_string(i)}));
    }
    // Archive and delete in one transaction, as every delete does.
    bool void_orders(const std::vector<std::string>& oids) {
        // The archive ops and the deletes share one list, so an archive step that fails takes the
        // deletes down with it.
        Ops ops = void_archive::build_void_archive_ops(*db, oids, "阿美", "訂單頁刪除");
        for (const auto& oid : oids) {
            ops.push_back({"DELETE FROM order_items WHERE oid = ?", {oid}, ""});
            ops.push_back({"DELETE FROM order_photos WHERE oid = ?", {oid}, ""});
            ops.push_back({"DELETE FROM orders WHERE oid = ?", {oid}, ""});
        }
        return db->execute_transaction(ops).ok;
    }
    // Takes the first cell without checking for a row, so the query must return one, as COUNT and
    // MAX do.
    int64_t count(const std::string& sql, const Params& p = {}) {
        return db->fetch_or_empty(sql, p)[0][0].as_int();
    }
    int64_t last_archive_id() { return count("SELECT MAX(id) FROM voided_orders"); }
    // Tests pick cells by position in this list: 8 is payment_method, 9 is paid_at, 14 is
    // is_ready. Append new columns at the end.
    Rows order_row(const std::string& oid) {
        return db->fetch_or_empty(
            "SELECT oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, paid_at, "
            "expected_date, discount, rush_fee, storage_fee, is_ready FROM orders WHERE oid = ?",
            {oid});
    }
    // The id is left out of the columns and used only for sorting, so the comparison covers
    // content and line order but not the row ids.
    Rows item_rows(const std::string& oid) {
        return db->fetch_or_empty(
            "SELECT oid, item, method, color, pattern, price, qty, subtotal, color2, summary, piece_uid "
            "FROM order_items WHERE oid = ? ORDER BY id",
            {oid});
    }
};

TEST_F(VoidArchiveTest, NumbersSkipEveryTraceOfTheDay) {
    // A new shop has its (empty) archive table from the start and gets its first number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'voided_orders'"), 1);
    // Without a day argument the number uses the clock's day: eight digits of date, then a
    // four-digit counter.
    EXPECT_EQ(order_numbers::next_order_id(*db), std::optional<std::string>("202603150001"));

    for (int i = 1; i <= 5; ++i) add_order("20260315000" + std::to_string(i), 100);
    // The highest live order is now 0004, so counting live orders alone would issue 0005 a second
    // time. The archived copy pushes the next number to 0006.
    ASSERT_TRUE(void_orders({"202603150005"}));
    EXPECT_EQ(order_numbers::next_order_id(*db), std::optional<std::string>("202603150006"));

    // Only a ledger event left of an order deleted before the archive existed.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO payment_events (ts, kind, oid, amount, method, is_cash, src) "
                        "VALUES ('2026-03-16 10:00:00', 'charge', '202603160003', 100, '現金', 1, 'live')"));
    EXPECT_EQ(order_numbers::next_order_id(*db, "20260316"), std::optional<std::string>("202603160004"));

    // Money already taken (or perhaps taken) under a number keeps it; a declined attempt does not.
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status) VALUES "
        "('202603170007,202603170008', '202603170007_aaaaaaaaaaaa', 'LINE Pay', 100, 'pending'), "
        "('202603170020', '202603170020_bbbbbbbbbbbb', 'LINE Pay', 100, 'failed')"));
    // The pending record lists two numbers in one field, and the higher one, 0008, must count,
    // giving 0009. Had the failed 0020 counted, the answer would be 0021.
    EXPECT_EQ(order_numbers::next_order_id(*db, "20260317"), std::optional<std::string>("202603170009"));
    EXPECT_EQ(order_numbers::order_number_taken(*db, "202603170008"), std::optional<bool>(true));
    // The third argument names payment attempts to disregard. With the only attempt holding 0008
    // set aside, the number is free, so an attempt does not block its own order.
    EXPECT_EQ(order_numbers::order_number_taken(*db, "202603170008", {"202603170007_aaaaaaaaaaaa"}),
              std::optional<bool>(false));
    EXPECT_EQ(order_numbers::order_number_taken(*db, "202603170020"), std::optional<bool>(false));
    EXPECT_EQ(order_numbers::order_number_taken(*db, "202603150005"), std::optional<bool>(true));

    EXPECT_EQ(order_numbers::next_order_id(*db, "20260401"), std::optional<std::string>("202604010001"));
}

TEST_F(VoidArchiveTest, FailedReadOfAnExistingTableIssuesNoNumber) {
    // A damaged archive table (no oid column, no rowid) cannot be read.
    ASSERT_TRUE(db->execute_sql("DROP TABLE voided_orders"));
    // In an ordinary SQLite table the name oid falls back to the rowid, so a query for it would
    // still succeed without such a column. WITHOUT ROWID removes that fallback and makes the read
    // fail.
    ASSERT_TRUE(db->execute_sql("CREATE TABLE voided_orders (x TEXT PRIMARY KEY) WITHOUT ROWID"));
    // An empty result, not 0001: a number guessed without the archive could repeat a deleted
    // order's.
    EXPECT_EQ(order_numbers::next_order_id(*db), std::nullopt);
    EXPECT_EQ(order_numbers::order_number_taken(*db, "202603150001"), std::nullopt);
}

TEST_F(VoidArchiveTest, ArchiveHoldsOrderLinesAndPhotosAndRestoresThem) {
    add_order("202603150001", 450, "現金", 2);
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO order_photos (oid, item_name, file_name, timestamp) VALUES "
                        "('202603150001', 'p0', 'a.jpg', 'x'), ('202603150001', 'p1', 'b.jpg', 'y')"));
    // Snapshots for the comparison after the restore; the order is paid, so payment_method and
    // paid_at must come back as well.
    const Rows before_order = order_row("202603150001");
    const Rows before_items = item_rows("202603150001");
    const int64_t events = count("SELECT COUNT(*) FROM payment_events");
    ASSERT_EQ(events, 1);  // the charge of the paid order

    ASSERT_TRUE(void_orders({"202603150001", "209901010001"}));  // an unknown number is skipped
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    auto list = void_archive::voided_orders(*db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].oid, "202603150001");
    EXPECT_EQ(list[0].operator_name, "阿美");
    EXPECT_EQ(list[0].reason, "訂單頁刪除");
    EXPECT_EQ(list[0].voided_at, "2026-03-15 10:00:00");
    EXPECT_EQ(list[0].total, 450);
    EXPECT_EQ(list[0].payment_method, "現金");
    EXPECT_EQ(list[0].item_count, 2);

    auto detail = void_archive::voided_order_detail(*db, list[0].id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["order"]["cust_name"], "王小明");
    EXPECT_EQ((*detail)["order"]["total"], 450);
    ASSERT_EQ((*detail)["items"].size(), 2u);
    EXPECT_TRUE((*detail)["items"][0].contains("id"));
    EXPECT_EQ((*detail)["items"][1]["summary"], "領口黃");
    EXPECT_EQ((*detail)["photos"], nlohmann::ordered_json({"a.jpg", "b.jpg"}));
    // Chinese text is stored as characters, not escapes.
    EXPECT_NE(db->fetch_or_empty("SELECT data_json FROM voided_orders")[0][0].as_text().find("王小明"),
              std::string::npos);

    // Moves the clock so that the restore stamp, 11:00, differs from the void stamp, 10:00.
    Clock::advance(std::chrono::hours(1));
    const Outcome r = void_archive::restore_voided_order(*db, list[0].id, "店長");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "訂單 202603150001 已還原");
    EXPECT_EQ(order_row("202603150001"), before_order);
    EXPECT_EQ(item_rows("202603150001"), before_items);
    // Photo rows are not put back by a restore; their file names remain readable in the archived
    // copy.
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos"), 0);
    // Inserting a paid order normally books a charge. The restore must bring the order back as
    // paid without booking that money twice, and must leave no ledger_pause row in db_meta.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), events);
    EXPECT_EQ(count("SELECT COUNT(*) FROM db_meta WHERE key = 'ledger_pause'"), 0);
    auto stamped = void_archive::voided_orders(*db);
    EXPECT_EQ(stamped[0].restored_at, "2026-03-15 11:00:00");
    EXPECT_EQ(stamped[0].restored_by, "店長");

    // Restoring over a live order is refused and changes nothing.
    const Outcome r2 = void_archive::restore_voided_order(*db, list[0].id);
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.message, "單號 202603150001 目前已存在,為了不蓋掉現有訂單,沒有還原");
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 2);

    // Deleted again: a new archive row, and the old one may be restored again.
    ASSERT_TRUE(void_orders({"202603150001"}));
    EXPECT_EQ(void_archive::voided_orders(*db).size(), 2u);
    // The list was read before the second delete, so this id still means the first copy. That copy
    // already carries a restore stamp, hence the extra words in the message.
    const Outcome r3 = void_archive::restore_voided_order(*db, list[0].id);
    EXPECT_TRUE(r3.ok);
    EXPECT_EQ(r3.message, "訂單 202603150001 已還原(這筆之前已經還原過一次)");

    const Outcome missing = void_archive::restore_voided_order(*db, 999);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.message, "找不到這筆作廢紀錄");
}

TEST_F(VoidArchiveTest, RefundedOrdersComeBackUnpaid) {
    add_order("202603150001", 450, "現金");
    add_order("202603150002", 450, "現金");
    // The first order is refunded in full, 450 of 450, and the second in part, 200 of 450. Only
    // ledger events are written, so both orders still say they are paid when they are archived.
    Ops refunds = payment_ledger::refund_event_ops("202603150001", 450, "現金", 1);
    append_ops(refunds, payment_ledger::refund_event_ops("202603150002", 200, "現金", 1));
    ASSERT_TRUE(db->execute_transaction(refunds));
    ASSERT_TRUE(void_orders({"202603150001", "202603150002"}));
    auto list = void_archive::voided_orders(*db);
    ASSERT_EQ(list.size(), 2u);
    const int64_t events = count("SELECT COUNT(*) FROM payment_events");

    const Outcome r = void_archive::restore_voided_order(*db, list[1].id);  // oldest first in the list's end
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "訂單 202603150001 已還原(當初的款項已經退給顧客,所以還原成「未付」)");
    auto r1 = order_row("202603150001");
    // Both payment columns are cleared, although the archived copy had them filled.
    EXPECT_EQ(r1[0][8].as_text(), "");
    EXPECT_EQ(r1[0][9].as_text(), "");

    const Outcome r2 = void_archive::restore_voided_order(*db, list[0].id);
    ASSERT_TRUE(r2.ok) << r2.message;
    EXPECT_EQ(
        r2.message,
        "訂單 202603150002 已還原(這張單退過一部分:目前還收著顧客 $250,為了不少收也不重複收,還原成「未付」"
        "—— 收款時請只收差額)");
    // The shop still holds 450 - 200 = 250 of this order, so 450 - 250 = 200 is due, not the full
    // total.
    EXPECT_EQ(ledger::amount_due(*db, "202603150002"), std::optional<int64_t>(200));
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_events"), events);
}

TEST_F(VoidArchiveTest, UnreadableLedgerRefusesRestore) {
    add_order("202603150001", 300, "現金");
    ASSERT_TRUE(void_orders({"202603150001"}));
    // Renamed only after the delete, so the archived copy is sound and the restore fails on the
    // ledger alone. Without the ledger it cannot tell whether the money was refunded.
    ASSERT_TRUE(db->execute_sql("ALTER TABLE payment_events RENAME TO payment_events_moved"));
    const Outcome r = void_archive::restore_voided_order(*db, void_archive::voided_orders(*db)[0].id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, payment_ledger::LEDGER_READ_FAILED_MSG);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    // A refused restore must not stamp the copy as restored.
    EXPECT_EQ(void_archive::voided_orders(*db)[0].restored_at, "");
}

TEST_F(VoidArchiveTest, OldCopiesAndBrokenCopies) {
    add_order("202603150001", 300);
    add_order("202603150002", 300);
    ASSERT_TRUE(void_orders({"202603150001", "202603150002"}));
    auto list = void_archive::voided_orders(*db);

    // An older copy lacks is_ready and carries a column the table no longer has.
    auto detail = *void_archive::voided_order_detail(*db, list[1].id);
    // The copy's keys need not match today's columns: a missing one takes the table's default, so
    // is_ready reads 0 below, and unknown keys in the order or its items are dropped.
    detail["order"].erase("is_ready");
    detail["order"]["old_column"] = "x";
    detail["items"][0]["gone"] = 1;
    ASSERT_TRUE(
        db->execute_sql("UPDATE voided_orders SET data_json = ? WHERE id = ?", {detail.dump(), list[1].id}));
    const Outcome r = void_archive::restore_voided_order(*db, list[1].id);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(order_row("202603150001")[0][14].as_int(), 0);
    EXPECT_EQ(item_rows("202603150001").size(), 1u);

    // A copy that cannot be parsed, or one without its number.
    ASSERT_TRUE(db->execute_sql("UPDATE voided_orders SET data_json = '{broken' WHERE id = ?", {list[0].id}));
    EXPECT_EQ(void_archive::voided_order_detail(*db, list[0].id), std::nullopt);
    EXPECT_EQ(void_archive::restore_voided_order(*db, list[0].id).message,
              "這筆作廢紀錄的內容讀不出來(可能已損壞)");
    // This copy parses but has no oid, which must give a different message from the unreadable
    // one.
    ASSERT_TRUE(db->execute_sql("UPDATE voided_orders SET data_json = ? WHERE id = ?",
                                {R"({"order": {"total": 5}, "items": []})", list[0].id}));
    EXPECT_EQ(void_archive::restore_voided_order(*db, list[0].id).message, "作廢紀錄缺少單號,無法還原");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(VoidArchiveTest, ListFiltersByKeywordAndDates) {
    // While an update is staged the (empty) list still reads.
    db->enter_maintenance();
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
    db->leave_maintenance();

    add_order("202603150001", 100);
    add_order("202603150002", 100);
    ASSERT_TRUE(void_orders({"202603150001"}));
    // The two deletes now fall on 2026-03-15 and 2026-03-18, while both orders keep the order date
    // 2026-03-15. The date filters below therefore tell them apart by void time.
    Clock::advance(std::chrono::hours(24 * 3));
    // Changed before the delete, so the copy holds the new phone and name and each keyword matches
    // one order: 7000 occurs in 0977000111 but not in 0912345678.
    ASSERT_TRUE(db->execute_sql(
        "UPDATE orders SET phone = '0977000111', cust_name = '李大同' WHERE oid = '202603150002'"));
    ASSERT_TRUE(void_orders({"202603150002"}));

    auto by_phone = void_archive::voided_orders(*db, std::nullopt, std::nullopt, "7000");
    ASSERT_EQ(by_phone.size(), 1u);
    EXPECT_EQ(by_phone[0].oid, "202603150002");
    EXPECT_EQ(void_archive::voided_orders(*db, std::nullopt, std::nullopt, "王小").size(), 1u);
    // The end day counts in full: a void at 10:00 on the 15th is inside a range ending on the
    // 15th.
    EXPECT_EQ(void_archive::voided_orders(*db, "2026-03-15", "2026-03-15").size(), 1u);
    EXPECT_EQ(void_archive::voided_orders(*db, "2026-03-16").size(), 1u);
    auto all = void_archive::voided_orders(*db);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].oid, "202603150002");  // newest first
    // The last argument caps the number of rows, here one out of two.
    EXPECT_EQ(void_archive::voided_orders(*db, std::nullopt, std::nullopt, "", 1).size(), 1u);
}

TEST_F(VoidArchiveTest, UnreadableOrderBlocksItsDelete) {
    add_order("202603150001", 100);
    // With the photo table gone the order can be read only in part, which must count as
    // unreadable.
    ASSERT_TRUE(db->execute_sql("ALTER TABLE order_photos RENAME TO order_photos_moved"));
    // The builder still returns ops when it cannot read an order. The refusal and its message come
    // from running them, so a caller has to run these ops together with its deletes.
    Ops ops = void_archive::build_void_archive_ops(*db, {"202603150001"});
    ops.push_back({"DELETE FROM orders WHERE oid = ?", {"202603150001"}, ""});
    const Outcome refused = db->execute_transaction(ops);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "❌ 讀不到訂單 202603150001 的資料,為了不遺失紀錄,這次沒有刪除");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM voided_orders"), 0);
}

}  // namespace
}  // namespace tw
