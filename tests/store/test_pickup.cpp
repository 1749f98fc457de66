// Pickup over a real store: the storage fee, the checkout's guarded
// transaction and the pickup of orders already paid, also racing each other.
#include <atomic>
#include <map>
#include <thread>

#include "store/clock.h"
#include "store/ledger.h"
#include "store/pickup.h"
#include "store/settings_file.h"
#include "store/wallet.h"
#include "store_fixture.h"
#include "support/failing_reads.h"

namespace tw::test {
namespace {

// Every order belongs to C1, who starts with a wallet balance of 500. The helpers read the tables
// directly, so results are checked apart from the pickup functions under test.
class PickupStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C1", "王小明", "0912", 500);
    }
    // A pending order of C1; a paid one gets its ledger charge from the trigger.
    void order(const std::string& oid, int64_t total, const std::string& pm = "未付",
               const std::string& expected = "", const std::string& date = "2026-03-10 09:00:00") {
        // The status is set to 待出, which the pickups require. paid_at stays empty for 未付; any
        // other method counts as paid in full at insertion, so the ledger then holds the whole
        // total.
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date, "
            "payment_method, paid_at, storage_fee) VALUES (?, ?, 'C1', '王小明', '0912', ?, '待出', ?, ?, ?, "
            "0)",
            {oid, date, total, expected, pm, pm == "未付" ? "" : "2026-03-10 09:00:00"});
    }
    std::string text(const std::string& sql, const Params& p = {}) {
        auto rows = db->fetch_or_empty(sql, p);
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    // (kind, amount, method, note) of an order's ledger rows, oldest first.
    std::vector<std::string> events(const std::string& oid) {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty(
                 "SELECT kind, amount, method, note FROM payment_events WHERE oid = ? ORDER BY id", {oid}))
            out.push_back(r[0].as_text() + " " + r[1].as_text() + " " + r[2].as_text() + " " +
                          r[3].as_text());
        return out;
    }
    // Builds the request as the checkout would have it on opening. What is owed is read from the
    // ledger at this moment, so the orders must exist first, and a ledger change made after this
    // call leaves the request out of date, which the later tests rely on.
    pickup::ShipRequest ship(const std::vector<std::string>& oids, const std::string& method,
                             int64_t final_total, int64_t fee = 0) {
        pickup::ShipRequest req;
        req.oids = oids;
        req.method = method;
        req.final_total = final_total;
        for (const auto& o : oids) req.original_unpaid += *ledger::amount_due(*db, o);
        req.storage_fee = fee;
        req.operator_name = "店員";
        return req;
    }
};

// Fee = (days since the expected date - free days) * fee per day, summed over the orders. On 12
// March F1 is 11 days old: (11 - 7) * 10 = 40. F2 is 10 days old: (10 - 7) * 10 = 30. F3 adds 0,
// so the three make 70.
TEST_F(PickupStoreTest, StorageFeeFollowsTheSettings) {
    Clock::set_fixed(local_time_point(2026, 3, 12, 15, 0));
    order("F1", 100, "未付", "2026-03-01");
    order("F2", 100, "未付", "", "2026-03-02 09:00:00");  // counted from its order date
    order("F3", 100, "未付", "2026-03-12");               // due today: nothing
    struct Case {
        bool on;
        int free_days, per_day;
        std::vector<std::string> oids;
        int64_t fee;
    };
    // Negative free days must not add chargeable days: taken literally, -3 would bill F3 for 3
    // days, or 30, on the day it is due. An unknown order adds nothing and is not an error.
    for (const auto& c : std::vector<Case>{{true, 7, 10, {"F1"}, 40},
                                           {true, 7, 10, {"F1", "F2", "F3"}, 70},
                                           {true, -3, 10, {"F3"}, 0},
                                           {true, 7, 0, {"F1"}, 0},
                                           {true, 7, 10, {"missing"}, 0},
                                           {false, 7, 10, {"F1"}, 0}}) {
        // The fee reads its terms from the settings, so they are written before each calculation.
        ASSERT_TRUE(update_ui_settings([&](Json& j) {
            j["storage_fee_enabled"] = c.on;
            j["storage_free_days"] = c.free_days;
            j["storage_fee_per_day"] = c.per_day;
        }));
        const auto fee = pickup::compute_storage_fee(*db, c.oids);
        ASSERT_TRUE(fee) << fee.message;
        EXPECT_EQ(*fee, c.fee) << c.oids.size() << " " << c.per_day;
    }
    // An order that cannot be read: the fee fails rather than counting it as 0.
    ASSERT_TRUE(update_ui_settings([](Json& j) { j["storage_fee_enabled"] = true; }));
    // Reads through db fail while this object lives.
    FailingReads locked(*db);
    EXPECT_FALSE(pickup::compute_storage_fee(*db, {"F1"}));
}

