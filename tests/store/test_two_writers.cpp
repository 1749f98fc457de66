// Two stores on one file, as two writers: what one decided on its read is
// re-checked inside its transaction, so the ledger keeps matching the orders
// whatever the other wrote meanwhile.
#include <atomic>
#include <functional>
#include <thread>

#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/order_return.h"
#include "store/order_save.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store/pickup.h"
#include "store/void_archive.h"
#include "store/wallet.h"
#include "two_stores_fixture.h"

namespace tw::test {
namespace {

class TwoWritersTest : public TwoStoresTest {
protected:
    int64_t net(const std::string& oid) { return ledger::ledger_net_paid(*db, oid).value_or(-1); }
    int64_t balance() { return scalar("SELECT balance FROM customers WHERE id = 'C1'"); }
    // Without `mark`, the order as it stands now is what staff saw.
    order_delete::DeleteRequest deletion(const std::string& oid, std::optional<ledger::OrderMark> mark = {}) {
        order_delete::DeleteRequest req;
        req.oids = {oid};
        req.operator_name = "店長";
        req.reason = std::string(order_delete::REASON_PENDING_LIST);
        if (mark)
            req.seen[oid] = *mark;
        else
            req.seen = ledger::order_marks(*db, {oid}).value_or(ledger::OrderMarks{});
        return req;
    }
    pickup::ShipRequest cash_checkout(const std::string& oid, int64_t due) {
        pickup::ShipRequest req;
        req.oids = {oid};
        req.method = "現金";
        req.final_total = due;
        req.original_unpaid = due;
        return req;
    }
};

// Both counters check the same unpaid order out at the same moment, each on
// its own connection: one is paid, the other refused with nothing booked.
TEST_F(TwoWritersTest, ACheckoutOnEachConnectionAtOnceIsBookedOnce) {
    for (int round = 0; round < 10; ++round) {
        const std::string oid = "S" + std::to_string(round);
        order(oid, "待出", "未付");
        const auto req = cash_checkout(oid, 600);
        std::atomic<int> ready{0};
        Result<pickup::Shipped> a, b;
        std::thread ta([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            a = pickup::finalize_ship(*db, req);
        });
        std::thread tb([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            b = pickup::finalize_ship(*other, req);
        });
        ta.join();
        tb.join();
        EXPECT_NE(a.ok, b.ok) << round << ": " << a.message << " / " << b.message;
        EXPECT_EQ(net(oid), 600) << round;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid}), 1) << round;
    }
}

