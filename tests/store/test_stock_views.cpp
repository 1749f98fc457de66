// The reorder list with its supplier suggestions and the movement log.
#include <gtest/gtest.h>

#include "store/backoffice.h"
#include "store/stock_reminder.h"
#include "store/stock_views.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

// Checks the two stock reads, the reorder list and the movement log, on rows written straight into
// the tables, and after them how a stored reminder text turns into a frequency with a detail and
// back. SetUp creates the back office tables and empties the item table, because the tests compare
// whole lists. The reminder test needs no store, as its functions work on text alone.
class StockViewsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(backoffice::init_tables(*db).ok);
        exec("DELETE FROM inventory_items");
    }
    // The id is looked up by name, so a name should be used once per test.
    int64_t add(const std::string& name, int64_t stock, int64_t safe) {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock) VALUES (?, '洗劑', "
            "'桶', ?, ?)",
            {name, stock, safe});
        return scalar("SELECT id FROM inventory_items WHERE name = ?", {name});
    }
    void supplier(const std::string& name, const std::string& desc) {
        exec("INSERT INTO suppliers (name, items_desc) VALUES (?, ?)", {name, desc});
    }
};

// An item is listed when its stock is at or below the safe level: 標籤紙 at 4 of 4 stays in with gap
// 0, while 夠用 at 6 of 5 is left out. "A $120 +1" is the first supplier with its price, plus one
// more that lists the item, B. C's plain-text list is not counted, or it would be +2. A's padded
// 衣架 still matches, and its empty price is left off.
TEST_F(StockViewsTest, ReorderListOrdersByGapAndSuggestsTheFirstSupplier) {
    add("強效洗衣精", 2, 5);
    add("衣架", 0, 1);
    add("標籤紙", 4, 4);
    add("夠用", 6, 5);
    supplier("A", R"([{"name": "強效洗衣精", "price": "120"}, {"name": "  衣架 ", "price": ""}])");
    supplier("B", R"([{"name": "強效洗衣精", "price": ""}, "stray", 3])");
    supplier("C", "強效洗衣精 100\n衣架 5");  // an older plain-text list
    supplier("D", "");
    const auto rows = stock_views::reorder_list(*db);
    ASSERT_EQ(rows.size(), 3u);
    const std::tuple<const char*, int64_t, const char*> want[] = {
        {"強效洗衣精", 3, "A $120 +1"}, {"衣架", 1, "A"}, {"標籤紙", 0, "-"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].name, std::get<0>(want[i]));
        EXPECT_EQ(rows[i].gap, std::get<1>(want[i]));
        EXPECT_EQ(rows[i].suggestion, std::get<2>(want[i]));
    }
}

TEST_F(StockViewsTest, MovementLogIsNewestFirstCappedAndKeepsMissingItems) {
    const int64_t id = add("洗劑", 1, 1);
    // Each day gets 60 rows, so 600 fill 1 to 10 March. Hours and minutes wrap separately, so the
    // insert order is not the time order and the log has to sort by date. The cap of 500 drops the
    // oldest rows.
    for (int i = 0; i < 600; ++i)
        exec(
            "INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note, staff) "
            "VALUES (?, printf('2026-03-%02d %02d:%02d:00', 1 + ? / 60, ? % 24, ? % 60), 'in', 1, '', 'x')",
            {id, int64_t{i}, int64_t{i}, int64_t{i}});
    const auto all = stock_views::movement_log(*db, 0, "2026-01-01", "2026-03-15");
    ASSERT_EQ(all.size(), 500u);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].date, all[i].date);
    EXPECT_EQ(all[0].date.substr(0, 10), "2026-03-10");
    EXPECT_EQ(all[0].kind, "📥 進貨");
    EXPECT_EQ(all[0].change, "+1");

    exec("DELETE FROM inventory_logs");
    exec(
        "INSERT INTO inventory_logs (item_id, date, action_type, qty_change, note) VALUES "
        "(999, '2026-03-15 23:59:59', 'count_loss', -3, 'n'), (?, '2026-03-14 10:00:00', 'weird', 0, '')",
        {id});
    // Item id 0 means all items. The end day counts in full, so the row at 23:59:59 is found.
    const auto some = stock_views::movement_log(*db, 0, "2026-03-14", "2026-03-15");
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].item, "(已刪品項)");
    EXPECT_EQ(some[0].kind, "🔴 盤損");
    EXPECT_EQ(some[0].change, "-3");
    // An action type without a label is shown as stored, and a zero change gets no plus sign.
    EXPECT_EQ(some[1].kind, "weird");
    EXPECT_EQ(some[1].change, "0");
    EXPECT_EQ(stock_views::movement_log(*db, id, "2026-03-01", "2026-03-31").size(), 1u);
    EXPECT_TRUE(stock_views::movement_log(*db, 0, "2026-03-16", "2026-03-14").empty());
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST(StockReminder, StoredFormsRoundTrip) {
    struct Case {
        const char* stored;
        const char* freq;
        const char* detail;
        const char* saved;
    } cases[] = {
        {"不提醒", "不提醒", "-", "不提醒"},         {"每天", "每天", "-", "每天"},
        {"每週日", "每週", "星期日", "每週日"},      {"每週x", "每週", "星期一", "每週一"},
        {"每月15號", "每月", "15 號", "每月 15 號"}, {"每月 31 號", "每月", "31 號", "每月 31 號"},
        {"每月 末日", "每月", "末日", "每月 末日"},  {"每月 40 號", "每月", "1 號", "每月 1 號"},
        {"whatever", "不提醒", "-", "不提醒"},
    };
    // `saved` is the normal form, which can differ from what was read: 每月15號 gains its spaces, an
    // unreadable weekday becomes Monday, day 40 becomes day 1, and unknown text turns reminders
    // off.
    for (const auto& c : cases) {
        const auto got = stock_reminder::from_stored(c.stored);
        EXPECT_EQ(got.freq, c.freq) << c.stored;
        EXPECT_EQ(got.detail, c.detail) << c.stored;
        EXPECT_EQ(stock_reminder::to_stored(got), c.saved) << c.stored;
    }
    // A detail that doesn't belong to the frequency is replaced by that frequency's default.
    EXPECT_EQ(stock_reminder::fit_detail("每月", "星期三"), "1 號");
    EXPECT_EQ(stock_reminder::fit_detail("每天", "5 號"), "-");
}

}  // namespace
}  // namespace tw::test