// The allocation as booked: discounts beyond what is owed, a fee on paid
// orders, an order that owes part of its total after a refund.
TEST_F(PickupStoreTest, FinalizeBooksAllocationAndAdjustments) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> orders;  // oid, method
        int64_t refunded;                                         // refund on the first order
        // final_total is the money to be collected. Where it differs from the amount due plus the
        // fee, the difference is a discount or a surcharge. In the last case 320 against 300 due
        // with no fee puts 20 on B's total, while its storage_fee stays 0.
        int64_t fee, final_total;
        std::map<std::string, int64_t> totals, fees;
        std::map<std::string, std::vector<std::string>> new_events;  // after the existing ones
    };
    // First case: 300 due + 40 fee - 10 collected = 330 discount. 300 of it uses up A's due and
    // the other 30 cuts the fee to 10, so A ends with total 10 and fee 10, and paid B is
    // untouched. Second: nothing is due, so the 40 goes on B, whose method matches the checkout's,
    // as an adjust row. Third: 300 - 50 refunded leaves 250 in the ledger, so 50 is owed;
    // collecting it adds an adjust row but leaves the total at 300.
    const std::vector<Case> cases = {
        {"discount beyond due",
         {{"A", "未付"}, {"B", "現金"}},
         0,
         40,
         10,
         {{"A", 10}, {"B", 300}},
         {{"A", 10}, {"B", 0}},
         {{"A", {"charge 10 現金 結帳收款"}}, {"B", {}}}},
        {"all paid, fee on the order of the same method",
         {{"A", "信用卡"}, {"B", "現金"}},
         0,
         40,
         40,
         {{"A", 300}, {"B", 340}},
         {{"A", 0}, {"B", 40}},
         {{"A", {}}, {"B", {"adjust 40 現金 取件時加收(保管費/加價)"}}}},
        {"partly refunded owes the rest",
         {{"A", "信用卡"}},
         50,
         0,
         50,
         {{"A", 300}},
         {{"A", 0}},
         {{"A", {"adjust 50 現金 取件時加收(保管費/加價)"}}}},
        {"surcharge on the owing order",
         {{"A", "現金"}, {"B", "未付"}},
         0,
         0,
         320,
         {{"A", 300}, {"B", 320}},
         {{"A", 0}, {"B", 0}},
         {{"A", {}}, {"B", {"charge 320 現金 結帳收款"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the order numbers A and B, so both the orders and their ledger rows must
        // be cleared.
        exec("DELETE FROM orders");
        exec("DELETE FROM payment_events");
        std::vector<std::string> oids;
        for (const auto& [oid, pm] : c.orders) {
            order(oid, 300, pm);
            oids.push_back(oid);
        }
        // Refunds are stored as negative amounts, so that summing the ledger gives the net paid.
        if (c.refunded)
            exec(
                "INSERT INTO payment_events (ts, created_at, kind, oid, amount, method, is_cash, note, src) "
                "VALUES ('2026-03-11 09:00:00', '2026-03-11 09:00:00', 'refund', ?, ?, '信用卡', 1, 'r', "
                "'live')",
                {oids[0], -c.refunded});
        // Counted after the refund, so the trigger's charge and the refund both fall before the
        // mark. Rows come in id order, so whatever follows it was written by the checkout.
        std::map<std::string, size_t> before;
        for (const auto& o : oids) before[o] = events(o).size();
        const auto done = pickup::finalize_ship(*db, ship(oids, "現金", c.final_total, c.fee));
        ASSERT_TRUE(done) << done.message;
        EXPECT_EQ(done.value.cust_id, "C1");
        for (const auto& o : oids) {
            EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid=?", {o}), c.totals.at(o)) << o;
            EXPECT_EQ(scalar("SELECT storage_fee FROM orders WHERE oid=?", {o}), c.fees.at(o)) << o;
            const auto ev = events(o);
            EXPECT_EQ(std::vector<std::string>(ev.begin() + static_cast<long>(before[o]), ev.end()),
                      c.new_events.at(o))
                << o;
            EXPECT_EQ(text("SELECT status || '|' || pickup_time FROM orders WHERE oid=?", {o}),
                      "已取件|2026-03-15 10:00");
        }
        // An order paid earlier keeps its method.
        EXPECT_EQ(text("SELECT payment_method FROM orders WHERE oid=?", {oids[0]}),
                  c.orders[0].second == "未付" ? "現金" : c.orders[0].second);
    }
}

TEST_F(PickupStoreTest, WalletCheckoutDeductsLastAndRefusesAMismatch) {
    // C1's wallet holds 500, so 450 leaves 50.
    order("U", 450);
    auto req = ship({"U"}, "儲值金", 450);
    // The deduction is given apart from final_total, and the two must agree.
    req.sv_deduction = wallet::BalanceDeduction{"C1", 450, "訂單:U"};
    ASSERT_TRUE(pickup::finalize_ship(*db, req));
    EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id='C1'"), 50);
    EXPECT_EQ(text("SELECT trans_type || ' ' || amount || ' ' || note FROM transaction_logs"),
              "消費 -450 訂單:U");
    EXPECT_EQ(events("U"), std::vector<std::string>{"charge 450 儲值金 結帳收款"});

    // The first two cases stop at the check of the amounts. In the second both are -1, so they
    // agree and only the sign is wrong. The third passes that check and fails at the deduction,
    // 100 against a balance of 60, by which time the checkout's other writes must be undone.
    struct Case {
        const char* name;
        int64_t final_total, deduction, balance;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"deduction differs from the amount paid", 100, 50, 500, "應收金額已變動,請先核對付款紀錄"},
             {"amount below zero", -1, -1, 500, "應收金額已變動,請先核對付款紀錄"},
             {"wallet spent meanwhile", 100, 100, 60, "結帳出貨失敗:儲值金餘額不足,已取消(未扣款)"}}) {
        SCOPED_TRACE(c.name);
        // No ledger rows need clearing here: V is unpaid, and a refused checkout must not leave
        // any.
        exec("DELETE FROM orders WHERE oid = 'V'");
        order("V", 100);
        exec("UPDATE customers SET balance = ? WHERE id = 'C1'", {c.balance});
        auto v = ship({"V"}, "儲值金", c.final_total);
        v.sv_deduction = wallet::BalanceDeduction{"C1", c.deduction, "訂單:V"};
        const auto done = pickup::finalize_ship(*db, v);
        EXPECT_FALSE(done);
        EXPECT_EQ(done.message, c.message);
        // Order, wallet and ledger are all checked, since a partial rollback could leave just one
        // of them changed.
        EXPECT_EQ(text("SELECT status FROM orders WHERE oid='V'"), "待出");
        EXPECT_EQ(scalar("SELECT balance FROM customers WHERE id='C1'"), c.balance);
        EXPECT_TRUE(events("V").empty());
    }
}

TEST_F(PickupStoreTest, SettledPickupOnlyForPendingOrdersTheLedgerCovers) {
    order("P", 300, "現金");
    order("U", 200);
    // An order still owing stops the whole pickup.
    auto refused = pickup::pickup_settled(*db, {"P", "U"});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "訂單狀態已變更,請重新整理後再結帳");
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid='P'"), "待出");
    ASSERT_TRUE(pickup::pickup_settled(*db, {"P"}));
    EXPECT_EQ(text("SELECT status || '|' || pickup_time || '|' || payment_method FROM orders WHERE oid='P'"),
              "已取件|2026-03-15 10:00|現金");
    // Still only the charge from when the order was made; a settled pickup moves no money.
    EXPECT_EQ(events("P"), std::vector<std::string>{"charge 300 現金 建單時收款"});
    // Handed back once only.
    EXPECT_FALSE(pickup::pickup_settled(*db, {"P"}));
}

