/*
 * Runs the catalogue and payment-method functions against the store fixture's database, from price
 * columns and category ranks to hotkeys and payment rows. A test seeds rows with raw SQL or an add
 * call, calls the function under test, then reads the result back through the API or a query, so
 * what is returned and what is stored are both pinned. Steps inside a test build on each other: a
 * price, rank or method left by one step is what a later one expects, so they can't be reordered
 * freely. Several expectations also rest on the defaults a new shop is seeded with and on exact
 * message texts.
 */
#include <gtest/gtest.h>

#include "platform/core/error_log.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "store/database.h"
#include "store/payment_methods.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

class CatalogueTest : public test::StoreTest {
protected:
    // Rank comes before the prices here, unlike the column list, so a call such as ("襯衫", "衣服類",
    // 0, 80, 50) means rank 0, wash 80, no-method price 50. Dry and iron prices start at 0.
    void add_service(const std::string& name, const std::string& category, int64_t rank, int64_t wash = 0,
                     int64_t none = 0, const std::string& code = "") {
        // ASSERT_TRUE leaves just this helper on failure; the calling test records the failure and
        // carries on.
        ASSERT_TRUE(
            db->execute_sql("INSERT INTO services (name, price_wash, price_dry, price_iron, price_none, "
                            "category, rank, item_id) "
                            "VALUES (?, ?, 0, 0, ?, ?, ?, ?)",
                            {name, wash, none, category, rank, code}));
    }
    const catalogue::ServicePrices* find(const std::vector<catalogue::ServicePrices>& v,
                                         const std::string& name) {
        for (const auto& s : v)
            if (s.name == name) return &s;
        return nullptr;
    }
};

TEST_F(CatalogueTest, MethodsSpanThePriceMatrix) {
    add_service("襯衫", "衣服類", 0, 80, 50);
    ASSERT_TRUE(catalogue::add_method(*db, "手洗"));
    // The three core methods come first, and an added one goes to the end of the list.
    EXPECT_EQ(catalogue::get_methods(*db), (std::vector<std::string>{"水洗", "乾洗", "熨燙", "手洗"}));
    auto m = catalogue::get_services_dynamic(*db);
    ASSERT_EQ(m.size(), 1u);
    // One price per method, in the order get_methods gives: wash 80, then 0 for dry, iron and the
    // new column. The no-method price is kept out of this vector and read from price_none.
    EXPECT_EQ(m[0].prices, (std::vector<int64_t>{80, 0, 0, 0}));
    EXPECT_EQ(m[0].price_none, 50);
    EXPECT_EQ(m[0].category, "衣服類");

    // A shop-typed name stays a name, whatever it holds.
    const std::string odd = "特\"; DROP TABLE services; --";
    ASSERT_TRUE(catalogue::add_method(*db, odd));
    // A column name can't be bound as a parameter, so it has to be quoted into the statement. The
    // quote and semicolon in this name would otherwise end the identifier early.
    ASSERT_TRUE(db->execute_sql("UPDATE services SET " + quote_ident("price_" + odd) + " = 120"));
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", odd), 120);
    // Three core methods, 手洗 and the odd name make five prices.
    EXPECT_EQ(catalogue::get_services_dynamic(*db)[0].prices.size(), 5u);

    // Deleting keeps the column and its prices; adding again reuses them.
    ASSERT_TRUE(db->execute_sql("UPDATE services SET \"price_手洗\" = 150"));
    ASSERT_TRUE(catalogue::delete_method(*db, "手洗"));
    // The column still holds 150, but a method that is off the list reads as 0.
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "手洗"), 0);
    ASSERT_TRUE(catalogue::add_method(*db, "手洗"));
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "手洗"), 150);
    // A core method comes back on its own column.
    ASSERT_TRUE(catalogue::delete_method(*db, "水洗"));
    ASSERT_TRUE(catalogue::add_method(*db, "水洗"));
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "水洗"), 80);
    // The restored core method goes to the end of the list instead of back to its old first place,
    // while its price of 80 still comes from the wash column.
    EXPECT_EQ(catalogue::get_methods(*db).back(), "水洗");

    // Prices for the quick order: no method or "無" is the no-method price.
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "無"), 50);
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", ""), 50);
    // An unknown method and an unknown service both give 0, so a caller can't tell them from a
    // price that really is 0.
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "不存在"), 0);
    EXPECT_EQ(catalogue::get_service_price(*db, "外套", "水洗"), 0);
}

