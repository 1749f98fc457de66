// Deleting orders with their archive copy, picked-up orders going back to
// pending, and the ready marks, over a real store.
#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/order_ready.h"
#include "store/order_return.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "store/void_archive.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

namespace od = order_delete;

// Each test builds its orders in a fresh store, sends one request through the delete, return or
// ready code, and then compares text snapshots from row() to see what was written. The payment
// ledger and the void archive are checked apart from the order row, since they must outlive it.
class OrderDeleteTest : public StoreTest {
protected:
    void order(const std::string& oid, const std::string& status, int64_t total, const std::string& pm,
               int64_t fee = 0) {
        add_c1_order(oid, status, total, pm, fee);
    }
    std::string row(const std::string& oid) {
        auto rows = db->fetch_or_empty(
            "SELECT status || '|' || pickup_time || '|' || payment_method || '|' || paid_at || '|' || total "
            "|| "
            "'|' || storage_fee FROM orders WHERE oid = ?",
            {oid});
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    // The orders' marks as a list row would show them now.
    ledger::OrderMarks marks(const std::vector<std::string>& oids) {
        // A failed read turns into an empty set of marks. A request built from it is then refused
        // for want of marks, so the test fails visibly instead of writing unchecked.
        return ledger::order_marks(*db, oids).value_or(ledger::OrderMarks{});
    }
    od::DeleteRequest request(std::vector<std::string> oids, std::string_view reason) {
        od::DeleteRequest req;
        // The marks must be read before oids is moved from on the next line; after the move the
        // list could be empty. They describe the orders at this moment, so a test has to create
        // and adjust its orders before calling request().
        req.seen = marks(oids);
        req.oids = std::move(oids);
        req.operator_name = "店長";
        req.reason = std::string(reason);
        return req;
    }
};

TEST_F(OrderDeleteTest, PendingDeleteArchivesAndTheArchiveBringsItBack) {
    order("202603150001", "待出", 250, "未付");
    add_line("202603150001", "襯衫");
    add_line("202603150001", "西裝");
    order("202603150002", "待出", 80, "未付");
    const auto done = od::delete_orders(*db, request({"202603150001"}, od::REASON_PENDING_LIST));
    ASSERT_TRUE(done) << done.message;
    EXPECT_EQ(row("202603150001"), "<none>");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = '202603150001'"), 0);
    EXPECT_EQ(row("202603150002"), "待出||未付||80|0");
    const auto v = void_archive::voided_orders(*db);
    // ASSERT rather than EXPECT, because v[0] below would read out of bounds on an empty archive.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].reason, "查詢頁刪除(待出)");
    EXPECT_EQ(v[0].operator_name, "店長");
    EXPECT_EQ(v[0].item_count, 2);
    // Its number stays taken.
    EXPECT_EQ(order_numbers::next_order_id(*db), std::optional<std::string>("202603150003"));

    // The restore goes by the archive entry's own id, not by the order number. The row must come
    // back exactly as it was first written, lines included.
    const Outcome r = void_archive::restore_voided_order(*db, v[0].id, "店長");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(row("202603150001"), "待出||未付||250|0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = '202603150001'"), 2);
}

