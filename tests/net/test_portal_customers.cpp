/*
 * Sends customer requests through the portal and checks both the page that comes back and the rows
 * left in the store. The post() and form() helpers build the requests, while txt() and num() read
 * the database directly, so a page that reports success or refusal is held against what was really
 * written. Each test seeds its own customers and orders first, and later steps often rely on rows
 * that earlier steps in the same test left behind. Form cleaning is the exception: it is called on
 * a bare request without a store.
 */
#include <gtest/gtest.h>

#include "net/portal_customers.h"
#include "net/portal_text.h"
#include "photo_bytes.h"
#include "portal_fixture.h"
#include "support/store_reads.h"

namespace tw::net {
namespace {

using test::has;

class PortalCustomers : public test::PortalTest {
protected:
    static httplib::Request post(const std::string& target, const httplib::Params& form = {}) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        req.params = form;
        return req;
    }
    // The five keys are sent even when their values are empty, as a browser does with blank
    // inputs. Address and note are not among them, so tests that need those add them.
    static httplib::Params form(const std::string& name, const std::string& phone,
                                const std::string& uid = "", const std::string& tags = "",
                                const std::string& birthday = "") {
        return {{"name", name}, {"phone", phone}, {"line_uid", uid}, {"tags", tags}, {"birthday", birthday}};
    }
    std::string txt(const std::string& sql, const Params& p = {}) { return test::read_text(*db, sql, p); }
    int64_t num(const std::string& sql, const Params& p = {}) { return test::read_int(*db, sql, p); }
};

// The third case breaks three rules at once and expects the birthday message, which fixes the
// order of checks: birthday before name and phone. Tags split on both the ASCII and the full-width
// comma, then lose blanks and repeats while keeping their order, so "VIP，常客, VIP,,新客" becomes
// "VIP,常客,新客".
TEST_F(PortalCustomers, FormCleaningReportsTheFirstFailure) {
    struct Case {
        httplib::Params in;
        const char* err;  // "" when it passes
        const char *tags, *birthday;
    } cases[] = {
        {{{"name", " 王 "}, {"phone", "0912"}, {"tags", "VIP，常客, VIP,,新客"}}, "", "VIP,常客,新客", ""},
        {{{"name", "王"}, {"phone", "0912"}, {"birthday", "1990/1/2"}}, "", "", "1990-01-02"},
        {{{"name", ""}, {"phone", ""}, {"birthday", "1990-13-01"}},
         "生日格式錯誤，請用 YYYY-MM-DD (可留空)",
         "",
         ""},
        {{{"name", "  "}, {"phone", "0912"}}, "姓名必填", "", ""},
        {{{"name", "王"}, {"phone", ""}}, "電話必填", "", ""},
    };
    for (const auto& c : cases) {
        httplib::Request req;
        req.params = c.in;
        const auto [f, err] = portal::read_cust_form(req);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(err.value_or(""), c.err);
        // A refused form has no cleaned values worth comparing; its tags and birthday columns are
        // just fillers.
        if (err) continue;
        EXPECT_EQ(f.tags, c.tags);
        EXPECT_EQ(f.birthday, c.birthday);
    }
}

TEST_F(PortalCustomers, EveryPhoneFormRefusesTextThatIsNotUtf8AndStoresNothing) {
    add_cust("00001", "客一", "091");
    add_order("202603100001", "00001");
    // The bytes FF and FE cannot occur in valid UTF-8, so the text is bad even though it starts
    // with a proper character.
    const std::string bad = "王\xFF\xFE";
    auto photo = [] {
        // Here the bad bytes come percent-encoded in the query, beside a valid photo, so the
        // refusal must come before the photo is saved.
        auto req = request("POST", "/photo/202603100001?bind=%FF%FE", true);
        req.set_header("Origin", "https://shop.local:5050");
        req.files.emplace("photos",
                          httplib::MultipartFormData{"photos", test::small_jpeg(), "a.jpg", "image/jpeg"});
        return req;
    };
    struct Case {
        const char* name;
        httplib::Request req;
    } cases[] = {
        {"new customer's name", post("/customer/new", form(bad, "0988"))},
        {"new customer's tags", post("/customer/new", form("新客", "0988", "", bad))},
        {"customer edit's note",
         post("/customer/00001/edit", {{"name", "客一"}, {"phone", "091"}, {"note", bad}})},
        {"order edit's staff",
         post("/order/202603100001/edit", {{"order_date", "2026-03-11"}, {"staff", bad}})},
        {"photo page's bind", photo()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = run(c.req);
        EXPECT_TRUE(has(res.body, std::string(portal::NOT_UTF8))) << res.body;
    }
    EXPECT_EQ(num("SELECT COUNT(*) FROM customers"), 1);
    // IFNULL is needed because joining a NULL note with || would make the whole result NULL.
    EXPECT_EQ(txt("SELECT name || '|' || IFNULL(note, '') FROM customers"), "客一|");
    // The order form carried a valid new date next to the bad staff name; the old date shows that
    // nothing from a refused form is stored, not even its good fields.
    EXPECT_EQ(txt("SELECT date || '|' || staff FROM orders"), "2026-03-10 09:00:00|");
    EXPECT_EQ(num("SELECT COUNT(*) FROM order_photos"), 0);
}

TEST_F(PortalCustomers, AddTakesTheNextCodeAndKeepsLineIdsUnique) {
    for (int i = 1; i <= 41; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%05d", i);
        add_cust(code, "客" + std::to_string(i), "09" + std::to_string(i));
    }
    // A ten-digit code must not count as the highest one: the next code has to be 00042, not
    // 1700000001.
    add_cust("1700000000", "舊代碼");
    exec("UPDATE customers SET line_uid = 'U123' WHERE id = '00007'");

    const auto refused = run(post("/customer/new", form("新客", "0988", "U123")));
    EXPECT_TRUE(has(refused.body, "此 LINE UID 已綁定於顧客「客7」"));
    EXPECT_TRUE(has(refused.body, "value=\"新客\"")) << "typed values stay";

    const auto added = run(post("/customer/new", form("新客", "0988", "U999", "VIP，常客")));
    EXPECT_TRUE(has(added.body, "✅ 新增成功")) << added.body;
    EXPECT_TRUE(has(added.body, "href=\"/customer?q=0988\""));
    // The refused attempt used up no code, so 41 customers are followed by 00042. The creation
    // stamp is a date alone, whereas the update stamp checked further down also has the time.
    EXPECT_EQ(txt("SELECT name || '|' || tags || '|' || line_uid || '|' || balance || '|' || created_at FROM "
                  "customers WHERE id = '00042'"),
              "新客|VIP,常客|U999|0|2026-03-15");

    // Edit: another customer's id is refused, the customer's own passes.
    EXPECT_TRUE(has(run(post("/customer/00001/edit", form("客1", "091", "U123"))).body,
                    "此 LINE UID 已綁定於顧客「客7」"));
    // The uniqueness check has to leave out the customer being edited, or no one with a LINE id
    // could be saved again.
    const auto own = run(post("/customer/00007/edit", form("客七", "097", "U123", "熟客")));
    EXPECT_TRUE(has(own.body, "✅ 更新成功")) << own.body;
    EXPECT_EQ(txt("SELECT name || '|' || tags || '|' || updated_at FROM customers WHERE id = '00007'"),
              "客七|熟客|2026-03-15 10:00");
    EXPECT_TRUE(has(run(request("GET", "/customer/99999/edit", true)).body, "查無此顧客"));
}

// Text of `n` characters, each three bytes: the bound counts characters.
std::string chars(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "字";
    return s;
}

TEST_F(PortalCustomers, TypedFieldsAreBoundedAndALongStoredValueSentBackIsKept) {
    struct Field {
        const char* name;
        const char* label;
        size_t max;
    } fields[] = {
        {"name", "姓名", 50},   {"phone", "電話", 50}, {"address", "地址", 200},
        {"note", "備註", 1000}, {"tags", "標籤", 200}, {"line_uid", "LINE UID", 64},
    };
    int n = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        // Both sides of the limit are tried: for the name, 50 characters (150 bytes) are stored
        // and 51 are refused with no new row.
        for (const size_t len : {f.max, f.max + 1}) {
            httplib::Params in = form("客", "09" + std::to_string(++n));
            // Params is a multimap, so without the erase the short value from form() would stay
            // beside the long one.
            in.erase(f.name);
            in.emplace(f.name, chars(len));
            const int64_t before = num("SELECT COUNT(*) FROM customers");
            const auto res = run(post("/customer/new", in));
            if (len == f.max) {
                EXPECT_TRUE(has(res.body, "✅ 新增成功")) << res.body;
                EXPECT_EQ(num("SELECT COUNT(*) FROM customers"), before + 1);
                continue;
            }
            EXPECT_TRUE(
                has(res.body, "「" + std::string(f.label) + "」太長(最多 " + std::to_string(f.max) + " 字)"))
                << res.body.substr(0, 400);
            EXPECT_EQ(num("SELECT COUNT(*) FROM customers"), before);
        }
    }

    // The seen fault: half a million characters in the phone.
    EXPECT_TRUE(has(run(post("/customer/new", form("客", chars(500000)))).body, "「電話」太長(最多 50 字)"));

    // An edit sends the stored long phone back unchanged with a new name: kept.
    add_cust("00777", "舊客", chars(80));
    // Written by SQL to get past the form's limit of 200, like a value stored before any limit
    // applied.
    exec("UPDATE customers SET tags = ? WHERE id = '00777'", {chars(300)});
    // Phone (80 against 50) and tags (300 against 200) are both over their limits but equal to
    // what is stored, so the edit passes.
    const auto kept = run(post("/customer/00777/edit", form("舊客人", chars(80), "", chars(300))));
    EXPECT_TRUE(has(kept.body, "✅ 更新成功")) << kept.body.substr(0, 400);
    EXPECT_EQ(
        txt("SELECT name || '|' || length(phone) || '|' || length(tags) FROM customers WHERE id = '00777'"),
        "舊客人|80|300");
    // One character more makes the phone a changed value, so the limit applies again and the new
    // name is not saved either.
    const auto longer = run(post("/customer/00777/edit", form("又改名", chars(81), "", chars(300))));
    EXPECT_TRUE(has(longer.body, "「電話」太長(最多 50 字)"));
    EXPECT_EQ(txt("SELECT name FROM customers WHERE id = '00777'"), "舊客人");
}

// Customer 00002 has two orders, but the one already picked up (已取件) does not count, hence 1
// outstanding. Customer 00003 has nothing but a picked-up order and can go; that order keeps its
// cust_id after the customer row is deleted.
TEST_F(PortalCustomers, DeleteIsRefusedWhileMoneyOrGarmentsAreOutstanding) {
    add_cust("00001", "有餘額", "091", 300);
    add_cust("00002", "有待取", "092");
    add_order("202603100001", "00002");
    add_order("202603100002", "00002", "已取件");
    add_cust("00003", "可刪", "093");
    add_order("202603100003", "00003", "已取件");

    const auto bal = run(post("/customer/00001/delete"));
    EXPECT_TRUE(has(bal.body, "<title>拒絕刪除</title>"));
    EXPECT_TRUE(has(bal.body, "「有餘額」儲值餘額為 $300 (非零)"));
    EXPECT_TRUE(has(run(post("/customer/00002/delete")).body, "「有待取」尚有 1 筆未結/未取訂單"));
    EXPECT_TRUE(has(run(post("/customer/00003/delete")).body, "🗑️ 已刪除"));
    EXPECT_EQ(num("SELECT COUNT(*) FROM customers"), 2);
    EXPECT_EQ(num("SELECT COUNT(*) FROM orders WHERE cust_id = '00003'"), 1) << "past orders stay";
    EXPECT_TRUE(has(run(post("/customer/00003/delete")).body, "查無此顧客"));

    add_cust("00004", "維護中", "094");
    // Maintenance mode makes the delete itself fail, for a customer no rule protects, so the page
    // must report the failure and the row must still be there.
    db->enter_maintenance();
    const auto refused = run(post("/customer/00004/delete"));
    db->leave_maintenance();
    EXPECT_TRUE(has(refused.body, "<title>刪除顧客</title>"));
    EXPECT_TRUE(has(refused.body, "刪除失敗，資料未變動"));
    EXPECT_EQ(num("SELECT COUNT(*) FROM customers WHERE id = '00004'"), 1);
}

// In LIKE, "%" matches any text and "_" any one character. Unescaped, the search "%" would also
// list 1000元 and "a_b" would also list axb.
TEST_F(PortalCustomers, SearchTakesLikeCharactersLiterallyAndEscapesNames) {
    add_cust("00001", "100%純棉", "0911");
    add_cust("00002", "1000元", "0912");
    add_cust("00003", "a_b", "0913");
    add_cust("00004", "axb", "0914");
    add_cust("00005", "<b>王</b>", "0915");
    // Set by SQL to skip the form's cleaning, so the page itself has to trim " VIP " before
    // showing it as a tag.
    exec("UPDATE customers SET tags = ' VIP ,,常客' WHERE id = '00005'");
    add_order("202603100001", "00005");
    struct Case {
        const char* q;
        std::vector<const char*> in, out;
    } cases[] = {
        {"%", {"100%純棉"}, {"1000元"}},
        {"a_b", {"a_b"}, {"axb"}},
        {"0915",
         {"&lt;b&gt;王&lt;/b&gt;", "📋 訂單紀錄 (待取 1) ▸",
          "<span class=\"tag\" style=\"margin-right:4px\">VIP</span>"},
         {"<b>王"}},
        {"nobody", {"查無符合的顧客"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        // The query must be encoded, since a bare "%" in a URL starts an escape sequence.
        const auto res = run(request("GET", "/customer?q=" + httplib::detail::encode_query_param(c.q), true));
        for (const char* s : c.in) EXPECT_TRUE(has(res.body, s)) << s;
        for (const char* s : c.out) EXPECT_FALSE(has(res.body, s)) << s;
    }
}

// The 未付 order must read 未收 and the cash one 已付. State decides the rest: the order not yet picked
// up shows its expected date and links to /pickup/, while the picked-up one links to /o/ and
// leaves the date out although 2026-03-13 is stored.
TEST_F(PortalCustomers, OrderListMarksUnpaidByThePaymentRule) {
    add_cust("00001", "王", "0911");
    add_order("202603100001", "00001", "待出", "2026-03-10");
    exec(
        "UPDATE orders SET payment_method = '未付', expected_date = '2026-03-12' WHERE oid = '202603100001'");
    add_order("202603110001", "00001", "已取件", "2026-03-11");
    exec(
        "UPDATE orders SET payment_method = '現金', expected_date = '2026-03-13' WHERE oid = '202603110001'");
    const auto res = run(request("GET", "/customer/00001/orders", true));
    EXPECT_TRUE(has(res.body, "共 2 筆訂單 (近 50)"));
    EXPECT_TRUE(has(res.body, "送件 2026-03-10｜預計 2026-03-12 ｜ $100 ｜ 未收"));
    EXPECT_TRUE(has(res.body, "送件 2026-03-11 ｜ $100 ｜ 已付"));
    // Comparing where the two order numbers first appear in the page gives their order in the
    // list.
    EXPECT_LT(res.body.find("202603110001"), res.body.find("202603100001")) << "newest first";
    EXPECT_TRUE(has(res.body, "href=\"/pickup/202603100001\""));
    EXPECT_TRUE(has(res.body, "href=\"/o/202603110001\""));
    EXPECT_TRUE(has(run(request("GET", "/customer/nobody/orders", true)).body, "查無此顧客"));
}

}  // namespace
}  // namespace tw::net