TEST_F(CatalogueTest, NamesThatWouldShareAPriceColumnAreRefused) {
    add_service("襯衫", "衣服類", 0, 80, 50);
    ASSERT_TRUE(catalogue::add_method(*db, "Silk"));
    // A method's column is "price_" plus its name, and the clash check ignores case: "Wash" would
    // land on price_wash, "NONE" on price_none, and "silk" on the column just made for "Silk".
    // Sharing a column would let one method overwrite another's prices.
    for (const std::string name : {"Wash", "wash", "DRY", "Iron", "none", "NONE", "silk"}) {
        const Outcome added = catalogue::add_method(*db, name);
        EXPECT_FALSE(added) << name;
        EXPECT_EQ(added.message, "❌ 這個名稱會和現有價格欄位衝突,請換一個名稱") << name;
    }
    // Adding an existing method again is fine.
    EXPECT_TRUE(catalogue::add_method(*db, "Silk"));
    // The full list shows that the refused names left nothing behind and that adding "Silk" twice
    // made one entry.
    EXPECT_EQ(catalogue::get_methods(*db), (std::vector<std::string>{"水洗", "乾洗", "熨燙", "Silk"}));
    EXPECT_EQ(catalogue::get_service_price(*db, "襯衫", "水洗"), 80);
}

TEST_F(CatalogueTest, CategoriesMoveServicesToTheFallback) {
    // A new shop has the seeded categories and no "未分類".
    EXPECT_EQ(catalogue::get_categories(*db), (std::vector<std::string>{"衣服類", "床寢類", "其他類"}));
    add_service("襯衫", "衣服類", 0);
    add_service("棉被", "床寢類", 1);
    add_service("枕頭套", "床寢類", 2);

    // The fallback category is created by the first delete that needs it, and both bedding
    // services move into it.
    ASSERT_TRUE(catalogue::delete_category(*db, "床寢類"));
    EXPECT_EQ(catalogue::get_categories(*db), (std::vector<std::string>{"衣服類", "其他類", "未分類"}));
    // The new category ranks after the ones already there. Two categories were left after the
    // delete, so a rank taken from their count would have been 2, not 3.
    EXPECT_EQ(db->fetch_or_empty("SELECT rank FROM categories WHERE name = '未分類'")[0][0].as_int(), 3);
    EXPECT_EQ(db->fetch_or_empty("SELECT COUNT(*) FROM services WHERE category = '未分類'")[0][0].as_int(),
              2);
    // The fallback itself can't be deleted, since it is where services of deleted categories go.
    EXPECT_FALSE(catalogue::delete_category(*db, "未分類"));

    // Three refusals: a name already in use, a blank name, and a category that doesn't exist. The
    // count below shows that the service stayed in its category.
    EXPECT_FALSE(catalogue::rename_category(*db, "衣服類", "其他類"));
    EXPECT_FALSE(catalogue::rename_category(*db, "衣服類", " "));
    EXPECT_FALSE(catalogue::rename_category(*db, "沒有這類", "新類"));
    EXPECT_EQ(db->fetch_or_empty("SELECT COUNT(*) FROM services WHERE category = '衣服類'")[0][0].as_int(),
              1);
    // Services refer to their category by name, so a rename has to update their rows too.
    ASSERT_TRUE(catalogue::rename_category(*db, "衣服類", "上衣類"));
    EXPECT_EQ(db->fetch_or_empty("SELECT category FROM services WHERE name = '襯衫'")[0][0].as_text(),
              "上衣類");

    // Move a service, renumber: ranks list category by category.
    ASSERT_TRUE(db->execute_sql("UPDATE services SET category = '上衣類', rank = 99 WHERE name = '棉被'"));
    // This category has no row in categories. Its rank of 0 ties with 襯衫, so the raw rank alone
    // would put it near the front.
    add_service("孤兒", "已刪除的分類", 0);
    ASSERT_TRUE(catalogue::renormalize_service_ranks(*db));
    std::vector<std::string> by_rank;
    for (const auto& r : db->fetch_or_empty("SELECT name FROM services ORDER BY rank"))
        by_rank.push_back(r[0].as_text());
    // Category order decides first, then the old rank: 上衣類 gives 襯衫 (0) and 棉被 (99), 未分類 gives
    // 枕頭套, and the service with an unknown category comes last.
    EXPECT_EQ(by_rank, (std::vector<std::string>{"襯衫", "棉被", "枕頭套", "孤兒"}));
    // Four services end at rank 3, so numbering starts at 0 and runs on across categories instead
    // of restarting in each.
    EXPECT_EQ(db->fetch_or_empty("SELECT MAX(rank) FROM services")[0][0].as_int(), 3);
}

