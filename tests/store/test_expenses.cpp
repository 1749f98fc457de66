// The expense ledger and its monthly recurring rules.
#include <gtest/gtest.h>

#include "store/backoffice.h"
#include "store/clock.h"
#include "store/expenses.h"
#include "store/recurring_expenses.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

// Runs the expense ledger and the monthly rule generator against the fixture's database and checks
// both what they answer and what they leave in the tables. Expenses go in through add and bookings
// through generate; results come back by direct SQL, generated or the store's own list calls. The
// generator works from the current day, so a test sets the clock with at before it calls generate.
// Rows and rules pile up within a test, so later counts depend on earlier steps.
class ExpensesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(backoffice::init_tables(*db).ok);
    }
    Outcome add(const std::string& date, const std::string& amount, const std::string& cat = "雜支") {
        return expenses::add_expense(*db, {date, cat, amount, " 備註 ", "阿美"});
    }
    void at(int y, int m, int d) { Clock::set_fixed(local_time_point(y, m, d, 9, 0, 0)); }
    int generate() { return recurring::generate_recurring_expenses(*db); }
    Rows generated() {
        return db->fetch_or_empty("SELECT date, category, amount, note, staff FROM expenses ORDER BY id");
    }
};

TEST_F(ExpensesTest, AmountsAreDigitsWithAnOptionalMinus) {
    // An empty optional means refused. Full-width digits count as digits, leading zeros drop out
    // (007 gives 7), and a thousands comma is refused here although a recurring rule accepts it.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"-300", -300}, {"１２０", 120}, {"0", 0},  {"1,000", {}}, {"12.5", {}}, {"$50", {}}, {"+5", {}},
        {"1 000", {}},  {"", {}},        {"-", {}}, {"--3", {}},   {"12a", {}},  {"007", 7},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(expenses::parse_amount(text), want) << text;
    EXPECT_EQ(expenses::format_amount(-300), "-$300");
    EXPECT_EQ(expenses::format_amount(1234), "$1,234");

    ASSERT_TRUE(add("2026-03-15", " -300 ").ok);
    EXPECT_EQ(scalar("SELECT amount FROM expenses"), -300);
    // A refused amount must leave no row: after this one and the overlong number below, the count
    // is still the 1 from -300.
    const Outcome bad = add("2026-03-15", "1,000");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, expenses::BAD_AMOUNT);
    EXPECT_FALSE(add("2026-03-15", "999999999999999999999").ok);  // out of range, not wrapped
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 1);
}

TEST_F(ExpensesTest, DatesAreStoredAsDatesOrRefused) {
    const std::pair<const char*, const char*> cases[] = {{"2024/5/3", "2024-05-03"},
                                                         {"2024-5-3", "2024-05-03"},
                                                         {"abc", nullptr},
                                                         {"2024-02-30", nullptr},
                                                         {"", nullptr}};
    for (const auto& [typed, stored] : cases) {
        // Each round starts with an empty table, so row 0 or a count of 0 speaks for this input
        // alone.
        exec("DELETE FROM expenses");
        const Outcome r = add(typed, "100");
        EXPECT_EQ(r.ok, stored != nullptr) << typed;
        if (stored) {
            EXPECT_EQ(db->fetch_or_empty("SELECT date FROM expenses")[0][0].as_text(), stored);
        } else {
            EXPECT_EQ(r.message, expenses::BAD_DATE);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 0);
        }
    }
    // Stored trimmed, with the time of recording.
    exec("DELETE FROM expenses");
    ASSERT_TRUE(add("2026-03-01", "5").ok);
    // The expense is dated 1 March but the timestamp reads 15 March: it comes from the clock, not
    // from the date typed in.
    const Row r = db->fetch_or_empty("SELECT note, timestamp FROM expenses")[0];
    EXPECT_EQ(r[0].as_text(), "備註");
    EXPECT_EQ(r[1].as_text(), "2026-03-15 10:00:00");
}

