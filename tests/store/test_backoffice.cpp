// The back office's tables, its category list and the date-range rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store/backoffice.h"
#include "store/date_range.h"
#include "store/store_util.h"
#include "store/time_of_day.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

class BackofficeTest : public StoreTest {
protected:
    // Builds the list that list_categories should return: the seeds joined with the categories in
    // use by inventory items, without duplicates or blanks. Reading the inventory from the
    // database keeps the test independent of which supplies the store seeds.
    std::vector<std::string> expected_list(const std::vector<std::string>& seeds) {
        std::set<std::string> all(seeds.begin(), seeds.end());
        for (const auto& r :
             db->fetch_or_empty("SELECT DISTINCT category FROM inventory_items WHERE category <> ''"))
            all.insert(r[0].as_text());
        return {all.begin(), all.end()};  // std::set orders by bytes: character-code order in UTF-8
    }
    static std::vector<std::string> seeds() {
        return {std::begin(backoffice::SEED_CATEGORIES), std::end(backoffice::SEED_CATEGORIES)};
    }
};

TEST_F(BackofficeTest, CategoryListIsSeededAndItsReservedNamesComeBack) {
    ASSERT_TRUE(backoffice::init_tables(*db).ok);
    // Without a categorised item the comparison below would test the seeds alone.
    ASSERT_GT(scalar("SELECT COUNT(*) FROM inventory_items WHERE category <> ''"),
              0);  // the store's seeded supplies
    const auto fresh = backoffice::list_categories(*db);
    EXPECT_EQ(fresh, expected_list(seeds()));

    // Emptied by hand: the 13 again at the next build.
    exec("DELETE FROM expense_categories");
    // The items go as well, since their categories are merged into the list and could push the
    // count above 13.
    exec("DELETE FROM inventory_items");
    ASSERT_TRUE(backoffice::init_tables(*db).ok);
    EXPECT_EQ(backoffice::list_categories(*db), expected_list(seeds()));
    EXPECT_EQ(backoffice::list_categories(*db).size(), 13u);

    // The reserved name comes back; another seeded name removed stays removed.
    exec("DELETE FROM expense_categories WHERE name IN ('庫存盤損', '雜支')");
    exec("INSERT INTO inventory_items (name, category) VALUES ('膠帶', '包裝用品')");
    // The table still holds other names here, so this build does not seed it afresh; it puts back
    // just the reserved one.
    ASSERT_TRUE(backoffice::init_tables(*db).ok);
    auto now = backoffice::list_categories(*db);
    EXPECT_TRUE(std::count(now.begin(), now.end(), "庫存盤損"));
    EXPECT_FALSE(std::count(now.begin(), now.end(), "雜支"));
    EXPECT_TRUE(std::count(now.begin(), now.end(), "包裝用品"));
    EXPECT_TRUE(std::is_sorted(now.begin(), now.end()));
}

TEST_F(BackofficeTest, OldSupplierTableGainsItsLaterColumns) {
    exec("DROP TABLE IF EXISTS suppliers");
    // The early table shape, with a row in it, so that the upgrade has to add columns without
    // losing data.
    exec(
        "CREATE TABLE suppliers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, phone TEXT, "
        "items_desc TEXT, note TEXT, updated_at TEXT)");
    exec("INSERT INTO suppliers (name, phone) VALUES ('洗劑行', '02-1234')");
    ASSERT_TRUE(backoffice::init_tables(*db).ok);
    const auto cols = store_util::table_columns(*db, "suppliers");
    ASSERT_TRUE(cols);
    // New columns come after the old ones, in a fixed order, as ALTER TABLE ADD COLUMN appends at
    // the end.
    EXPECT_EQ(*cols, (std::vector<std::string>{"id", "name", "phone", "items_desc", "note", "updated_at",
                                               "is_pinned", "pinned_at", "address", "email", "line_id"}));
    const auto row =
        db->fetch_or_empty("SELECT name, is_pinned, pinned_at, address, email, line_id FROM suppliers");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].as_text(), "洗劑行");
    EXPECT_EQ(row[0][1].as_int(-1), 0);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(row[0][i].as_text(), "") << i;
    // Run again: nothing to add, nothing fails.
    EXPECT_TRUE(backoffice::init_tables(*db).ok);
}

TEST_F(BackofficeTest, CategoryWritesAreCheckedAndReservedNamesStay) {
    ASSERT_TRUE(backoffice::init_tables(*db).ok);
    const auto before = backoffice::list_categories(*db);
    // The padding is trimmed to a name the list already has: adding it again reports success but
    // changes nothing.
    const auto again = backoffice::add_category(*db, "  包材 ");
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message, "已新增類別: 包材");
    EXPECT_EQ(backoffice::list_categories(*db), before);
    EXPECT_EQ(backoffice::add_category(*db, "   ").message, "請輸入類別名稱");

    for (const char* reserved : {"庫存盤損", "庫存盤盈"}) {
        const auto r = backoffice::delete_category(*db, reserved);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "此為系統財務拋轉專用類別，無法刪除。");
    }
    EXPECT_EQ(backoffice::list_categories(*db), before);

    db->enter_maintenance("系統更新中");
    // In maintenance mode both writes get the same refusal and nothing is stored. The delete of 文具
    // is repeated below outside maintenance and succeeds, so the mode alone caused the refusal.
    EXPECT_EQ(backoffice::add_category(*db, "新類別").message, backoffice::WRITE_REFUSED);
    EXPECT_EQ(backoffice::delete_category(*db, "文具").message, backoffice::WRITE_REFUSED);
    db->leave_maintenance();
    EXPECT_EQ(backoffice::list_categories(*db), before);

    EXPECT_TRUE(backoffice::delete_category(*db, "文具").ok);
    const auto after = backoffice::list_categories(*db);
    EXPECT_FALSE(std::count(after.begin(), after.end(), "文具"));
}

