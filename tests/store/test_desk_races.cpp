// The desk's delete and return, decided on what staff saw of an order, while
// a phone or another counter changes it on a connection of its own: the
// desk's transaction checks the order's mark first and writes nothing once
// the order moved, money or not.
#include <functional>

#include "store/ledger.h"
#include "store/order_delete.h"
#include "store/order_return.h"
#include "store/payment_ledger.h"
#include "store/portal_orders.h"
#include "store/void_archive.h"
#include "store/wallet.h"
#include "two_stores_fixture.h"

namespace tw::test {
namespace {

class DeskRaceTest : public TwoStoresTest {
protected:
    ledger::OrderMarks seen(const std::string& oid) {
        const auto marks = ledger::order_marks(*db, {oid});
        EXPECT_TRUE(marks && marks->count(oid));
        return marks.value_or(ledger::OrderMarks{});
    }
    void void_on_phone(const std::string& oid) {
        EXPECT_EQ(portal_orders::phone_void(*other, oid, "手機").outcome, portal_orders::VoidOutcome::voided);
    }
    // The phone's pickup page: read, then hand back with the fee.
    void phone_pickup(const std::string& oid, int64_t fee) {
        const auto view = portal_orders::read_pickup(*other, oid);
        ASSERT_TRUE(view && view.value);
        ASSERT_TRUE(portal_orders::phone_pickup(*other, *view.value, fee));
    }
    // What a refused desk action must leave as it was.
    struct Books {
        int64_t balance, events, archived, journal;
        bool operator==(const Books&) const = default;
    };
    Books books() {
        return {scalar("SELECT balance FROM customers WHERE id = 'C1'"),
                scalar("SELECT COUNT(*) FROM payment_events"), scalar("SELECT COUNT(*) FROM voided_orders"),
                scalar("SELECT COUNT(*) FROM transaction_logs")};
    }
    std::string status(const std::string& oid) {
        const auto rows = db->fetch_or_empty("SELECT status FROM orders WHERE oid = ?", {oid});
        return rows.empty() ? "<gone>" : rows[0][0].as_text();
    }
};

// Delete decided (with the stored value going back when paid so), then the
// phone or another counter gets there first.
TEST_F(DeskRaceTest, ADeleteDecidedBeforeThePhoneMovedTheOrderIsRefused) {
    struct Case {
        const char* name;
        const char* pm;
        std::function<void(const std::string&)> meanwhile;
        const char* status_after;
    };
    const std::vector<Case> cases = {
        // A paid pickup without fee writes no ledger row: only the status moved.
        {"phone pickup, paid, no fee", "儲值金", [&](const std::string& oid) { phone_pickup(oid, 0); },
         "已取件"},
        {"phone pickup with fee", "儲值金", [&](const std::string& oid) { phone_pickup(oid, 40); }, "已取件"},
        {"paid at another counter", "未付",
         [&](const std::string& oid) {
             ASSERT_TRUE(other->execute_sql(
                 "UPDATE orders SET payment_method = '現金', paid_at = '2026-03-15 10:00:00' WHERE oid = ?",
                 {oid}));
         },
         "待出"},
        {"voided on the phone", "現金", [&](const std::string& oid) { void_on_phone(oid); }, "<gone>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "D" + std::to_string(++n);
        order(oid, "待出", c.pm, 1250);
        const auto decided = seen(oid);
        c.meanwhile(oid);
        if (HasFatalFailure()) return;
        const Books before = books();
        order_delete::DeleteRequest req;
        req.oids = {oid};
        req.reason = std::string(order_delete::REASON_PENDING_LIST);
        req.seen = decided;
        if (std::string(c.pm) == "儲值金") req.refund_ops = sv_refund(*db, oid, 1250);
        const auto late = order_delete::delete_orders(*db, req);
        EXPECT_FALSE(late);
        EXPECT_TRUE(late.value.changed) << late.message;
        EXPECT_EQ(late.message, order_delete::changed_message(oid));
        EXPECT_EQ(books(), before) << "no refund, no archive copy, no journal row";
        EXPECT_EQ(status(oid), c.status_after);
    }
}

// Return decided on a picked-up order, then another writer moved it.
TEST_F(DeskRaceTest, AReturnDecidedBeforeAnotherWriterMovedTheOrderIsRefused) {
    struct Case {
        const char* name;
        const char* pm;
        bool refund;  // the return gives the stored value back and marks the order unpaid
        std::function<void(const std::string&)> meanwhile;
        const char* status_after;
    };
    const std::vector<Case> cases = {
        {"paid meanwhile", "未付", false,
         [&](const std::string& oid) {
             ASSERT_TRUE(other->execute_sql(
                 "UPDATE orders SET payment_method = '現金', paid_at = '2026-03-15 10:00:00' WHERE oid = ?",
                 {oid}));
         },
         "已取件"},
        // Returned elsewhere and handed back again on the phone with its fee.
        {"returned and picked up again with fee", "儲值金", true,
         [&](const std::string& oid) {
             order_return::ReturnRequest back;
             back.orders = {{oid, false}};
             back.seen = ledger::order_marks(*other, {oid}).value_or(ledger::OrderMarks{});
             ASSERT_TRUE(order_return::return_to_pending(*other, back));
             phone_pickup(oid, 40);
         },
         "已取件"},
        {"voided on the phone", "現金", false, [&](const std::string& oid) { void_on_phone(oid); }, "<gone>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "R" + std::to_string(++n);
        order(oid, "已取件", c.pm, 1250);
        const auto decided = seen(oid);
        c.meanwhile(oid);
        if (HasFatalFailure()) return;
        const Books before = books();
        order_return::ReturnRequest late;
        late.orders = {{oid, c.refund}};
        late.seen = decided;
        if (c.refund) late.money_ops = sv_refund(*db, oid, 1250);
        const auto done = order_return::return_to_pending(*db, late);
        EXPECT_FALSE(done);
        EXPECT_TRUE(done.value.changed) << done.message;
        EXPECT_EQ(books(), before);
        EXPECT_EQ(status(oid), c.status_after);
    }
}

// Nothing moved: the same marks let the delete and the return through.
TEST_F(DeskRaceTest, AnUnchangedOrderGoesThroughWithItsMark) {
    order("K1", "待出", "儲值金", 300);
    order_delete::DeleteRequest del;
    del.oids = {"K1"};
    del.reason = std::string(order_delete::REASON_PENDING_LIST);
    del.seen = seen("K1");
    del.refund_ops = sv_refund(*db, "K1", 300);
    ASSERT_TRUE(order_delete::delete_orders(*db, del));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = 'C1'"), 1300);

    order("K2", "已取件", "儲值金", 300);
    order_return::ReturnRequest ret;
    ret.orders = {{"K2", true}};
    ret.seen = seen("K2");
    ret.money_ops = sv_refund(*db, "K2", 300);
    ASSERT_TRUE(order_return::return_to_pending(*db, ret));
    EXPECT_EQ(status("K2"), "待出");
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id = 'C1'"), 1600);
}

}  // namespace
}  // namespace tw::test
