// The customer page: list search, filters, sort and cap; the detail panel
// and the member level it shows.
#include <QPushButton>
#include <QtTest/QtTest>

#include "customer_page_fixture.h"
#include "shell/topup_dialog.h"
#include "store/catalogue.h"

namespace tw::test {
namespace {

// Drives the customer page with stored customers, orders and settings, and reads the result from
// its list, hint, title and detail panel. The list is read in the background, so tests call the
// fixture's reload(), search() and sort_by() rather than looking at rows right after load_list().
// Widgets in the panel are found by object name, where "<missing>" stands for a label that is not
// there, as for a customer without a level. The panel is rebuilt when details are loaded, so
// changed orders or settings show only after load_customer_details().
QString label_text(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(QString::fromUtf8(name));
    return l ? l->text() : QStringLiteral("<missing>");
}

// Labels of one name come back in the order they were added, and the tests rely on it to pick a
// tile or chip by its index.
QStringList texts_of(QWidget* root, const char* name) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>(QString::fromUtf8(name))) out << l->text();
    return out;
}

// Taken as SQL wildcards, "%" and "_" would match every customer. Here each finds the one row that
// contains the character itself, in a name and in a phone number.
TEST_F(CustomerPageTest, SearchAndTagFilterMatchTypedWildcardsAsThemselves) {
    add_customer("00001", "王%明", "0911");
    add_customer("00002", "王小明", "0922");
    add_customer("00003", "Amy", "09_33", 0, "VIP,常客");
    add_customer("00004", "Bob", "0944", 0, "VIP2");
    add_customer("00005", "Cat", "0955", 0, "V_P");
    exec("INSERT OR IGNORE INTO global_tags (name) VALUES ('VIP'), ('V_P')");
    // The filter's choices are taken from the stored tags when the page is shown, so the tags must
    // be inserted before this call.
    page->on_show();

    struct Case {
        const char* search;
        const char* filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"%", "全部標籤", {"00001"}},    {"_", "全部標籤", {"00003"}},
        {"amy", "全部標籤", {"00003"}},  // letter case ignored
        {"小明", "全部標籤", {"00002"}}, {"0944", "全部標籤", {"00004"}},
        {"", "VIP", {"00003"}},  // whole tags only: not VIP2
        {"", "V_P", {"00005"}},  // "_" is no wildcard: not VIP
    };
    for (const auto& c : cases) {
        search(c.search, c.filter);
        auto ids = listed_ids();
        // Only the set of matches matters here, so the list's own order is taken out of the
        // comparison.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids) << c.search << " / " << c.filter;
    }
    EXPECT_EQ(page->list_title->text(), q(" 顧客名單 (篩選: V_P)"));

    // The tag disappears: the next refresh of the choices falls back.
    ASSERT_TRUE(catalogue::delete_global_tag(*db, "V_P"));
    // The chosen tag no longer exists. Keeping it as the filter would hide all customers, so the
    // page returns to showing everyone.
    page->on_show();
    EXPECT_EQ(page->filter_box->currentText(), q("全部標籤"));
    EXPECT_EQ(listed_ids().size(), 5u);
    EXPECT_EQ(page->list_title->text(), q(" 顧客名單"));
}

