/*
 * Exercises the service price list: batch pricing, deletion, the order of items and categories,
 * the price history and a failing edit. Tests fill emptied tables, mostly with shop(), run an
 * operation and compare rows, ranks and the message of the returned outcome. Ranks form one
 * sequence from 0 across the categories, and operations that move or remove items must leave it
 * without gaps. Failures are forced through maintenance mode or an SQLite authorizer, and they
 * must leave the stored rows as they were.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string_view>

#include "store/catalogue.h"
#include "store/database.h"
#include "store/price_history.h"
#include "store/service_admin.h"
#include "store/service_order.h"
#include "store_fixture.h"

namespace tw {
namespace {

class ServiceOrderTest : public test::StoreTest {
protected:
    void SetUp() override {
        // The base comes first, since exec() needs the open database. Starting rows are then
        // removed so that ranks and counts below depend on the test's own rows.
        StoreTest::SetUp();
        exec("DELETE FROM services");
        exec("DELETE FROM categories");
        exec("DELETE FROM service_price_history");
    }
    void add_category(const std::string& name, int64_t rank) {
        exec("INSERT INTO categories (name, rank) VALUES (?, ?)", {name, rank});
    }
    // The defaults describe an item with no wash price, stored as 0, and no code.
    void add_service(const std::string& name, const std::string& category, int64_t rank, int64_t wash = 0,
                     const std::string& code = "") {
        exec("INSERT INTO services (name, price_wash, category, rank, item_id) VALUES (?, ?, ?, ?, ?)",
             {name, wash, category, rank, code});
    }
    // Names by rank alone, as every list sorts them.
    std::vector<std::string> by_rank() {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty("SELECT name FROM services ORDER BY rank"))
            out.push_back(r[0].as_text());
        return out;
    }
    // Sorted, so a gap or a duplicate shows up, but not which item holds a rank; by_rank() tells
    // that.
    std::vector<int64_t> ranks() {
        std::vector<int64_t> out;
        for (const auto& r : db->fetch_or_empty("SELECT rank FROM services ORDER BY rank"))
            out.push_back(r[0].as_int());
        return out;
    }
    int64_t wash(const std::string& name) {
        return scalar("SELECT price_wash FROM services WHERE name = ?", {name});
    }
    // Two categories of two and three items.
    void shop() {
        add_category("上衣", 0);
        add_category("褲子", 1);
        // Ranks run on through both categories, 0 and 1 and then 2 to 4, instead of starting
        // again. T恤 has price 0, which stands for no price.
        add_service("襯衫", "上衣", 0, 80, "S0001");
        add_service("T恤", "上衣", 1, 0, "S0002");
        add_service("西褲", "褲子", 2, 100, "S0003");
        add_service("短褲", "褲子", 3, 60, "S0004");
        add_service("牛仔褲", "褲子", 4, 90, "S0005");
    }
};

TEST_F(ServiceOrderTest, BatchEntriesAreReadAsTheSharedAmountRule) {
    // Commas and the dollar sign are dropped, 150.5 rounds up to 151, and text without a number
    // reads as 0. A negative amount is passed on as it is, so that the save can refuse it by name.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"80", 80}, {"1,200", 1200}, {"$1200", 1200}, {"150.5", 151}, {"", 0},
                 {" - ", 0}, {"-", 0},        {"abc", 0},      {"-50", -50}};
    for (const auto& c : cases) EXPECT_EQ(service_order::read_batch_entry(c.text), c.value) << c.text;
}

TEST_F(ServiceOrderTest, BatchSaveWritesEveryItemAndHistoryOnlyForChanges) {
    shop();
    // 西褲 stays at 100, 短褲 goes from 60 to 0 and 牛仔褲 from 90 to 1200. The returned value counts the
    // 3 items written, while history gets just the 2 that changed.
    const auto saved = service_order::save_batch_prices(
        *db, "褲子", "水洗", {{"西褲", "100"}, {"短褲", "-"}, {"牛仔褲", "1,200"}});
    ASSERT_TRUE(saved) << saved.message;
    EXPECT_EQ(saved.value, 3);
    EXPECT_EQ(wash("西褲"), 100);
    EXPECT_EQ(wash("短褲"), 0);
    EXPECT_EQ(wash("牛仔褲"), 1200);
    EXPECT_EQ(wash("襯衫"), 80);  // other category untouched
    const auto h = db->fetch_or_empty(
        "SELECT item_id, item_name, method, old_price, new_price, source, changed_at "
        "FROM service_price_history ORDER BY item_name");
    ASSERT_EQ(h.size(), 2u);
    // Names sort by code point, which puts 牛仔褲 before 短褲.
    EXPECT_EQ(h[0][1].as_text(), "牛仔褲");
    EXPECT_EQ(h[0][0].as_text(), "S0005");
    EXPECT_EQ(h[0][3].as_int(), 90);
    EXPECT_EQ(h[0][4].as_int(), 1200);
    EXPECT_EQ(h[0][5].as_text(), "批次定價");
    EXPECT_EQ(h[1][1].as_text(), "短褲");
    EXPECT_EQ(h[1][4].as_int(), 0);
    EXPECT_EQ(h[0][6].as_text(), h[1][6].as_text());

    // From "-" (0) to 80 on an item that had no price.
    ASSERT_TRUE(service_order::save_batch_prices(*db, "上衣", "水洗", {{"襯衫", "80"}, {"T恤", "80"}}));
    EXPECT_EQ(scalar("SELECT old_price FROM service_price_history WHERE item_name = 'T恤'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history WHERE item_name = '襯衫'"), 0);
}

TEST_F(ServiceOrderTest, BatchSaveRefusesNegativesAndFailuresWriteNothing) {
    shop();
    // The valid entry stands before the negative one, yet 西褲 must keep its 100: one bad entry
    // refuses the whole batch.
    const auto neg = service_order::save_batch_prices(*db, "褲子", "水洗", {{"西褲", "5"}, {"短褲", "-50"}});
    EXPECT_FALSE(neg);
    EXPECT_EQ(neg.message, "❌ 「短褲」的價格不可為負數");
    EXPECT_EQ(wash("西褲"), 100);

    // Maintenance mode makes the write fail, which reaches the caller as a false outcome with a
    // message, not as an exception.
    db->enter_maintenance();
    const auto down = service_order::save_batch_prices(*db, "褲子", "水洗", {{"西褲", "5"}});
    EXPECT_FALSE(down);
    EXPECT_EQ(down.message, "❌ 儲存失敗，所有變更已還原");
    db->leave_maintenance();
    EXPECT_EQ(wash("西褲"), 100);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history"), 0);
}

TEST_F(ServiceOrderTest, BatchSaveNamesAMethodColumnByQuotedIdentifier) {
    shop();
    // A method is also a column of services, and a column name cannot be bound as a parameter. The
    // quote inside the name would end the identifier early unless it is doubled.
    ASSERT_TRUE(catalogue::add_method(*db, "手\"洗"));
    ASSERT_TRUE(service_order::save_batch_prices(*db, "上衣", "手\"洗", {{"襯衫", "70"}}));
    const auto rows = service_order::category_method_prices(*db, "上衣", "手\"洗");
    // Both items of the category come back, including T恤, which has no price for this method.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "襯衫");
    EXPECT_EQ(rows[0].price, 70);
    EXPECT_EQ(rows[0].item_id, "S0001");
}

TEST_F(ServiceOrderTest, DeleteKeepsOrderLinesAndHistoryAndRenumbers) {
    shop();
    // An order line and a history row that name the item, to show that neither goes with it.
    add_order("20260310001", "C1");
    add_line("20260310001", "短褲");
    exec(
        "INSERT INTO service_price_history (item_id, item_name, method, old_price, new_price, source, "
        "changed_at) VALUES ('S0004', '短褲', '水洗', 0, 60, '新增', '2026-03-01 10:00:00')");
    const auto gone = service_order::delete_service(*db, "短褲");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone.message, "🗑️ 已刪除 短褲");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM services WHERE name = '短褲'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE item = '短褲'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history WHERE item_name = '短褲'"), 1);
    // Removing rank 3 leaves 0, 1, 2, 4, and the delete closes the gap.
    EXPECT_EQ(ranks(), (std::vector<int64_t>{0, 1, 2, 3}));

    EXPECT_FALSE(service_order::delete_service(*db, "沒有這項"));
    db->enter_maintenance();
    EXPECT_FALSE(service_order::delete_service(*db, "西褲"));
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM services WHERE name = '西褲'"), 1);
}

TEST_F(ServiceOrderTest, ItemOrderKeepsOtherCategoriesAndRenumbersWhole) {
    shop();
    // The list names the items of one category. They are rearranged within their own block, ranks
    // 2 to 4, while 上衣 keeps 0 and 1.
    const auto saved = service_order::save_item_order(*db, {"牛仔褲", "西褲", "短褲"});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.message, "✅ 項目排序已自動儲存");
    EXPECT_EQ(by_rank(), (std::vector<std::string>{"襯衫", "T恤", "牛仔褲", "西褲", "短褲"}));
    EXPECT_EQ(ranks(), (std::vector<int64_t>{0, 1, 2, 3, 4}));

    // First category reordered: the second keeps its block after it.
    ASSERT_TRUE(service_order::save_item_order(*db, {"T恤", "襯衫"}));
    EXPECT_EQ(by_rank(), (std::vector<std::string>{"T恤", "襯衫", "牛仔褲", "西褲", "短褲"}));
}

TEST_F(ServiceOrderTest, CategoryOrderMovesItemsAsBlocks) {
    shop();
    // An item without a category and with a distant rank: it must end up after the blocks, its 9
    // closed up to 5.
    add_service("無分類品", "", 9);
    const auto saved = service_order::save_category_order(*db, {"褲子", "上衣"});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.message, "✅ 分類排序已自動儲存");
    EXPECT_EQ(catalogue::get_categories(*db), (std::vector<std::string>{"褲子", "上衣"}));
    // The order inside a block is kept; only the blocks change places.
    EXPECT_EQ(by_rank(), (std::vector<std::string>{"西褲", "短褲", "牛仔褲", "襯衫", "T恤", "無分類品"}));
    EXPECT_EQ(ranks(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ServiceOrderTest, OrderSaveInMaintenanceChangesNoRank) {
    shop();
    // Both saves run before maintenance ends, so a partial write by either would show in the lists
    // compared below.
    db->enter_maintenance();
    const auto a = service_order::save_item_order(*db, {"牛仔褲", "西褲", "短褲"});
    const auto b = service_order::save_category_order(*db, {"褲子", "上衣"});
    db->leave_maintenance();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(a.message, "❌ 排序儲存失敗");
    EXPECT_EQ(by_rank(), (std::vector<std::string>{"襯衫", "T恤", "西褲", "短褲", "牛仔褲"}));
    EXPECT_EQ(catalogue::get_categories(*db), (std::vector<std::string>{"上衣", "褲子"}));
}

TEST_F(ServiceOrderTest, HistorySearchIsLiteralOnTheNameAndNewestFirst) {
    // The last row carries 棉 as method and source but not in its name, so a search that looked
    // there would return it. The rows share one time, so newest first has to follow the order of
    // insertion.
    const char* rows[][4] = {{"S0001", "100%棉", "水洗", "匯入"},
                             {"S0002", "a_b", "乾洗", "編輯"},
                             {"S0003", "aXb", "熨燙", "新增"},
                             {"S0004", "西褲", "棉", "棉"}};
    for (const auto& r : rows)
        exec(
            "INSERT INTO service_price_history (item_id, item_name, method, old_price, new_price, source, "
            "changed_at) VALUES (?, ?, ?, 0, 1500, ?, '2026-03-01 10:00:00')",
            {std::string(r[0]), std::string(r[1]), std::string(r[2]), std::string(r[3])});
    const struct {
        const char* search;
        std::vector<std::string> names;
    } cases[] = {{"", {"西褲", "aXb", "a_b", "100%棉"}},
                 {"%", {"100%棉"}},
                 {"_", {"a_b"}},
                 {"棉", {"100%棉"}},  // not by method or source
                 {"S0002", {}}};      // nor by code
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : price_history::load(*db, c.search)) got.push_back(r.item_name);
        EXPECT_EQ(got, c.names) << c.search;
    }
    EXPECT_EQ(price_history::load(*db, "").front().new_price, 1500);
}

TEST_F(ServiceOrderTest, HistoryShowsAtMost500AndDeletesByIdOnly) {
    shop();
    // k is stored as the new price and so numbers the rows, which are otherwise alike in name,
    // method and time.
    for (int k = 0; k < 600; ++k)
        exec(
            "INSERT INTO service_price_history (item_name, method, old_price, new_price, source, changed_at) "
            "VALUES ('襯衫', '水洗', 0, ?, '編輯', '2026-03-01 10:00:00')",
            {int64_t{k}});
    const auto shown = price_history::load(*db, "");
    ASSERT_EQ(shown.size(), 500u);
    // The newest 500 of 600 run from 599 down to 100, so shown[0] is 599 and shown[3] is 596, the
    // two prices looked for after the removal.
    EXPECT_EQ(shown.front().new_price, 599);
    const auto gone = price_history::remove(*db, {shown[0].id, shown[3].id});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone.value, 2);
    EXPECT_EQ(gone.message, "已刪除 2 筆調價紀錄");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history"), 598);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history WHERE new_price IN (599, 596)"), 0);
    // Removing history does not touch the current price.
    EXPECT_EQ(wash("襯衫"), 80);
    db->enter_maintenance();
    EXPECT_FALSE(price_history::remove(*db, {shown[1].id}));
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history"), 598);
}

// Reading an item's place in the list fails; deleting and writing its row
// still work, so only a save that checks its read keeps the item whole.
int deny_rank_reads(void*, int action, const char* table, const char* column, const char*, const char*) {
    // SQLite asks this callback while it compiles a statement. For a read the two strings are
    // table and column; for other actions they may be null, and a string_view must not be built
    // from null, hence the checks first. Denying makes that statement fail to compile.
    const bool rank = action == SQLITE_READ && table && column && std::string_view(table) == "services" &&
                      std::string_view(column) == "rank";
    return rank ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(ServiceOrderTest, EditThatCannotReadTheItemLeavesItAsItWas) {
    shop();
    // Renames 西褲 to 西裝褲 and raises its wash price from 100 to 120.
    const service_admin::ServiceEdit edit{"西褲", "西裝褲", "褲子", {"水洗"}, {100}, {120}};
    auto deny = [&](bool on) {
        // The connection is shared, so the authorizer is switched under the lock that guards its
        // statements.
        std::lock_guard lk(db->statement_lock());
        sqlite3_set_authorizer(db->connection(), on ? deny_rank_reads : nullptr, nullptr);
    };
    deny(true);
    const Outcome saved = service_admin::save_service_edit(*db, edit);
    // Lifted before the checks, because the query below reads rank itself and would be refused
    // too.
    deny(false);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.message, "❌ 儲存失敗 (資料庫寫入異常，原資料未被更動)");
    const auto rows = db->fetch_or_empty(
        "SELECT name, item_id, rank, price_wash FROM services WHERE name IN ('西褲', '西裝褲')");
    // Searching both names and finding one row shows that the item was neither lost nor stored
    // twice.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "西褲");
    EXPECT_EQ(rows[0][1].as_text(), "S0003");
    EXPECT_EQ(rows[0][2].as_int(), 2);
    EXPECT_EQ(rows[0][3].as_int(), 100);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history"), 0);
    // Readable again, the same edit goes through and keeps the code and place.
    ASSERT_TRUE(service_admin::save_service_edit(*db, edit));
    EXPECT_EQ(scalar("SELECT rank FROM services WHERE name = '西裝褲' AND item_id = 'S0003'"), 2);
}

}  // namespace
}  // namespace tw
