// The order lists' page read: its conditions and where the paging lands.
#include "store/intake_queries.h"
#include "store/ledger.h"
#include "store/order_lists.h"
#include "store/orders.h"
#include "store/payment_ledger.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

namespace ol = order_lists;

// The tests insert orders straight into the table and compare the numbers a page read returns, in
// order. Paging is judged against the same query read as a single page, so a wrong boundary shows
// as a missing, doubled or misplaced number.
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
    // Keeps the order of the page's rows, so comparisons check the sorting as well as which orders
    // matched.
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
    // An empty expected date sorts before every real date as text, so a plain comparison with
    // today would call A3 overdue. The "overdue only" case expects A1 alone.
    order("A3", "李四", "", 0);
    // Its expected date has passed too, but it is picked up, so it must stay out of each pending
    // case and appear only under picked_up.
    order("B1", "王小明", "2026-03-01", 0, 100, "已取件");
    struct Case {
        const char* name;
        ol::ListQuery q;
        std::vector<std::string> expect;
    };
    // Starts from a default query and applies one change, so each case below tests a single
    // condition.
    auto q = [](auto change) {
        ol::ListQuery x;
        change(x);
        return x;
    };
    // The keyword is trimmed, as " 王 " finds A1. "%" has to be escaped before it reaches LIKE,
    // where it would otherwise match every order; only A2's name, 100%_棉, contains the sign
    // itself.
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
    // An empty key sets no condition, so both orders come back.
    EXPECT_EQ(found("").size(), 2u);
}

TEST_F(OrderListsTest, PickerRowsCountEachCustomersWaitingOrders) {
    add_cust("C1", "王小明", "0912", 300);
    add_cust("C2", "李四");
    add_cust("C3", "張三");
    // Sets creation dates that differ from the id order: C3 in February, C1 in January, C2 in the
    // December before. The expected list runs from newest to oldest, which sorting by id could not
    // produce.
    exec(
        "UPDATE customers SET created_at = CASE id WHEN 'C1' THEN '2026-01-02' WHEN 'C3' THEN '2026-02-01' "
        "ELSE '2025-12-01' END, tags = 'VIP' WHERE id <> ''");
    add_order("A1", "C1");
    add_order("A2", "C1");
    add_order("A3", "C1", "已取件");
    add_order("A4", "C3");
    add_order("A5", "C9");  // a customer no longer listed
    std::vector<std::string> got;
    for (const auto& r : intake::customer_pick_rows(*db))
        got.push_back(r.id + " " + r.name + " " + std::to_string(r.balance) + " " +
                      std::to_string(r.pending) + " " + r.tags);
    // C1 has three orders, but A3 is picked up, so it counts 2. C2 has none and is still listed
    // with 0. A5's customer has no row, so the order adds neither a line nor a count.
    EXPECT_EQ(got, (std::vector<std::string>{"C3 張三 0 1 VIP", "C1 王小明 300 2 VIP", "C2 李四 0 0 VIP"}));
}

TEST_F(OrderListsTest, PagingLandsOnTheLastPageOrKeepsWithinRange) {
    for (int i = 1; i <= 5; ++i) order("P" + std::to_string(i), "n", "", 0);
    ol::ListQuery q;
    q.per_page = 2;
    // Asks for the last page without knowing its number. Five orders at two a page make three
    // pages, the last holding only P5.
    q.last_page = true;
    auto p = ol::read_list_page(*db, q);
    EXPECT_EQ(p.total_items, 5);
    EXPECT_EQ(p.total_pages, 3);
    EXPECT_EQ(p.page, 3);
    EXPECT_EQ(oids(p), std::vector<std::string>{"P5"});
    q.last_page = false;
    // A page beyond the end is pulled back to the last one, 3, instead of returning an empty page.
    q.page = 9;
    EXPECT_EQ(ol::read_list_page(*db, q).page, 3);
    q.page = 1;
    EXPECT_EQ(oids(ol::read_list_page(*db, q)), (std::vector<std::string>{"P1", "P2"}));
}