TEST_F(CustomerPageTest, ListStopsAtFiveHundredWithItsHint) {
    // Counts i from 1 to 500 and spreads the creation months over 2025 by 1 + i % 12: i = 11 gives
    // December and i = 12 January. All of them are thus older than the customer added later.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO customers (id, name, phone, created_at, balance) "
        "SELECT printf('%05d', i), 'c' || i, '09' || i, printf('2025-%02d-01', 1 + i % 12), i FROM n");
    reload();
    // Exactly 500 rows are not yet cut, so no hint appears; the 501st customer brings it up.
    EXPECT_EQ(page->list->topLevelItemCount(), 500);
    EXPECT_TRUE(page->list_hint->isHidden());

    add_customer("99999", "newest", "0999", 7, "", "2026-03-15");
    reload();
    EXPECT_EQ(page->list->topLevelItemCount(), 500);
    EXPECT_FALSE(page->list_hint->isHidden());
    EXPECT_EQ(page->list_hint->text(), q("僅列出最新 500 筆，請用上方搜尋找更早的顧客"));
    EXPECT_EQ(listed_ids().front(), "99999");

    // Once sorted by balance, the rows kept are the first 500 of that order and no longer the
    // newest, so the hint has to change its wording.
    sort_by("bal");
    EXPECT_EQ(page->list_hint->text(), q("僅列出前 500 筆（依目前排序），請用上方搜尋找其他顧客"));

    // The search goes to the whole table and not just to the listed rows, and a single match needs
    // no hint.
    search("newest");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"99999"});
    EXPECT_TRUE(page->list_hint->isHidden());
}

TEST_F(CustomerPageTest, ListIsReadOffTheWindowAndOnlyTheNewestReadIsListed) {
    add_customer("00001", "alpha", "0911");
    add_customer("00002", "beta", "0922");
    page->search.entry->setText(q("alpha"));
    page->load_list();
    // Checked before the event loop has had a chance to deliver the answer, so the read must still
    // be open and the cursor busy.
    EXPECT_TRUE(page->list_reading());
    EXPECT_EQ(page->list->viewport()->cursor().shape(), Qt::BusyCursor);
    // A second search before the first answer came: the first one's rows never show.
    page->search.entry->setText(q("beta"));
    // Starts the second read while the first is unanswered. If the late answer were accepted,
    // 00001 would be listed for a search that has already been replaced.
    reload();
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"00002"});
    EXPECT_EQ(page->list->viewport()->cursor().shape(), Qt::ArrowCursor);

    // The page goes while a read is on its way: nothing is listed into it.
    page->load_list();
    // Destroys the page with a read still pending; the answer must not touch the deleted widgets.
    // `page` must not be used after this.
    app.reset();
}

TEST_F(CustomerPageTest, BalanceHeadingTwiceListsLargestFirstNewestAmongEquals) {
    add_customer("00001", "a", "1", 100, "", "2026-01-01");
    add_customer("00002", "b", "2", 500, "", "2026-01-02");
    add_customer("00003", "c", "3", 100, "", "2026-01-03");
    add_customer("00042", "d", "4", 1234567, "", "2025-12-31");
    reload();
    // Without a chosen sort the newest creation date comes first, which puts the customer from
    // 2025 last.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"00003", "00002", "00001", "00042"}));
    // The first click sorts upwards by number. As text, 1234567 would fall between 100 and 500.
    sort_by("bal");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"00003", "00001", "00002", "00042"}));
    // The second click reverses the balances but not the tie rule: of the two with 100, the newer
    // 00003 still precedes 00001.
    sort_by("bal");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"00042", "00002", "00003", "00001"}));
    EXPECT_EQ(page->list->topLevelItem(0)->text(3), q("$1,234,567"));

    // The selection survives a reload; the id keeps its zeros.
    select("00042");
    EXPECT_EQ(page->current_cid, "00042");
    // Sorting by another column fills the list anew, so the selected row has to be found again by
    // its id.
    sort_by("name");
    ASSERT_NE(page->list->currentItem(), nullptr);
    EXPECT_TRUE(page->list->currentItem()->isSelected());
    EXPECT_EQ(page->list->currentItem()->text(0), q("00042"));
    EXPECT_EQ(label_text(page->detail, "detail_id_line"), q("ID 00042　·　☎ 4　·　LINE 未綁定"));
}

