// The supplies shelf: figures, the editor's upsert and the four movements.
#include <gtest/gtest.h>

#include "store/backoffice.h"
#include "store/inventory.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

// Each test starts from a store database with an empty supplies shelf. Rows are put in by plain
// SQL, so a test can begin at a stock figure the editor itself would not set.
class InventoryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The tables must exist before the DELETE below. A fatal failure here ends SetUp, and
        // gtest then skips the test body.
        ASSERT_TRUE(backoffice::init_tables(*db).ok);
        exec("DELETE FROM inventory_items");
    }
    // Reads the row back through find, so the Item has the form the tested calls get. It is a
    // copy: later changes to the table do not reach it, and the tests on stale figures rely on
    // that. The id is looked up by name, so names must differ within a test.
    inventory::Item add(const std::string& name, int64_t stock, int64_t cost, const std::string& cat = "洗劑",
                        int64_t safe = 1, const std::string& unit = "桶") {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock, unit_cost, "
            "last_updated) "
            "VALUES (?, ?, ?, ?, ?, ?, '')",
            {name, cat, unit, stock, safe, cost});
        return *inventory::find(*db, scalar("SELECT id FROM inventory_items WHERE name = ?", {name}));
    }
    int64_t stock(int64_t id) { return scalar("SELECT stock_qty FROM inventory_items WHERE id = ?", {id}); }
    int64_t cost(int64_t id) { return scalar("SELECT unit_cost FROM inventory_items WHERE id = ?", {id}); }
    std::string text(const std::string& sql, const Params& p = {}) {
        auto rows = db->fetch_or_empty(sql, p);
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
};

TEST_F(InventoryTest, FiguresCoverAllItemsAndLowMeansAtOrBelowTheLevel) {
    add("A", 5, 120, "洗劑", 10);
    add("B", 3, 0, "洗劑", 3);   // low: equal
    add("C", 0, 50, "洗劑", 0);  // low: 0 at 0
    add("D", 4, 10, "洗劑", 3);  // enough
    const auto f = inventory::figures(*db);
    // B costs nothing and C has no stock, so only 600 from A and 40 from D count.
    EXPECT_EQ(f.value, 5 * 120 + 4 * 10);
    EXPECT_EQ(f.count, 4);
    EXPECT_EQ(f.low, 3);
    // This is the second pair of the four items. Only D is above its level, so rows[1] has to be
    // D.
    const auto rows = inventory::page(*db, 2, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "C");
    EXPECT_TRUE(rows[0].low());
    EXPECT_FALSE(rows[1].low());
}

