/*
 * Tests the database manager against a real SQLite file: transactions with guards, maintenance
 * mode, failed reads, the status callback and stopping the background thread. A guard is the third
 * field of an operation, a message that is returned when the statement changes no row; the whole
 * list is then rolled back. Several tests also read the error log, since a failed read through
 * fetch_or_empty looks like an empty result to the caller and shows only there.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "support/temp_home.h"

namespace tw {
namespace {

class DatabaseTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // The base set-up comes first because the data folder is looked up here. The log is opened
        // before the manager is created, so messages from opening the database have somewhere to
        // go.
        platform::open_error_log(config::BASE_DIR());
        db = std::make_unique<DatabaseManager>();
        ASSERT_TRUE(db->execute_sql("CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, v INTEGER)"));
    }
    void TearDown() override {
        // The manager is destroyed before the base class tidies up, so the database is no longer
        // in use by then.
        db.reset();
        TempHomeTest::TearDown();
    }
    int64_t count() { return db->fetch_or_empty("SELECT COUNT(*) FROM t")[0][0].as_int(); }
    std::string log_text() {
        // Without the flush, lines still waiting to be written could be missing from the text and
        // a search for them would fail.
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    std::unique_ptr<DatabaseManager> db;
};

TEST_F(DatabaseTest, OpensWalFileInDataFolder) {
    EXPECT_TRUE(std::filesystem::exists(config::DB_FILE()));
    EXPECT_EQ(db->fetch_or_empty("PRAGMA journal_mode")[0][0].as_text(), "wal");
    EXPECT_EQ(db->fetch_or_empty("PRAGMA synchronous")[0][0].as_int(), 2);  // FULL
}

TEST_F(DatabaseTest, GuardedTransactionRollsBackEverything) {
    ASSERT_TRUE(db->execute_sql("INSERT INTO t VALUES ('a', 1)"));
    Ops ops{{"INSERT INTO t VALUES (?, ?)", {"b", 2}, ""},
            {"UPDATE t SET v = v + 1 WHERE k = ?", {"a"}, ""},
            // ignored because the key exists: changes nothing, so the guard fails
            {"INSERT OR IGNORE INTO t VALUES (?, ?)", {"a", 9}, "已有這筆資料"},
            {"INSERT INTO t VALUES ('c', 3)", {}, ""}};
    const Outcome guarded = db->execute_transaction(ops);
    EXPECT_FALSE(guarded);
    EXPECT_EQ(guarded.message, "已有這筆資料");
    // Before the guard failed, the list had added b and raised a from 1 to 2. Both are undone: one
    // row is left and its value is 1 again. An empty guard text means the statement may change
    // nothing.
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(db->fetch_or_empty("SELECT v FROM t WHERE k='a'")[0][0].as_int(), 1);
    EXPECT_NE(log_text().find("Transaction guard blocked, rolled back: 已有這筆資料"), std::string::npos);

    // A database error rolls back too and reports the database's text.
    Ops bad{{"INSERT INTO t VALUES ('d', 4)", {}, ""}, {"INSERT INTO nowhere VALUES (1)", {}, ""}};
    const Outcome failed = db->execute_transaction(bad);
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.message.find("no such table"), std::string::npos);
    EXPECT_EQ(count(), 1);

    // Success carries no reason; an empty list succeeds.
    const Outcome passed = db->execute_transaction({{"INSERT INTO t VALUES ('e', 5)", {}, "x"}});
    EXPECT_TRUE(passed);
    EXPECT_EQ(passed.message, "");
    EXPECT_TRUE(db->execute_transaction({}));
}

// Two threads use one manager at the same time, one failing and one passing. The reason has to
// travel in the returned Outcome; if it were kept in the manager, one thread could read the
// message of the other.
TEST_F(DatabaseTest, EachCallerGetsItsOwnReason) {
    for (int round = 0; round < 20; ++round) {
        // ok_reason starts as a non-empty text, so the check for an empty string proves that the
        // passing thread really wrote its result.
        std::string fail_reason, ok_reason = "unset";
        std::thread failing([&] {
            Ops ops{{"UPDATE t SET v = 1 WHERE k = 'missing'", {}, "找不到"}};
            const Outcome done = db->execute_transaction(ops);
            EXPECT_FALSE(done);
            fail_reason = done.message;
        });
        std::thread passing([&, round] {
            // The key includes the round number because k is the primary key and the rows of
            // earlier rounds stay in the table.
            Ops ops{{"INSERT INTO t VALUES (?, 1)", {"k" + std::to_string(round)}, "x"}};
            const Outcome done = db->execute_transaction(ops);
            EXPECT_TRUE(done);
            ok_reason = done.message;
        });
        failing.join();
        passing.join();
        EXPECT_EQ(fail_reason, "找不到");
        EXPECT_EQ(ok_reason, "");
    }
}

TEST_F(DatabaseTest, MaintenanceRefusesWritesAndKeepsReads) {
    ASSERT_TRUE(db->execute_sql("INSERT INTO t VALUES ('a', 1)"));
    db->enter_maintenance("");
    EXPECT_TRUE(db->in_maintenance());
    // An empty reason is replaced by a default text, which is why the refusal below repeats it in
    // brackets.
    EXPECT_EQ(db->maintenance_reason(), "系統更新中");
    const Outcome refused = db->execute_transaction({{"INSERT INTO t VALUES ('b', 2)", {}, ""}});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "系統更新中,暫停寫入(系統更新中)");
    // An empty list has nothing to write and succeeds even during maintenance.
    EXPECT_TRUE(db->execute_transaction({}));
    EXPECT_FALSE(db->execute_sql("INSERT INTO t VALUES ('c', 3)"));
    EXPECT_EQ(count(), 1);
    EXPECT_NE(log_text().find("維護模式中,拒絕寫入(系統更新中): INSERT INTO t VALUES ('b', 2)"),
              std::string::npos);
    db->leave_maintenance();
    EXPECT_TRUE(db->execute_sql("INSERT INTO t VALUES ('c', 3)"));
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseTest, FailedReadsLogOncePerKindUpTo300Keys) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(db->fetch_or_empty("SELECT * FROM   nowhere").empty());
    // The query on nowhere fails five times but takes one log line, with its run of blanks reduced
    // to one. Then missing_0 to missing_298 fill the remaining 299 of the 300 places, and
    // missing_299 is the first failure that is not logged.
    for (int i = 0; i < 320; ++i)
        EXPECT_TRUE(db->fetch_or_empty("SELECT * FROM missing_" + std::to_string(i)).empty());
    std::string log = log_text();
    size_t lines = 0;
    // The step of pos at the end of the loop moves past the last hit; without it find would return
    // the same place for ever.
    for (size_t pos = 0; (pos = log.find("SQL 查詢失敗(畫面會顯示查無資料)", pos)) != std::string::npos;
         ++pos)
        ++lines;
    EXPECT_EQ(lines, 300u);
    EXPECT_NE(log.find("OperationalError: no such table: nowhere | Query: SELECT * FROM nowhere"),
              std::string::npos);
    // The blank after the number belongs to the search: in a log line the table name is followed
    // by a blank and the query.
    EXPECT_EQ(log.find("missing_299 "), std::string::npos);
}

TEST_F(DatabaseTest, ReadTellsFailureFromEmpty) {
    // fetch_sql keeps the two cases apart: an empty table is a success with no rows, a bad query a
    // failure with a message. fetch_or_empty turns both into an empty list.
    auto empty = db->fetch_sql("SELECT * FROM t");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const auto failed = db->fetch_sql("SELECT * FROM nowhere");
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.message.find("no such table"), std::string::npos);
    EXPECT_TRUE(db->fetch_or_empty("SELECT * FROM nowhere").empty());
}

TEST_F(DatabaseTest, StatusCallbackGetsOnlineAtOnceAndErrorsStayInside) {
    std::vector<std::string> seen;
    db->set_status_callback([&](const std::string& s) {
        seen.push_back(s);
        // The callback throws only for syncing, so the online call made during registration goes
        // through. The later error must be caught inside update_ui_status and logged; if it
        // escaped, this test would fail.
        if (s == "syncing") throw std::runtime_error("widget gone");
    });
    ASSERT_EQ(seen, std::vector<std::string>{"online"});
    db->update_ui_status("syncing");
    EXPECT_NE(log_text().find("更新畫面連線狀態失敗: widget gone"), std::string::npos);
}

TEST_F(DatabaseTest, StopEndsTheSchedulerThread) {
    EXPECT_TRUE(db->stop_background_tasks(2.0));
    // Stopping a second time, when the thread has already ended, still reports success.
    EXPECT_TRUE(db->stop_background_tasks(2.0));
}

}  // namespace
}  // namespace tw