// Only the month counts, not the year. The loosely written 1990-3-15 is not matched, because the
// filter expects the padded form in which the edit window stores birthdays.
TEST_F(CustomerPageTest, BirthdayFilterListsThisMonthOnly) {
    add_customer("00001", "march", "1", 0, "", "2026-01-01", "1990-03-15");
    add_customer("00002", "loose", "2", 0, "", "2026-01-01", "1990-3-15");
    add_customer("00003", "none", "3");
    add_customer("00004", "april", "4", 0, "", "2026-01-01", "1990-04-15");
    page->on_show();
    search("", "🎂 本月壽星");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"00001"});
    EXPECT_EQ(page->list_title->text(), q(" 顧客名單 (🎂 本月壽星)"));
}

TEST_F(CustomerPageTest, MemberLevelFollowsTheSharedRule) {
    // `total` and `count` are the customer's spending and number of orders. `want` is the level's
    // name with its rate in words, or empty when no level applies: 0.9 reads 9折, 0.85 reads 85折
    // and 0 reads 免費.
    struct Case {
        const char* name;
        const char* grading;
        int64_t total, count;
        std::optional<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"equal rates: first stored",
         R"({"enabled":true,"levels":[{"name":"銀","discount":0.9,"count_enabled":true,"count":1},
             {"name":"金","discount":0.9,"count_enabled":true,"count":1}]})",
         0, 3, std::make_pair("銀", "9折")},
        {"lowest rate wins",
         R"({"enabled":true,"levels":[{"name":"金","discount":0.85,"amount_enabled":true,"amount":1000},
             {"name":"銀","discount":0.9,"amount_enabled":true,"amount":500}]})",
         1500, 0, std::make_pair("金", "85折")},
        {"free", R"({"enabled":true,"levels":[{"name":"VIP","discount":0,"count_enabled":true,"count":2}]})",
         0, 2, std::make_pair("VIP", "免費")},
        {"rate 1.0 never shown",
         R"({"enabled":true,"levels":[{"name":"一般","discount":1.0,"count_enabled":true,"count":0}]})", 100,
         1, std::nullopt},
        {"switched off",
         R"({"enabled":false,"levels":[{"name":"銀","discount":0.9,"count_enabled":true,"count":0}]})", 9999,
         99, std::nullopt},
        {"no switch on never qualifies", R"({"enabled":true,"levels":[{"name":"銀","discount":0.9}]})", 9999,
         99, std::nullopt},
        {"amount alone without a threshold",
         R"({"enabled":true,"levels":[{"discount":0.95,"amount_enabled":true}]})", 0, 0,
         std::make_pair("會員", "95折")},
        {"either threshold when both are on",
         R"({"enabled":true,"levels":[{"name":"銀","discount":0.8,"amount_enabled":true,"amount":5000,
             "count_enabled":true,"count":3}]})",
         100, 3, std::make_pair("銀", "8折")},
        {"below both thresholds",
         R"({"enabled":true,"levels":[{"name":"銀","discount":0.8,"amount_enabled":true,"amount":5000,
             "count_enabled":true,"count":3}]})",
         4999, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        // compute_member_level() takes only the two figures and gets the levels from the stored
        // settings, so these must be written first in each round.
        settings([&](Json& j) { j["grading_system"] = Json::parse(c.grading); });
        // With 1500 spent, both the 1000 and the 500 level are reached and the lower rate 0.85
        // wins. With both switches on one is enough: 3 orders qualify although 100 is far below
        // 5000, while 4999 and 2 miss both.
        EXPECT_EQ(ui::CustomerPage::compute_member_level(c.total, c.count), c.want) << c.name;
    }

    // The detail shows the badge from the customer's own orders.
    add_customer("00001", "王小明", "0912");
    // The order still waiting for pickup counts as well: 300 + 300 = 600 just reaches the level's
    // amount.
    add_order("202603010001", "00001", 300, "已取件");
    add_order("202603020001", "00001", 300, "待出");
    settings([](Json& j) {
        j["grading_system"] = Json::parse(
            R"({"enabled":true,"levels":[{"name":"銀卡","discount":0.9,"amount_enabled":true,"amount":600}]})");
    });
    page->load_customer_details("00001");
    EXPECT_EQ(label_text(page->detail, "level_badge"), q("✨ 銀卡 9折"));
    // One more than the customer's 600, so the badge must disappear; the threshold itself is
    // inclusive.
    settings([](Json& j) { j["grading_system"]["levels"][0]["amount"] = 601; });
    page->load_customer_details("00001");
    EXPECT_EQ(label_text(page->detail, "level_badge"), q("<missing>"));
}