TEST_F(CatalogueTest, ServiceCodesCountAsNumbers) {
    EXPECT_EQ(catalogue::generate_next_service_id(*db), "S0001");
    add_service("a", "衣服類", 0, 0, 0, "S0007");
    add_service("b", "衣服類", 1, 0, 0, "S12");
    add_service("c", "衣服類", 2, 0, 0, "SX");
    add_service("d", "衣服類", 3, 0, 0, "s9999");
    // The highest number counts, not the latest row or the number of rows: S0007 is 7 and S12 is
    // 12, so the next is 13, padded to four digits. "SX" has no number, and the lower-case "s9999"
    // is not counted.
    EXPECT_EQ(catalogue::generate_next_service_id(*db), "S0013");
    add_service("e", "衣服類", 4, 0, 0, "S9999");
    // Four digits is a minimum width, so 9999 + 1 simply grows to five.
    EXPECT_EQ(catalogue::generate_next_service_id(*db), "S10000");
    add_service("f", "衣服類", 5, 0, 0, "S10000");
    // Compared as text, "S9999" sorts above "S10000" and the same code would be handed out twice.
    // Compared as numbers, 10000 wins and gives 10001.
    EXPECT_EQ(catalogue::generate_next_service_id(*db), "S10001");
}

// The goal checks need the program's today to be 2026-03-15, because add_daily_goal takes no date.
TEST_F(CatalogueTest, GoalsFrequentItemsAndPendingSearch) {
    // Every order gets customer code C1, whatever name and phone it carries, so the frequent-item
    // counts cover all three orders.
    auto order = [&](const std::string& oid, const std::string& date, const std::string& status,
                     const std::string& expected, const std::string& name, const std::string& phone) {
        ASSERT_TRUE(db->execute_sql(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date) "
            "VALUES (?, ?, 'C1', ?, ?, 0, ?, ?)",
            {oid, date, name, phone, status, expected}));
    };
    auto line = [&](const std::string& oid, const std::string& item, const std::string& method) {
        ASSERT_TRUE(db->execute_sql("INSERT INTO order_items (oid, item, method, qty) VALUES (?, ?, ?, 1)",
                                    {oid, item, method}));
    };
    order("202603100001", "2026-03-10 10:00:00", "已取件", "2026-03-12", "王小明", "0912");
    order("202603140001", "2026-03-14 10:00:00", "待出", "2026-03-17", "王小明", "0912");
    order("202603150001", "2026-03-15 09:00:00", "待出", "2026-03-16", "李大同", "0933555");
    line("202603100001", "襯衫", "水洗");
    line("202603100001", "西裝", "乾洗");
    line("202603140001", "西裝", "乾洗");
    line("202603140001", "襯衫", "水洗");
    line("202603140001", "襯衫", "熨燙");
    line("202603140001", "", "水洗");
    line("202603150001", "棉被", "水洗");

    // Equal counts: the group ordered most recently first (both 2 here, tie by date).
    auto freq = catalogue::get_frequent_items(*db, "C1", 2);
    ASSERT_EQ(freq.size(), 2u);
    // 襯衫/水洗 and 西裝/乾洗 each appear in the orders of the 10th and the 14th. Their latest dates are
    // equal as well, so the test checks the counts and not which of the two comes first.
    EXPECT_EQ(freq[0].count, 2);
    EXPECT_EQ(freq[1].count, 2);
    // Items are grouped by item and method, so 襯衫 counts once for 水洗 and once for 熨燙. The seven
    // lines form five groups, and the one with an empty item name is left out.
    EXPECT_EQ(catalogue::get_frequent_items(*db, "C1").size(), 4u);

    // A goal set yesterday moves to today.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO daily_goals (oid, goal_date) VALUES ('202603140001', '2026-03-14')"));
    // The order already has a goal row for the 14th. Adding it again moves that row, so the old
    // day's list is empty below.
    ASSERT_TRUE(catalogue::add_daily_goal(*db, "202603140001"));
    ASSERT_TRUE(catalogue::add_daily_goal(*db, "202603150001"));
    ASSERT_TRUE(catalogue::add_daily_goal(*db, "202603100001"));  // picked up: not listed
    EXPECT_TRUE(catalogue::get_daily_goals(*db, "2026-03-14").empty());
    auto goals = catalogue::get_daily_goals(*db, "2026-03-15");
    ASSERT_EQ(goals.size(), 2u);
    EXPECT_EQ(goals[0].oid, "202603150001");  // earlier expected date first
    EXPECT_EQ(goals[1].cust_name, "王小明");
    // Pieces add up the order's four lines of one each, including the line whose item name is
    // empty.
    EXPECT_EQ(goals[1].pieces, 4);
    ASSERT_TRUE(catalogue::remove_daily_goal(*db, "202603150001"));
    EXPECT_EQ(catalogue::get_daily_goals(*db, "2026-03-15").size(), 1u);

    // The search text is trimmed, and "555" matches inside the phone number 0933555.
    auto hits = catalogue::search_pending_orders(*db, " 555 ");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].oid, "202603150001");
    // Two orders carry this name, but the one already picked up is not pending.
    EXPECT_EQ(catalogue::search_pending_orders(*db, "王").size(), 1u);
    // All three order numbers contain this text; the picked-up one drops out, and the rest come by
    // expected date, the 16th before the 17th.
    auto all = catalogue::search_pending_orders(*db, "2026031");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].expected_date, "2026-03-16");
    // The third argument caps the number of rows.
    EXPECT_EQ(catalogue::search_pending_orders(*db, "2026031", 1).size(), 1u);
}