TEST_F(InventoryTest, DigitsAcceptPlainAndFullWidthOnly) {
    // Outer spaces are dropped and full-width digits are read. A sign, point, comma, empty text or
    // thirteen digits give no value at all, never the readable part of the number.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {" 45 ", 45},
        {"１２０", 120},
        {"12.5", std::nullopt},
        {"-3", std::nullopt},
        {"", std::nullopt},
        {"1,000", std::nullopt},
        {"9999999999999", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(inventory::parse_digits(in), want) << in;
}

TEST_F(InventoryTest, EditorUpsertsByNameAndKeepsStock) {
    const auto item = add("標籤紙", 7, 3, "包材");
    // The form's fields run name, category, unit, cost, safety level, so the bad text stands in
    // for the cost.
    for (const char* bad : {"12.5", "-3", ""})
        EXPECT_EQ(inventory::save_item(*db, {"標籤紙", "包材", "捲", bad, "2"}).message,
                  inventory::EDITOR_INVALID);
    EXPECT_EQ(inventory::save_item(*db, {"  ", "包材", "捲", "1", "2"}).message, inventory::EDITOR_INVALID);

    // The same name updates the row in place: the full-width figures become cost 0 and level 9,
    // and the empty unit is stored as empty. Stock is not in the form and stays 7.
    ASSERT_TRUE(inventory::save_item(*db, {"標籤紙", "文具", "", "０", "９"}).ok);
    EXPECT_EQ(stock(item.id), 7);
    EXPECT_EQ(cost(item.id), 0);
    EXPECT_EQ(text("SELECT category || '/' || unit || '/' || safe_stock FROM inventory_items WHERE id = ?",
                   {item.id}),
              "文具//9");

    // A new name is a new item with stock 0; the old one stays.
    ASSERT_TRUE(inventory::save_item(*db, {"標籤紙(大)", "包材", "捲", "5", "1"}).ok);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_items"), 2);
    EXPECT_EQ(scalar("SELECT stock_qty FROM inventory_items WHERE name = '標籤紙(大)'"), 0);
    EXPECT_EQ(stock(item.id), 7);
}

TEST_F(InventoryTest, StockInPricesTheExpenseAndTheUnitCost) {
    struct Case {
        const char* price;
        int64_t expense;  // -1: none
        int64_t cost_after;
    };
    // An empty price takes the item's own cost, 4 x 50 = 200. A price of 45 gives 180 and becomes
    // the new unit cost. A price of 0 sets the cost to 0 and books no expense. The unreadable 12.5
    // acts like an empty price.
    for (const Case& c : {Case{"", 200, 50}, Case{"45", 180, 45}, Case{"0", -1, 0}, Case{"12.5", 200, 50}}) {
        // Every case needs fresh tables: the sum below must hold this case's expense alone, and
        // the case before may have changed the unit cost.
        exec("DELETE FROM expenses");
        exec("DELETE FROM inventory_items");
        const auto item = add("洗劑桶", 2, 50);
        ASSERT_TRUE(
            inventory::stock_in(*db, item, {"4", std::string(inventory::NO_SUPPLIER), c.price, ""}).ok);
        EXPECT_EQ(stock(item.id), 6) << c.price;
        EXPECT_EQ(cost(item.id), c.cost_after) << c.price;
        EXPECT_EQ(scalar("SELECT qty_change FROM inventory_logs WHERE item_id = ? AND action_type = 'in'",
                         {item.id}),
                  4);
        // SUM over no rows is NULL, so -1 means that no expense was booked, which an expense of 0
        // would not show.
        EXPECT_EQ(scalar("SELECT IFNULL(SUM(amount), -1) FROM expenses"), c.expense) << c.price;
    }
    // Only the last case's expense is left here. The final 1 is SQLite's true: the date column
    // equals the day part of the timestamp.
    EXPECT_EQ(
        text("SELECT category || '|' || staff || '|' || (date = substr(timestamp, 1, 10)) FROM expenses"),
        "洗劑|系統/管理員|1");
}

TEST_F(InventoryTest, StockInNotesAndCategoryFallback) {
    // With no category on the item, the expense falls back to 備品進貨. The amount is 3 x 100.
    const auto item = add("強效洗衣精", 0, 100, "");
    ASSERT_TRUE(inventory::stock_in(*db, item, {"3", "A", "", " 急件 "}).ok);
    EXPECT_EQ(text("SELECT note || '|' || staff FROM inventory_logs"), "廠商:A / 急件|系統/管理員");
    EXPECT_EQ(text("SELECT note || '|' || category || '|' || amount || '|' || staff FROM expenses"),
              "進貨:強效洗衣精 x3 (廠商:A / 急件)|備品進貨|300|系統/管理員");
    EXPECT_EQ(text("SELECT substr(timestamp, 1, 10) = date FROM expenses"), "1");
    // A refused quantity must leave no trace, so the log still holds just the one good movement.
    for (const char* bad : {"0", "", "1.5", "-2"})
        EXPECT_EQ(inventory::stock_in(*db, item, {bad, "", "", ""}).message, inventory::BAD_QTY) << bad;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 1);
}

TEST_F(InventoryTest, ConsumptionIsBoundedByShownAndStoredStock) {
    auto item = add("衣架", 5, 2);
    // This check goes by the stock in the Item, the figure the user saw, and the message repeats
    // it.
    EXPECT_EQ(inventory::stock_out(*db, item, "6", "").message, "耗用數量不可超過現有庫存 (5)");
    ASSERT_TRUE(inventory::stock_out(*db, item, "5", "用完").ok);
    EXPECT_EQ(stock(item.id), 0);
    EXPECT_EQ(text("SELECT action_type || qty_change || note FROM inventory_logs"), "out-5用完");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 0);

    // The popup showed 5 but another connection (a phone count) set 2.
    exec("UPDATE inventory_items SET stock_qty = 5 WHERE id = ?", {item.id});
    // With 5 shown, taking 3 passes the first check, so only the stored 2 can refuse it. Stock and
    // log must then both stay as they were.
    item.stock_qty = 5;
    write_raw_sql("UPDATE inventory_items SET stock_qty = 2 WHERE name = '衣架'");
    EXPECT_EQ(inventory::stock_out(*db, item, "3", "").message, "出庫失敗(資料未變更)");
    EXPECT_EQ(stock(item.id), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 1);
}