TEST(DateRange, SanitizeQuickRangesAndSwap) {
    const std::string today = "2024-03-15";
    struct Case {
        const char* in;
        bool valid;
        const char* date;
    } cases[] = {
        {"2024/1/5", true, "2024-01-05"},   {" 2024-1-5 ", true, "2024-01-05"},
        {"2024-02-29", true, "2024-02-29"}, {"2024-02-30", false, "2024-03-15"},
        {"24-01-05", false, "2024-03-15"},  {"abc", false, "2024-03-15"},
        {"", false, "2024-03-15"},          {"2024-13-01", false, "2024-03-15"},
    };
    // An unreadable entry yields today's date with valid false, so the caller still has a date to
    // use: 2024-02-30 becomes 2024-03-15. 2024 is a leap year, hence 02-29 passes, and a two-digit
    // year is refused rather than completed.
    for (const auto& c : cases) {
        const auto s = date_range::sanitize_date(c.in, today);
        EXPECT_EQ(s.valid, c.valid) << c.in;
        EXPECT_EQ(s.date, c.date) << c.in;
    }

    struct Quick {
        const char* today;
        int mode;
        const char* start;
    } quicks[] = {
        {"2024-01-08", 0, "2024-01-08"},   {"2024-01-08", 7, "2024-01-08"},  // a Monday
        {"2024-01-14", 7, "2024-01-08"},                                     // a Sunday
        {"2024-01-14", 30, "2024-01-01"},  {"2024-02-01", 30, "2024-02-01"},
        {"2024-02-01", 365, "2024-01-01"}, {"2024-03-01", 7, "2024-02-26"},  // the week began last month
    };
    // Mode 0 is today alone; 7 starts at the week's Monday, 30 at the first of the month and 365
    // at 1 January. They are calendar periods, not counts of days back: on Monday 2024-01-08 mode
    // 7 gives a single day.
    for (const auto& q : quicks) {
        const auto [start, end] = date_range::quick_range(q.mode, q.today);
        EXPECT_EQ(start, q.start) << q.today << " " << q.mode;
        EXPECT_EQ(end, q.today);
    }

    // The start lies after the end, so the two change places. Both entries are then filled in,
    // because the text typed in each field no longer matches its date.
    const auto swapped = date_range::get_date_range("2024/1/5", "2023-12-31", today);
    EXPECT_EQ(swapped.start, "2023-12-31");
    EXPECT_EQ(swapped.end, "2024-01-05");
    EXPECT_EQ(swapped.start_entry, "2023-12-31");
    EXPECT_EQ(swapped.end_entry, "2024-01-05");
    // Here "abc" falls back to today, 2024-03-15, which is after the start, so nothing is swapped
    // and only the end needs its entry rewritten.
    const auto kept = date_range::get_date_range("2024/1/5", "abc", today);
    EXPECT_EQ(kept.start, "2024-01-05");
    EXPECT_FALSE(kept.start_entry);  // a readable entry keeps its text as typed
    EXPECT_EQ(kept.end_entry, today);
}

}  // namespace
}  // namespace tw::test

TEST(TimeOfDay, PaddedOrRefused) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"9:00", "09:00"},  {" 10:30 ", "10:30"}, {"00:00", "00:00"}, {"23:59", "23:59"},
        {"24:00", nullptr}, {"9:60", nullptr},    {"9點", nullptr},   {"", nullptr},
        {"9:5", nullptr},   {"123:00", nullptr},  {"-1:00", nullptr}, {"9:00:00", nullptr},
    };
    // A single hour digit is padded, but minutes need two: "9:00" becomes "09:00" while "9:5" is
    // refused. 24:00 is out of range, 23:59 being the last minute allowed.
    for (const auto& c : cases) {
        const auto t = tw::time_of_day::normalize_hhmm(c.in);
        if (c.out) {
            ASSERT_TRUE(t.has_value()) << c.in;
            EXPECT_EQ(*t, c.out) << c.in;
        } else {
            EXPECT_FALSE(t.has_value()) << c.in;
        }
    }
    // stored_hhmm shares the padding but gives back text it cannot read unchanged, where
    // normalize_hhmm gives nothing.
    EXPECT_EQ(tw::time_of_day::stored_hhmm("9:00"), "09:00");
    EXPECT_EQ(tw::time_of_day::stored_hhmm("abc"), "abc");
}