TEST_F(CatalogueTest, HotkeysClearAndReset) {
    auto keys = catalogue::get_hotkeys(*db);
    EXPECT_EQ(keys.at("切換至首頁"), "F1");
    ASSERT_TRUE(catalogue::update_hotkey(*db, "切換至首頁", ""));
    ASSERT_TRUE(catalogue::update_hotkey(*db, "快速開單", "<Control-q>"));
    keys = catalogue::get_hotkeys(*db);
    EXPECT_EQ(keys.at("切換至首頁"), "");  // cleared means no key, not the default
    EXPECT_EQ(keys.at("快速開單"), "<Control-q>");
    // An action without a row reads its default.
    ASSERT_TRUE(db->execute_sql("DELETE FROM hotkeys WHERE action = '切換至報表'"));
    EXPECT_EQ(catalogue::get_hotkeys(*db).at("切換至報表"), "F8");

    // A reset restores a cleared key as well as a changed one.
    ASSERT_TRUE(catalogue::reset_hotkeys_to_defaults(*db));
    keys = catalogue::get_hotkeys(*db);
    EXPECT_EQ(keys.at("切換至首頁"), "F1");
    EXPECT_EQ(keys.at("快速開單"), "<Control-n>");
}

TEST_F(CatalogueTest, ShopListsAndStrictData) {
    EXPECT_FALSE(catalogue::add_global_tag(*db, "VIP"));  // seeded
    EXPECT_TRUE(catalogue::add_global_tag(*db, "常客"));
    EXPECT_FALSE(catalogue::add_global_tag(*db, "常客"));
    EXPECT_EQ(catalogue::get_global_tags(*db).back(), "常客");
    ASSERT_TRUE(catalogue::delete_global_tag(*db, "VIP"));
    // With the first seeded tag gone, the next seeded one moves to the front.
    EXPECT_EQ(catalogue::get_global_tags(*db).front(), "奧客");

    ASSERT_TRUE(catalogue::add_bag_type(*db, "大袋", 300));
    ASSERT_TRUE(catalogue::add_bag_type(*db, "小袋", 150));
    // Adding an existing bag type succeeds but changes nothing: the price stays 300, not 999. A
    // repeated tag, by contrast, is reported as a failure.
    ASSERT_TRUE(catalogue::add_bag_type(*db, "大袋", 999));
    using B = std::vector<std::pair<std::string, int64_t>>;
    // The cheaper bag comes first although it was added second.
    EXPECT_EQ(catalogue::get_bag_types(*db), (B{{"小袋", 150}, {"大袋", 300}}));
    ASSERT_TRUE(catalogue::delete_bag_type(*db, "小袋"));
    EXPECT_EQ(catalogue::get_bag_types(*db), (B{{"大袋", 300}}));

    ASSERT_TRUE(db->execute_sql("INSERT INTO staff (id, name, password) VALUES ('S1', '阿美', 'x')"));
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO staff_permissions (staff_id, page_key) VALUES ('S1', 'ReportsPage')"));
    // The staff row itself stays, with its password blanked, while the page permissions are
    // removed.
    ASSERT_TRUE(catalogue::clear_strict_data(*db));
    EXPECT_EQ(db->fetch_or_empty("SELECT password FROM staff")[0][0].as_text(), "");
    EXPECT_EQ(db->fetch_or_empty("SELECT COUNT(*) FROM staff_permissions")[0][0].as_int(), 0);
}

