/*
 * Checks that constructing a DatabaseManager brings the database file up to the current schema,
 * whatever state it was in. A test prepares the file, through an earlier manager or with raw SQL,
 * then calls open(), where the schema work happens, and reads tables, indexes and rows back. New
 * files must get the full schema and its starting rows, older ones must keep their data while
 * gaining columns, codes and indexes, and rows the shop deleted return only where that is
 * intended. A manager is closed before its file is changed from outside or opened again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

using test::write_raw_sql;

// No manager exists until a test calls open(), which leaves room to write an old or broken file
// first. The query helpers dereference db, so they need open() before them.
class SchemaTest : public test::TempHomeTest {
protected:
    void TearDown() override {
        // Closes the database before the base class clears up the home folder it lies in.
        db.reset();
        TempHomeTest::TearDown();
    }
    void open() { db = std::make_unique<DatabaseManager>(config::DB_FILE(), false); }
    // open() alone would construct the new manager while the old one still held the file;
    // resetting first makes this a true close and restart.
    void reopen() {
        db.reset();
        open();
    }
    // SQLite lists its own internal objects here too, so the set can hold more names than the
    // schema code created.
    std::set<std::string> names(const std::string& type) {
        std::set<std::string> out;
        for (const auto& r : db->fetch_or_empty("SELECT name FROM sqlite_master WHERE type = ?", {type}))
            out.insert(r[0].as_text());
        return out;
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty(sql)) out.push_back(r[0].as_text());
        return out;
    }
    std::set<std::string> columns_of(const std::string& table) {
        std::set<std::string> out;
        for (const auto& r : db->fetch_or_empty("PRAGMA table_info(" + quote_ident(table) + ")"))
            out.insert(r[1].as_text());
        return out;
    }
    std::unique_ptr<DatabaseManager> db;
};

TEST_F(SchemaTest, NewFileGetsEveryTableIndexTriggerAndSeed) {
    open();
    // Tables and indexes are checked for presence, so an additional one does not fail the test.
    const std::set<std::string> tables = names("table");
    for (const char* t : {"orders",          "order_items",       "customers",        "staff",
                          "services",        "categories",        "daily_goals",      "checkins",
                          "bookings",        "default_colors",    "default_patterns", "hotkeys",
                          "methods",         "staff_permissions", "transaction_logs", "bag_types",
                          "payment_methods", "global_tags",       "db_meta",          "payment_records",
                          "expenses",        "inventory_items",   "inventory_logs",   "service_price_history",
                          "order_photos",    "clock_logs",        "message_logs",     "payment_events",
                          "refund_jobs",     "voided_orders"})
        EXPECT_TRUE(tables.count(t)) << t;
    const std::set<std::string> indexes = names("index");
    for (const char* i :
         {"idx_customers_phone", "idx_customers_name_phone", "idx_order_items_oid", "idx_orders_cust_id",
          "idx_txlog_cust", "idx_checkins_date", "idx_checkins_uid", "idx_daily_goals_date",
          "idx_order_photos_oid", "idx_pay_ev_src", "idx_pay_ev_oid", "idx_pay_ev_ts",
          "idx_refund_jobs_state", "idx_refund_jobs_oid", "idx_orders_status_oid", "idx_orders_status_pickup",
          "idx_orders_cust_status", "idx_voided_oid", "idx_voided_at"})
        EXPECT_TRUE(indexes.count(i)) << i;
    // Compared as a whole set, unlike the tables: an unexpected trigger fails as well as a missing
    // one.
    EXPECT_EQ(names("trigger"),
              (std::set<std::string>{"trg_pay_ev_new_order", "trg_pay_ev_paid", "trg_pay_ev_stamp_txn"}));

    // The columns added by migrations are there on a new file too.
    for (const char* c :
         {"payment_method", "discount", "expected_date", "paid_at", "rush_fee", "storage_fee", "is_ready"})
        EXPECT_TRUE(columns_of("orders").count(c)) << c;
    for (const char* c : {"balance", "birthday", "address", "tags", "updated_at", "line_uid"})
        EXPECT_TRUE(columns_of("customers").count(c)) << c;
    EXPECT_TRUE(columns_of("services").count("rank"));
    EXPECT_TRUE(columns_of("services").count("item_id"));
    EXPECT_TRUE(columns_of("inventory_items").count("unit_cost"));

    EXPECT_EQ(column("SELECT name FROM global_tags ORDER BY name").size(), 6u);
    // Joining with || gives NULL as soon as one part is NULL, so the expected texts also show that
    // each of these columns was filled.
    EXPECT_EQ(column("SELECT name || ' ' || color || ' ' || is_cash || ' ' || is_api || ' ' || api_config "
                     "FROM payment_methods ORDER BY is_cash DESC"),
              (std::vector<std::string>{"現金 #4CAF50 1 0 {}", "LINE Pay #00C853 0 0 {}"}));
    EXPECT_EQ(column("SELECT name FROM methods ORDER BY rank"),
              (std::vector<std::string>{"水洗", "乾洗", "熨燙"}));
    EXPECT_EQ(column("SELECT name FROM categories ORDER BY rank"),
              (std::vector<std::string>{"衣服類", "床寢類", "其他類"}));
    // The time is that of the test's fixed clock, so the seed must take it from there and not from
    // the system.
    EXPECT_EQ(column("SELECT name || ' ' || stock_qty || ' ' || safe_stock || ' ' || last_updated "
                     "FROM inventory_items ORDER BY id")
                  .front(),
              "強效洗衣精 5 2 2026-03-15 10:00:00");
    EXPECT_EQ(column("SELECT name FROM inventory_items").size(), 5u);
    EXPECT_EQ(column("SELECT hex FROM default_colors WHERE name = '卡其'"),
              (std::vector<std::string>{"#D7CCC8"}));
    EXPECT_EQ(column("SELECT name FROM default_colors").size(), 12u);
    EXPECT_EQ(column("SELECT name FROM default_patterns").size(), 8u);
    // Follows the configured list, while the counts above are literals that must change together
    // with the seeds.
    EXPECT_EQ(column("SELECT action FROM hotkeys").size(), config::DEFAULT_HOTKEYS().size());
    // The whole list of marks left by one-time steps on a new file, in key order. A new step that
    // leaves a mark needs its key added here.
    EXPECT_EQ(column("SELECT key FROM db_meta ORDER BY key"),
              (std::vector<std::string>{"ledger_backfill_v1", "removed_unapplied_pm", "seeded_categories",
                                        "seeded_colors_v3", "seeded_inventory", "seeded_patterns_v3",
                                        "seeded_tags"}));
}

TEST_F(SchemaTest, OneTimeSeedsStayDeletedAndEveryStartSeedsComeBack) {
    open();
    // Tags and colours are seeded once and marked in db_meta, so deleted ones stay away. Methods
    // are filled in again at each start.
    ASSERT_TRUE(db->execute_sql("DELETE FROM global_tags WHERE name = 'VIP'"));
    ASSERT_TRUE(db->execute_sql("DELETE FROM methods WHERE name = '熨燙'"));
    ASSERT_TRUE(db->execute_sql("DELETE FROM default_colors WHERE name = '白色'"));
    // The row stays and only its key is emptied. The next start must take it as present and leave
    // the shop's choice alone.
    ASSERT_TRUE(db->execute_sql("UPDATE hotkeys SET key_seq = '' WHERE action = ?",
                                {config::DEFAULT_HOTKEYS().front().first}));
    // A method the shop adds on its first day is kept at the next start.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO payment_methods (name, color, is_cash) VALUES ('街口支付', '#000', 0)"));
    reopen();
    EXPECT_TRUE(column("SELECT name FROM global_tags WHERE name = 'VIP'").empty());
    EXPECT_TRUE(column("SELECT name FROM default_colors WHERE name = '白色'").empty());
    // Back at its place in the seed order counted from 0: 水洗 0, 乾洗 1, 熨燙 2.
    EXPECT_EQ(column("SELECT rank FROM methods WHERE name = '熨燙'"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(db->fetch_or_empty("SELECT key_seq FROM hotkeys WHERE action = ?",
                                 {config::DEFAULT_HOTKEYS().front().first})
                  .at(0)
                  .at(0)
                  .as_text(),
              "");
    // The same name is removed from an old file in the next test. Here the first open already left
    // the removed_unapplied_pm mark, so the sweep does not run again.
    EXPECT_EQ(column("SELECT name FROM payment_methods WHERE name = '街口支付'").size(), 1u);
}

TEST_F(SchemaTest, OldFileMigratesAndKeepsItsRows) {
    // Written before open(), so the manager meets these narrow tables instead of creating its own.
    // The service rows cover a padded code, a short one, one without a number, an empty one and
    // NULL, together with known, deleted and missing categories.
    write_raw_sql(
        "CREATE TABLE orders (oid TEXT PRIMARY KEY, date TEXT, cust_id TEXT, cust_name TEXT, phone TEXT, "
        "total INTEGER, staff TEXT, status TEXT, pickup_time TEXT);"
        "INSERT INTO orders VALUES ('202401010001', '2024-01-01 09:00:00', 'C1', '王', '0912', 450, 'amy', "
        "'待出', '');"
        "CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, created_at TEXT);"
        "INSERT INTO customers VALUES ('C1', '王', '0912', '', '2024-01-01');"
        "CREATE TABLE payment_methods (name TEXT PRIMARY KEY, color TEXT, is_cash INTEGER);"
        "INSERT INTO payment_methods VALUES ('現金', '#4CAF50', 1), ('街口支付', '#f00', 0), ('全支付', "
        "'#0f0', 0);"
        "CREATE TABLE categories (name TEXT PRIMARY KEY);"
        "INSERT INTO categories VALUES ('衣服類'), ('床寢類');"
        "CREATE TABLE services (name TEXT PRIMARY KEY, price_wash INTEGER DEFAULT 0, price_dry INTEGER "
        "DEFAULT 0, "
        "price_iron INTEGER DEFAULT 0, price_none INTEGER DEFAULT 0, category TEXT, item_id TEXT);"
        "INSERT INTO services (name, category, item_id) VALUES ('襯衫', '衣服類', 'S0007'), ('外套', "
        "'衣服類', 'S12'),"
        " ('怪碼', '衣服類', 'SX'), ('毛毯', '床寢類', ''), ('被單', '已刪類', NULL), ('圍巾', NULL, NULL);"
        "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT);"
        "INSERT INTO db_meta VALUES ('ledger_pause', 'restore');");
    open();

    auto order = db->fetch_or_empty(
        "SELECT total, payment_method, is_ready, rush_fee, storage_fee, discount, paid_at "
        "FROM orders WHERE oid = '202401010001'");
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0][0].as_int(), 450);
    // Columns added by the migration must hold empty text or 0 in rows that existed before them.
    EXPECT_EQ(order[0][1], Value(""));
    EXPECT_EQ(order[0][2], Value(0));
    EXPECT_EQ(order[0][3], Value(0));
    EXPECT_EQ(order[0][4], Value(0));
    EXPECT_EQ(order[0][5], Value(0));
    EXPECT_EQ(order[0][6], Value(""));
    EXPECT_EQ(db->fetch_or_empty("SELECT balance, line_uid FROM customers WHERE id = 'C1'").at(0),
              (Row{Value(0), Value("")}));
    EXPECT_EQ(
        db->fetch_or_empty("SELECT is_api, api_type, api_config FROM payment_methods WHERE name = '現金'")
            .at(0),
        (Row{Value(0), Value(""), Value("{}")}));
    // Unapplied methods of an old file go once.
    EXPECT_EQ(column("SELECT name FROM payment_methods"), std::vector<std::string>{"現金"});

    // Codes continue after the largest numeric one (S12), in rank and name order.
    EXPECT_EQ(column("SELECT name || '=' || item_id FROM services WHERE name IN ('毛毯', '被單', '圍巾') "
                     "ORDER BY item_id"),
              (std::vector<std::string>{"圍巾=S0013", "毛毯=S0014", "被單=S0015"}));
    // A code that does not fit the pattern is still a code: it is kept, not replaced.
    EXPECT_EQ(column("SELECT item_id FROM services WHERE name = '怪碼'"), std::vector<std::string>{"SX"});
    // Services without a known category move to "未分類", made with the next
    // rank (the old categories got rank 0 when the column was added).
    EXPECT_EQ(column("SELECT name FROM services WHERE category = '未分類' ORDER BY name"),
              (std::vector<std::string>{"圍巾", "被單"}));
    EXPECT_EQ(column("SELECT rank FROM categories WHERE name = '未分類'"), std::vector<std::string>{"1"});

    // The old file was written with this key set, and opening it must remove the row.
    EXPECT_TRUE(column("SELECT key FROM db_meta WHERE key = 'ledger_pause'").empty());
    // The old unpaid order got no charge; a later payment books one.
    EXPECT_EQ(ledger::ledger_event_count(*db), 0);
    // A plain UPDATE from empty to a method, with no ledger call in the test, books the order's
    // full total of 450.
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET payment_method = '現金' WHERE oid = '202401010001'"));
    EXPECT_EQ(ledger::ledger_net_paid(*db, "202401010001"), 450);
}

TEST_F(SchemaTest, ExistingFileGainsTheOrderIndexesWithItsRowsUnchanged) {
    open();
    // The rows include NULL and empty text in columns the new indexes cover, so building them has
    // to cope with both.
    for (const char* sql : {"INSERT INTO orders (oid, date, cust_id, total, status, pickup_time) VALUES "
                            "('202401010001', '2024-01-01', 'C1', 450, '待出', NULL), "
                            "('202401010002', '2024-01-01', 'C2', 120, '已取件', '2024-01-03 10:00:00'), "
                            "('202401010003', '2024-01-01', NULL, 0, '已取件', '')"})
        ASSERT_TRUE(db->execute_sql(sql));
    const Rows before = db->fetch_or_empty("SELECT * FROM orders ORDER BY oid");
    // The manager must let go of the file before raw SQL changes it.
    db.reset();
    // The file as the version before these indexes left it.
    write_raw_sql(
        "DROP INDEX idx_orders_status_oid; DROP INDEX idx_orders_status_pickup; "
        "DROP INDEX idx_orders_cust_status;");
    open();
    const std::vector<std::pair<const char*, const char*>> expect = {
        {"idx_orders_status_oid", "status,oid"},
        {"idx_orders_status_pickup", "status,pickup_time,oid"},
        {"idx_orders_cust_status", "cust_id,status"},
    };
    for (const auto& [index, cols] : expect) {
        auto r = db->fetch_or_empty(
            "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(?) ORDER BY seqno)",
            {index});
        EXPECT_EQ(r.at(0).at(0).as_text(), cols) << index;
    }
    EXPECT_EQ(db->fetch_or_empty("SELECT * FROM orders ORDER BY oid"), before);
    // This check also compares index entries with the table rows, and a single "ok" means it found
    // no mismatch.
    EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(SchemaTest, BrokenFileEndsConstructionWithAnError) {
    // A page of x has no SQLite header. The exception leaves the constructor before db is
    // assigned, so the pointer stays null and TearDown has nothing to close.
    write_file(config::DB_FILE(), std::string(4096, 'x'));
    EXPECT_THROW(open(), std::exception);
}

}  // namespace
}  // namespace tw
