/*
 * Checks how payment events arise from writes to orders and how they are read back as money.
 * Triggers in the database book a charge when an order is stored as paid or turns from unpaid to
 * paid, while refunds and adjustments come as ops that the caller runs in a transaction. The
 * readers sum these events into net paid, amount due and takings per day or method. The tests
 * write orders with plain SQL, so they exercise the triggers without the order saving code. A scan
 * record must be stored before the charge that is to carry its trade number.
 */
#include <gtest/gtest.h>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/payment_ledger.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

namespace pl = payment_ledger;

// The helpers write orders and scan records directly and read the resulting events, so a test sees
// what the triggers did on their own.
class LedgerTest : public test::StoreTest {
protected:
    // Returns the insert without running it, so that a test can place it between pause and resume
    // or ahead of a failing op. The method is a Value because it may also be NULL. The fixed date
    // is the intake day that the report fallback uses when paid_at is empty.
    TransactionOp order_op(const std::string& oid, int64_t total, const Value& method,
                           const std::string& paid_at = "", const std::string& cust = "C1") {
        return {
            "INSERT INTO orders (oid, date, cust_id, total, staff, status, payment_method, paid_at) "
            "VALUES (?, '2026-03-15 09:00:00', ?, ?, 'amy', '待出', ?, ?)",
            {oid, cust, total, method, paid_at},
            ""};
    }
    void add_order(const std::string& oid, int64_t total, const Value& method,
                   const std::string& paid_at = "") {
        ASSERT_TRUE(db->execute_transaction({order_op(oid, total, method, paid_at)}));
    }
    void add_record(const std::string& oids, const std::string& trade, const std::string& pm, int64_t amount,
                    const std::string& status = "success") {
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, "
                            "message, timestamp) VALUES (?, ?, ?, ?, ?, '', '2026-03-15 10:00:00')",
                            {oids, trade, pm, amount, status}));
    }
    // (kind, amount, method, is_cash, api_order_id, note, ts) of an order's events.
    Rows events(const std::string& oid) {
        // IFNULL turns a missing trade number into an empty string, so an unstamped event compares
        // equal to "".
        return db->fetch_or_empty(
            "SELECT kind, amount, method, is_cash, IFNULL(api_order_id, ''), note, ts "
            "FROM payment_events WHERE oid = ? ORDER BY id",
            {oid});
    }
    // The paid time is an hour after the fixed clock's 10:00, so the time of an event shows
    // whether it came from the order or from the clock.
    void pay(const std::string& oid, const std::string& method) {
        ASSERT_TRUE(db->execute_sql(
            "UPDATE orders SET payment_method = ?, paid_at = '2026-03-15 11:00:00' WHERE oid = ?",
            {method, oid}));
    }
    std::string log_text() {
        // Entries still waiting in the logger must reach the file before it is read.
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
};

TEST_F(LedgerTest, NewOrderTriggerChargesOnlyPaidOrders) {
    // The paid time lies months after the fixed clock, so ts and created_at of the charge cannot
    // be mistaken for each other.
    add_order("A", 500, "現金", "2026-10-02 10:15:00");
    add_order("B", 300, "儲值金");
    add_order("C", 200, "");
    add_order("D", 200, "未付");
    add_order("E", 200, Value());

    auto a = events("A");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (Row{"charge", 500, "現金", 1, "", "建單時收款", "2026-10-02 10:15:00"}));
    auto b = events("B");
    ASSERT_EQ(b.size(), 1u);
    // Without a paid time the charge is stamped with the program's clock.
    EXPECT_EQ(b[0], (Row{"charge", 300, "儲值金", 0, "", "建單時收款", "2026-03-15 10:00:00"}));
    // An empty method, 未付 and NULL all mean unpaid and book nothing.
    for (const char* oid : {"C", "D", "E"}) EXPECT_TRUE(events(oid).empty()) << oid;
    // ts is when the money came in, created_at when the row was written, here the clock's time.
    EXPECT_EQ(
        db->fetch_or_empty("SELECT src, operator, cust_id, created_at FROM payment_events WHERE oid = 'A'")
            .at(0),
        (Row{"live", "amy", "C1", "2026-03-15 10:00:00"}));
}

