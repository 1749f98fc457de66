/*
 * Drives the phone portal's order pages (pickup, edit and void) against a test database and checks
 * both the HTML answer and the rows left behind. A typical test seeds an order, reads its pickup
 * page for the hidden mark, posts the form with that mark, then compares the order row with the
 * payment_events ledger. The settings, the test clock and the database are shared by the whole
 * test body, so a case that changes one of them affects the cases after it. One test goes through
 * the running HTTPS server with two threads; the others call the handlers or store functions
 * in-process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "net/https_client.h"
#include "net/portal_pages.h"
#include "portal_fixture.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/portal_orders.h"
#include "support/failing_reads.h"
#include "support/scoped_env.h"
#include "support/store_reads.h"
#include "support/wait.h"

namespace tw::net {
namespace {

using test::has;

// Today is 2026-03-15 on the test clock.
class PortalOrders : public test::PortalTest {
protected:
    // The fee rule is on at the start of each test, so an order from order() owes a fee unless the
    // test turns the rule off.
    void SetUp() override {
        PortalTest::SetUp();
        fee_rule(true);
    }
    // With no free days, each day past the expected date costs 20: from 2026-03-12 to 2026-03-15
    // is 3 days, so 60. Only the switch varies between cases. A failed ASSERT here leaves just
    // this helper, not the calling test, but it still marks the test as failed.
    static void fee_rule(bool on) {
        ASSERT_TRUE(update_ui_settings([&](Json& j) {
            j["storage_fee_enabled"] = on;
            j["storage_free_days"] = 0;
            j["storage_fee_per_day"] = 20;
        }));
    }
    // Expected 2026-03-12: three days over, a fee of 60 while the rule is on.
    void order(const std::string& oid, int64_t total, const std::string& pm = "") {
        // The row is inserted unpaid first and the payment method is set by a later UPDATE, so the
        // ledger entry comes from that change of the column. Without pm the order has no ledger
        // entry at all, which the refusal tests rely on when they count zero events.
        add_order(oid, "C1", "待出", "2026-03-10", total);
        exec(
            "UPDATE orders SET cust_name = '王小明', phone = '0912', expected_date = '2026-03-12' WHERE oid "
            "= ?",
            {oid});
        // Paying through the column books the charge, as a checkout does.
        if (!pm.empty()) exec("UPDATE orders SET payment_method = ? WHERE oid = ?", {pm, oid});
    }
    // Form fields go straight into params, so nothing needs URL encoding here, unlike the raw body
    // built for the HTTPS test.
    static httplib::Request post(const std::string& target, const httplib::Params& form = {}) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        req.params = form;
        return req;
    }
    // The pickup form's hidden mark of what the page showed.
    static std::string seen_in(const std::string& page) {
        // A page without the field gives a readable placeholder instead of an empty string, so a
        // failed comparison shows that the field was missing.
        static const std::regex re("name=\"seen\" value=\"([^\"]*)\"");
        std::smatch m;
        return std::regex_search(page, m, re) ? m[1].str() : std::string("<no seen field>");
    }
    // Loads the page anew at each call, so the mark describes the order at that moment. Take it
    // before changing the order if the test wants a stale mark.
    std::string seen_of(const std::string& oid) {
        return seen_in(run(request("GET", "/pickup/" + oid, true)).body);
    }
    // A refused pickup's page: never titled or headed as done, the red
    // refusal, and the way back to the order's pickup page.
    static void expect_refused_page(const std::string& body, const std::string& oid) {
        EXPECT_TRUE(has(body, "<title>取件未完成</title>")) << body;
        EXPECT_TRUE(has(body, "<h1>取件未完成</h1>")) << body;
        // The refused title 取件未完成 does not contain 取件完成, because 未 splits it, so this check does
        // not trip over the two lines above.
        EXPECT_FALSE(has(body, "取件完成")) << body;
        EXPECT_TRUE(has(body, "<div class=\"red\">處理失敗,請重試(未變更)</div>")) << body;
        EXPECT_TRUE(has(body, "href=\"/pickup/" + oid + "\">返回取件頁 ▸</a>")) << body;
    }
    int64_t num(const std::string& sql, const Params& p = {}) { return test::read_int(*db, sql, p); }
    std::string txt(const std::string& sql, const Params& p = {}) { return test::read_text(*db, sql, p); }
};

// Walks the amounts due through page, POST and ledger. A payment of 500 whose total later drops to
// 460 leaves 40 over; with the fee the total becomes 520, so 20 is taken. If the total drops to
// 400, the 100 left over covers the whole fee and nothing is taken. A total raised to 650 without
// a fee leaves 150 to collect.
TEST_F(PortalOrders, PickupTakesWhatIsDueAndTheFee) {
    struct Case {
        const char* name;
        std::string pm;
        int64_t raise_to;  // total changed on the desk after payment (or by a return), 0 for none
        bool fee_on;
        const char* charge_fee;
        const char* page_due;  // what the page asks for
        int64_t total_after, fee_after;
        const char* kind;  // the new ledger row, "" for none
        int64_t amount;
        const char* taken;
    } cases[] = {
        {"unpaid with the fee", "", 0, true, "1", "應收現金 <span class=\"red\">$500", 560, 60, "charge", 560,
         "收 $560"},
        {"unpaid without the fee", "", 0, true, "", "應收現金", 500, 0, "charge", 500, "收 $500"},
        {"paid with the fee", "現金", 0, true, "1", "已付款", 560, 60, "adjust", 60, "收 $60"},
        {"raised on the desk", "現金", 650, false, "", "應收現金 <span class=\"red\">$150", 650, 0, "adjust",
         150, "收 $150"},
        {"nothing due", "現金", 0, false, "", "已付款", 500, 0, "", 0, "收 $0"},
        {"fee off, forged box", "現金", 0, false, "1", "已付款", 500, 0, "", 0, "收 $0"},
        {"unpaid marked 未付", "未付", 0, false, "1", "應收現金", 500, 0, "charge", 500, "收 $500"},
        // Returned with its payment kept: what the ledger holds above the total pays the fee first.
        {"holding part of the fee", "現金", 460, true, "1",
         "<span class=\"red\">$60</span>(先前已收 $40,本次收 $20)", 520, 60, "adjust", 20, "收 $20"},
        {"holding more than the fee", "現金", 400, true, "1", "$60</span>(先前已收 $60,本次收 $0)", 460, 60,
         "", 0, "收 $0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is set again for each case because the setting outlives the loop pass that
        // wrote it.
        fee_rule(c.fee_on);
        // Each case gets its own order number, 202603100010 upward, so ledger sums by oid do not
        // mix between cases.
        const std::string oid = "2026031000" + std::to_string(10 + n++);
        order(oid, 500, c.pm);
        if (c.raise_to) exec("UPDATE orders SET total = ? WHERE oid = ?", {c.raise_to, oid});
        // Counted after the payment and the total change, so the difference taken later holds only
        // what the pickup itself books.
        const int64_t events_before = num("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid});

        const auto page = run(request("GET", "/pickup/" + oid, true));
        ASSERT_EQ(page.status, 200);
        EXPECT_TRUE(has(page.body, c.page_due)) << page.body;
        // The split of the fee into money already held and money to take now may appear only in
        // the cases that expect it.
        EXPECT_EQ(has(page.body, "先前已收"), has(c.page_due, "先前已收"));
        // The fee checkbox is offered only while the rule is on. The forged box case posts it
        // anyway and must still end with a fee of 0.
        EXPECT_EQ(has(page.body, "name=\"charge_fee\""), c.fee_on);

        // The mark is taken from the very page checked above, as a browser would send it. An empty
        // charge_fee counts as not ticked.
        const auto res =
            run(post("/pickup/" + oid, {{"seen", seen_in(page.body)}, {"charge_fee", c.charge_fee}}));
        EXPECT_TRUE(has(res.body, "<title>取件完成</title>")) << res.body;
        EXPECT_TRUE(has(res.body, "✅ 取件完成")) << res.body;
        EXPECT_TRUE(has(res.body, c.taken));
        EXPECT_EQ(txt("SELECT status FROM orders WHERE oid = ?", {oid}), "已取件");
        EXPECT_EQ(num("SELECT total FROM orders WHERE oid = ?", {oid}), c.total_after);
        EXPECT_EQ(num("SELECT IFNULL(storage_fee, 0) FROM orders WHERE oid = ?", {oid}), c.fee_after);
        // An order with no method, or with 未付, counts as unpaid and is recorded as cash on pickup;
        // an existing method is kept.
        EXPECT_EQ(txt("SELECT payment_method FROM orders WHERE oid = ?", {oid}),
                  c.pm.empty() || c.pm == "未付" ? "現金" : c.pm);
        if (c.pm.empty() || c.pm == "未付") {
            EXPECT_NE(txt("SELECT IFNULL(paid_at, '') FROM orders WHERE oid = ?", {oid}), "");
        }
        const int64_t added = num("SELECT COUNT(*) FROM payment_events WHERE oid = ?", {oid}) - events_before;
        // A pickup that takes nothing must add no row, not even one of 0. The sum check below is
        // skipped too, since the ledger can rightly exceed the total here: 500 held against 460.
        if (std::string(c.kind).empty()) {
            EXPECT_EQ(added, 0);
            continue;
        }
        ASSERT_EQ(added, 1);
        // Newest row first, so this reads the entry the pickup just added and not the earlier
        // payment.
        EXPECT_EQ(txt("SELECT kind FROM payment_events WHERE oid = ? ORDER BY id DESC", {oid}), c.kind);
        EXPECT_EQ(num("SELECT amount FROM payment_events WHERE oid = ? ORDER BY id DESC", {oid}), c.amount);
        // Old and new entries together must equal the final total, for example 500 + 20 = 520 when
        // part of the fee was already held.
        EXPECT_EQ(num("SELECT SUM(amount) FROM payment_events WHERE oid = ?", {oid}), c.total_after);
        if (std::string(c.kind) == "adjust") {
            EXPECT_EQ(txt("SELECT operator FROM payment_events WHERE oid = ? ORDER BY id DESC", {oid}),
                      "手機");
            EXPECT_EQ(txt("SELECT note FROM payment_events WHERE oid = ? ORDER BY id DESC", {oid}),
                      "手機取件加收保管費");
        }
    }
}

// The second POST carries no mark and asks for the fee, yet it is redirected and not refused: the
// picked-up state is answered before the mark is looked at. The total stays 500, so repeating the
// form cannot add a fee afterwards.
TEST_F(PortalOrders, PickupOfAPickedUpOrderRedirectsAndUnknownSaysSo) {
    order("202603100001", 500, "現金");
    ASSERT_TRUE(
        has(run(post("/pickup/202603100001", {{"seen", seen_of("202603100001")}})).body, "✅ 取件完成"));
    const auto again = run(post("/pickup/202603100001", {{"charge_fee", "1"}}));
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(again.get_header_value("Location"), "/pickup/202603100001");
    EXPECT_EQ(num("SELECT total FROM orders WHERE oid = '202603100001'"), 500);
    const auto page = run(request("GET", "/pickup/202603100001", true));
    EXPECT_TRUE(has(page.body, "此單已於 2026-03-15 10:00 取件"));
    EXPECT_TRUE(has(page.body, "href=\"/o/202603100001\""));
    EXPECT_TRUE(has(run(request("GET", "/pickup/nope", true)).body, "查無此單號"));
}

// The mark is read while the ledger still exists, so the refusal comes from the POST and not from
// a missing mark. Renaming the table makes each query on payment_events fail.
TEST_F(PortalOrders, PickupRefusesWhenTheLedgerCannotBeRead) {
    order("202603100001", 500);
    const std::string seen = seen_of("202603100001");
    exec("ALTER TABLE payment_events RENAME TO payment_events_away");
    const auto res = run(post("/pickup/202603100001", {{"seen", seen}, {"charge_fee", "1"}}));
    expect_refused_page(res.body, "202603100001");
    // The table has to be back under its name before the count below can run.
    exec("ALTER TABLE payment_events_away RENAME TO payment_events");
    EXPECT_EQ(txt("SELECT status FROM orders WHERE oid = '202603100001'"), "待出");
    EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), 0);
}

// A fee that cannot be worked out is not charged, and the log says why.
TEST_F(PortalOrders, StorageFeeThatCannotBeReadCountsZeroAndIsLogged) {
    order("202603100001", 500);
    // Shows that the order does owe a fee, so the 0 below can only come from the failing reads.
    EXPECT_EQ(portal::order_storage_fee(*db, "202603100001"), 60);
    {
        test::FailingReads locked(*db);
        EXPECT_EQ(portal::order_storage_fee(*db, "202603100001"), 0);
    }
    EXPECT_TRUE(has(log_text(), "保管費計算失敗,以 0 計(202603100001)"));
}

// Calls the store functions directly, without the page. phone_pickup gets the order as it was read
// earlier, with a total of 500, and must notice that the row now says 800. It then changes
// nothing: status, total and ledger stay as the desk left them.
TEST_F(PortalOrders, ADeskChangeBetweenPageAndPostRefusesThePickup) {
    order("202603100001", 500);
    const auto seen = portal_orders::read_pickup(*db, "202603100001");
    // The result can succeed and still hold no order, so both are checked before the value is
    // used.
    ASSERT_TRUE(seen && seen.value);
    // The desk raises the total after the phone read the order.
    exec("UPDATE orders SET total = 800 WHERE oid = '202603100001'");
    const auto done = portal_orders::phone_pickup(*db, *seen.value, 60);
    EXPECT_FALSE(done);
    EXPECT_EQ(done.message, "訂單或已收款已變動,請重新核對");
    EXPECT_EQ(txt("SELECT status FROM orders WHERE oid = '202603100001'"), "待出");
    EXPECT_EQ(num("SELECT total FROM orders WHERE oid = '202603100001'"), 800);
    EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), 0);
}

// The phone takes what its page showed: a desk change between the page and
// its POST refuses the pickup, and a form without the page's mark is refused.
TEST_F(PortalOrders, ADeskChangeAfterThePageLoadedRefusesThePost) {
    // Each case supplies the change made between loading the page and posting it; the name also
    // decides whether the mark is sent at all.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> desk;
        bool redirected;  // a picked-up order answers with its page first
    } cases[] = {
        {"total changed",
         [&](const std::string& oid) { exec("UPDATE orders SET total = 600 WHERE oid = ?", {oid}); }, false},
        {"paid at the desk",
         [&](const std::string& oid) {
             // Setting the payment method books a charge in the ledger, so the event count further
             // down has to be taken after this step.
             exec("UPDATE orders SET payment_method = '現金', paid_at = '2026-03-15 10:00:00' WHERE oid = ?",
                  {oid});
         },
         false},
        {"picked up at the desk",
         [&](const std::string& oid) {
             exec(
                 "UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 10:00', payment_method = "
                 "'現金', "
                 "paid_at = '2026-03-15 10:00:00' WHERE oid = ?",
                 {oid});
         },
         true},
        {"no mark sent", [](const std::string&) {}, false},
        {"fee grown overnight", [](const std::string&) { Clock::advance(std::chrono::hours(24)); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "2026031000" + std::to_string(10 + n++);
        order(oid, 450);
        const std::string seen = seen_of(oid);
        // The mark includes the fee, which is how a passing day is noticed: 24 hours later the
        // order is 4 days over and the fee is 80, not 60. That case moves the shared clock, so it
        // has to stay last; an order made after it would already show 80 here and stop the test.
        ASSERT_TRUE(has(seen, "450|0|待出||60")) << seen;
        c.desk(oid);
        // Taken after the desk's change, so the later comparison isolates what the POST did.
        // IFNULL is needed because one NULL operand would turn the whole joined string into NULL.
        const std::string row_before =
            txt("SELECT status || '|' || total || '|' || IFNULL(payment_method, '') || '|' || "
                "IFNULL(storage_fee, 0) "
                "FROM orders WHERE oid = ?",
                {oid});
        const int64_t events_before = num("SELECT COUNT(*) FROM payment_events");
        httplib::Params form{{"charge_fee", "1"}};
        // The form is otherwise complete, so the missing mark alone causes the refusal in this
        // case.
        if (std::string(c.name) != "no mark sent") form.emplace("seen", seen);
        const auto res = run(post("/pickup/" + oid, form));
        if (c.redirected) {
            EXPECT_EQ(res.status, 303);
            EXPECT_EQ(res.get_header_value("Location"), "/pickup/" + oid);
        } else {
            expect_refused_page(res.body, oid);
        }
        EXPECT_EQ(txt("SELECT status || '|' || total || '|' || IFNULL(payment_method, '') || '|' || "
                      "IFNULL(storage_fee, 0) FROM orders WHERE oid = ?",
                      {oid}),
                  row_before);
        EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), events_before);
        // This order is already picked up, so there is no second pickup to try.
        if (c.redirected) continue;
        // The way back reads the order as it stands now; its pickup goes through.
        const auto again = run(request("GET", "/pickup/" + oid, true));
        ASSERT_TRUE(has(again.body, "確認取件")) << again.body;
        // Uses the mark of the freshly loaded page and leaves the fee out; the same order that was
        // refused a moment ago now goes through.
        const auto done = run(post("/pickup/" + oid, {{"seen", seen_in(again.body)}}));
        EXPECT_TRUE(has(done.body, "✅ 取件完成")) << done.body;
        EXPECT_EQ(txt("SELECT status FROM orders WHERE oid = ?", {oid}), "已取件");
    }
}

// Posts the same form from two threads over real HTTPS and expects one pickup and one ledger
// entry. Both requests carry the same mark, valid when they start, so the pickup itself has to
// settle which one wins.
TEST_F(PortalOrders, TwoPhonesPickingUpTogetherChargeOnce) {
    order("202603100001", 500);
    int base = 0;
    // The process id spreads parallel test runs over different starting ports: id 4321 gives 321 *
    // 10 + 21000 = 24210. The search goes up in steps of 10 and ends at the first port that binds;
    // base stays 0 if none does.
    for (int b = 21000 + (::getpid() % 2000) * 10; b < 60000 && !base; b += 10) {
        httplib::Server probe;
        if (probe.bind_to_port("0.0.0.0", b)) base = b;
    }
    ASSERT_GT(base, 0);
    EnterpriseMobilePortal::start(db.get(), base, base + 10);
    // The server has to be up before its actual port is read and the requests are sent.
    ASSERT_TRUE(test::wait_until([] { return EnterpriseMobilePortal::running(); }));
    test::ScopedEnv ca(TEST_CA_FILE_ENV, (config::BASE_DIR() / "web_cert.pem").string());
    const std::string origin = "https://127.0.0.1:" + std::to_string(EnterpriseMobilePortal::actual_port());
    // This body is sent as raw text, so the mark must be encoded by hand: it holds bars and
    // Chinese characters.
    const std::string form =
        "seen=" + httplib::detail::encode_query_param(seen_of("202603100001")) + "&charge_fee=1";
    HttpsResponse answers[2];
    std::vector<std::thread> phones;
    // Each thread writes only to its own element of answers, and the array is read after both
    // joins, so no lock is needed.
    for (auto& a : answers)
        phones.emplace_back([&] {
            HttpsRequest r;
            r.method = "POST";
            r.url = origin + "/pickup/202603100001";
            r.headers = {{"Cookie", cookie()},
                         {"Origin", origin},
                         {"Content-Type", "application/x-www-form-urlencoded"}};
            r.body = form;
            a = https_request(r);
        });
    // Joining comes before the assertions below, because a fatal one returns from the test and
    // destroying a thread that is still joinable would end the program.
    for (auto& t : phones) t.join();
    int done = 0;
    for (const auto& a : answers) {
        ASSERT_TRUE(a.ok) << a.error;
        // The losing phone may get either of two answers, depending on timing: a redirect if the
        // order already shows as picked up, or the refusal page if it lost later on.
        if (a.status == 200 && has(a.body, "✅ 取件完成"))
            ++done;
        else
            EXPECT_TRUE(a.status == 303 || has(a.body, "處理失敗,請重試(未變更)")) << a.status << a.body;
    }
    EXPECT_EQ(done, 1);
    // 500 plus one fee of 60. A second charge would show up in the total, the event count or the
    // sum.
    EXPECT_EQ(num("SELECT total FROM orders WHERE oid = '202603100001'"), 560);
    EXPECT_EQ(num("SELECT COUNT(*) FROM payment_events"), 1);
    EXPECT_EQ(num("SELECT SUM(amount) FROM payment_events"), 560);
}

// Posts bad dates one after another and checks that each is refused with its own message, then
// makes one valid edit.
TEST_F(PortalOrders, EditChecksTheDates) {
    order("202603100001", 500);
    // A NULL status counts as still employed; 離職 takes the person off the list.
    exec("INSERT INTO staff (id, name, status) VALUES ('S1', '阿美', NULL), ('S2', '阿強', '離職')");
    exec("UPDATE orders SET staff = '阿強' WHERE oid = '202603100001'");
    const auto form = run(request("GET", "/order/202603100001/edit", true));
    EXPECT_TRUE(has(form.body, "value=\"2026-03-10\""));
    EXPECT_TRUE(has(form.body, "<option value=\"阿美\">"));
    // The staff member who left is not offered, so nobody is selected.
    EXPECT_FALSE(has(form.body, "阿強"));
    EXPECT_FALSE(has(form.body, "selected"));

    // 2026-02-30 has the right shape but is no real day, and 2026-1-9 lacks the leading zeros;
    // both count as format errors. The last pair is well formed but one day the wrong way round.
    struct Case {
        const char *date, *expected, *msg;
    } cases[] = {
        {"", "", "送件日必填"},
        {"2026/03/10", "", "送件日格式錯誤 (YYYY-MM-DD)"},
        {"2026-02-30", "", "送件日格式錯誤 (YYYY-MM-DD)"},
        {"2026-01-06", "2026-1-9", "預計取件日格式錯誤 (YYYY-MM-DD)"},
        {"2026-01-06", "2026-01-05", "預計取件日不可早於送件日"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        const auto res = run(post("/order/202603100001/edit",
                                  {{"order_date", c.date}, {"expected_date", c.expected}, {"staff", ""}}));
        EXPECT_TRUE(has(res.body, c.msg)) << res.body;
        // The order keeps its seeded date after each refusal, so a bad form saves nothing and the
        // next case starts from the same row.
        EXPECT_EQ(txt("SELECT date FROM orders WHERE oid = '202603100001'"), "2026-03-10");
    }
    // Empty expected date and staff are allowed and clear the old values. The joined string below
    // would be NULL if either column were NULL, so both must be stored as empty text.
    const auto ok = run(post("/order/202603100001/edit",
                             {{"order_date", "2026-03-11"}, {"expected_date", ""}, {"staff", ""}}));
    EXPECT_TRUE(has(ok.body, "✅ 更新成功"));
    EXPECT_EQ(
        txt("SELECT date || '|' || expected_date || '|' || staff FROM orders WHERE oid = '202603100001'"),
        "2026-03-11||");
}

class PortalVoid : public PortalOrders {
protected:
    // Creates both the file on disk and its database row, so a test can tell whether a void
    // removed or kept each of them.
    void photo_folder(const std::string& oid) {
        write_file(config::PHOTO_DIR() / oid / "a.jpg", "jpg");
        exec("INSERT INTO order_photos (oid, item_name, file_name, timestamp) VALUES (?, '', 'a.jpg', '')",
             {oid});
    }
};

// Each order here involves money that a void on the phone cannot settle, so the void must be
// refused and leave the order, its archive and its photo file as they were.
TEST_F(PortalVoid, MoneyOnlyTheDeskCanGiveBackRefusesTheVoid) {
    // Flagged as an API method so that the scan paid case is recognised by its payment method
    // alone, without a payment record.
    exec(
        "INSERT OR REPLACE INTO payment_methods (name, color, is_cash, is_api, api_type) VALUES ('LINE Pay', "
        "'#0f0', 0, 1, "
        "'linepay')");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* msg;
    } cases[] = {
        {"open refund job",
         [&](const std::string& oid) {
             // A plain cash order can be voided, as the next test shows, so the open refund job is
             // what blocks this one.
             order(oid, 500, "現金");
             exec("INSERT INTO refund_jobs (oid, method, amount, state) VALUES (?, '現金', 500, 'unknown')",
                  {oid});
         },
         "此單有退款還沒對帳完，請到電腦端處理"},
        {"stored value", [&](const std::string& oid) { order(oid, 500, "儲值金"); },
         "此單以儲值金或掃碼付款，請到電腦端刪除才會退款"},
        {"scan paid", [&](const std::string& oid) { order(oid, 500, "LINE Pay"); },
         "此單以儲值金或掃碼付款，請到電腦端刪除才會退款"},
        {"scan pending",
         [&](const std::string& oid) {
             // The order itself is unpaid; only a payment record of uncertain outcome mentions it.
             // The record lists several orders separated by commas and this one comes second, so
             // the check has to search the list and not compare the whole field.
             order(oid, 500);
             exec(
                 "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status) VALUES (?, 'x', "
                 "'linepay', 500, 'uncertain')",
                 {"20260310XXXX," + oid});
         },
         "此單以儲值金或掃碼付款，請到電腦端刪除才會退款"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = "2026031000" + std::to_string(10 + n++);
        c.make(oid);
        photo_folder(oid);
        const auto res = run(post("/order/" + oid + "/delete"));
        EXPECT_TRUE(has(res.body, c.msg)) << res.body;
        EXPECT_TRUE(has(res.body, "<title>作廢訂單</title>"));
        EXPECT_TRUE(has(res.body, "返回訂單"));
        EXPECT_EQ(num("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}), 1);
        EXPECT_EQ(num("SELECT COUNT(*) FROM voided_orders WHERE oid = ?", {oid}), 0);
        EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / oid / "a.jpg"));
    }
}

// The counterpart of the refusals: cash does not block the void. The order, its lines and its
// photos go, an archive row with operator and reason appears, and the ledger keeps the payment.
TEST_F(PortalVoid, ACashOrderIsArchivedAndItsMoneyStaysOnTheBooks) {
    order("202603100001", 500, "現金");
    // Gives order_items a row, so the zero count below proves a deletion.
    add_line("202603100001", "襯衫");
    photo_folder("202603100001");
    const auto page = run(request("GET", "/pickup/202603100001", true));
    // The pickup page also carries the void's confirmation text, which names the method and amount
    // that will not be refunded.
    EXPECT_TRUE(has(page.body, "此單已以「現金」收款 $500，作廢不會退款，收款紀錄仍留在帳上。確定作廢?"));

    const auto res = run(post("/order/202603100001/delete"));
    EXPECT_TRUE(has(res.body, "🗑️ 訂單已作廢")) << res.body;
    EXPECT_TRUE(has(res.body, "王小明 ｜ 單號 202603100001"));
    EXPECT_EQ(txt("SELECT operator || '|' || reason FROM voided_orders WHERE oid = '202603100001'"),
              "手機(管理員)|手機端作廢");
    for (const char* table : {"orders", "order_items", "order_photos"})
        EXPECT_EQ(num(std::string("SELECT COUNT(*) FROM ") + table + " WHERE oid = '202603100001'"), 0)
            << table;
    EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / "202603100001"));
    // Still the full 500: the void neither deletes the payment nor books a reversing entry.
    EXPECT_EQ(num("SELECT SUM(amount) FROM payment_events WHERE oid = '202603100001'"), 500);
    // A repeated void no longer finds the order and gets the same answer as an unknown number.
    EXPECT_TRUE(has(run(post("/order/202603100001/delete")).body, "查無此單號"));
}

}  // namespace
}  // namespace tw::net
