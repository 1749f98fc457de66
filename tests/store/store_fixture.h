/*
 * Gives each store test a database in its own temporary home, plus short helpers that insert rows
 * with plain SQL. StoreTest prepares the home first, then opens the error log and the database at
 * the paths config gives; the helpers then work through that one open db. They fill only the table
 * they are named for, so a test adds the customer, the order and its lines separately.
 * write_raw_sql stands apart: it opens and closes its own SQLite connection on the same file and
 * needs no fixture database.
 */
#pragma once
// A store over the test's own data folder, with helpers to put orders,
// customers and staff in place.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "support/temp_home.h"

namespace tw::test {

// Writes straight into the store file, as an older version of the program
// left it.
inline void write_raw_sql(const std::string& sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(config::DB_FILE().c_str(), &c), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied and the handles are released before the result is checked, because a
    // failing ASSERT_EQ returns from the function at once.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

class StoreTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    }
    void TearDown() override {
        // The database object is destroyed before the base class takes down the home that holds
        // its file.
        db.reset();
        TempHomeTest::TearDown();
    }
    std::string log_text() {
        // Flushed first, so that entries still waiting to be written are in the text.
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    // A failed ASSERT_TRUE leaves only this helper; the calling test runs on with the failure
    // recorded.
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    // Returns -1 when there is no row, which a test cannot tell from a stored -1.
    int64_t scalar(const std::string& sql, const Params& p = {}) {
        auto rows = db->fetch_or_empty(sql, p);
        return rows.empty() ? -1 : rows[0][0].as_int();
    }
    void add_order(const std::string& oid, const std::string& cust_id, const std::string& status = "待出",
                   const std::string& date = "2026-03-10 09:00:00", int64_t total = 100) {
        // pickup_time is NULL here, while add_c1_order writes an empty string for an order not
        // picked up.
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time) "
            "VALUES (?, ?, ?, '', '', ?, '', ?, NULL)",
            {oid, date, cust_id, total, status});
    }
    // An order of C1 (王小明) taken in on 2026-03-10, paid then by `pm`
    // unless it is "未付", and picked up on 03-14 when its status says so.
    void add_c1_order(const std::string& oid, const std::string& status, int64_t total, const std::string& pm,
                      int64_t fee = 0) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, "
            "paid_at, pickup_time, storage_fee) VALUES (?, '2026-03-10 09:00:00', 'C1', '王小明', '0912', ?, "
            "'', ?, ?, ?, ?, ?)",
            {oid, total, status, pm, pm == "未付" ? "" : "2026-03-10 09:00:00",
             status == "已取件" ? "2026-03-14 18:05" : "", fee});
    }
    void add_line(const std::string& oid, const std::string& item, const std::string& method = "水洗",
                  const std::string& color = "", const std::string& pattern = "", int64_t price = 100,
                  const std::string& color2 = "", const std::string& summary = "", int64_t qty = 1) {
        // The subtotal is derived, so price 100 and qty 2 store 200. The order's own total is left
        // as add_order set it.
        exec(
            "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2, "
            "summary) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {oid, item, method, color, pattern, price, qty, price * qty, color2, summary});
    }
    void add_cust(const std::string& id, const std::string& name, const std::string& phone = "",
                  int64_t balance = 0, const std::string& uid = "") {
        exec(
            "INSERT INTO customers (id, name, phone, note, created_at, balance, line_uid) VALUES (?, ?, ?, "
            "'', "
            "'2026-01-01', ?, ?)",
            {id, name, phone, balance, uid});
    }
    std::unique_ptr<DatabaseManager> db;
};

}  // namespace tw::test