TEST_F(ExpensesTest, RangePagesByRecordingOrder) {
    // Amounts 0 to 50 double as the recording order. Even ones get 15 March and odd ones 1 March,
    // so 26 rows fall on the 15th and 25 on the 1st.
    for (int i = 0; i < 51; ++i) ASSERT_TRUE(add(i % 2 ? "2026-03-01" : "2026-03-15", std::to_string(i)).ok);
    ASSERT_TRUE(add("2025-03-15", "999").ok);  // recorded today, dated last year
    EXPECT_EQ(expenses::count_in_range(*db, "2026-01-01", "2026-03-15"), 51);
    // Limit 50, offset 50. With 51 rows, newest first, the second page holds just the one recorded
    // first, amount 0.
    const auto p2 = expenses::list_in_range(*db, "2026-01-01", "2026-03-15", 50, 50);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].amount, 0);  // the first recorded
    EXPECT_EQ(expenses::list_in_range(*db, "2026-01-01", "2026-03-15", 50, 0).front().amount, 50);
    // "今日" does not hold it; a range holding its date does.
    EXPECT_EQ(expenses::count_in_range(*db, "2026-03-15", "2026-03-15"), 26);
    const auto last_year = expenses::list_in_range(*db, "2025-03-01", "2025-03-31");
    ASSERT_EQ(last_year.size(), 1u);
    EXPECT_EQ(last_year[0].amount, 999);
    EXPECT_TRUE(expenses::list_in_range(*db, "2026-03-20", "2026-03-10").empty());
}

TEST_F(ExpensesTest, LastCategoryAndHandlers) {
    EXPECT_EQ(expenses::last_category(*db), std::nullopt);
    ASSERT_TRUE(add("2026-03-15", "1", "水電瓦斯").ok);
    ASSERT_TRUE(add("2026-03-15", "1", "").ok);
    EXPECT_EQ(expenses::last_category(*db), "水電瓦斯");

    exec("DELETE FROM staff");
    EXPECT_EQ(expenses::handler_names(*db), std::vector<std::string>{"系統/管理員"});
    exec("INSERT INTO staff (id, name, status) VALUES ('s1', '阿美', '在職'), ('s2', '小王', '離職')");
    EXPECT_EQ(expenses::handler_names(*db), std::vector<std::string>{"阿美"});
}

TEST_F(ExpensesTest, RefusedWritesChangeNothing) {
    ASSERT_TRUE(add("2026-03-15", "10").ok);
    // A real id, so the refused delete below is due to maintenance mode and not to a missing row;
    // the same id deletes afterwards.
    const int64_t id = scalar("SELECT id FROM expenses");
    db->enter_maintenance("系統更新中");
    EXPECT_EQ(add("2026-03-15", "20").message, backoffice::WRITE_REFUSED);
    EXPECT_EQ(expenses::delete_expense(*db, id).message, backoffice::WRITE_REFUSED);
    EXPECT_EQ(recurring::add_rule(*db, "房租", "100", "5", "").message, backoffice::WRITE_REFUSED);
    db->leave_maintenance();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 1);
    EXPECT_TRUE(expenses::delete_expense(*db, id).ok);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses"), 0);
}

TEST_F(ExpensesTest, RuleInputIsReadLeniently) {
    struct Case {
        const char *amount, *day;
        const char* refusal;
    };
    // Days must lie in 1 to 28 and amounts above 0. A comma in the amount is accepted, and day 5.5
    // is rounded to 6, as the list shows.
    const Case cases[] = {{"1,500", "5", nullptr},
                          {"300", "5.5", nullptr},
                          {"0", "5", "金額需大於 0"},
                          {"abc", "5", "金額需大於 0"},
                          {"-5", "5", "金額需大於 0"},
                          {"100", "29", "日期請填 1~28(避開月底)"},
                          {"100", "0", "日期請填 1~28(避開月底)"}};
    for (const auto& c : cases) {
        const Outcome r = recurring::add_rule(*db, "房租", c.amount, c.day, "  月租 ");
        EXPECT_EQ(r.ok, c.refusal == nullptr) << c.amount << " " << c.day;
        if (c.refusal) {
            EXPECT_EQ(r.message, c.refusal);
        }
    }
    const auto rules = recurring::list_rules(*db);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].amount, 1500);
    EXPECT_EQ(rules[0].day, 5);
    EXPECT_EQ(rules[0].note, "月租");
    EXPECT_EQ(rules[1].day, 6);
    ASSERT_TRUE(recurring::delete_rule(*db, rules[0].id).ok);
    EXPECT_EQ(recurring::list_rules(*db).size(), 1u);
}