// What an order already holds of its fee (its ledger net above its total, as
// a return that kept the payment leaves it) is booked on it with no money;
// the rest of a larger surplus stays. When the ledger no longer holds what
// the checkout was opened with, nothing is written.
TEST_F(PickupStoreTest, AFeeTheOrderHoldsIsBookedNotCollected) {
    // Both the order and the amount are parameters; callers pass the amount as a negative number.
    const std::string refund =
        "INSERT INTO payment_events (ts, created_at, kind, oid, amount, method, is_cash, note, src) "
        "VALUES ('2026-03-15 09:00:00', '2026-03-15 09:00:00', 'refund', ?, ?, '現金', 1, 'r', 'live')";
    // A paid order of 450 whose ledger holds `held`.
    auto returned = [&](const std::string& oid, int64_t held) {
        // The order is inserted with `held` as its total so that the trigger charges that sum.
        // Lowering the total to 450 afterwards leaves the ledger above it: held 490 gives a
        // surplus of 40.
        order(oid, held, "現金");
        exec("UPDATE orders SET total = 450 WHERE oid = ?", {oid});
    };
    // Gives status, total, storage fee and ledger net in one string, so a single comparison shows
    // both what was booked and what money is held.
    auto state = [&](const std::string& oid) {
        return text("SELECT status || ' ' || total || ' ' || storage_fee FROM orders WHERE oid = ?", {oid}) +
               " " + std::to_string(*ledger::ledger_net_paid(*db, oid));
    };
    struct Case {
        const char* name;
        int64_t held, share, refunded_meanwhile;
        const char* after;
        std::string refusal;  // empty when it goes through
    };
    // With 490 held, the 40 surplus covers the share: total 450 + 40 = 490, ledger unchanged. With
    // 550 held, the surplus is 100, of which 40 is booked and 60 remains above the new total. In
    // the last case the refund of 30 leaves 460, a surplus of 10 that no longer covers 40, so
    // total and fee stay as they were.
    for (const auto& c : std::vector<Case>{{"share held in full", 490, 40, 0, "已取件 490 40 490", ""},
                                           {"larger surplus stays", 550, 40, 0, "已取件 490 40 550", ""},
                                           {"ledger lowered after the question", 490, 40, 30,
                                            "待出 450 0 460", "訂單金額或已收款已變動,請先核對付款紀錄"}}) {
        SCOPED_TRACE(c.name);
        returned("S", c.held);
        // Asks how much of each order's share its surplus covers; here it is the whole share in
        // every case.
        const auto covered = pickup::covered_fees(*db, {{"S", c.share}});
        ASSERT_TRUE(covered);
        ASSERT_EQ(*covered, (pickup::FeeParts{{"S", c.share}}));
        // Comes between the question and the pickup, so the covered amount handed over below is
        // out of date.
        if (c.refunded_meanwhile) exec(refund, {"S", -c.refunded_meanwhile});
        const auto done = pickup::pickup_settled(*db, {"S"}, *covered);
        EXPECT_EQ(done.ok, c.refusal.empty());
        EXPECT_EQ(done.message, c.refusal);
        EXPECT_EQ(state("S"), c.after);
        exec("DELETE FROM orders");
        exec("DELETE FROM payment_events");
    }

    // The checkout: the part held is checked again before anything is written.
    returned("S", 490);
    // The order's share is 80, of which its surplus of 40 is covered, so the request below
    // collects the other 40.
    pickup::AcceptedFee fee{{{"S", 80}}, {{"S", 40}}};
    ASSERT_EQ(*pickup::covered_fees(*db, fee.shares), fee.covered);
    auto req = ship({"S"}, "現金", 40, 40);
    req.fee = fee;
    // Made after the request: the ledger drops to 480 and the surplus to 30, less than the 40 the
    // request counts on.
    exec(refund, {"S", -10});
    const auto refused = pickup::finalize_ship(*db, req);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "應收金額已變動,請先核對付款紀錄");
    EXPECT_EQ(state("S"), "待出 450 0 480");
    // Asked again: 30 held, 50 to collect.
    req = ship({"S"}, "現金", 50, 50);
    req.fee = {fee.shares, {{"S", 30}}};
    ASSERT_TRUE(pickup::finalize_ship(*db, req));
    EXPECT_EQ(state("S"), "已取件 530 80 530");
}

