// The order lists' page read: its conditions and where the paging lands.
#include "store/intake_queries.h"
#include "store/order_lists.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

namespace ol = order_lists;

class OrderListsTest : public StoreTest {
protected:
    void order(const std::string& oid, const std::string& name, const std::string& expected, int ready,
               int64_t total = 100, const std::string& status = "待出") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, expected_date, "
            "is_ready, payment_method) VALUES (?, '2026-03-10 09:00:00', '', ?, '0912', ?, '', ?, ?, ?, "
            "'未付')",
            {oid, name, total, status, expected, ready});
    }
    static std::vector<std::string> oids(const ol::ListPage& p) {
        std::vector<std::string> out;
        for (const auto& r : p.rows) out.push_back(r.oid);
        return out;
    }
};

TEST_F(OrderListsTest, ConditionsNarrowThePendingList) {
    // Today is 2026-03-15.
    order("A1", "王小明", "2026-03-14", 0);
    order("A2", "100%_棉", "2026-03-16", 1, 300);
    order("A3", "李四", "", 0);
    order("B1", "王小明", "2026-03-01", 0, 100, "已取件");
    struct Case {
        const char* name;
        ol::ListQuery q;
        std::vector<std::string> expect;
    };
    auto q = [](auto change) {
        ol::ListQuery x;
        change(x);
        return x;
    };
    const std::vector<Case> cases = {
        {"all pending", {}, {"A1", "A2", "A3"}},
        {"overdue only", q([](ol::ListQuery& x) { x.overdue_only = true; }), {"A1"}},
        {"not ready only", q([](ol::ListQuery& x) { x.not_ready_only = true; }), {"A1", "A3"}},
        {"keyword", q([](ol::ListQuery& x) { x.keyword = " 王 "; }), {"A1"}},
        {"a percent sign is taken literally", q([](ol::ListQuery& x) { x.keyword = "%"; }), {"A2"}},
        {"an underscore too", q([](ol::ListQuery& x) { x.keyword = "0%_"; }), {"A2"}},
        {"amount range", q([](ol::ListQuery& x) { x.min_amount = "200"; }), {"A2"}},
        {"picked up", q([](ol::ListQuery& x) { x.kind = ol::ListKind::picked_up; }), {"B1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(oids(ol::read_list_page(*db, c.q)), c.expect) << c.name;
}

TEST_F(OrderListsTest, IntakeSearchTakesWildcardsLiterally) {
    order("A1", "王小明", "", 0);
    order("A2", "100%_棉", "", 0);
    const auto found = [&](const std::string& key) {
        std::vector<std::string> out;
        for (const auto& h : intake::search_orders(*db, key)) out.push_back(h.oid);
        return out;
    };
    EXPECT_EQ(found("%"), std::vector<std::string>{"A2"});
    EXPECT_EQ(found("0%_"), std::vector<std::string>{"A2"});
    EXPECT_EQ(found("王"), std::vector<std::string>{"A1"});
    EXPECT_EQ(found("").size(), 2u);
}

TEST_F(OrderListsTest, PagingLandsOnTheLastPageOrKeepsWithinRange) {
    for (int i = 1; i <= 5; ++i) order("P" + std::to_string(i), "n", "", 0);
    ol::ListQuery q;
    q.per_page = 2;
    q.last_page = true;
    auto p = ol::read_list_page(*db, q);
    EXPECT_EQ(p.total_items, 5);
    EXPECT_EQ(p.total_pages, 3);
    EXPECT_EQ(p.page, 3);
    EXPECT_EQ(oids(p), std::vector<std::string>{"P5"});
    q.last_page = false;
    q.page = 9;
    EXPECT_EQ(ol::read_list_page(*db, q).page, 3);
    q.page = 1;
    EXPECT_EQ(oids(ol::read_list_page(*db, q)), (std::vector<std::string>{"P1", "P2"}));
}

}  // namespace
}  // namespace tw::test