TEST_F(LedgerTest, PaymentTriggerChargesWhatTheLedgerLacks) {
    add_order("U", 450, "");
    pay("U", "現金");
    ASSERT_EQ(events("U").size(), 1u);
    EXPECT_EQ(events("U")[0], (Row{"charge", 450, "現金", 1, "", "結帳收款", "2026-03-15 11:00:00"}));

    // Paid already: a method change or a raised total books nothing.
    pay("U", "LINE Pay");
    // The total rises to 600 with 450 paid, yet no charge of 150 follows: the trigger acts on the
    // change from unpaid to paid, and the order was paid already.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET total = 600, payment_method = '現金' WHERE oid = 'U'"));
    EXPECT_EQ(events("U").size(), 1u);

    // Refunded 200 of 450, restored unpaid, paid again: charged the 200 it lacks.
    add_order("R", 450, "現金");
    ASSERT_TRUE(db->execute_transaction(pl::refund_event_ops("R", 200, "現金", 1)));
    // The order has to pass through unpaid first, or the next payment would count as a mere change
    // of method.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET payment_method = '' WHERE oid = 'R'"));
    pay("R", "現金");
    // 450 - 200 + 200 = 450. A charge of the whole total would have left 700.
    EXPECT_EQ(ledger::ledger_net_paid(*db, "R"), 450);
    EXPECT_EQ(events("R").back()[1], Value(200));

    // An order whose ledger holds its total gets no charge.
    add_order("F", 300, "現金");
    // Marking the order unpaid books no refund, so the ledger still holds 300 and paying again
    // lacks 0.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET payment_method = '未付' WHERE oid = 'F'"));
    pay("F", "現金");
    EXPECT_EQ(events("F").size(), 1u);
}

TEST_F(LedgerTest, ScanChargesAreStampedWithTheirTradeNumber) {
    // Both orders start unpaid, so their charges are booked after the records below exist.
    add_order("X1", 450, "");
    add_order("X2", 150, "");
    add_record("X1,X2", "T-OTHER", "街口支付", 600);  // another method: never claimed
    add_record("X0, X1,X2", "T-1", "LINE Pay", 600);
    add_record("X1", "T-FAILED", "LINE Pay", 450, "failed");
    // One save pays both orders of the one scan payment.
    ASSERT_TRUE(db->execute_transaction(
        {{"UPDATE orders SET payment_method = 'LINE Pay' WHERE oid = ?", {"X1"}, ""},
         {"UPDATE orders SET payment_method = 'LINE Pay' WHERE oid = ?", {"X2"}, ""}}));
    // Both charges carry T-1: one scan record may pay several orders. The record of another method
    // and the failed one are passed over.
    EXPECT_EQ(events("X1").at(0)[4], Value("T-1"));
    EXPECT_EQ(events("X2").at(0)[4], Value("T-1"));

    // A second scan payment of X1 (a pickup surcharge) claims the second record.
    add_record("X1", "T-2", "LINE Pay", 50);
    // T-1 is already on an event of X1, so the surcharge takes the record that is still free.
    ASSERT_TRUE(db->execute_transaction(
        pl::adjust_event_ops("X1", 50, "LINE Pay", 1, "amy", "取件時加收(保管費/加價)")));
    EXPECT_EQ(events("X1").at(1)[4], Value("T-2"));
    // Nothing left to claim: the next adjustment stays unstamped; so does a negative one.
    ASSERT_TRUE(db->execute_transaction(pl::adjust_event_ops("X1", 30, "LINE Pay", 1)));
    ASSERT_TRUE(
        db->execute_transaction(pl::adjust_event_ops("X1", -20, "LINE Pay", 1, "", "取件時折讓退還")));
    // The events of X1 are, by index, the charge, the surcharge of 50, the 30 and the -20.
    EXPECT_EQ(events("X1").at(2)[4], Value(""));
    EXPECT_EQ(events("X1").at(3)[4], Value(""));
    // A prefix of another number is no match.
    add_order("X", 100, "");
    // The records name X1 and X0, and X is contained in both texts, but the numbers are compared
    // whole.
    pay("X", "LINE Pay");
    EXPECT_EQ(events("X").at(0)[4], Value(""));
}

