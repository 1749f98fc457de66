// The staff register's store side: tenure, ids, figures over the orders a
// staff member signed, and the writes.
#include "store/staff_ops.h"
#include "store_fixture.h"

using namespace tw;

namespace {

// Checks staff_ops on the store that the base fixture opens as `db`. Orders and staff are linked
// by name text alone: add_signed plants a signature in an order's staff column, and the figures
// match it against a full and a short name. Time enters either as an argument or through a fixed
// clock, and TearDown puts the real clock back so a fixed time doesn't reach later tests.
class StaffOpsTest : public test::StoreTest {
protected:
    void TearDown() override {
        Clock::use_real();
        StoreTest::TearDown();
    }
    // The values are bound in placeholder order, date before staff, which is not the order of the
    // parameters.
    void add_signed(const std::string& oid, const std::string& staff, const std::string& date) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, total, staff, status) VALUES (?, ?, '1', "
            "'客', "
            "100, ?, '待出')",
            {oid, date, staff});
    }
};

TEST_F(StaffOpsTest, TenureCountsWholeDaysMonthsAndYears) {
    const TimePoint now = local_time_point(2026, 3, 15, 10, 0);
    struct Case {
        int days_back;
        const char* hire;  // used when days_back < 0
        // Months are 30 days and years 365, whole units only: 364 / 30 gives 12 months, and one
        // day more turns to years. A slashed or empty hire date reads as unknown.
        const char* shown;
    } cases[] = {{29, "", "29 天"}, {30, "", "1 個月"},       {364, "", "12 個月"},
                 {365, "", "1 年"}, {-1, "2025/3/1", "未知"}, {-1, "", "未知"}};
    for (const auto& c : cases) {
        const std::string hire =
            c.days_back >= 0 ? format_local(now - std::chrono::hours(24) * c.days_back, "%Y-%m-%d") : c.hire;
        EXPECT_EQ(staff_ops::tenure_text(hire, now), c.shown) << hire;
    }
}

TEST_F(StaffOpsTest, AddsInOneSecondGetTheSameDigitsAndASuffix) {
    // With the clock held, both adds build the same id from the time, so the second must take the
    // suffix 01.
    Clock::set_fixed(local_time_point(2026, 3, 15, 10, 20, 30));
    const auto a = staff_ops::add_staff(*db, {"", " 王小明 ", "小明", "店員", "0911"});
    const auto b = staff_ops::add_staff(*db, {"", "李大華", "阿華", "", ""});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.value, "260315102030");
    EXPECT_EQ(b.value, "26031510203001");
    const auto s = staff_ops::read_staff(*db, a.value);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "王小明");
    EXPECT_EQ(s->hire_date, "2026-03-15");
    EXPECT_EQ(s->status, "在職");
    EXPECT_EQ(staff_ops::add_staff(*db, {"", "王", " ", "", ""}).message, "姓名與簡稱必填");
}

TEST_F(StaffOpsTest, FiguresCountOrdersSignedByEitherName) {
    exec("INSERT INTO staff (id, name, short_name) VALUES ('S1', '王小明', '小明')");
    add_signed("20260301001", "小明", "2026-03-01 10:00:00");
    add_signed("20260210001", "王小明", "2026-02-10 10:00:00");
    add_signed("20260305001", "阿華", "2026-03-05 10:00:00");
    add_signed("20260306001", "", "2026-03-06 10:00:00");
    // Two of the four orders match, one by each name, and only the March one counts for the month.
    // The blank signature matches neither name.
    const auto f = staff_ops::read_figures(*db, "王小明", "小明", "2026-03");
    EXPECT_EQ(f.total, 2);
    EXPECT_EQ(f.this_month, 1);
    EXPECT_EQ(f.latest, "2026-03-01 10:00:00");
    ASSERT_EQ(f.recent.size(), 2u);
    EXPECT_EQ(f.recent[0].oid, "20260301001");
    EXPECT_EQ(staff_ops::count_signed(*db, "王小明", "小明"), 2);
    EXPECT_EQ(staff_ops::read_figures(*db, "新人", "新", "2026-03").latest, "");
}

TEST_F(StaffOpsTest, StatusFlipsAndDeleteTakesThePermissionRows) {
    exec("INSERT INTO staff (id, name, short_name, status) VALUES ('S1', '王小明', '小明', '在職')");
    exec(
        "INSERT INTO staff_permissions (staff_id, page_key) VALUES ('S1', 'OrderPage'), ('S1', "
        "'CustomerPage'), "
        "('S2', 'OrderPage')");
    EXPECT_EQ(staff_ops::toggle_status(*db, "S1").value, "離職");
    EXPECT_EQ(staff_ops::toggle_status(*db, "S1").value, "在職");
    EXPECT_FALSE(staff_ops::toggle_status(*db, "S9"));
    ASSERT_TRUE(staff_ops::delete_staff(*db, "S1"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM staff"), 0);
    // Three rows went in; S1's two leave with the staff row and S2's stays.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM staff_permissions"), 1);
    EXPECT_FALSE(staff_ops::delete_staff(*db, "S1"));  // gone already
}

}  // namespace