TEST_F(ExpensesTest, GeneratorBooksEachRuleOncePerMonthFromItsDay) {
    // The 10th is past the rule's day 5, so the rule is booked late but dated 2026-03-05, not the
    // day of the run.
    at(2026, 3, 10);
    ASSERT_TRUE(recurring::add_rule(*db, "店面租金", "20000", "5", "房租").ok);
    EXPECT_EQ(generate(), 1);
    EXPECT_EQ(generate(), 0);
    Rows rows = generated();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "2026-03-05");
    EXPECT_EQ(rows[0][1].as_text(), "店面租金");
    EXPECT_EQ(rows[0][2].as_int(), 20000);
    EXPECT_EQ(rows[0][3].as_text(), "房租 [固定支出]");
    EXPECT_EQ(rows[0][4].as_text(), "系統自動");

    // Deleting the booked row does not bring it back this month.
    exec("DELETE FROM expenses");
    // The month booked has to be remembered apart from the expense rows, or this run would book
    // March again.
    EXPECT_EQ(generate(), 0);

    // Not before its day; on it.
    at(2026, 4, 4);
    EXPECT_EQ(generate(), 0);
    at(2026, 4, 5);
    EXPECT_EQ(generate(), 1);
    EXPECT_EQ(generated().back()[0].as_text(), "2026-04-05");

    // A deleted rule stops, its rows stay; an identical new rule books again.
    const int64_t rule = recurring::list_rules(*db)[0].id;
    ASSERT_TRUE(recurring::delete_rule(*db, rule).ok);
    EXPECT_EQ(generate(), 0);
    // The new rule has no booked month of its own, so April is booked a second time and two rows
    // share 2026-04-05.
    ASSERT_TRUE(recurring::add_rule(*db, "店面租金", "20000", "5", "房租").ok);
    EXPECT_EQ(generate(), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses WHERE date = '2026-04-05'"), 2);

    // A month never loaded stays unbooked: June books June only.
    at(2026, 6, 20);
    // The last run was in April: one booking comes out, not two, since May is not caught up.
    EXPECT_EQ(generate(), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM expenses WHERE date LIKE '2026-05%'"), 0);
}

TEST_F(ExpensesTest, GeneratorDayEdges) {
    ASSERT_TRUE(recurring::ensure_recurring_table(*db));
    // add_rule would refuse day 0, so the rows go straight into the table. The comma in the amount
    // and the NULL note show how the generator reads such stored values.
    exec(
        "INSERT INTO recurring_expenses (category, amount, note, day, last_gen_ym, active) VALUES "
        "('水電瓦斯', '1,200', NULL, 0, '', 1), ('雜支', 50, '', 28, '', 1)");
    at(2026, 2, 1);
    EXPECT_EQ(generate(), 1);  // day 0 acts as 1
    Rows rows = generated();
    EXPECT_EQ(rows[0][0].as_text(), "2026-02-01");
    EXPECT_EQ(rows[0][2].as_int(), 1200);
    EXPECT_EQ(rows[0][3].as_text(), " [固定支出]");
    // The day 0 rule is already booked for February and day 28 is not due until tomorrow, so
    // nothing is booked.
    at(2026, 2, 27);
    EXPECT_EQ(generate(), 0);
    at(2026, 2, 28);
    EXPECT_EQ(generate(), 1);
    EXPECT_EQ(generated().back()[0].as_text(), "2026-02-28");

    // A refused write leaves the rule unbooked for the next load.
    at(2026, 3, 2);
    // On 2 March only the day 0 rule is due. The refused run must not mark March as booked, or the
    // run after maintenance would give 0 instead of 1.
    db->enter_maintenance("系統更新中");
    EXPECT_EQ(generate(), 0);
    db->leave_maintenance();
    EXPECT_EQ(generate(), 1);
}

}  // namespace
}  // namespace tw::test