// A delete decided on one connection's read, while the other connection took
// money for the order or deleted it with its refund first: the late delete
// writes nothing, so no money is lost or refunded twice.
TEST_F(TwoWritersTest, ADeleteDecidedBeforeAnotherWriterMovedTheMoneyIsRefused) {
    struct Case {
        const char* oid;
        const char* pm;
        bool refund;  // the late delete refunds the stored value
        std::function<void(const std::string&)> meanwhile;
        int64_t net_after, balance_gain;
    };
    const std::vector<Case> cases = {
        // Paid at the other counter.
        {"D1", "未付", false,
         [&](const std::string& oid) { ASSERT_TRUE(pickup::finalize_ship(*other, cash_checkout(oid, 600))); },
         600, 0},
        // Deleted with its refund at the other counter.
        {"D2", "儲值金", true,
         [&](const std::string& oid) {
             auto req = deletion(oid);
             req.refund_ops = sv_refund(*other, oid, 600);
             ASSERT_TRUE(order_delete::delete_orders(*other, req));
         },
         0, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        order(c.oid, "待出", c.pm);
        const int64_t balance_before = balance();
        // The decision: the ledger as the dialog read it.
        const auto marks = ledger::order_marks(*db, {c.oid});
        ASSERT_TRUE(marks);
        c.meanwhile(c.oid);
        if (HasFatalFailure()) return;
        const int64_t archived = scalar("SELECT COUNT(*) FROM voided_orders");
        auto req = deletion(c.oid, marks->at(c.oid));
        if (c.refund) req.refund_ops = sv_refund(*db, c.oid, 600);
        const auto late = order_delete::delete_orders(*db, req);
        EXPECT_FALSE(late);
        EXPECT_EQ(late.message, order_delete::changed_message(c.oid));
        EXPECT_EQ(net(c.oid), c.net_after);
        EXPECT_EQ(balance(), balance_before + c.balance_gain);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM voided_orders"), archived) << "no second archive copy";
    }
}

// Two returns of one picked-up order paid with stored value, each refunding
// it: the second finds it pending already and books nothing.
TEST_F(TwoWritersTest, ASecondReturnOfTheSameOrderRefundsNothing) {
    order("R", "已取件", "儲值金");
    order_return::ReturnRequest first;
    first.orders = {{"R", true}};
    first.seen = ledger::order_marks(*db, {"R"}).value_or(ledger::OrderMarks{});
    first.money_ops = sv_refund(*other, "R", 600);
    order_return::ReturnRequest late = first;
    late.money_ops = sv_refund(*db, "R", 600);
    ASSERT_TRUE(order_return::return_to_pending(*other, first));
    const auto done = order_return::return_to_pending(*db, late);
    EXPECT_FALSE(done);
    EXPECT_EQ(net("R"), 0);
    EXPECT_EQ(balance(), 1600);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'R' AND kind = 'refund'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = 'R' AND status = '待出'"), 1);
}

// A return decided on one connection's read, while the other connection
// refunded the order's money: the late return, with or without its own
// refund, writes nothing, so the money goes back once and the order keeps
// the status that matches its ledger.
TEST_F(TwoWritersTest, AReturnDecidedBeforeAnotherWriterMovedTheMoneyIsRefused) {
    struct Case {
        const char* oid;
        const char* pm;
        bool refund;  // the late return refunds the stored value and marks the order unpaid
        std::function<void(const std::string&)> meanwhile;
        int64_t balance_gain;
    };
    const std::vector<Case> cases = {
        {"R1", "儲值金", true,
         [&](const std::string& oid) {
             ASSERT_TRUE(other->execute_transaction(sv_refund(*other, oid, 600)));
         },
         600},
        {"R2", "現金", false,
         [&](const std::string& oid) {
             ASSERT_TRUE(other->execute_transaction(payment_ledger::refund_event_ops(oid, 600, "現金", 1)));
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        order(c.oid, "已取件", c.pm);
        const int64_t balance_before = balance();
        const auto marks = ledger::order_marks(*db, {c.oid});
        ASSERT_TRUE(marks);
        c.meanwhile(c.oid);
        if (HasFatalFailure()) return;
        order_return::ReturnRequest late;
        late.orders = {{c.oid, c.refund}};
        if (c.refund) late.money_ops = sv_refund(*db, c.oid, 600);
        late.seen = *marks;
        EXPECT_FALSE(order_return::return_to_pending(*db, late));
        EXPECT_EQ(net(c.oid), 0);
        EXPECT_EQ(balance(), balance_before + c.balance_gain);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = ? AND kind = 'refund'", {c.oid}),
                  1);
        EXPECT_EQ(
            scalar("SELECT COUNT(*) FROM orders WHERE oid = ? AND status = '已取件' AND payment_method = ?",
                   {c.oid, c.pm}),
            1);
    }
}

// The intake page's edit of an order read unpaid, saved after the other
// counter took its money or deleted it: the stored order stands, paid with
// its ledger charge or gone with no lines left behind.
TEST_F(TwoWritersTest, AnEditSavedAfterAnotherWriterPaidOrDeletedTheOrderIsRefused) {
    struct Case {
        const char* oid;
        std::function<void(const std::string&)> meanwhile;
        int64_t orders_after, lines_after, net_after;
    };
    const std::vector<Case> cases = {
        {"E1",
         [&](const std::string& oid) { ASSERT_TRUE(pickup::finalize_ship(*other, cash_checkout(oid, 600))); },
         1, 1, 600},
        {"E2",
         [&](const std::string& oid) { ASSERT_TRUE(order_delete::delete_orders(*other, deletion(oid))); }, 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        order(c.oid, "待出", "未付");
        const auto marks = ledger::order_marks(*db, {c.oid});
        const auto read = orders::read_order(*db, c.oid);
        ASSERT_TRUE(marks && marks->count(c.oid) && read && read.value);
        order_save::SaveRequest req;
        req.is_update_mode = true;
        req.seen = marks->at(c.oid);
        const auto& o = *read.value;
        req.header = {o.oid, o.date, o.cust_id, o.cust_name, o.phone, "阿美", o.payment_method, "", 500};
        OrderPiece p;
        p.item = "襯衫";
        p.method = "水洗";
        p.price = p.subtotal = 500;
        p.piece_uid = "bbbb000001";
        req.pieces = {p};
        c.meanwhile(c.oid);
        if (HasFatalFailure()) return;
        const auto res = order_save::run_order_save(*db, req);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = ?", {c.oid}), c.orders_after);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = ?", {c.oid}), c.lines_after);
        EXPECT_EQ(net(c.oid), c.net_after);
        if (c.orders_after) {
            EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = ?", {c.oid}), 600);
            EXPECT_EQ(scalar("SELECT payment_method = '現金' FROM orders WHERE oid = ?", {c.oid}), 1);
        }
    }
}

// Both stores reverse the same top-up at the same moment: it is reversed once.
TEST_F(TwoWritersTest, AReversalOnEachConnectionAtOnceRunsOnce) {
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(
            db->execute_transaction(wallet::build_balance_adjust_ops(*db, "C1", "儲值", 500, "櫃台入金")));
        const int64_t topup = scalar("SELECT MAX(id) FROM transaction_logs");
        const int64_t before = balance();
        std::atomic<int> ready{0};
        Outcome a, b;
        std::thread ta([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            a = wallet::reverse_balance_transaction(*db, "C1", topup, "儲值", 500, "");
        });
        std::thread tb([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            b = wallet::reverse_balance_transaction(*other, "C1", topup, "儲值", 500, "");
        });
        ta.join();
        tb.join();
        EXPECT_NE(a.ok, b.ok) << round << ": " << a.message << " / " << b.message;
        EXPECT_EQ(balance(), before - 500) << round;
    }
}

}  // namespace
}  // namespace tw::test