TEST_F(OrderDeleteTest, EachPlaceDeletesWithItsReasonAndOnlyTheIntakePageItsPhotoRows) {
    struct Case {
        std::string oid;
        std::string_view reason;
        std::string status;
        // Doubles as the request's with_photo_rows flag and as the expectation: true leaves 0
        // photo rows behind, false leaves the 1 added below.
        bool photos;
    };
    for (const auto& c : std::vector<Case>{{"X1", od::REASON_ORDER_PAGE, "待出", true},
                                           {"X2", od::REASON_PENDING_LIST, "待出", false},
                                           {"X3", od::REASON_PICKED_UP_LIST, "已取件", false}}) {
        SCOPED_TRACE(c.oid);
        // Paid in cash, so the ledger holds 300 for the number before the delete and must still
        // hold it afterwards.
        order(c.oid, c.status, 300, "現金");
        add_line(c.oid, "襯衫");
        ASSERT_TRUE(photos::add_order_photo(*db, c.oid, "", "photo_1.jpg"));
        auto req = request({c.oid}, c.reason);
        req.with_photo_rows = c.photos;
        ASSERT_TRUE(od::delete_orders(*db, req));
        EXPECT_EQ(row(c.oid), "<none>");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = ?", {c.oid}), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos WHERE oid = ?", {c.oid}), c.photos ? 0 : 1);
        // Archive entries of the earlier rounds are still in the table, so the reason is looked up
        // by order number instead of taking the first entry.
        const auto reason = db->fetch_or_empty("SELECT reason FROM voided_orders WHERE oid = ?", {c.oid});
        ASSERT_EQ(reason.size(), 1u);
        EXPECT_EQ(reason[0][0].as_text(), c.reason);
        // The paid order's money history stays under its number.
        EXPECT_EQ(*ledger::ledger_net_paid(*db, c.oid), 300);
    }
}

TEST_F(OrderDeleteTest, AFailingStepKeepsEverything) {
    order("A", "待出", 300, "現金");
    auto req = request({"A"}, od::REASON_PENDING_LIST);
    // The refund statements run in the same transaction as the delete. Writing to a table that
    // does not exist makes them fail, which must undo the archive copy and the removal of the
    // order too.
    req.refund_ops = {{"INSERT INTO no_such_table VALUES (1)", {}, ""}};
    EXPECT_FALSE(od::delete_orders(*db, req));
    EXPECT_EQ(row("A"), "待出||現金|2026-03-10 09:00:00|300|0");
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
    // An empty list of orders counts as a failure, not as a delete with nothing to do.
    EXPECT_FALSE(od::delete_orders(*db, request({}, od::REASON_PENDING_LIST)));
    // An unknown number is simply not counted: A is paid, "missing" has no row, so the answer is
    // 1.
    EXPECT_EQ(od::count_paid(*db, {"A", "missing"}), 1);
}

TEST_F(OrderDeleteTest, ReturnTakesTheFeeOffAndClearsThePaymentOfRefundedOrders) {
    order("A", "已取件", 490, "現金", 40);
    order("B", "已取件", 300, "儲值金");
    EXPECT_EQ(order_return::storage_fee_sum(*db, {"A", "B"}), std::optional<int64_t>(40));
    order_return::ReturnRequest req;
    // The flag says whether the order's payment was refunded. With false the method and paid time
    // stay on the order; with true both are emptied.
    req.orders = {{"A", false}, {"B", true}};
    req.seen = marks({"A", "B"});
    req.money_ops = payment_ledger::refund_event_ops("B", 300, "儲值金", 0);
    const auto done = order_return::return_to_pending(*db, req);
    ASSERT_TRUE(done) << done.message;
    // The storage fee is part of the stored total, so the return subtracts it: 490 - 40 = 450,
    // with the fee column back at 0.
    EXPECT_EQ(row("A"), "待出||現金|2026-03-10 09:00:00|450|0");
    EXPECT_EQ(row("B"), "待出||||300|0");
    // Taking the fee off changes the order only. No refund was booked for A, so the ledger still
    // shows the full 490 received, while B's 300 charge is cancelled by its 300 refund event.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 490);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "B"), 0);
}

