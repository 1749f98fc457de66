// Auto-tag rules applied to customers by the daily scheduler job, and the
// member-level reader's guard against a negative rate.
#include <gtest/gtest.h>

#include "store/auto_tagging.h"
#include "store/clock.h"
#include "store/member_level.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

class AutoTagTest : public StoreTest {
protected:
    // Gives "?" when the customer row is missing, so that a failed add_cust is not taken for a
    // customer without tags. NULL tags read as an empty string.
    std::string tags_of(const std::string& id) {
        auto rows = db->fetch_or_empty("SELECT IFNULL(tags, '') FROM customers WHERE id = ?", {id});
        return rows.empty() ? "?" : rows[0][0].as_text();
    }
};

TEST_F(AutoTagTest, DailyScanTagsCustomersPastTheDaysRuleOnceAndNeverDuplicates) {
    Clock::set_fixed(local_time_point(2026, 6, 1, 10, 0));
    add_cust("00001", "久未來");
    add_cust("00002", "剛好90");
    add_cust("00003", "無訂單");
    add_cust("00004", "大戶");
    exec("UPDATE customers SET tags = 'VIP' WHERE id = '00004'");
    add_order("A1", "00001", "已取", "2026-01-01 09:00:00", 100);
    // Days are counted between calendar dates, not as elapsed time: from 18:00 on 03-02 to 10:00
    // on 06-01 only 90 days and 16 hours pass, yet this customer must match the "> 90" rule.
    add_order("A2", "00001", "已取", "2026-03-02 18:00:00", 100);  // 91 days before 06-01
    add_order("B1", "00002", "已取", "2026-03-03 08:00:00", 100);  // 90 days
    add_order("D1", "00004", "已取", "2026-02-01 09:00:00", 6000);
    write_file(config::UI_CONFIG_FILE(), R"({"auto_tagging": {"enabled": true, "rules": [
        {"type": "days_since", "operator": ">", "value": 90, "tag": "沉睡客"},
        {"type": "total_spent", "operator": ">", "value": 5000, "tag": "VIP"},
        {"type": "visit_count", "operator": "=", "value": 2, "tag": "常客"}]}})");

    ASSERT_TRUE(db->run_scheduler_pass());
    // Tags are joined by commas in rule order: 91 > 90 adds the first, two orders equal 2 and add
    // the third, and 200 spent is short of 5000.
    EXPECT_EQ(tags_of("00001"), "沉睡客,常客");
    EXPECT_EQ(tags_of("00002"), "");
    EXPECT_EQ(tags_of("00003"), "");
    // One order of 6000 meets the spending rule, but that tag is held already; only the days rule,
    // at 120 days, appends.
    EXPECT_EQ(tags_of("00004"), "VIP,沉睡客");  // VIP was there already

    // Later that day the job does not run again; a forced run finds nothing to add.
    exec("UPDATE customers SET tags = '' WHERE id = '00002'");
    Clock::set_fixed(local_time_point(2026, 6, 1, 18, 0));
    ASSERT_TRUE(db->run_scheduler_pass());
    Json s = Json::parse(read_file(config::UI_CONFIG_FILE()));
    // Called directly, this bypasses the once-a-day check, so the 0 shows the duplicate check
    // itself at work.
    EXPECT_EQ(auto_tagging::apply_auto_tags(*db, s, "2026-06-01"), 0);
    EXPECT_EQ(tags_of("00001"), "沉睡客,常客");

    // The next day the 90-day customer is past the rule.
    Clock::set_fixed(local_time_point(2026, 6, 2, 10, 0));
    ASSERT_TRUE(db->run_scheduler_pass());
    EXPECT_EQ(tags_of("00002"), "沉睡客");
}

TEST_F(AutoTagTest, SwitchedOffRulesTagNobody) {
    add_cust("00001", "久未來");
    add_order("A1", "00001", "已取", "2020-01-01 09:00:00", 100);
    const Json s = Json::parse(R"({"auto_tagging": {"enabled": false, "rules": [
        {"type": "days_since", "operator": ">", "value": 1, "tag": "沉睡客"}]}})");
    // The order is years old and would match, so only the enabled flag can account for the 0.
    EXPECT_EQ(auto_tagging::apply_auto_tags(*db, s, "2026-06-01"), 0);
    EXPECT_EQ(tags_of("00001"), "");
}

TEST(MemberLevelReader, SkipsANegativeRateSoNoTotalGoesNegative) {
    const Json s = Json::parse(R"({"grading_system": {"enabled": true, "levels": [
        {"name": "壞", "amount_enabled": true, "amount": 0, "count_enabled": false, "count": 0, "discount": -0.5},
        {"name": "免費", "amount_enabled": true, "amount": 0, "count_enabled": false, "count": 0, "discount": 0}]}})");
    const GradingSystem g = parse_grading_system(s);
    // Both levels ask for an amount of 0 and so fit a total of 100; only the rate tells them
    // apart. -0.5 is dropped, while 0 is a valid rate and stays.
    ASSERT_EQ(g.levels.size(), 1u);
    auto best = best_member_level(g.levels, 100, 1);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "免費");
}

}  // namespace
}  // namespace tw::test
