// The report centre's reads over a store filled through its own operations:
// the two clocks of the overview, expenses for profit and loss, the groups.
#include <gtest/gtest.h>

#include "store/clock.h"
#include "store/customer_wallet.h"
#include "store/ledger.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/payment_ledger.h"
#include "store/pickup.h"
#include "store/report_queries.h"
#include "store/store_fixture.h"
#include "store/topup.h"

namespace tw::test {
namespace {

// Fills the store through the same operations the shop uses, so the reads are tested against rows
// that saving, topping up and paying really write.
class ReportQueriesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C001", "王小明", "0912", 0);
    }
    // An order through the store's save; `method` empty leaves it unpaid.
    std::string save(const std::string& method, int64_t total, std::optional<int64_t> deduct = std::nullopt,
                     const std::string& name = "王小明", const std::string& item = "襯衫", int64_t qty = 1) {
        const std::string oid = order_numbers::next_order_id(*db).value_or("");
        // EXPECT, because an ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(oid.empty());
        order_save::SaveRequest r;
        r.header = {oid, now_text(), "C001", name, "0912", "阿美", method, ""};
        r.header.total = total;
        OrderPiece p;
        p.item = item;
        p.method = "水洗";
        // The price and the subtotal are both the order total whatever the quantity, so a test can
        // set quantities and amounts independently.
        p.price = total;
        p.qty = qty;
        p.subtotal = total;
        p.piece_uid = oid + "-1";
        r.pieces = {p};
        // The deduction names the order in its note and goes through the same save as the order.
        if (deduct) r.sv = wallet::BalanceDeduction{"C001", *deduct, "訂單:" + oid};
        const auto res = order_save::run_order_save(*db, std::move(r));
        EXPECT_TRUE(res.ok) << res.message;
        return res.value.oid;
    }
    void top_up(int64_t amount, int64_t bonus, int64_t balance_shown) {
        const auto r = topup::top_up(*db, {"C001", amount, bonus, "店長", balance_shown});
        // An ASSERT here ends this helper only; the calling test goes on.
        ASSERT_TRUE(r.ok) << r.message;
    }
    void at(int y, int m, int d) { Clock::set_fixed(local_time_point(y, m, d, 10, 0, 0)); }
};

// Orders count on the day they were taken, cash on the day it moved. February's orders are paid,
// refunded and partly reversed in March, so a read that mixed the two days would give wrong sums
// in both months.
TEST_F(ReportQueriesTest, OverviewFollowsTheOrderDayAndTheDayMoneyMoved) {
    at(2026, 2, 10);
    top_up(2000, 200, 0);  // the bonus is no cash
    const std::string unpaid = save("", 800);
    const std::string cash = save("現金", 500);
    at(2026, 3, 15);
    save("儲值金", 600, 600);  // paid from the wallet: its cash came in February
    // Pays the February order of 800 in March. Its value stays with February 10, while the cash
    // belongs to March 15.
    pickup::ShipRequest pay;
    pay.oids = {unpaid};
    pay.method = "現金";
    pay.final_total = 800;
    pay.original_unpaid = 800;
    pay.operator_name = "店員";
    ASSERT_TRUE(pickup::finalize_ship(*db, pay));
    // refund_event_ops only builds the statements; they take effect when the transaction runs
    // them.
    ASSERT_TRUE(db->execute_transaction(payment_ledger::refund_event_ops(cash, 200, "現金", 1)));
    // The bonus has a log row of its own, apart from the top-up, and is found by its note because
    // reverse_entry takes a row id.
    const int64_t bonus_row = scalar("SELECT id FROM transaction_logs WHERE note = '儲值優惠贈送金'");
    ASSERT_TRUE(customer_wallet::reverse_entry(*db, "C001", bonus_row, "店長"));

    const auto feb = reports::overview(*db, "2026-02-01", "2026-02-28").value;
    EXPECT_EQ(feb.orders.count, 2);
    EXPECT_EQ(feb.orders.total, 1300);
    EXPECT_EQ(feb.orders.unpaid, 0);         // paid since
    EXPECT_EQ(feb.collected(), 500 + 2000);  // the later refund leaves February alone
    EXPECT_EQ(feb.days.size(), 28u);
    // Index 9 is February 10: 500 in cash for the order plus the 2000 top-up.
    EXPECT_EQ(feb.real_cash[9], 2500);
    EXPECT_EQ(feb.order_value[9], 1300);

    const auto mar = reports::overview(*db, "2026-03-01", "2026-03-15").value;
    EXPECT_EQ(mar.orders.count, 1);
    EXPECT_EQ(mar.orders.total, 600);
    // The 800 paid at pickup less the 200 refunded. The stored-value order is also 600, but it
    // counts under orders.total and not here.
    EXPECT_EQ(mar.ledger_cash, 800 - 200);
    EXPECT_EQ(mar.wallet_cash, 0);  // neither the stored-value payment nor the bonus reversal
    // The last element is the end day, March 15, which also shows that the end of the range is
    // included.
    EXPECT_EQ(mar.real_cash.back(), 600);
    EXPECT_EQ(mar.order_value.back(), 600);
    EXPECT_EQ(mar.real_cash.front(), 0);
}

