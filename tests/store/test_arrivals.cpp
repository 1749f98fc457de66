/*
 * Checks how the store keeps bookings and check-ins, and how it builds a customer's pending,
 * history and desk views from orders. Each test inserts rows through the StoreTest helpers, calls
 * the arrivals functions and compares the returned lists, including their order. The clock starts
 * at 2026-03-15 10:00 and moves only when a test advances it, so "today", the windows and the time
 * stamps are exact values. Order fields that add_order does not take are filled in by set_order,
 * which therefore has to follow it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "store/arrivals.h"
#include "store_fixture.h"

using namespace std::chrono_literals;

namespace tw {
namespace {

class ArrivalTest : public test::StoreTest {
protected:
    // The assignments are pasted into the statement, and their placeholders are bound before the
    // oid. That is why the oid goes last in the parameter list, to match the WHERE at the end.
    void set_order(const std::string& oid, const std::string& assignments, const Params& p = {}) {
        Params all = p;
        all.push_back(oid);
        exec("UPDATE orders SET " + assignments + " WHERE oid = ?", all);
    }
};

TEST_F(ArrivalTest, BookingsAreStoredOnceAndDecidedLater) {
    ASSERT_TRUE(arrivals::add_booking(*db, "bk1", "00001", "Ua", "王小明", "0911",
                                      {"202603150001", "202603150002"}, "2026-03-16", "15:00", "晚點到"));
    // The relay delivers the same booking again: the first copy stays.
    ASSERT_TRUE(
        arrivals::add_booking(*db, "bk1", "00001", "Ua", "改過的名字", "0911", {}, "2026-03-20", "09:00"));
    ASSERT_TRUE(
        arrivals::add_booking(*db, "bk2", "", "Ub", "陳", "0922", {}, "2026-03-16", "10:30", "", 1700000000));
    ASSERT_TRUE(arrivals::add_booking(*db, "bk3", "", "Uc", "林", "0933", {}, "2026-03-18", "08:00"));
    EXPECT_TRUE(arrivals::has_booking(*db, "bk1"));
    EXPECT_FALSE(arrivals::has_booking(*db, "bk9"));
    // An id of blanks alone is looked up without error and found nowhere.
    EXPECT_FALSE(arrivals::has_booking(*db, "  "));

    auto day = arrivals::get_bookings(*db, "2026-03-16");
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].id, "bk2");  // by time
    EXPECT_EQ(day[1].name, "王小明");
    EXPECT_EQ(day[1].order_ids, "202603150001,202603150002");
    EXPECT_EQ(day[1].status, "待處理");
    // The end date is part of the range: bk3 on 03-18 is counted with the two of 03-16.
    EXPECT_EQ(arrivals::get_bookings(*db, "2026-03-16", "2026-03-18").size(), 3u);
    // bk1 came without a time of its own and got the clock's; bk2 keeps the one it was given.
    EXPECT_EQ(scalar("SELECT created_ts FROM bookings WHERE id = 'bk1'"), epoch_seconds());
    EXPECT_EQ(scalar("SELECT created_ts FROM bookings WHERE id = 'bk2'"), 1700000000);

    ASSERT_TRUE(arrivals::set_booking_status(*db, "bk1", "已確認", std::string("櫃檯")));
    // An empty handler name is still a handler given, so the time is stored. For bk3 below no
    // handler is passed, and its handled_ts stays 0.
    ASSERT_TRUE(arrivals::set_booking_status(*db, "bk2", "已取消", std::string(""), 1700000123));
    ASSERT_TRUE(arrivals::set_booking_status(*db, "bk3", "已確認"));
    day = arrivals::get_bookings(*db, "2026-03-16", "2026-03-18");
    EXPECT_EQ(day[1].status, "已確認");
    EXPECT_EQ(day[1].handled_by, "櫃檯");
    EXPECT_EQ(day[1].handled_ts, epoch_seconds());
    EXPECT_EQ(day[0].handled_by, "");
    EXPECT_EQ(day[0].handled_ts, 1700000123);
    EXPECT_EQ(day[2].status, "已確認");
    EXPECT_EQ(day[2].handled_ts, 0);
}

TEST_F(ArrivalTest, CheckinsOfADayLatestFirst) {
    ASSERT_TRUE(arrivals::add_checkin(*db, "00001", "王小明", "0911", "Ua", "known"));
    // Puts the next two check-ins at 10:05:00, so the list has both a later time and a tie to
    // sort.
    Clock::advance(5min);
    ASSERT_TRUE(arrivals::add_checkin(*db, "", "路人", "", "Ub", "visitor"));
    ASSERT_TRUE(arrivals::add_checkin(*db, "00003", "新客", "0933", "Uc", "new"));
    auto rows = arrivals::get_checkins(*db, "2026-03-15");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "新客");  // same second: the later row first
    EXPECT_EQ(rows[1].kind, "visitor");
    EXPECT_EQ(rows[2].ts, "10:00:00");
    EXPECT_EQ(rows[2].uid, "Ua");
    EXPECT_TRUE(arrivals::get_checkins(*db, "2026-03-14").empty());
}

TEST_F(ArrivalTest, PendingPickupListForTheRelay) {
    add_cust("00001", "王小明", "0911", 0, "Ua");
    add_order("202603100001", "00001", "待出", "2026-03-10 09:00:00");
    add_line("202603100001", "襯衫", "", "白色", "條紋");
    // There is no WHERE, but only the shirt line exists yet. The text 'NONE' must not show up as a
    // second colour, and neither must the pattern "None" of the next line show up in its label.
    exec("UPDATE order_items SET color2 = 'NONE'");
    add_line("202603100001", "西裝", "乾洗", "黑色", "None", 300, "白色");
    // A line without a name still counts as a piece, in both the item list and the quantity.
    add_line("202603100001", "", "");
    add_line("202603100001", "外套", "水洗", "不明色");
    set_order("202603100001", "expected_date = '2026-03-17 18:00', rush_fee = 50");

    add_order("202603080001", "00001", "待出", "2026-03-08 09:00:00");  // older but ready: first
    add_line("202603080001", "", "", "", "", 100, "", "", 2);
    set_order("202603080001", "is_ready = 1");
    add_order("202603120001", "00001", "待出", "2026-03-12 09:00:00");
    // The next two orders must stay out of the list: one is already picked up, the other belongs
    // to another customer.
    add_order("202603010001", "00001", "已取件");
    add_order("202603110001", "00002", "待出");

    auto list = arrivals::get_pending_pickup_orders(*db, "00001");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].oid, "202603080001");
    EXPECT_EQ(list[0].ready, 1);
    EXPECT_EQ(list[0].summary, "洗衣");
    EXPECT_EQ(list[0].qty, 2);
    EXPECT_EQ(list[0].items[0].label, "洗衣");
    // Among orders that are not ready the later intake comes first, 03-12 before 03-10.
    EXPECT_EQ(list[1].oid, "202603120001");
    EXPECT_EQ(list[1].summary, "洗衣");  // no lines at all
    EXPECT_TRUE(list[1].items.empty());

    const auto& o = list[2];
    EXPECT_FALSE(o.picked_up);
    // Only the first two of the four lines are named, and the ellipsis stands for the rest.
    EXPECT_EQ(o.summary, "襯衫、西裝…");
    EXPECT_EQ(o.qty, 4);
    EXPECT_EQ(o.date, "2026-03-10");
    EXPECT_EQ(o.expected, "2026-03-17");
    // A flag, not the amount: the rush fee of 50 reads as 1.
    EXPECT_EQ(o.rush, 1);
    EXPECT_EQ(o.ready, 0);
    ASSERT_EQ(o.items.size(), 4u);
    EXPECT_EQ(o.items[0].label, "襯衫(條紋)");
    EXPECT_EQ(o.items[0].colors, std::vector<std::string>{"#FFFFFF"});
    EXPECT_EQ(o.items[1].label, "西裝 乾洗");
    EXPECT_EQ(o.items[1].colors, (std::vector<std::string>{"#212121", "#FFFFFF"}));
    EXPECT_EQ(o.items[3].label, "外套 水洗");
    // A colour name without a known value gives no entry, so colors may be shorter than the names
    // stored.
    EXPECT_TRUE(o.items[3].colors.empty());

    add_cust("00002", "陳", "", 0, "Ub");
    add_cust("00003", "林", "", 0, "");
    add_order("202603110002", "00003", "待出");
    // 00002 qualifies through order 202603110001 added above. 00003 has a pending order too but an
    // empty uid, so it is left out.
    EXPECT_EQ(arrivals::customers_with_uid_and_pending(*db),
              (std::vector<std::pair<std::string, std::string>>{{"00001", "Ua"}, {"00002", "Ub"}}));
}

TEST_F(ArrivalTest, HistoryKeepsOnlyTheRollingWindow) {
    // Now is 2026-03-15 10:00; 90 days back is 2025-12-15.
    add_order("A1", "00001", "已取件", "2025-12-01 10:00:00");
    // One minute before the window opens, while A2 lies five minutes inside it. Both were taken in
    // on 2025-12-01, so it is the pickup time that decides.
    set_order("A1", "pickup_time = '2025-12-14 23:59'");
    add_order("A2", "00001", "已取件", "2025-12-01 10:00:00");
    set_order("A2", "pickup_time = '2025-12-15 00:05'");
    add_order("A3", "00001", "已取件", "2026-03-01 10:00:00");
    set_order("A3", "pickup_time = '2026-03-14 17:00'");
    add_line("A3", "襯衫");
    add_order("A4", "00001", "已取件");  // no pickup time
    add_order("A5", "00001", "待出");
    // A recent pickup time alone is not enough: the status is still pending, so A5 stays out.
    set_order("A5", "pickup_time = '2026-03-14 17:00'");

    auto h = arrivals::get_recent_history_orders(*db, "00001");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].oid, "A3");
    EXPECT_TRUE(h[0].picked_up);
    EXPECT_EQ(h[0].pickup, "2026-03-14");
    EXPECT_EQ(h[0].summary, "襯衫");
    EXPECT_EQ(h[1].oid, "A2");
    EXPECT_TRUE(arrivals::get_recent_history_orders(*db, "").empty());
    // Seven days back is 2026-03-08, which leaves A3 and drops A2.
    EXPECT_EQ(arrivals::get_recent_history_orders(*db, "00001", 7).size(), 1u);
}

TEST_F(ArrivalTest, DeskSnapshotOfAKnownCustomer) {
    add_cust("00001", "王小明", "0911", 350);
    add_order("P1", "00001", "待出", "2026-03-09 10:00:00", 200);  // due yesterday, ready, paid
    set_order("P1", "expected_date = '2026-03-14', is_ready = 1, payment_method = '現金'");
    add_line("P1", "襯衫", "水洗", "", "", 100, "", "", 2);
    add_order("P2", "00001", "待出", "2026-03-05 10:00:00", 300);  // due three days ago, not ready, unpaid
    // The blanks around the word must not make the order count as paid.
    set_order("P2", "expected_date = '2026-03-12', payment_method = ' 未付 '");
    add_line("P2", "西裝");
    add_order("P3", "00001", "待出", "2026-03-13 10:00:00", 120);  // not due, unpaid
    set_order("P3", "expected_date = '2026-03-20'");
    add_order("P4", "00001", "待出", "2026-03-14 10:00:00", 80);  // unreadable date
    set_order("P4", "expected_date = '下週', is_ready = 1, payment_method = 'LINE Pay'");
    // H1 to H5 are picked up on 02-11 to 02-15 and H6 has no pickup time. The totals run from 100
    // to 600, which gives the 2100 spent below.
    for (int i = 1; i <= 6; ++i) {
        const std::string oid = "H" + std::to_string(i);
        add_order(oid, "00001", "已取件", "2026-02-0" + std::to_string(i) + " 10:00:00", 100 * i);
        if (i != 6) set_order(oid, "pickup_time = ?", {"2026-02-1" + std::to_string(i) + " 12:00"});
    }
    // Places H6 between H4, picked up on 02-14, and H3, picked up on 02-13 at 12:00.
    set_order("H6", "date = '2026-02-13 15:00:00'");

    auto s = arrivals::customer_desk_snapshot(*db, "00001", std::string("2026-03-15"));
    EXPECT_EQ(s.balance, 350);
    ASSERT_EQ(s.pending.size(), 4u);
    // The most overdue order leads even though it is not ready; readiness only decides between
    // equal days.
    EXPECT_EQ(s.pending[0].oid, "P2");
    EXPECT_EQ(s.pending[0].overdue, 3);
    EXPECT_FALSE(s.pending[0].paid);
    EXPECT_EQ(s.pending[1].oid, "P1");
    EXPECT_EQ(s.pending[1].overdue, 1);
    EXPECT_TRUE(s.pending[1].paid);
    EXPECT_EQ(s.pending[1].qty, 2);
    EXPECT_EQ(s.pending[2].oid, "P4");  // ready before not ready among equal days
    EXPECT_EQ(s.pending[2].overdue, 0);
    EXPECT_EQ(s.pending[3].oid, "P3");
    // Two pieces of P1 and one of P2. P3 and P4 have no lines and add nothing.
    EXPECT_EQ(s.pending_qty, 3);
    // 300 of P2 and 120 of P3, whose payment method was never set and so counts as unpaid.
    EXPECT_EQ(s.pending_unpaid, 420);
    EXPECT_EQ(s.ready_count, 2);
    // The list stops at five and drops H1, while visits and spent still cover all six orders.
    ASSERT_EQ(s.history.size(), 5u);
    EXPECT_EQ(s.history[0].oid, "H5");
    EXPECT_EQ(s.history[0].date, "2026-02-15");
    EXPECT_EQ(s.history[2].oid, "H6");  // no pickup time: its intake time counts
    EXPECT_EQ(s.history[2].date, "2026-02-13");
    EXPECT_EQ(s.history[4].oid, "H2");
    EXPECT_EQ(s.visits, 6);
    EXPECT_EQ(s.spent, 2100);

    // An empty customer id gives an empty snapshot, not an error.
    auto blank = arrivals::customer_desk_snapshot(*db, "");
    EXPECT_EQ(blank.balance, 0);
    EXPECT_TRUE(blank.pending.empty());
    EXPECT_TRUE(blank.history.empty());
    EXPECT_EQ(blank.visits, 0);
}

}  // namespace
}  // namespace tw