TEST_F(LedgerTest, PauseAndRollbackKeepTheLedgerInStepWithOrders) {
    // Both halves are lists of ops, meant to stand around the writes in the same transaction. The
    // pause is a row in db_meta, which resume takes away again.
    auto [pause, resume] = pl::pause_triggers_ops();
    Ops restore = pause;
    restore.push_back(order_op("P", 300, "現金"));
    append_ops(restore, resume);
    ASSERT_TRUE(db->execute_transaction(restore));
    EXPECT_TRUE(events("P").empty());
    EXPECT_TRUE(db->fetch_or_empty("SELECT 1 FROM db_meta WHERE key = 'ledger_pause'").empty());

    // A failed save stores neither the order nor its charge, nor the pause.
    Ops failing = pause;
    // This list pauses and does not resume, so the rollback alone must remove the pause; were it
    // to stay, later payments would go unrecorded.
    failing.push_back(order_op("Q", 300, "現金"));
    // Matches no row, and with an error text given this makes the op fail and the transaction with
    // it.
    failing.push_back({"UPDATE orders SET status = '已取件' WHERE oid = 'nope'", {}, "找不到這張單"});
    EXPECT_FALSE(db->execute_transaction(failing));
    // Fails once more without the pause, so that the trigger has booked a charge for Q by then and
    // the rollback has to remove it too.
    Ops failing2{order_op("Q", 300, "現金"),
                 {"UPDATE orders SET status = 'x' WHERE oid = 'nope'", {}, "找不到這張單"}};
    EXPECT_FALSE(db->execute_transaction(failing2));
    EXPECT_TRUE(db->fetch_or_empty("SELECT 1 FROM orders WHERE oid = 'Q'").empty());
    EXPECT_TRUE(events("Q").empty());
    EXPECT_TRUE(db->fetch_or_empty("SELECT 1 FROM db_meta WHERE key = 'ledger_pause'").empty());
}