TEST_F(CustomerPageTest, DetailFiguresOverdueAndNote) {
    add_customer("00042", "王小明", "0912", -50, "VIP,常客", "2026-01-01", "1990-03-02", "Uabc",
                 "這是一段二十個字的備註內容用來測試截斷啊");
    add_order("202603010001", "00042", 1200, "已取件");
    add_order("202603020001", "00042", 300, "待出", "");  // pending, never overdue
    reload();
    select("00042");
    QStringList small = texts_of(page->detail, "tile_small");
    QStringList values = texts_of(page->detail, "tile_value");
    // Balance, spending, number of orders and pending orders. The spending is 1200 + 300 = 1500,
    // and only the second order is still pending.
    EXPECT_EQ(values, (QStringList{q("$-50"), q("$1,500"), q("2"), q("1")}));
    EXPECT_EQ(small[3], q("可提醒取件"));
    EXPECT_EQ(small[1], q("2 筆訂單"));

    // Due one day before the fixture's today. The earlier pending order has no due date, so just
    // one order becomes overdue although two are pending.
    add_order("202603030001", "00042", 100, "待出", "2026-03-14");  // yesterday
    page->load_customer_details("00042");
    small = texts_of(page->detail, "tile_small");
    EXPECT_EQ(small[3], q("1 件已逾期!"));
    const QStringList chips = texts_of(page->detail, "chip");
    // The chip cuts the 20-character note after 16 characters and adds an ellipsis.
    EXPECT_EQ(chips, (QStringList{q("⏰ 逾期 1 件未取"), q("🎂 本月壽星"),
                                  q("📝 備註:這是一段二十個字的備註內容用來測…")}));
    EXPECT_EQ(label_text(page->detail, "detail_id_line"), q("ID 00042　·　☎ 0912　·　LINE 已綁定"));
    // The contact rows show the note's neighbours whole and "-" for blanks.
    EXPECT_EQ(texts_of(page->detail, "info_value"),
              (QStringList{q("1990-03-02"), q("-"), q("Uabc"), q("2026-01-01"), q("-")}));
    // One button for each of the two comma-separated tags.
    EXPECT_EQ(page->detail->findChildren<QPushButton*>(QStringLiteral("tag_button")).size(), 2);

    // A customer that is gone leaves the panel as it was.
    QWidget* before = page->detail;
    // The id does not exist. Comparing the pointers shows that no new panel has taken the place of
    // the old one.
    page->load_customer_details("99999");
    EXPECT_EQ(page->detail, before);
    // A row without a selection goes back to the prompt.
    page->list->clearSelection();
    EXPECT_TRUE(page->current_cid.empty());
    EXPECT_EQ(label_text(page->detail, "detail_prompt"), q(" 請從左側選擇顧客"));
}

TEST_F(CustomerPageTest, TopUpButtonOpensTheTopUpDialog) {
    add_customer("00001", "a", "1");
    reload();
    select("00001");
    auto* topup = page->detail->findChild<QPushButton*>(QStringLiteral("btn_topup"));
    ASSERT_NE(topup, nullptr);
    topup->click();
    // The dialog is a window of its own, so it is looked for among the application's top-level
    // widgets. Only visible ones count, and exactly one must have opened.
    const auto tops = QApplication::topLevelWidgets();
    EXPECT_EQ(
        std::count_if(tops.begin(), tops.end(),
                      [](QWidget* w) { return qobject_cast<shell::TopUpDialog*>(w) && w->isVisible(); }),
        1);
}

}  // namespace
}  // namespace tw::test
