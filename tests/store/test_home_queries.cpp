// The home page's reads: figures of a day, the schedule views with their
// paging, the goal purge and the page's settings.
#include <gtest/gtest.h>

#include "store/arrivals.h"
#include "store/clock.h"
#include "store/home_queries.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/settings_file.h"
#include "store/store_fixture.h"
#include "store/topup.h"

namespace tw::test {
namespace {

using home::ScheduleView;

class HomeQueriesTest : public StoreTest {
protected:
    // An order through the store's own save; `method` empty leaves it unpaid.
    std::string save(const std::string& method, int64_t total, std::optional<int64_t> deduct = std::nullopt,
                     const std::string& expected = "") {
        const std::string oid = order_numbers::next_order_id(*db).value_or("");
        EXPECT_FALSE(oid.empty());
        order_save::SaveRequest r;
        r.header = {oid, now_text(), "C001", "王小明", "0912", "阿美", method, expected};
        r.header.total = total;
        OrderPiece p;
        p.item = "襯衫";
        p.method = "水洗";
        p.price = total;
        p.subtotal = total;
        p.piece_uid = oid + "-1";
        r.pieces = {p};
        if (deduct) r.sv = wallet::BalanceDeduction{"C001", *deduct, "訂單:" + oid};
        const auto res = order_save::run_order_save(*db, std::move(r));
        EXPECT_TRUE(res.ok) << res.message;
        return res.value.oid;
    }
    void top_up(int64_t amount, int64_t bonus, int64_t balance_shown) {
        const auto r = topup::top_up(*db, {"C001", amount, bonus, "店長", balance_shown});
        ASSERT_TRUE(r.ok) << r.message;
    }
    void pending(const std::string& oid, const std::string& date, const std::string& expected = "",
                 int ready = 0) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date, "
            "is_ready) "
            "VALUES (?, ?, 'C001', '王小明', '0912', 100, '待出', ?, ?)",
            {oid, date, expected, ready});
    }
    std::vector<std::string> oids(const std::vector<home::ScheduleRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.oid);
        return out;
    }
};

TEST_F(HomeQueriesTest, FiguresOfTheDayFromSavesPaymentsAndTopUps) {
    add_cust("C001", "王小明", "0912", 0);
    // The day before: an order still waiting and due then, an arrival.
    Clock::set_fixed(local_time_point(2026, 3, 14, 15, 0, 0));
    save("", 300, std::nullopt, "2026-03-14");
    ASSERT_TRUE(arrivals::add_checkin(*db, "C001", "王小明", "0912", "U1", "checkin"));
    top_up(2000, 0, 0);
    Clock::set_fixed(local_time_point(2026, 3, 15, 9, 0, 0));
    save("現金", 600, std::nullopt, "2026-03-15");
    save("", 450);
    top_up(1000, 100, 2000);   // the bonus is no cash
    save("儲值金", 500, 500);  // paid from the wallet: counted when topped up
    ASSERT_TRUE(arrivals::add_checkin(*db, "C001", "王小明", "0912", "U1", "checkin"));
    ASSERT_TRUE(arrivals::add_checkin(*db, "C001", "王小明", "0912", "U1", "checkin"));

    const auto f = home::day_figures(*db, "2026-03-15");
    EXPECT_EQ(f.orders, 3);
    EXPECT_EQ(f.cash, 600 + 1000);
    EXPECT_EQ(f.pending, 4);
    EXPECT_EQ(f.due_today, 1);
    EXPECT_EQ(f.overdue, 1);
    EXPECT_EQ(f.checkins, 2);

    // A cash refund from the wallet above the next day's takings.
    Clock::set_fixed(local_time_point(2026, 3, 16, 11, 0, 0));
    top_up(-1234, 0, 2600);
    const auto next = home::day_figures(*db, "2026-03-16");
    EXPECT_EQ(next.cash, -1234);
    EXPECT_EQ(next.orders, 0);
    EXPECT_EQ(next.checkins, 0);
    EXPECT_EQ(next.overdue, 2);  // both dated before the 16th, still waiting
}