// Both ends count. December 20 to 31 is 12 days and January 1 to 10 is 10, which gives 22; 2023
// and 2024 together have 365 + 366 = 731 because 2024 is a leap year.
TEST_F(ReportQueriesTest, DaysOfARangeInCalendarOrder) {
    struct Case {
        const char *s, *e;
        std::size_t n;
        const char *first, *last;
    };
    const Case cases[] = {
        {"2026-03-15", "2026-03-15", 1, "2026-03-15", "2026-03-15"},
        {"2024-12-20", "2025-01-10", 22, "2024-12-20", "2025-01-10"},
        {"2023-01-01", "2024-12-31", 731, "2023-01-01", "2024-12-31"},
        {"2024-02-28", "2024-03-01", 3, "2024-02-28", "2024-03-01"},
    };
    for (const auto& c : cases) {
        const auto d = reports::days_between(c.s, c.e);
        // ASSERT, since front() and back() on an empty vector are undefined.
        ASSERT_EQ(d.size(), c.n) << c.s;
        EXPECT_EQ(d.front(), c.first);
        EXPECT_EQ(d.back(), c.last);
    }
    // A reversed range and an unreadable date both give an empty list.
    EXPECT_TRUE(reports::days_between("2026-03-15", "2026-03-14").empty());
    EXPECT_TRUE(reports::days_between("abc", "2026-03-14").empty());
}

TEST_F(ReportQueriesTest, ProfitAndLossSumsExpensesOfTheRangeByCategory) {
    at(2026, 3, 10);
    save("現金", 1000);
    // The timestamp is left empty, so the range can be decided by the date column alone.
    const auto expense = [&](const char* day, const char* cat, int64_t amount) {
        exec(
            "INSERT INTO expenses (date, category, amount, note, staff, timestamp) VALUES (?, ?, ?, '', '', "
            "'')",
            {day, cat, amount});
    };
    // A range without expenses is no failure: there are no groups, and the profit equals the
    // revenue.
    auto pl = reports::pl_data(*db, "2026-03-01", "2026-03-31").value;
    EXPECT_EQ(pl.revenue, 1000);
    EXPECT_TRUE(pl.groups.empty());
    EXPECT_EQ(pl.profit(), 1000);

    expense("2026-03-31", "店面租金", 2000);  // the end day counts
    expense("2026-04-01", "店面租金", 9999);  // the day after does not
    expense("2026-03-05", "洗劑", 300);
    expense("2026-03-06", "洗劑", -100);  // a credit lowers its group
    pl = reports::pl_data(*db, "2026-03-01", "2026-03-31").value;
    ASSERT_EQ(pl.groups.size(), 2u);
    EXPECT_EQ(pl.groups[0].category, "店面租金");
    EXPECT_EQ(pl.groups[0].sum, 2000);
    EXPECT_EQ(pl.groups[1].count, 2);
    EXPECT_EQ(pl.groups[1].sum, 200);
    // Rent 2000 plus detergent 300 - 100 = 200 makes 2200, and 1000 - 2200 is the loss of 1200
    // below.
    EXPECT_EQ(pl.total_expenses, 2200);
    EXPECT_EQ(pl.profit(), -1200);
}

// save() files all three orders under C001, so grouping by customer id would give one group. Two
// groups show that the name text is the key, and that an empty name forms a group of its own.
TEST_F(ReportQueriesTest, GroupsByItemAndByNameText) {
    at(2026, 3, 10);
    save("現金", 300, std::nullopt, "陳大文", "西裝", 1);
    save("現金", 100, std::nullopt, "陳大文", "襯衫", 3);  // another customer of the same name
    save("", 50, std::nullopt, "", "襯衫", 2);
    const auto customers = reports::customer_groups(*db, "2026-03-01", "2026-03-31").value;
    ASSERT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers[0].name, "陳大文");
    EXPECT_EQ(customers[0].count, 2);
    EXPECT_EQ(customers[0].total, 400);
    EXPECT_EQ(customers[1].name, "");
    const auto items = reports::item_groups(*db, "2026-03-01", "2026-03-31").value;
    ASSERT_EQ(items.size(), 2u);
    // Ordered by quantity and not by amount: 3 + 2 = 5 shirts worth 150 come before one suit worth
    // 300.
    EXPECT_EQ(items[0].item, "襯衫");
    EXPECT_EQ(items[0].qty, 5);
    EXPECT_EQ(items[0].subtotal, 150);
    EXPECT_EQ(items[1].subtotal, 300);

    // A limit of 2 takes the newest rows, while no limit with false reads everything oldest first.
    // The three orders share one fixed time, so the match below also needs ties to be broken in
    // mirrored order.
    const auto newest = reports::income_rows(*db, "2026-03-01", "2026-03-31", 2).value;
    ASSERT_EQ(newest.size(), 2u);
    const auto all = reports::income_rows(*db, "2026-03-01", "2026-03-31", std::nullopt, false).value;
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().oid, newest.front().oid);
    EXPECT_TRUE(reports::income_rows(*db, "2026-04-01", "2026-04-30").value.empty());

    // A read that fails answers its reason and no rows.
    exec("ALTER TABLE orders RENAME COLUMN staff TO staff_name");
    // The query reads a column that no longer has this name. This stays at the end of the test
    // because the table remains changed.
    const auto broken = reports::income_rows(*db, "2026-03-01", "2026-03-31");
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.message.empty());
    EXPECT_TRUE(broken.value.empty());
}

}  // namespace
}  // namespace tw::test