// The counter's checkout (with a storage fee) and a pickup of the same paid
// order elsewhere race: one wins, the other gets its guard's message, and
// the ledger holds the winner's rows only.
TEST_F(PickupStoreTest, CheckoutAndSettledPickupRacingOneWins) {
    int checkout_wins = 0, settled_wins = 0;
    for (int round = 0; round < 20; ++round) {
        // A new order number each round keeps the ledger rows of earlier rounds out of the checks.
        const std::string oid = "R" + std::to_string(round);
        order(oid, 300, "現金");
        const auto req = ship({oid}, "現金", 40, 40);
        // Nothing is owed, so either pickup alone would succeed; only the race decides.
        ASSERT_EQ(req.original_unpaid, 0);
        // Each thread counts itself in and waits for the other, so that the two calls start as
        // close together as possible.
        std::atomic<int> ready{0};
        // Each thread writes only its own result, and both are read after the joins, so they need
        // no lock.
        Result<pickup::Shipped> checkout;
        Outcome settled;
        std::thread a([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            checkout = pickup::finalize_ship(*db, req);
        });
        std::thread b([&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            settled = pickup::pickup_settled(*db, {oid});
        });
        a.join();
        b.join();
        // Exactly one may succeed: two wins would hand the order out twice, two failures would
        // leave it on the shelf.
        ASSERT_NE(checkout.ok, settled.ok) << round;
        EXPECT_EQ(text("SELECT status FROM orders WHERE oid=?", {oid}), "已取件");
        if (checkout.ok) {
            ++checkout_wins;
            // The loser's message depends on which guard it meets: the settled pickup finds the
            // status changed, the checkout reports that the amounts or payments have changed.
            EXPECT_EQ(settled.message, "訂單狀態已變更,請重新整理後再結帳");
            EXPECT_EQ(events(oid), (std::vector<std::string>{"charge 300 現金 建單時收款",
                                                             "adjust 40 現金 取件時加收(保管費/加價)"}));
            EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid=?", {oid}), 340);
        } else {
            ++settled_wins;
            EXPECT_EQ(checkout.message, "結帳出貨失敗:訂單金額或已收款已變動,請先核對付款紀錄");
            // The losing checkout's 40 must appear neither in the ledger nor in the total.
            EXPECT_EQ(events(oid), std::vector<std::string>{"charge 300 現金 建單時收款"});
            EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid=?", {oid}), 300);
        }
    }
    // Only the sum is checked, as thread timing decides who wins and one side may take every
    // round.
    EXPECT_EQ(checkout_wins + settled_wins, 20);
}

}  // namespace
}  // namespace tw::test
