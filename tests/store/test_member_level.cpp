// Member levels: which level a customer gets, and how its rate is shown.
#include <gtest/gtest.h>

#include "store/member_level.h"
#include "store_fixture.h"

namespace tw {
namespace {

MemberLevel level(const std::string& name, double rate, bool amount_on, int64_t amount, bool count_on,
                  int64_t count) {
    return MemberLevel{name, rate, amount_on, amount, count_on, count};
}

// A level qualifies when one of its switched-on tests is met, and the limits are inclusive. Among
// those that qualify the lowest rate wins, wherever it stands in the list.
TEST(MemberLevel, QualifyingLevelWithTheLowestRateWins) {
    const std::vector<MemberLevel> levels = {
        level("銀卡", 0.9, true, 1000, false, 0),  // amount only
        level("金卡", 0.8, false, 0, true, 5),     // count only
        level("白金", 0.7, true, 9000, true, 20),  // either test
        level("空白", 0.5, false, 0, false, 0),    // nothing switched on: never
        level("原價", 1.0, true, 0, false, 0),     // rate 1.0 never applies
    };
    // 1000 with 5 orders meets both 銀卡 and 金卡, and 0.8 beats 0.9. 8999 with 19 orders misses 白金 by
    // one on each test and falls to 金卡. 999 with 4 gives nothing, although 原價 asks for an amount
    // of only 0.
    struct Case {
        int64_t total, count;
        std::optional<std::string> name;
    } cases[] = {
        {999, 4, std::nullopt}, {1000, 0, "銀卡"}, {1000, 5, "金卡"},
        {0, 20, "白金"},        {9000, 0, "白金"}, {8999, 19, "金卡"},
    };
    for (const auto& c : cases) {
        auto best = best_member_level(levels, c.total, c.count);
        EXPECT_EQ(best ? std::optional(best->name) : std::nullopt, c.name) << c.total << "/" << c.count;
    }
}

// The order in the settings decides a tie, so a later level must be strictly cheaper to replace an
// earlier one.
TEST(MemberLevel, EqualRatesKeepTheEarlierLevel) {
    auto best =
        best_member_level({level("A", 0.85, true, 0, false, 0), level("B", 0.85, true, 0, false, 0)}, 10, 1);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "A");
}

TEST(MemberLevel, RateText) {
    // A rate ending in a whole tenth shows one digit, 0.9 as 9折, and others show two, 0.85 as 85折.
    // Zero or less is free.
    const std::pair<double, const char*> cases[] = {{0.9, "9折"},   {0.8, "8折"},  {0.85, "85折"},
                                                    {0.88, "88折"}, {0.0, "免費"}, {-0.1, "免費"}};
    for (const auto& [rate, text] : cases) EXPECT_EQ(member_rate_text(rate), text) << rate;
}

TEST(MemberLevel, GradingSettingsReadLeniently) {
    // A rate given as text is still read, an entry that is not an object is dropped, and a missing
    // rate becomes 1.0, which never applies.
    Json s = Json::parse(R"({"grading_system": {"enabled": true, "levels": [
        {"name": "金卡", "discount": "0.8", "count_enabled": true, "count": 2},
        "junk", {"name": "無折"}]}})");
    auto g = parse_grading_system(s);
    EXPECT_TRUE(g.enabled);
    ASSERT_EQ(g.levels.size(), 2u);
    EXPECT_DOUBLE_EQ(g.levels[0].discount, 0.8);
    EXPECT_EQ(g.levels[0].count, 2);
    EXPECT_DOUBLE_EQ(g.levels[1].discount, 1.0);
    EXPECT_FALSE(parse_grading_system(Json::parse(R"({"grading_system": []})")).enabled);
    EXPECT_TRUE(parse_grading_system(Json::object()).levels.empty());
}

class MemberLevelStoreTest : public test::StoreTest {};

TEST_F(MemberLevelStoreTest, CustomerStatsCountOrdersOfAnyStatus) {
    add_order("202603100001", "00007", "待出", "2026-03-10 09:00:00", 600);
    add_order("202603100002", "00007", "已取件", "2026-03-10 09:00:00", 500);
    add_order("202603100003", "00008", "待出", "2026-03-10 09:00:00", 900);
    Json s = Json::parse(R"({"grading_system": {"enabled": true, "levels": [
        {"name": "銀卡", "discount": 0.9, "amount_enabled": true, "amount": 1100},
        {"name": "金卡", "discount": 0.8, "count_enabled": true, "count": 3}]}})");
    // Customer 00007 has 600 + 500 = 1100, which just reaches 銀卡, but only two of the three orders
    // needed for 金卡. Leaving out the collected order would give no level at all.
    auto l = member_level_for_customer(*db, "00007", s);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->name, "銀卡");
    EXPECT_FALSE(member_level_for_customer(*db, "00008", s));
    // The main switch overrides levels that the customer would reach.
    s["grading_system"]["enabled"] = false;
    EXPECT_FALSE(member_level_for_customer(*db, "00007", s));
}

}  // namespace
}  // namespace tw