// Pages can be read by continuing from the anchor of the page shown before. This walks the lists
// in both directions with such anchors and demands the same rows that cutting the whole list into
// fours gives.
TEST_F(OrderListsTest, PagesWalkedEitherWayMatchTheWholeList) {
    for (int i = 1; i <= 19; ++i) {
        char oid[16];
        // 7 and 19 share no factor, so i * 7 % 19 + 1 yields each number from 1 to 19 once, in
        // mixed order: i = 1 gives 8, i = 2 gives 15. The text has 12 characters and fits the
        // buffer with its terminator.
        std::snprintf(oid, sizeof oid, "2026031%05d", i * 7 % 19 + 1);  // not inserted in number order
        order(oid, i % 3 ? "王小明" : "李四", "", i % 2);
    }
    // Picked up: no pickup time, an empty one, shared times (number order
    // between them) and single ones.
    const std::vector<std::pair<std::string, Value>> picked = {
        {"20260301", Value()},     {"20260302", Value()},     {"20260309", Value()},
        {"20260304", Value()},     {"20260305", Value()},     {"20260306", Value()},
        {"20260307", Value("")},   {"20260303", Value("")},   {"20260311", Value("T1")},
        {"20260308", Value("T1")}, {"20260310", Value("T1")}, {"20260312", Value("T2")},
        {"20260315", Value("T2")}, {"20260314", Value("T2")}, {"20260313", Value("T2")},
        {"20260316", Value("T3")}, {"20260318", Value("T4")}, {"20260317", Value("T5")},
    };
    // The time is bound as a Value so that NULL and '' are stored as different things. The six
    // NULL rows outnumber a page of four, so a page boundary falls among rows without a time,
    // where only the order number can tell where to continue.
    for (const auto& [oid, at] : picked)
        exec(
            "INSERT INTO orders (oid, date, cust_name, phone, total, status, pickup_time) "
            "VALUES (?, '2026-03-01 09:00:00', 'n', '', 100, '已取件', ?)",
            {oid, at});
    auto q = [](ol::ListKind kind, const std::string& keyword = "") {
        ol::ListQuery x;
        x.kind = kind;
        x.keyword = keyword;
        x.per_page = 4;
        return x;
    };
    // Pending holds 19 orders, 13 of them matching 王, so last pages of 3 and 1 rows are covered.
    // Each picked-up number contains "03" within 202603, so that keyword keeps all 18 while still
    // going through the search condition.
    const std::vector<std::pair<const char*, ol::ListQuery>> cases = {
        {"pending", q(ol::ListKind::pending)},
        {"pending with a keyword", q(ol::ListKind::pending, "王")},
        {"picked up", q(ol::ListKind::picked_up)},
        {"picked up by part of the number", q(ol::ListKind::picked_up, "03")},
        {"nothing matches", q(ol::ListKind::pending, "不存在")},
    };
    for (const auto& [name, base] : cases) {
        SCOPED_TRACE(name);
        ol::ListQuery all = base;
        all.per_page = 1000;
        const std::vector<std::string> whole = oids(ol::read_list_page(*db, all));
        // Rounds up: 19 orders give (19 + 3) / 4 = 5 pages, and 18 also give 5. A list without
        // matches still counts as one page.
        const int pages = std::max<int>(1, static_cast<int>((whole.size() + 3) / 4));
        // Both ends are clamped to the list, so the last page may be short and an empty list gives
        // an empty slice. For 19 orders page 5 runs from 16 to 19.
        auto slice = [&](int page) {
            const size_t from = static_cast<size_t>(page - 1) * 4;
            return std::vector<std::string>(
                whole.begin() + static_cast<long>(std::min(from, whole.size())),
                whole.begin() + static_cast<long>(std::min(from + 4, whole.size())));
        };
        auto check = [&](const ol::ListPage& p, int page) {
            EXPECT_EQ(p.page, page);
            EXPECT_EQ(p.total_pages, pages);
            EXPECT_EQ(p.total_items, static_cast<int64_t>(whole.size()));
            EXPECT_EQ(oids(p), slice(page)) << "page " << page;
        };
        // A new search lands on the last page; then back to the first page,
        // forth to the last, and each page read again where it stands.
        ol::ListQuery x = base;
        x.last_page = true;
        ol::ListPage p = ol::read_list_page(*db, x);
        check(p, pages);
        // While last_page is set it decides the page, so it must be cleared before the page
        // numbers below have any effect.
        x.last_page = false;
        for (int step : {-1, +1, 0}) {
            // Step -1 walks from the page before the last down to 1, +1 from 2 up to the last, and
            // 0 goes through all pages from 1, reading each a second time. With a single page the
            // first two walks have nothing to do.
            for (int page = step < 0   ? pages - 1
                            : step > 0 ? 2
                                       : 1;
                 page >= 1 && page <= pages; page += step ? step : 1) {
                x.page = page;
                // The anchor comes from the page read just before, normally a neighbour. The walk
                // with step 0 begins with a jump instead, from the last page to the first, so an
                // anchor that is not adjacent is covered too.
                x.anchor = p.anchor;
                p = ol::read_list_page(*db, x);
                check(p, page);
                if (step == 0) {
                    // Same page number, now with that page's own anchor: it must return the same
                    // rows and not move on.
                    x.anchor = p.anchor;
                    check(ol::read_list_page(*db, x), page);
                }
            }
        }
        // A middle page asked for directly, without the page beside it.
        x = base;
        x.page = 2;
        // No anchor is given here. The list without matches has one page, so asking for page 2
        // lands on page 1.
        check(ol::read_list_page(*db, x), std::min(2, pages));
    }
}