TEST_F(LedgerTest, RefundsAndAdjustmentsMoveNetPaidAndAmountDue) {
    // Refund amounts are stored negative whatever sign they come with.
    add_order("A", 450, "LINE Pay");
    ASSERT_TRUE(db->execute_transaction(pl::refund_event_ops("A", 200, "LINE Pay", 1, {.job_id = 7})));
    ASSERT_TRUE(db->execute_transaction(pl::refund_event_ops("A", -50, "LINE Pay", 1)));
    // The job number is stored in src_id as job7; a refund without a job leaves src_id NULL.
    EXPECT_EQ(db->fetch_or_empty(
                  "SELECT amount, IFNULL(src_id, '-') FROM payment_events WHERE kind = 'refund' ORDER BY id"),
              (Rows{{-200, "job7"}, {-50, "-"}}));
    // 450 - 200 - 50 = 200 is still paid, which leaves 250 of the total due.
    EXPECT_EQ(ledger::ledger_net_paid(*db, "A"), 200);
    EXPECT_EQ(ledger::amount_due(*db, "A"), 250);
    // One refund job closes once: the second event fails and rolls its transaction back.
    Ops twice{{"UPDATE orders SET status = '已取件' WHERE oid = 'A'", {}, ""}};
    append_ops(twice, pl::refund_event_ops("A", 200, "LINE Pay", 1, {.job_id = 7}));
    EXPECT_FALSE(db->execute_transaction(twice));
    EXPECT_EQ(db->fetch_or_empty("SELECT status FROM orders WHERE oid = 'A'").at(0)[0], Value("待出"));
    EXPECT_EQ(ledger::ledger_net_paid(*db, "A"), 200);

    // Fully refunded: nothing left to refund per method, the whole total due again.
    add_order("B", 300, "LINE Pay");
    ASSERT_TRUE(db->execute_transaction(pl::refund_event_ops("B", 300, "LINE Pay", 1)));
    // A method whose sum is 0 is left out of the map instead of being listed with 0.
    EXPECT_EQ(ledger::ledger_net_paid_by_method(*db, "B"), (std::map<std::string, int64_t>{}));
    EXPECT_EQ(ledger::amount_due(*db, "B"), 300);

    // Mixed methods: positive nets only; a raised total owes the difference.
    add_order("C", 500, "儲值金");
    ASSERT_TRUE(
        db->execute_transaction(pl::adjust_event_ops("C", 80, "現金", 1, "amy", "取件時加收(保管費/加價)")));
    ASSERT_TRUE(db->execute_transaction(pl::refund_event_ops("C", 20, "LINE Pay", 1)));
    // LINE Pay stands at -20 and is left out here, but it still lowers the net sum: 500 + 80 - 20
    // = 560, hence the 140 due of 700 below.
    EXPECT_EQ(ledger::ledger_net_paid_by_method(*db, "C"),
              (std::map<std::string, int64_t>{{"儲值金", 500}, {"現金", 80}}));
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET total = 700 WHERE oid = 'C'"));
    EXPECT_EQ(ledger::amount_due(*db, "C"), 140);
    ASSERT_TRUE(db->execute_transaction(pl::adjust_event_ops("C", 400, "現金", 1)));
    // The ledger now holds 560 + 400 = 960 against a total of 700.
    EXPECT_EQ(ledger::amount_due(*db, "C"), 0);  // never below 0
    // An unknown order owes 0, which is a value, unlike the missing value given for an unreadable
    // ledger.
    EXPECT_EQ(ledger::amount_due(*db, "no-such-order"), 0);
    add_order("D", 120, "");
    EXPECT_EQ(ledger::amount_due(*db, "D"), 120);
}

TEST_F(LedgerTest, UnreadableLedgerGivesNoValueInsteadOfTheWholeTotal) {
    add_order("A", 300, "現金");
    // Renaming the table makes the queries fail. If that passed for an empty ledger, this paid
    // order would seem to owe its full 300.
    ASSERT_TRUE(db->execute_sql("ALTER TABLE payment_events RENAME TO payment_events_broken"));
    EXPECT_EQ(ledger::amount_due(*db, "A"), std::nullopt);
    EXPECT_EQ(ledger::ledger_net_paid(*db, "A"), std::nullopt);
    EXPECT_EQ(ledger::ledger_net_paid_by_method(*db, "A"), std::nullopt);
}