TEST_F(InventoryTest, CountTakesTheDifferenceAgainstTheStoredStock) {
    auto item = add("洗劑", 10, 30);
    const auto r = inventory::stock_count(*db, item, "7", "");
    // A count that changes something is ok and carries a value; one that changes nothing is ok
    // without a value.
    ASSERT_TRUE(r.ok && r.value);
    EXPECT_EQ(r.value->old, 10);
    EXPECT_EQ(r.value->diff, -3);
    // Three missing pieces at a unit cost of 30 make 90.
    EXPECT_EQ(r.value->fin, 90);
    EXPECT_EQ(stock(item.id), 7);
    EXPECT_EQ(text("SELECT action_type || '|' || qty_change || '|' || note FROM inventory_logs"),
              "count_loss|-3|電腦盤點校正 (消耗 3)");

    // Shown 10, but a phone count set 8 meanwhile: the log says -1 (8 → 7).
    exec("DELETE FROM inventory_logs");
    exec("UPDATE inventory_items SET stock_qty = 8 WHERE id = ?", {item.id});
    // This row stands for the opening stock, so the log's sum can be compared with the shelf: 8 -
    // 1 = 7.
    exec("INSERT INTO inventory_logs (item_id, qty_change) VALUES (?, 8)", {item.id});
    const auto again = inventory::stock_count(*db, item, "7", "架上");
    ASSERT_TRUE(again.ok && again.value);
    EXPECT_EQ(again.value->old, 8);
    EXPECT_EQ(scalar("SELECT SUM(qty_change) FROM inventory_logs"), stock(item.id));

    // The stored stock is now 7 while the Item still says 10. Against 7 a count of 9 is a gain of
    // 2; against the shown figure it would wrongly be a loss of 1.
    const auto gain = inventory::stock_count(*db, item, "９", "多找到");
    ASSERT_TRUE(gain.ok && gain.value);
    EXPECT_EQ(text("SELECT action_type || '|' || note FROM inventory_logs ORDER BY id DESC"),
              "count_gain|電腦盤點校正 (盤盈 2) - 多找到");

    const auto same = inventory::stock_count(*db, item, "9", "");
    EXPECT_TRUE(same.ok);
    EXPECT_FALSE(same.value);
    EXPECT_EQ(same.message, inventory::COUNT_SAME);
    EXPECT_EQ(inventory::stock_count(*db, item, "-1", "").message, inventory::COUNT_BAD);
    // The seeded row, the loss and the gain; neither the equal count nor the refused one is
    // logged.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 3);
}

TEST_F(InventoryTest, DeleteKeepsExpensesAndMaintenanceChangesNothing) {
    const auto keep = add("保留", 4, 10);
    const auto item = add("刪除品", 4, 10);
    ASSERT_TRUE(inventory::stock_in(*db, item, {"1", "", "", ""}).ok);
    ASSERT_TRUE(inventory::stock_in(*db, keep, {"1", "", "", ""}).ok);

    // Writes fail during maintenance while reads still work. The quantities are valid for the
    // figures in keep, so it is the write that fails and not the input check.
    db->enter_maintenance();
    EXPECT_EQ(inventory::stock_in(*db, keep, {"1", "", "", ""}).message, "進貨登錄失敗(資料未變更)");
    EXPECT_EQ(inventory::stock_out(*db, keep, "1", "").message, "出庫失敗(資料未變更)");
    EXPECT_EQ(inventory::stock_count(*db, keep, "1", "").message, inventory::COUNT_FAILED);
    EXPECT_EQ(inventory::delete_item(*db, item.id).message, "❌ 刪除失敗,資料未變動");
    EXPECT_EQ(inventory::save_item(*db, {"新", "", "", "1", "1"}).message, "儲存失敗");
    EXPECT_EQ(stock(keep.id), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_items"), 2);
    db->leave_maintenance();

    ASSERT_TRUE(inventory::delete_item(*db, item.id).ok);
    EXPECT_FALSE(inventory::find(*db, item.id));
    // The item's log rows go with it, but both expenses stay, because that money was spent whether
    // or not the item still exists.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs WHERE item_id = ?", {item.id}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inventory_logs"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 2);
}

}  // namespace
}  // namespace tw::test