TEST_F(OrderListsTest, PageRowsReadAsTheSingleOrderReadReadsThem) {
    // Columns holding what an older program or a hand edit may have left:
    // numbers in text columns, text in number columns, NULLs.
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, "
        "payment_method, discount, expected_date, paid_at, rush_fee, storage_fee, is_ready) VALUES "
        "('A1', '2026-03-10 09:00:00', 42, NULL, x'30393132', '120', 7, '待出', NULL, '現金', 5.5, 3.0, '', "
        "'abc', NULL, '1')");
    order("A2", "王", "2026-03-12", 0, 80);
    // Books a ledger event for A2, so that its mark differs from the one of an order without any.
    ASSERT_TRUE(db->execute_transaction(payment_ledger::adjust_event_ops("A2", 30, "現金", 1)));
    ol::ListQuery q;
    q.last_page = true;
    const ol::ListPage page = ol::read_list_page(*db, q);
    ASSERT_EQ(oids(page), (std::vector<std::string>{"A1", "A2"}));
    auto flat = [](const orders::OrderRow& o) {
        return o.oid + "|" + o.date + "|" + o.cust_id + "|" + o.cust_name + "|" + o.phone + "|" +
               std::to_string(o.total) + "|" + o.staff + "|" + o.status + "|" + o.pickup_time + "|" +
               o.payment_method + "|" + std::to_string(o.discount) + "|" + o.expected_date + "|" + o.paid_at +
               "|" + std::to_string(o.rush_fee) + "|" + std::to_string(o.storage_fee) + "|" +
               (o.is_ready ? "ready" : "not");
    };
    for (const auto& row : page.rows) {
        const auto one = orders::read_order(*db, row.oid);
        // The read must succeed and must also have found the order, since the value is
        // dereferenced below.
        ASSERT_TRUE(one && one.value);
        EXPECT_EQ(flat(row), flat(*one.value));
    }
    // What the odd values turn into: NULL name and pickup time become empty, the blob x'30393132'
    // reads as 0912, the text '120' as 120, the discount 5.5 is cut to 5, 'abc' and a NULL fee
    // become 0, and a ready mark stored as '1' counts as ready.
    EXPECT_EQ(flat(page.rows[0]), "A1|2026-03-10 09:00:00|42||0912|120|7|待出||現金|5|3.0||0|0|ready");
    // Each row carries the mark its order stands at, as the marks read reads
    // it, and so does each row read by number (an unknown one is left out).
    const auto marks = ledger::order_marks(*db, {"A1", "A2"});
    ASSERT_TRUE(marks);
    // Makes sure the comparison of marks below involves a real ledger position and not just two
    // zeros.
    EXPECT_GT(page.rows[1].ledger, 0);
    for (const auto& row : page.rows) EXPECT_EQ(row.mark(), marks->at(row.oid)) << row.oid;
    const auto by_number = ol::read_list_rows(*db, {"A2", "gone", "A1"});
    ASSERT_TRUE(by_number);
    ASSERT_EQ(by_number.value.size(), 2u);
    // The rows come back in the order the numbers were asked for, not in list order.
    EXPECT_EQ(by_number.value[0].mark(), marks->at("A2"));
    EXPECT_EQ(by_number.value[1].mark(), marks->at("A1"));
    // The page's keys keep the stored values, NULL included.
    EXPECT_EQ(page.anchor.first_oid, Value("A1"));
    EXPECT_TRUE(page.anchor.first_time.is_null());
    EXPECT_EQ(page.anchor.last_oid, Value("A2"));

    // A page read that fails reads as no orders.
    exec("ALTER TABLE orders RENAME COLUMN staff TO staff_name");
    const ol::ListPage broken = ol::read_list_page(*db, q);
    EXPECT_TRUE(broken.rows.empty());
    // A failed read leaves no usable anchor: page numbers start at 1, so 0 stands for none.
    EXPECT_EQ(broken.anchor.page, 0);
}

TEST_F(OrderListsTest, AnchorOfOtherConditionsOrAChangedListIsNotUsed) {
    for (int i = 1; i <= 12; ++i) order("P" + std::to_string(100 + i), i % 2 ? "王" : "李", "", 0);
    ol::ListQuery x;
    x.per_page = 3;
    x.page = 2;
    const ol::ListPage all_p2 = ol::read_list_page(*db, x);
    ASSERT_EQ(oids(all_p2), (std::vector<std::string>{"P104", "P105", "P106"}));

    // The keyword changed while the page number stayed.
    x.keyword = "王";
    // 王 matches six orders, P101 to P111 in steps of two, which makes two pages. Page 3 is
    // therefore pulled back to page 2, and the anchor of the unfiltered list must not influence
    // the rows.
    x.page = 3;
    x.anchor = all_p2.anchor;
    EXPECT_EQ(oids(ol::read_list_page(*db, x)), (std::vector<std::string>{"P107", "P109", "P111"}));

    // Orders came in before the page shown: the next page counts them.
    order("P001", "王", "", 0);
    order("P002", "王", "", 0);
    x = ol::ListQuery{};
    x.per_page = 3;
    x.page = 3;
    x.anchor = all_p2.anchor;
    // The list now starts P001 P002 P101 | P102 P103 P104, so page 3 begins at P105. Continuing
    // after the anchor's last row, P106, would have skipped P105 and P106.
    EXPECT_EQ(oids(ol::read_list_page(*db, x)), (std::vector<std::string>{"P105", "P106", "P107"}));
}

}  // namespace
}  // namespace tw::test