TEST_F(LedgerTest, TakingsCountEventsByTheirOwnDay) {
    // The first two payments lie one second apart on either side of the month's end, which tests
    // both bounds of the range.
    add_order("OCT", 1000, "現金", "2026-10-31 23:59:59");
    add_order("NOV", 700, "現金", "2026-11-01 00:00:00");
    add_order("W", 400, "儲值金", "2026-10-10 12:00:00");
    add_order("L", 300, "LINE Pay", "2026-10-11 12:00:00");
    // An October order refunded in November, with ts overriding the clock.
    ASSERT_TRUE(db->execute_transaction(
        pl::refund_event_ops("OCT", 100, "現金", 1, {.ts = std::string("2026-11-02 09:00:00")})));

    // 1000 + 300: the last second of October 31 still belongs to the range, and the 400 of stored
    // value does not count as cash taken.
    EXPECT_EQ(ledger::paid_cash_between(*db, "2026-10-01", "2026-10-31").value,
              1300);  // stored value excluded
    // 700 - 100.
    EXPECT_EQ(ledger::paid_cash_between(*db, "2026-11-01", "2026-11-30").value,
              600);  // the November refund lowers November
    // October 10 is missing because it saw stored value alone; a day may also be negative, as the
    // refund's is.
    EXPECT_EQ(ledger::paid_cash_daily(*db, "2026-10-01", "2026-11-30").value,
              (std::map<std::string, int64_t>{
                  {"2026-10-11", 300}, {"2026-10-31", 1000}, {"2026-11-01", 700}, {"2026-11-02", -100}}));
    const auto income = ledger::paid_cash_income(*db, "2026-10-01", "2026-11-30").value;
    // Equal to the days added up: 300 + 1000 + 700 - 100.
    EXPECT_EQ(income.total, 1900);
    EXPECT_EQ(income.daily, ledger::paid_cash_daily(*db, "2026-10-01", "2026-11-30").value);
    // Here stored value is listed too. The count is of events, not orders: two cash charges and
    // the refund make 3, with 1000 + 700 - 100 = 1600.
    EXPECT_EQ(ledger::paid_by_method_between(*db, "2026-10-01", "2026-11-30").value,
              (std::vector<std::tuple<std::string, int64_t, int64_t>>{
                  {"LINE Pay", 1, 300}, {"儲值金", 1, 400}, {"現金", 3, 1600}}));
}

TEST_F(LedgerTest, ReportsFallBackToOrdersUntilTheLedgerHoldsARow) {
    // A new shop without events is ready.
    EXPECT_TRUE(ledger::ledger_ready(*db));
    EXPECT_EQ(ledger::paid_cash_between(*db, "2026-03-01", "2026-03-31").value, 0);

    // Paid orders written while the triggers are paused: the ledger is empty.
    auto [pause, resume] = pl::pause_triggers_ops();
    // The pause keeps the triggers from charging these orders, which gives paid orders beside an
    // empty ledger.
    Ops ops = pause;
    ops.push_back(order_op("A", 500, "現金", "2026-03-14 18:00:00"));
    ops.push_back(order_op("B", 200, "儲值金", "2026-03-14 18:30:00"));
    ops.push_back(order_op("C", 90, "LINE Pay"));  // no paid time: counted on its intake day
    append_ops(ops, resume);
    ASSERT_TRUE(db->execute_transaction(ops));
    // An empty ledger alone is no reason for the fallback, as shown above; it takes paid orders
    // that have no events.
    EXPECT_FALSE(ledger::ledger_ready(*db));
    // 500 + 90 from the orders themselves; the stored value of 200 stays out here as it does with
    // the ledger, but appears in the list by method below.
    EXPECT_EQ(ledger::paid_cash_between(*db, "2026-03-14", "2026-03-15").value, 590);
    EXPECT_EQ(ledger::paid_cash_daily(*db, "2026-03-14", "2026-03-15").value,
              (std::map<std::string, int64_t>{{"2026-03-14", 500}, {"2026-03-15", 90}}));
    EXPECT_EQ(ledger::paid_cash_income(*db, "2026-03-14", "2026-03-15").value.total, 590);
    EXPECT_EQ(ledger::paid_by_method_between(*db, "2026-03-14", "2026-03-15").value,
              (std::vector<std::tuple<std::string, int64_t, int64_t>>{
                  {"LINE Pay", 1, 90}, {"儲值金", 1, 200}, {"現金", 1, 500}}));
    // The switch to the fallback is written to the error log, so the reports do not change their
    // source silently.
    EXPECT_NE(log_text().find("收款事件流水是空的,但有已收款的訂單 → 報表暫時改用舊口徑"), std::string::npos);

    // The first event ends the fallback.
    add_order("D", 100, "現金", "2026-03-15 09:30:00");
    EXPECT_TRUE(ledger::ledger_ready(*db));
    // From now on the reports read the ledger alone, so the earlier 590 no longer appears and the
    // new order's 100 remains.
    EXPECT_EQ(ledger::paid_cash_between(*db, "2026-03-14", "2026-03-15").value, 100);
}

}  // namespace
}  // namespace tw