TEST_F(HomeQueriesTest, ViewsPageInTheStoreAndTiesFollowTheNumber) {
    // 26 waiting orders on one intake time, numbered out of insert order.
    for (int i = 26; i >= 1; --i) {
        char oid[16];
        std::snprintf(oid, sizeof oid, "A%03d", i);
        pending(oid, "2026-03-01 09:00:00", i % 2 ? "2026-03-20" : "");
    }
    exec(
        "INSERT INTO orders (oid, date, status, expected_date) VALUES ('Z999', '2026-02-01', '已取件', "
        "'2026-03-01')");

    auto all = home::read_schedule(*db, ScheduleView::all, "2026-03-15", 2);
    EXPECT_EQ(all.total, 26);
    EXPECT_EQ(all.pages, 2);
    EXPECT_EQ(all.page, 2);
    EXPECT_EQ(oids(all.rows), std::vector<std::string>{"A026"});
    const auto first = home::read_schedule(*db, ScheduleView::all, "2026-03-15", 1);
    ASSERT_EQ(first.rows.size(), 25u);
    EXPECT_EQ(first.rows.front().oid, "A001");
    EXPECT_EQ(first.rows.back().oid, "A025");

    // Orders leave the list: a page past the end reads as the new last page.
    exec("UPDATE orders SET status = '已取件' WHERE oid IN ('A025', 'A026')");
    all = home::read_schedule(*db, ScheduleView::all, "2026-03-15", 2);
    EXPECT_EQ(all.page, 1);
    EXPECT_EQ(all.pages, 1);
    EXPECT_EQ(all.rows.size(), 24u);

    // Only orders with an expected day, by that day, then the number.
    exec("UPDATE orders SET expected_date = '2026-03-18' WHERE oid = 'A023'");
    const auto sched = home::read_schedule(*db, ScheduleView::scheduled, "2026-03-15", 1);
    EXPECT_EQ(sched.total, 12);
    EXPECT_EQ(sched.rows.front().oid, "A023");
    EXPECT_EQ(sched.rows[1].oid, "A001");
    EXPECT_EQ(sched.rows[2].oid, "A003");

    // No rows: one page.
    const auto none = home::read_schedule(*db, ScheduleView::goals, "2026-03-15", 3);
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.pages, 1);
    EXPECT_EQ(none.page, 1);
}

TEST_F(HomeQueriesTest, RowsCarryPiecesReadyAndGoalsOfTheDay) {
    pending("B1", "2026-03-10 09:00:00", "2026-03-16", 1);
    pending("B2", "2026-03-11 09:00:00", "2026-03-15");
    pending("B3", "2026-03-12 09:00:00", "2026-03-14");
    exec("INSERT INTO orders (oid, date, status) VALUES ('B4', '2026-03-12', '已取件')");
    add_line("B1", "襯衫", "水洗", "", "", 100, "", "", 2);
    add_line("B1", "外套", "乾洗", "", "", 300, "", "", 3);
    exec(
        "INSERT INTO daily_goals (oid, goal_date) VALUES ('B1', '2026-03-15'), ('B2', '2026-03-15'), "
        "('B3', '2026-03-14'), ('B4', '2026-03-15')");

    auto goals = home::read_schedule(*db, ScheduleView::goals, "2026-03-15", 1);
    ASSERT_EQ(oids(goals.rows), (std::vector<std::string>{"B2", "B1"}));  // by expected day; B4 picked up
    EXPECT_EQ(goals.rows[1].qty, 5);
    EXPECT_TRUE(goals.rows[1].ready);
    EXPECT_EQ(goals.rows[0].qty, 0);
    EXPECT_FALSE(goals.rows[0].ready);
    EXPECT_EQ(goals.rows[0].cust_name, "王小明");

    ASSERT_TRUE(home::purge_old_goals(*db, "2026-03-15"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM daily_goals WHERE oid = 'B3'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM daily_goals"), 3);  // today's stay, the picked-up one too
}

TEST_F(HomeQueriesTest, RememberedViewAndThresholdsInTheSettingsFile) {
    struct Case {
        const char* file;
        ScheduleView want;
    };
    for (const Case& c : {Case{R"({"dashboard_view": "goals"})", ScheduleView::goals},
                          Case{R"({"dashboard_view": "all"})", ScheduleView::all},
                          Case{R"({"dashboard_view": "weekly"})", ScheduleView::scheduled},
                          Case{R"({"dashboard_view": 3})", ScheduleView::scheduled},
                          Case{R"({})", ScheduleView::scheduled}, Case{"{broken", ScheduleView::scheduled}}) {
        write_file(config::UI_CONFIG_FILE(), c.file);
        EXPECT_EQ(home::read_dashboard_view(), c.want) << c.file;
    }

    write_file(config::UI_CONFIG_FILE(), R"({"shop_name": "禾澄"})");
    EXPECT_EQ(home::read_stag_days().warn, 7);
    EXPECT_EQ(home::read_stag_days().alert, 14);
    ASSERT_TRUE(home::save_stag_days({5, 9}));
    EXPECT_EQ(home::read_stag_days().warn, 5);
    EXPECT_EQ(home::read_stag_days().alert, 9);
    EXPECT_EQ(read_ui_settings().value("shop_name", ""), "禾澄");  // the other keys stay

    // A file that cannot be read is not replaced, and says so.
    write_file(config::UI_CONFIG_FILE(), "{broken");
    EXPECT_FALSE(home::save_stag_days({3, 4}));
    EXPECT_EQ(read_file(config::UI_CONFIG_FILE()), "{broken");
    EXPECT_EQ(home::read_stag_days().warn, 7);
}

}  // namespace
}  // namespace tw::test
