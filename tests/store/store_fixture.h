#pragma once
// A store over the test's own data folder, with helpers to put orders,
// customers and staff in place.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "support/temp_home.h"

namespace tw::test {

class StoreTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
        ensure_min_tables();
    }
    // The tables these tests need, where the schema step does not make them yet.
    void ensure_min_tables() {
        for (const char* sql :
             {"CREATE TABLE IF NOT EXISTS orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name "
              "TEXT, phone TEXT, total INTEGER, staff TEXT, status TEXT, pickup_time TEXT, payment_method "
              "TEXT DEFAULT '', discount INTEGER DEFAULT 0, expected_date TEXT DEFAULT '', paid_at TEXT "
              "DEFAULT '', rush_fee INTEGER DEFAULT 0, storage_fee INTEGER DEFAULT 0, is_ready INTEGER "
              "DEFAULT 0)",
              "CREATE TABLE IF NOT EXISTS order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, oid TEXT, item "
              "TEXT, method TEXT, color TEXT, pattern TEXT, price INTEGER, qty INTEGER, subtotal INTEGER, "
              "color2 TEXT DEFAULT '', summary TEXT DEFAULT '', piece_uid TEXT DEFAULT '')",
              "CREATE TABLE IF NOT EXISTS customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, "
              "created_at TEXT, balance INTEGER DEFAULT 0, birthday TEXT DEFAULT '', address TEXT DEFAULT "
              "'', tags TEXT DEFAULT '', updated_at TEXT DEFAULT '', line_uid TEXT DEFAULT '')",
              "CREATE TABLE IF NOT EXISTS staff (id TEXT PRIMARY KEY, name TEXT, short_name TEXT, role TEXT, "
              "phone TEXT, hire_date TEXT, password TEXT DEFAULT '', line_uid TEXT DEFAULT '', "
              "notify_booking INTEGER DEFAULT 0, status TEXT DEFAULT '在職')",
              "CREATE TABLE IF NOT EXISTS transaction_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, cust_id "
              "TEXT, trans_type TEXT, amount INTEGER, balance_after INTEGER, date TEXT, note TEXT, staff "
              "TEXT DEFAULT '')",
              "CREATE TABLE IF NOT EXISTS checkins (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, ts "
              "TEXT, cust_id TEXT, name TEXT, phone TEXT, uid TEXT, kind TEXT)",
              "CREATE TABLE IF NOT EXISTS bookings (id TEXT PRIMARY KEY, cust_id TEXT, uid TEXT, name TEXT, "
              "phone TEXT, order_ids TEXT, appt_date TEXT, appt_time TEXT, note TEXT, status TEXT DEFAULT "
              "'待處理', created_ts INTEGER, handled_by TEXT DEFAULT '', handled_ts INTEGER DEFAULT 0)",
              "CREATE TABLE IF NOT EXISTS default_colors (name TEXT PRIMARY KEY, hex TEXT)",
              "INSERT OR IGNORE INTO default_colors VALUES ('白色', '#FFFFFF'), ('黑色', '#212121')"})
            ASSERT_TRUE(db->execute_sql(sql));
    }
    void TearDown() override {
        db.reset();
        TempHomeTest::TearDown();
    }
    std::string log_text() {
        platform::flush_error_log();
        return read_file(config::BASE_DIR() / "app_error.log");
    }
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    int64_t scalar(const std::string& sql, const Params& p = {}) {
        auto rows = db->fetch_sql(sql, p);
        return rows.empty() ? -1 : rows[0][0].as_int();
    }
    void add_order(const std::string& oid, const std::string& cust_id, const std::string& status = "待出",
                   const std::string& date = "2026-03-10 09:00:00", int64_t total = 100) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time) "
            "VALUES (?, ?, ?, '', '', ?, '', ?, NULL)",
            {oid, date, cust_id, total, status});
    }
    void add_line(const std::string& oid, const std::string& item, const std::string& method = "水洗",
                  const std::string& color = "", const std::string& pattern = "", int64_t price = 100,
                  const std::string& color2 = "", const std::string& summary = "", int64_t qty = 1) {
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