TEST_F(OrderDeleteTest, FailedReturnBooksThePlatformRefundAlone) {
    // Refunded in full the order reads unpaid; in part it stays paid.
    order("A", "已取件", 450, "LINE Pay");
    order("B", "已取件", 450, "LINE Pay");
    order_return::ReturnRequest req;
    req.orders = {{"A", true}, {"B", false}};
    req.seen = marks({"A", "B"});
    // This makes the return itself fail. The platform refunds below stand for money already given
    // back, so they are booked in a second write without the return.
    req.money_ops = {{"INSERT INTO no_such_table VALUES (1)", {}, ""}};
    req.platform_refunds = {{"A", "LINE Pay", "A_000000000001", 450, std::nullopt, ""},
                            {"B", "LINE Pay", "B_000000000001", 200, std::nullopt, ""}};
    req.operator_name = "amy";
    const auto done = order_return::return_to_pending(*db, req);
    EXPECT_FALSE(done);
    EXPECT_TRUE(done.value.platform_booked_alone);
    // Both orders stay picked up with their pickup time. A's refund covers the whole 450, so its
    // method and paid time are emptied; B got 200 back, leaving 450 - 200 = 250 in the ledger, and
    // keeps them.
    EXPECT_EQ(row("A"), "已取件|2026-03-14 18:05|||450|0");
    EXPECT_EQ(row("B"), "已取件|2026-03-14 18:05|LINE Pay|2026-03-10 09:00:00|450|0");
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "B"), 250);
    // Nothing to write is no return either.
    EXPECT_FALSE(order_return::return_to_pending(*db, {}));
}

// A delete or return that carries no mark for an order it writes is refused
// before anything is written, even when the other orders carry theirs.
TEST_F(OrderDeleteTest, ADeleteOrReturnWithoutAMarkIsRefusedAndWritesNothing) {
    order("P", "待出", 300, "儲值金");
    order("Q", "待出", 100, "未付");
    order("U", "已取件", 490, "現金", 40);
    order("V", "已取件", 200, "未付");
    const std::string before = row("P") + row("Q") + row("U") + row("V");
    const int64_t events = scalar("SELECT COUNT(*) FROM payment_events");

    auto del = request({"P", "Q"}, od::REASON_PENDING_LIST);
    // Only Q loses its mark. P's is intact and its refund is ready to be written, so an
    // order-by-order check that wrote as it went would show up in the event count below.
    del.seen.erase("Q");
    del.refund_ops = payment_ledger::refund_event_ops("P", 300, "儲值金", 0);
    const auto deleted = od::delete_orders(*db, del);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(deleted.message, od::unmarked_message("Q"));

    order_return::ReturnRequest ret;
    ret.orders = {{"U", false}, {"V", false}};
    ret.seen = marks({"U"});
    const auto returned = order_return::return_to_pending(*db, ret);
    EXPECT_FALSE(returned);
    // A missing mark is reported through the message, which names the order; the changed flag
    // stays false.
    EXPECT_FALSE(returned.value.changed);
    EXPECT_NE(returned.message.find("V"), std::string::npos) << returned.message;

    EXPECT_EQ(row("P") + row("Q") + row("U") + row("V"), before);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events"), events);
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
}

TEST_F(OrderDeleteTest, ReadyMarksAllOrTakesThemOffAndARefusedWriteChangesNothing) {
    order("R1", "待出", 10, "未付");
    order("R2", "待出", 10, "未付");
    // Starts from a mixed selection, one marked and one not, and gives R2 another customer so that
    // the result has two distinct customer ids to report.
    exec("UPDATE orders SET is_ready = 1, cust_id = 'C2' WHERE oid = 'R2'");
    // Writes are refused during maintenance while reads go on, so count_ready can still confirm
    // that R2 alone is marked. Maintenance has to end before the next toggle, or that one would be
    // refused as well.
    db->enter_maintenance();
    const auto refused = order_ready::toggle_ready(*db, {"R1", "R2"});
    db->leave_maintenance();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "❌ 標記失敗,請重試");
    EXPECT_EQ(order_ready::count_ready(*db, {"R1", "R2"}), 1);

    // With any order of the selection unmarked, the toggle marks them all; only when all are
    // marked already, as in the next call, does it take the marks off.
    const auto marked = order_ready::toggle_ready(*db, {"R1", "R2"});
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked.value.ready);
    EXPECT_EQ(marked.value.cust_ids.size(), 2u);
    EXPECT_EQ(order_ready::count_ready(*db, {"R1", "R2"}), 2);

    const auto off = order_ready::toggle_ready(*db, {"R1", "R2"});
    ASSERT_TRUE(off);
    EXPECT_FALSE(off.value.ready);
    EXPECT_EQ(order_ready::count_ready(*db, {"R1", "R2"}), 0);
}

}  // namespace
}  // namespace tw::test
