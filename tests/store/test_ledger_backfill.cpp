/*
 * Checks how the ledger of payment events is rebuilt from the orders, payment records and wallet
 * journal of an older database, and how one total is split over several orders. The store tests
 * write their tables as raw SQL first and open the database afterwards, because opening it runs
 * the backfill. Events are then looked up by src and src_id, which name the row they came from.
 * The flag ledger_backfill_v1 in db_meta stops later runs and is set only once a run has
 * succeeded.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/ledger_backfill.h"
#include "store/payment_ledger.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

using test::write_raw_sql;

namespace pl = payment_ledger;

TEST(LedgerAllocate, PartsAlwaysAddUpToTheTotal) {
    struct Case {
        int64_t total;
        std::vector<int64_t> shares;
        std::vector<int64_t> parts;
    };
    // Each part is its share rounded down, and what is left is handed out one at a time. For 7
    // over 1 and 2 the parts start at 2 and 4, and the spare 1 goes to the larger share, giving 2
    // and 5. Shares that are all 0 count as equal. -7 over two equal shares fits the same rule: -4
    // and -4, then 1 back to the first.
    const Case cases[] = {
        {100, {1, 1, 1}, {34, 33, 33}},
        {7, {1, 2}, {2, 5}},
        {10, {0, 0, 0}, {4, 3, 3}},
        {300, {200, 100}, {200, 100}},
        {300, {0, 0}, {150, 150}},
        {301, {0, 0}, {151, 150}},
        {10, {1, 3, 3}, {1, 5, 4}},  // leftover goes by descending share, equal shares in given order
        {-7, {1, 1}, {-3, -4}},
        {5, {}, {}},
        {0, {5}, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(pl::allocate(c.total, c.shares), c.parts) << c.total;
}

// Holds a database that starts closed, so a test can lay down old tables and rows before calling
// open.
class BackfillTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // log_text reads from this same folder, so the log has to be opened in the temporary home
        // first.
        platform::open_error_log(config::BASE_DIR());
    }
    void TearDown() override {
        // The connection is closed before the base class takes the temporary home down.
        db.reset();
        TempHomeTest::TearDown();
    }
    void open() { db = std::make_unique<DatabaseManager>(config::DB_FILE(), false); }
    // Makes only the three source tables. payment_events and db_meta are absent here, so opening
    // the database has to supply them.
    static void old_tables() {
        write_raw_sql(
            "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
            "total INTEGER, staff TEXT, status TEXT, pickup_time TEXT, payment_method TEXT, paid_at TEXT);"
            "CREATE TABLE payment_records (id INTEGER PRIMARY KEY AUTOINCREMENT, oids TEXT, api_order_id "
            "TEXT, "
            "pm_type TEXT, amount INTEGER, status TEXT, message TEXT, timestamp TEXT);"
            // A journal from before the staff column.
            "CREATE TABLE transaction_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, cust_id TEXT, trans_type "
            "TEXT, "
            "amount INTEGER, balance_after INTEGER, date TEXT, note TEXT);");
    }
    // (kind, oid, amount, method, is_cash, api_order_id, group_id, ts, note) by source key.
    Row event(const std::string& src, const std::string& src_id) {
        // IFNULL turns a missing trade number or group into an empty text, so that a whole event
        // can be compared with a literal Row. No match gives an empty Row.
        auto rows = db->fetch_or_empty(
            "SELECT kind, oid, amount, method, is_cash, IFNULL(api_order_id, ''), "
            "IFNULL(group_id, ''), ts, note FROM payment_events WHERE src = ? AND src_id = ?",
            {src, src_id});
        return rows.empty() ? Row{} : rows[0];
    }
    // The condition is pasted into the SQL as it stands; "1" is true for every row and counts the
    // whole ledger.
    int64_t count(const std::string& where) {
        return db->fetch_or_empty("SELECT COUNT(*) FROM payment_events WHERE " + where)[0][0].as_int();
    }
    std::string log_text() {
        // Entries may still be waiting to be written, so they are flushed before the file is read.
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    std::unique_ptr<DatabaseManager> db;
};

TEST_F(BackfillTest, RebuildsHistoryOfAnOldDatabaseOnce) {
    old_tables();
    // The new tables number their rows from 1 in the order given here, and the keys below build on
    // that: "1:O1" is O1's share of the first payment record, and "2" under tlog is the second
    // journal row.
    write_raw_sql(
        "INSERT INTO orders (oid, date, cust_id, total, staff, payment_method, paid_at) VALUES "
        "('O1', '2024-05-01 09:00:00', 'C1', 200, 'amy', 'LINE Pay', '2024-05-01 10:00:00'),"
        "('O2', '2024-05-01 09:00:00', 'C2', 100, 'amy', 'LINE Pay', '2024-05-01 10:00:00'),"
        "('O3', '2024-05-01 09:00:00', 'C1', 0, 'amy', '', ''),"
        "('O4', '2024-05-01 09:00:00', 'C1', 0, 'amy', '', ''),"
        "('O5', '2024-05-01 09:00:00', 'C3', 500, 'bob', '現金', '2024-05-01 12:00:00'),"
        "('O6', '2024-05-02 09:00:00', 'C3', 250, 'bob', '儲值金', ''),"
        "('O6B', '2024-05-02', 'C3', 40, 'bob', '現金', NULL),"
        "('O7', '2024-05-03 09:00:00', 'C4', 151, 'amy', '', '2024-05-03 15:00:00'),"
        "('O8', '2024-05-03 09:00:00', 'C4', 150, 'amy', '未付', ''),"
        "('O9', '2024-05-04 09:00:00', 'C5', 200, 'amy', '', ''),"
        "('O10', '2024-05-05 09:00:00', 'C6', 450, 'amy', '', '2024-05-05 11:00:00'),"
        "('O11', '2024-05-06 09:00:00', 'C6', 90, 'amy', '未付', '');"
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES "
        "('O1,O2', 'T1', 'LINE Pay', 300, 'success', '', '2024-05-01 10:00:00'),"
        "('O3, O4,', 'T2', 'LINE Pay', 300, 'success', '', '2024-05-01 11:00:00'),"
        "('O7,O8', 'T3', 'LINE Pay', 301, 'refunded', '', '2024-05-03 16:00:00'),"
        "('O9,GONE', 'T4', 'LINE Pay', 400, 'success', '', '2024-05-04 10:00:00'),"
        "('GONE', 'T4', 'LINE Pay', 200, 'refunded', '', '2024-05-04 12:00:00'),"
        "('', 'T5', 'LINE Pay', 50, 'success', '', '2024-05-04 13:00:00'),"
        "('O11', 'T6', 'LINE Pay', 90, 'failed', '', '2024-05-06 10:00:00');"
        "INSERT INTO transaction_logs (cust_id, trans_type, amount, balance_after, date, note) VALUES "
        "('C6', '退款-刪除訂單', 450, 450, '2024-05-05 18:00:00', '刪單退回儲值金:O10'),"
        "('C6', '退款', 80, 530, '2024-05-06 08:00:00', '手動退款'),"
        "('C6', '退款-現金領回', -100, 430, '2024-05-06 09:00:00', '領回:O10'),"
        "('C6', '儲值', 1000, 1430, '2024-05-06 10:00:00', '');");
    open();

    // One payment over two orders: split by their totals, one group and trade number.
    EXPECT_EQ(event("prec", "1:O1"), (Row{"charge", "O1", 200, "LINE Pay", 1, "T1", "prec1",
                                          "2024-05-01 10:00:00", "回填:掃碼收款"}));
    EXPECT_EQ(event("prec", "1:O2")[2], Value(100));
    EXPECT_EQ(event("prec", "1:O2")[6], Value("prec1"));
    // ...and the orders are not charged again from their paid state.
    EXPECT_EQ(count("oid IN ('O1', 'O2')"), 2);
    // Totals of 0 share equally.
    EXPECT_EQ(event("prec", "2:O3")[2], Value(150));
    // The record's order list is "O3, O4,", so the space and the trailing comma must not produce a
    // wrong or a third order.
    EXPECT_EQ(event("prec", "2:O4")[2], Value(150));
    // Paid state: cash at its paid time; stored value at its intake time; a bare day gets midnight.
    EXPECT_EQ(event("order", "O5"),
              (Row{"charge", "O5", 500, "現金", 1, "", "", "2024-05-01 12:00:00", "回填:訂單收款狀態"}));
    // Column 4 is is_cash. Paying from stored value brings in no new money.
    EXPECT_EQ(event("order", "O6")[4], Value(0));
    EXPECT_EQ(event("order", "O6")[7], Value("2024-05-02 09:00:00"));
    EXPECT_EQ(event("order", "O6B")[7], Value("2024-05-02 00:00:00"));
    // A refund of 301 over two orders: 151 and 150; the charges it implies are inferred.
    EXPECT_EQ(event("prec_rf", "3:O7")[2], Value(-151));
    // The two orders total 151 and 150, so the 301 splits exactly along them.
    EXPECT_EQ(event("prec_rf", "3:O8")[2], Value(-150));
    // O7 has a refund but no charge on record, which would leave it at -151. The inferred charge
    // of the same amount brings it to 0, and its key joins the order and that amount.
    EXPECT_EQ(event("rev", "O7:151"), (Row{"charge", "O7", 151, "LINE Pay", 1, "T3", "",
                                           "2024-05-03 15:00:00", "回填:由退款反推當初的收款"}));
    // O8 has no paid time, so its inferred charge takes the intake time.
    EXPECT_EQ(event("rev", "O8:150")[7], Value("2024-05-03 09:00:00"));
    // A deleted order's share comes from what was refunded of it.
    EXPECT_EQ(event("prec", "4:O9")[2], Value(200));
    // GONE has no order row and so no total. The 200 refunded later under the same trade number T4
    // stands in for it, and 400 splits evenly with O9's 200.
    EXPECT_EQ(event("prec", "4:GONE")[2], Value(200));
    EXPECT_EQ(event("prec_rf", "5:GONE")[2], Value(-200));
    // Wallet refunds: the order from the note, else none; cash-outs are skipped.
    EXPECT_EQ(event("tlog", "1"),
              (Row{"refund", "O10", -450, "儲值金", 0, "", "", "2024-05-05 18:00:00", "回填:退回儲值餘額"}));
    // This note names no order, so the event is kept with an empty oid.
    EXPECT_EQ(event("tlog", "2")[1], Value(""));
    // The cash-out names O10 as well, yet counting it would refund that order twice. The top-up
    // belongs to no order payment either.
    EXPECT_EQ(count("src = 'tlog'"), 2);
    EXPECT_EQ(event("rev", "O10:450")[7], Value("2024-05-05 11:00:00"));
    for (const char* oid : {"O7", "O8", "O10", "GONE"})
        EXPECT_EQ(ledger::ledger_net_paid(*db, oid), 0) << oid;
    // A failed payment record on an unpaid order is no charge.
    EXPECT_EQ(count("oid = 'O11'"), 0);
    // Six charges and three refunds from payment records, three charges from paid orders, two
    // wallet refunds and three inferred charges.
    EXPECT_EQ(count("1"), 17);
    EXPECT_FALSE(db->fetch_or_empty("SELECT value FROM db_meta WHERE key = 'ledger_backfill_v1'").empty());

    // Again: nothing is added, and the flag keeps it from running at all.
    auto again = ledger_backfill::backfill_payment_events(*db);
    EXPECT_TRUE(again.ok);
    // Called directly, the backfill runs in spite of the flag, so it must recognise its own 17
    // events to add nothing. The note about record 6, which has no order number, is given again on
    // this run.
    EXPECT_EQ(again->added, 0);
    EXPECT_NE(std::find(again->notes.begin(), again->notes.end(), "掃碼收款紀錄 #6 沒有訂單號,已略過"),
              again->notes.end());
    EXPECT_EQ(count("1"), 17);
    // False means that no backfill was done, here because the flag is already set.
    EXPECT_FALSE(ledger_backfill::ensure_ledger_backfilled(*db));
}

TEST_F(BackfillTest, ExistingEventsAreUsedUpOnceEach) {
    old_tables();
    // Three records for one order: a charge of 400 and two refunds of 100 that differ only in
    // their time.
    write_raw_sql(
        "INSERT INTO orders (oid, date, cust_id, total, staff, payment_method, paid_at) VALUES "
        "('R1', '2024-05-01 09:00:00', 'C1', 400, 'amy', 'LINE Pay', '2024-05-01 10:00:00');"
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES "
        "('R1', 'T1', 'LINE Pay', 400, 'success', '', '2024-05-01 10:00:00'),"
        "('R1', 'T1', 'LINE Pay', 100, 'refunded', '', '2024-05-02 10:00:00'),"
        "('R1', 'T1', 'LINE Pay', 100, 'refunded', '', '2024-05-03 10:00:00');"
        // A ledger that already saw the charge and the first refund.
        "CREATE TABLE payment_events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, oid TEXT, "
        "cust_id TEXT, amount INTEGER, method TEXT, is_cash INTEGER, api_order_id TEXT, group_id TEXT, "
        "record_id INTEGER, operator TEXT, note TEXT, src TEXT, src_id TEXT, created_at TEXT);"
        "INSERT INTO payment_events (ts, kind, oid, amount, method, is_cash, src) VALUES "
        "('2024-05-01 10:00:00', 'charge', 'R1', 400, 'LINE Pay', 1, 'live'),"
        "('2024-05-02 10:00:00', 'refund', 'R1', -100, 'LINE Pay', 1, 'live');");
    open();
    // Only the second of two equal refunds is new.
    EXPECT_EQ(count("oid = 'R1'"), 3);
    // The live events carry no src_id, so they cannot be matched by key. Each one accounts for a
    // single source row: the live refund covers record 2, and record 3 still needs its own event.
    // If one event could cover both, the net would be 300 instead of 400 - 100 - 100 = 200.
    EXPECT_EQ(event("prec_rf", "3:R1")[2], Value(-100));
    EXPECT_EQ(ledger::ledger_net_paid(*db, "R1"), 200);
}

TEST_F(BackfillTest, FlagIsSetOnlyAfterASuccessfulBackfill) {
    // A restored backup whose flag is set is left alone, even without events.
    old_tables();
    // Order A is paid in cash and would give an event if the backfill ran, so the empty ledger
    // after opening shows that the flag was obeyed.
    write_raw_sql(
        "INSERT INTO orders (oid, date, total, staff, payment_method, paid_at) VALUES "
        "('A', '2024-05-01 09:00:00', 300, 'amy', '現金', '');"
        "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO db_meta VALUES ('ledger_backfill_v1', '2024-06-01 00:00:00');");
    open();
    EXPECT_EQ(count("1"), 0);

    // A failed write leaves the ledger as it was and the flag unset; the next try succeeds.
    ASSERT_TRUE(db->execute_sql("DELETE FROM db_meta WHERE key = 'ledger_backfill_v1'"));
    // The sources stay readable in maintenance, so the events can be planned and it is the write
    // that fails.
    db->enter_maintenance("測試");
    auto failed = ledger_backfill::backfill_payment_events(*db);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "寫入失敗,事件流水未變動");
    // The reason reaches the log beside the retry notice.
    EXPECT_FALSE(ledger_backfill::ensure_ledger_backfilled(*db));
    EXPECT_NE(log_text().find("收款事件回填失敗,暫不設旗標(下次開機再試): 寫入失敗,事件流水未變動"),
              std::string::npos);
    db->leave_maintenance();
    EXPECT_EQ(count("1"), 0);
    EXPECT_TRUE(db->fetch_or_empty("SELECT 1 FROM db_meta WHERE key = 'ledger_backfill_v1'").empty());

    // The same open connection is enough for the retry. This time the call answers true, and only
    // now is the flag written.
    EXPECT_TRUE(ledger_backfill::ensure_ledger_backfilled(*db));
    EXPECT_EQ(event("order", "A")[2], Value(300));
    // The flag's value is the time of the run, which is fixed in these tests.
    EXPECT_EQ(db->fetch_or_empty("SELECT value FROM db_meta WHERE key = 'ledger_backfill_v1'").at(0)[0],
              Value("2026-03-15 10:00:00"));
}

TEST_F(BackfillTest, UnreadableSourceIsNotTakenForAnEmptyOne) {
    // A journal that cannot be read (a view over a table that is gone).
    write_raw_sql(
        "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
        "total INTEGER, staff TEXT, status TEXT, pickup_time TEXT, payment_method TEXT, paid_at TEXT);"
        "INSERT INTO orders (oid, date, total, staff, payment_method) VALUES ('A', '2024-05-01 09:00:00', "
        "300, "
        "'amy', '現金');"
        "CREATE TABLE gone (id INTEGER);"
        "CREATE VIEW transaction_logs AS SELECT * FROM gone;"
        "DROP TABLE gone;");
    // SQLite keeps a view when its table is dropped, and the error comes only when the view is
    // read. Opening must survive that.
    open();
    // Order A could be read and would give a charge of 300, but nothing is written from half of
    // the sources. A flag set now would keep the journal's refunds out for good.
    EXPECT_EQ(count("1"), 0);
    EXPECT_TRUE(db->fetch_or_empty("SELECT 1 FROM db_meta WHERE key = 'ledger_backfill_v1'").empty());
    EXPECT_NE(log_text().find("收款事件回填失敗,暫不設旗標(下次開機再試)"), std::string::npos);

    // Readable again: the next start backfills.
    db.reset();
    // With the view gone there is no unreadable journal left under that name, so order A can be
    // filled in.
    write_raw_sql("DROP VIEW transaction_logs;");
    open();
    EXPECT_EQ(event("order", "A")[2], Value(300));
    EXPECT_FALSE(db->fetch_or_empty("SELECT 1 FROM db_meta WHERE key = 'ledger_backfill_v1'").empty());
}

TEST_F(BackfillTest, DatabaseWithoutOrdersPlansNothing) {
    // The planner gets its rows through a function, so it can be tested without a database. This
    // one finds nothing for any query, the same as a file with no tables.
    auto plan = pl::plan_backfill([](std::string_view, const Params&) { return Rows{}; });
    EXPECT_TRUE(plan.events.empty());
    EXPECT_EQ(plan.notes, std::vector<std::string>{"找不到 orders 資料表,沒有東西可以回填"});
}

}  // namespace
}  // namespace tw