TEST_F(CatalogueTest, PaymentMethodsAddReplaceAndDisconnect) {
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& m : payment_methods::get_payment_methods(*db)) out.push_back(m.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"現金", "LINE Pay"}));

    const std::string cfg = R"({"channel_id":"123","channel_secret":"dpapi:xx","is_sandbox":true})";
    // Connecting the API updates the existing row, so the method is still second in the list.
    ASSERT_TRUE(payment_methods::update_payment_method_api(*db, "LINE Pay", 1, "LINE Pay V4", cfg));
    auto lp = payment_methods::get_payment_methods(*db)[1];
    EXPECT_EQ(lp.is_api, 1);
    EXPECT_EQ(lp.api_type, "LINE Pay V4");
    EXPECT_EQ(lp.api_config, cfg);

    // A manual method of the same name replaces the whole row.
    ASSERT_TRUE(payment_methods::add_payment_method(*db, "LINE Pay", "#123456", 1));
    lp = payment_methods::get_payment_methods(*db).back();
    EXPECT_EQ(lp.color, "#123456");
    EXPECT_EQ(lp.is_cash, 1);
    EXPECT_EQ(lp.is_api, 0);
    EXPECT_EQ(lp.api_type, "");
    EXPECT_EQ(lp.api_config, "{}");

    // Disconnect, reconnect with the platform's colour.
    ASSERT_TRUE(payment_methods::delete_payment_method(*db, "LINE Pay"));
    EXPECT_EQ(names(), (std::vector<std::string>{"現金"}));
    // The gateway's name, colour and id come from the config table, so this also pins the first
    // entry's colour.
    const auto& gw = config::PAYMENT_GATEWAYS().front();
    ASSERT_TRUE(payment_methods::add_payment_method(*db, std::string(gw.name), std::string(gw.color), 0, 1,
                                                    std::string(gw.id), cfg));
    EXPECT_EQ(payment_methods::get_payment_methods(*db).back().color, "#06C755");

    // Writes are refused during maintenance. Leaving it again lets the rest of the test use the
    // database normally.
    db->enter_maintenance();
    EXPECT_FALSE(payment_methods::add_payment_method(*db, "轉帳", "#1976D2", 0));
    db->leave_maintenance();

    EXPECT_EQ(manual_payment_method_name_error(" "), std::optional<std::string>("請輸入名稱"));
    // The reserved word is also refused with something added to it, here a trailing 2.
    EXPECT_EQ(manual_payment_method_name_error("儲值金2"), std::optional<std::string>("保留字不可使用"));
    // A gateway's name is kept for the API connection, so staff are sent there instead of adding
    // it by hand.
    EXPECT_EQ(manual_payment_method_name_error("LINE Pay"),
              std::optional<std::string>("「LINE Pay」是 API 金流串接的名稱,請到下方「API 金流串接」連接"));
    EXPECT_EQ(manual_payment_method_name_error("轉帳"), std::nullopt);
    EXPECT_EQ(payment_method_delete_error("現金"),
              std::optional<std::string>("注意：「現金」為系統核心預設，不可刪除！"));
    EXPECT_EQ(payment_method_delete_error("轉帳"), std::nullopt);
}

}  // namespace
}  // namespace tw
