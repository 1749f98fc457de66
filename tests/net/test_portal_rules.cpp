/*
 * Checks the rules for storage time, prices, member rates and cash flow by calling the functions
 * behind the portal's pages directly. The database and settings are written first and the settings
 * often changed between calls, so the result has to follow the current ones. The last tests use no
 * database: they cover the item text and the state MobilePortalState shares across the process,
 * which outlives a test and so has to be emptied around it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/portal_pages.h"
#include "portal_fixture.h"
#include "store/pickup.h"

namespace tw::net {
namespace {

using namespace portal;

class PortalRules : public test::PortalTest {
protected:
    void order(const std::string& oid, const std::string& date, const std::string& expected,
               const std::string& status = "待出") {
        add_order(oid, "C1", status, date, 300);
        // An empty expected day is stored as NULL, so the order really has none; "soon" is stored
        // as it stands to give an unreadable one.
        exec("UPDATE orders SET expected_date = ?, cust_name = '王小明' WHERE oid = ?",
             {expected.empty() ? Value() : Value(expected), oid});
    }
    void settings(const std::function<void(Json&)>& f) { ASSERT_TRUE(update_ui_settings(f)); }
};

// Today is 2026-03-15 on the test clock.
TEST_F(PortalRules, PendingOrdersCountDaysPastTheFreeStorage) {
    settings([](Json& j) { j["storage_free_days"] = 7; });
    order("A", "2026-03-01 09:00:00", "2026-03-05");  // ten days past the expected day
    order("B", "2026-03-02 09:00:00", "2026-03-16");  // expected tomorrow
    order("C", "2026-02-20 09:00:00", "");            // no expected day: from the drop-off day
    order("D", "2026-02-21 09:00:00", "soon");        // unreadable
    order("E", "2026-01-01 09:00:00", "", "已取件");
    const auto rows = pending_orders(*db);
    // E is already picked up and is left out. The rest come oldest drop-off first: C, D, A, B,
    // whatever their overdue days.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].oid, "C");
    // From 20 February to 15 March is 23 days, less 7 free ones.
    EXPECT_EQ(rows[0].overdue, 16);
    EXPECT_EQ(rows[1].oid, "D");
    // An unreadable expected day counts as not overdue; it does not fall back to the drop-off day,
    // and the order stays in the list.
    EXPECT_EQ(rows[1].overdue, 0);
    EXPECT_EQ(rows[2].oid, "A");
    EXPECT_EQ(rows[2].overdue, 3);
    EXPECT_EQ(rows[2].name, "王小明");
    EXPECT_EQ(rows[3].overdue, 0);
    // A negative setting counts as 0 free days, so A has 10 days, not 14.
    settings([](Json& j) { j["storage_free_days"] = -4; });
    EXPECT_EQ(pending_orders(*db)[2].overdue, 10);
}

TEST_F(PortalRules, StorageFeeIsTheDesksFee) {
    order("A", "2026-03-01 09:00:00", "2026-03-05");
    // The order is 10 days past its expected day. With 7 free days 3 are charged, 3 x 20 = 60, and
    // numbers stored as text give the same. With -3 free days all 10 are charged, 200; with 12
    // none are.
    struct Case {
        bool on;
        Json free_days, per_day;
        int64_t fee;
    } cases[] = {
        {false, 7, 20, 0},   {true, 7, 20, 60}, {true, "7", "20", 60},
        {true, -3, 20, 200}, {true, 7, 0, 0},   {true, 12, 20, 0},
    };
    for (const auto& c : cases) {
        settings([&](Json& j) {
            j["storage_fee_enabled"] = c.on;
            j["storage_free_days"] = c.free_days;
            j["storage_fee_per_day"] = c.per_day;
        });
        EXPECT_EQ(order_storage_fee(*db, "A"), c.fee) << c.free_days << " " << c.per_day;
        // Compared with the desk's own calculation too, so the phone and the desk cannot drift
        // apart.
        EXPECT_EQ(order_storage_fee(*db, "A"), pickup::compute_storage_fee(*db, {"A"}).value);
    }
    EXPECT_EQ(order_storage_fee(*db, "missing"), 0);
}

TEST_F(PortalRules, NewOrderPriceFollowsTheDesksRule) {
    // The minimum is applied before the rush fee and rounding comes last: 90 is raised to 100, 50
    // percent of that is 50, and 150 is already a multiple of 10. The member rate also comes
    // before the rush fee: 1000 x 0.85 + 60 = 910. An empty order stays at 0, with neither minimum
    // nor rush fee.
    struct Case {
        const char* name;
        Json cfg;
        int64_t raw;
        double rate;
        bool rush;
        int64_t total, rush_fee;
    } cases[] = {
        {"empty order, rush ticked",
         {{"rush_enabled", true},
          {"rush_amount", 80},
          {"min_charge_enabled", true},
          {"min_charge_amount", 100}},
         0,
         1.0,
         true,
         0,
         0},
        {"minimum, percent rush, rounding",
         {{"min_charge_enabled", true},
          {"min_charge_amount", 100},
          {"cash_round_unit", 10},
          {"rush_enabled", true},
          {"rush_type", "percent"},
          {"rush_amount", 50}},
         90,
         1.0,
         true,
         150,
         50},
        {"member rate then fixed rush",
         {{"rush_enabled", true}, {"rush_amount", 60}},
         1000,
         0.85,
         true,
         910,
         60},
        {"rush not ticked", {{"rush_enabled", true}, {"rush_amount", 60}}, 1000, 1.0, false, 1000, 0},
        {"half rounds up", {{"cash_round_unit", 10}}, 125, 1.0, false, 130, 0},
        {"below half rounds down", {{"cash_round_unit", 10}}, 124, 1.0, false, 120, 0},
    };
    for (const auto& c : cases) {
        settings([&](Json& j) {
            // Each case starts from an empty object so that no key of the last case leaks in. The
            // admin password lives in the same settings and has to be put back.
            j = Json::object();
            j["master_key"] = *encrypt_secret(test::ADMIN_PWD);
            for (const auto& [k, v] : c.cfg.items()) j[k] = v;
        });
        EXPECT_EQ(price_new_order(c.raw, c.rate, c.rush), std::make_pair(c.total, c.rush_fee)) << c.name;
    }
}

TEST_F(PortalRules, MemberRateTakesTheBestQualifyingLevel) {
    add_cust("C1", "王小明");
    add_order("O1", "C1", "已取件", "2026-01-01 09:00:00", 3000);
    add_order("O2", "C1", "待出", "2026-02-01 09:00:00", 2500);
    // C1 has two orders worth 5500, the uncollected one included. That meets silver's amount;
    // gold's 9000 is missed, but its count of 2 is met, and one met condition is enough. Of the
    // levels reached the lowest rate wins, 0.85 over 0.9.
    const Json levels = Json::parse(R"([
        {"name": "銀卡", "discount": 0.9, "amount_enabled": true, "amount": 5000},
        {"name": "金卡", "discount": 0.85, "amount_enabled": true, "amount": 9000, "count_enabled": true, "count": 2},
        {"name": "鑽石", "discount": 0.7, "amount_enabled": true, "amount": 99999}])");
    settings([&](Json& j) { j["grading_system"] = Json{{"enabled", true}, {"levels", levels}}; });
    EXPECT_EQ(member_discount(*db, "C1"), std::make_pair(0.85, std::string("金卡")));
    EXPECT_EQ(member_discount(*db, "nobody"), std::make_pair(1.0, std::string()));
    settings([&](Json& j) { j["grading_system"]["enabled"] = false; });
    EXPECT_EQ(member_discount(*db, "C1"), std::make_pair(1.0, std::string()));
}

TEST_F(PortalRules, CashFlowCountsLedgerAndRealTopUps) {
    exec(
        "INSERT INTO transaction_logs (cust_id, trans_type, amount, date, note) VALUES "
        "('C1', '儲值', 500, '2026-03-15 10:00:00', ''), "
        "('C1', '儲值', 50, '2026-03-15 10:00:00', '儲值優惠贈點'), "
        "('C1', '消費', -200, '2026-03-15 11:00:00', ''), "
        "('C1', '儲值', 700, '2026-03-16 00:00:00', '')");
    // Only the 500 counts: the bonus of 50, known by its note, brought in no money, and the -200
    // spends balance already paid in. The last row falls at midnight of the next day, just outside
    // the range; the wider range adds its 700.
    EXPECT_EQ(cash_flow(*db, "2026-03-15", "2026-03-15"), 500);
    EXPECT_EQ(cash_flow(*db, "2026-03-15", "2026-03-16"), 1200);
}

TEST(PortalItemDisplay, SameTextAsTheDesk) {
    EXPECT_EQ(item_display("襯衫", "水洗", "NONE", ""), "襯衫 (水洗)");
    // Blanks around a colour are trimmed and 拼 joins two colours. A first colour of NONE, in
    // either spelling, is skipped, so the second then stands alone without 拼.
    EXPECT_EQ(item_display("襯衫", "水洗", " 白色 ", "深藍"), "襯衫 (水洗) - 白色拼深藍");
    EXPECT_EQ(item_display("外套", "乾洗", "None", "黑色"), "外套 (乾洗) - 黑色");
}

TEST(PortalState, UploadEventsAppendedDuringATakeAreKept) {
    // Throws away events left by earlier tests, which would otherwise be added to the sum.
    MobilePortalState::take_upload_events();
    constexpr int writers = 4, each = 2000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < each; ++i)
                MobilePortalState::append_upload_event({"O" + std::to_string(w), 1, 0});
        });
    // The writers wait for this flag so that their appends overlap with the takes below.
    go = true;
    int64_t taken = 0;
    for (int rounds = 0; rounds < 200; ++rounds)
        for (const auto& ev : MobilePortalState::take_upload_events()) taken += ev.count;
    for (auto& t : threads) t.join();
    // Collects what was appended after the last round, so it must follow the joins. An event lost
    // between reading and emptying the list would leave the sum below 4 x 2000 = 8000.
    for (const auto& ev : MobilePortalState::take_upload_events()) taken += ev.count;
    EXPECT_EQ(taken, int64_t(writers) * each);
}

TEST(PortalState, OnlyTheRegisteredWorkspaceClearsItself) {
    MobilePortalState::register_workspace("A", "/tmp/a", nullptr, {"A", "A 標籤", {}});
    MobilePortalState::register_workspace("B", "/tmp/b", nullptr, {"B", "B 標籤", {"襯衫 (水洗)"}});
    // B has replaced A by now, so a late clear from A must leave B's workspace alone.
    MobilePortalState::clear_workspace("A");
    EXPECT_EQ(MobilePortalState::current_oid(), "B");
    EXPECT_EQ(MobilePortalState::photo_workspace()->items_list.size(), 1u);
    MobilePortalState::clear_workspace("B");
    EXPECT_FALSE(MobilePortalState::current_oid());
    EXPECT_FALSE(MobilePortalState::photo_workspace());
}

}  // namespace
}  // namespace tw::net
