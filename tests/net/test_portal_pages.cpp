/*
 * Asks the phone portal for its pages, icons and small JSON answers and checks status, headers and
 * content. Each test first arranges its state, as rows in orders and inventory_items or as shop
 * settings, and then fetches the page, often changing a row and fetching again to see the answer
 * follow. Pages are compared as raw HTML fragments, so tags, inline colours and full-width
 * punctuation are part of the expected result. A closing tag at the end of a fragment shows that
 * nothing more was printed there. Icons are decoded back into pixels, since their bytes alone say
 * little.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <nlohmann/json.hpp>

#include "net/mobile_pwa.h"
#include "portal_fixture.h"
#include "store/receipt_html.h"

namespace tw::net {
namespace {

namespace pwa = mobile_pwa;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Bytes that cannot be decoded give a null image of width and height 0, so a caller's size check
// fails instead of the test crashing.
QImage decode_png(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<qsizetype>(bytes.size()), "PNG");
}

// Today is 2026-03-15 on the test clock.
class PortalPages : public test::PortalTest {
protected:
    // The ASSERT ends just this helper, not the test that called it. A failed write is still
    // reported, but the test runs on with the old settings.
    void settings(const std::function<void(Json&)>& f) { ASSERT_TRUE(update_ui_settings(f)); }
    httplib::Response get(const std::string& target, bool signed_in = true) {
        return run(request("GET", target, signed_in));
    }
    // add_order sets the customer id, status, date and total; the update fills in the columns it
    // is not given. An empty exp is bound as an empty string, not as NULL.
    void order(const std::string& oid, const std::string& name, const std::string& date,
               const std::string& exp, const std::string& pm = "", int64_t total = 1200) {
        add_order(oid, "C1", "待出", date, total);
        exec(
            "UPDATE orders SET cust_name = ?, expected_date = ?, payment_method = ?, phone = '0912' WHERE "
            "oid = ?",
            {name, exp, pm, oid});
    }
    // Category and unit are fixed, which is why the stock page's lines are expected to begin with
    // 清潔.
    void stock(const std::string& name, int64_t qty, int64_t safe) {
        exec(
            "INSERT INTO inventory_items (name, category, unit, stock_qty, safe_stock) VALUES (?, '清潔', "
            "'瓶', ?, ?)",
            {name, qty, safe});
    }
};

// ---------------------------------------------------------------- web app

TEST_F(PortalPages, ManifestKeepsItsMemberOrderAndTheShopName) {
    // The padded name shows that blanks are trimmed before the name is joined to the description.
    // The empty one shows that the " · " separator disappears together with the name.
    for (const auto& [shop, description] : std::vector<std::pair<std::string, std::string>>{
             {"  好洗 ", "好洗 · 開單、取件、查詢、拍照存證"}, {"", "開單、取件、查詢、拍照存證"}}) {
        settings([&](Json& j) { j["shop_name"] = shop; });
        // Asked without a session because browsers by default fetch a manifest without sending
        // cookies.
        const auto res = get("/app.webmanifest", false);
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.get_header_value("Content-Type"), "application/manifest+json; charset=utf-8");
        EXPECT_EQ(res.get_header_value("Cache-Control"), "no-cache");
        // One-space indent, non-ASCII kept.
        EXPECT_NE(res.body.find("{\n \"name\": \"澈羽行動助手\",\n \"short_name\""), std::string::npos)
            << res.body;
        // Plain nlohmann::json sorts its keys, so the order of the members could not be checked
        // with it.
        const auto m = nlohmann::ordered_json::parse(res.body);
        std::vector<std::string> keys;
        for (const auto& [k, v] : m.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "short_name", "description", "start_url", "scope",
                                                  "display", "orientation", "lang", "theme_color",
                                                  "background_color", "icons"}));
        EXPECT_EQ(m["description"], description);
        // Must stop the test on a shorter list: m is const, and indexing a const JSON array past
        // its end is undefined behaviour.
        ASSERT_EQ(m["icons"].size(), 4u);
        EXPECT_EQ(m["icons"][1]["sizes"], "192x192");
        EXPECT_EQ(m["icons"][3]["src"], "/icon-512-maskable.png");
        EXPECT_EQ(m["icons"][3]["purpose"], "maskable");
    }
}

// Four icon paths are open without signing in. The maskable 192 icon is not among them: a stranger
// is redirected with 302, and the same path gives the picture once signed in. A size the portal
// does not offer is 404 even then.
TEST_F(PortalPages, IconRoutesAnswerTheirSizesAndGuardTheRest) {
    struct Case {
        const char* path;
        bool signed_in;
        int status;
        int size;
    } cases[] = {
        {"/icon-180.png", false, 200, 180},
        {"/icon-192.png", false, 200, 192},
        {"/icon-512.png", false, 200, 512},
        {"/icon-512-maskable.png", false, 200, 512},
        {"/icon-192-maskable.png", false, 302, 0},
        {"/icon-192-maskable.png", true, 200, 192},
        {"/icon-64.png", true, 404, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto res = get(c.path, c.signed_in);
        EXPECT_EQ(res.status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(res.body, "not found");
        }
        // A redirect or a 404 has no picture to decode, so the size 0 in those rows is never
        // compared.
        if (c.status != 200) continue;
        EXPECT_EQ(res.get_header_value("Cache-Control"), "public, max-age=86400");
        const QImage img = decode_png(res.body);
        EXPECT_EQ(img.width(), c.size);
        EXPECT_EQ(img.height(), c.size);
    }
}

TEST_F(PortalPages, IconWithoutSourceIsThePlaceholder) {
    // A precondition: with a source icon at hand the placeholder would not be drawn and no warning
    // would be logged.
    ASSERT_FALSE(pwa::source_icon()) << "the test binary ships no icon";
    const QImage img = decode_png(pwa::icon_png(192));
    // A pixel near the corner shows the background in the theme colour; the centre of the 192
    // square, below, has to fall on the white drawing.
    EXPECT_EQ(img.pixelColor(2, 2), QColor(QString::fromLatin1(pwa::THEME_COLOR.data())));
    EXPECT_EQ(img.pixelColor(96, 96), QColor(Qt::white));
    EXPECT_NE(log_text().find("產生 PWA 圖示失敗,改用替代圖"), std::string::npos);
}

TEST_F(PortalPages, MaskableIconKeepsThePictureInsideTheSafeSquare) {
    // A red ICO, read through Qt's image plugin as the shop's icon.ico is.
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const auto ico = config::BASE_DIR() / "shop.ico";
    // Without an ICO file on disk both icons below would be the placeholder, so the test stops
    // here if Qt cannot write one.
    ASSERT_TRUE(red.save(QString::fromStdString(ico.string()), "ICO"));

    // The plain icon scales the 64 pixel picture over the whole 512 square, so even the corner is
    // red.
    const QImage plain = decode_png(pwa::icon_png(512, false, ico));
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(Qt::red));
    // The picture covers columns and rows 51 to 459, since 51 + 409 - 1 = 459. Positions 50 and
    // 460 are therefore the first white ones on either side, and (459, 459) is the picture's last
    // pixel.
    const QImage mask = decode_png(pwa::icon_png(512, true, ico));
    // 80 % of 512 is 409, set at (512 - 409) / 2 = 51.
    for (const auto& [x, y, colour] : std::vector<std::tuple<int, int, QColor>>{{50, 256, Qt::white},
                                                                                {51, 256, Qt::red},
                                                                                {459, 459, Qt::red},
                                                                                {460, 256, Qt::white},
                                                                                {256, 50, Qt::white},
                                                                                {256, 460, Qt::white},
                                                                                {256, 256, Qt::red}})
        EXPECT_EQ(mask.pixelColor(x, y), colour) << x << "," << y;
}

TEST_F(PortalPages, HeadTagsGoIntoEveryHtmlPageOnce) {
    const auto page = get("/dashboard");
    EXPECT_EQ(count_of(page.body, "/app.webmanifest"), 1u);
    // If the tag is absent, find gives npos, the largest value, and the comparison fails as it
    // should.
    EXPECT_LT(page.body.find("rel=\"manifest\""), page.body.find("</head>"));
    EXPECT_EQ(count_of(get("/install", false).body, "/app.webmanifest"), 1u);
    // The gate's sign-in page too.
    EXPECT_EQ(count_of(get("/login", false).body, "/app.webmanifest"), 1u);
    // JSON is never touched.
    const auto api = get("/api/check_order/nothing");
    EXPECT_EQ(api.body, R"({"exists":false})");
    // Text without a head has no place for the tags and comes back unchanged.
    EXPECT_EQ(pwa::with_head_tags("<p>no head</p>"), "<p>no head</p>");
}

TEST_F(PortalPages, ServiceWorkerAndInstallRoutes) {
    const auto sw = get("/sw.js", false);
    EXPECT_EQ(sw.get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(sw.get_header_value("Service-Worker-Allowed"), "/");
    // With no-cache the browser has to revalidate the stored script before using it, so a changed
    // worker reaches the phones.
    EXPECT_EQ(sw.get_header_value("Cache-Control"), "no-cache");
    EXPECT_NE(sw.body.find("\"twk-shell-v1\""), std::string::npos);
    // The shop name is free text from the settings. It must appear escaped, and the second search
    // makes sure no raw copy is left elsewhere on the page.
    settings([](Json& j) { j["shop_name"] = "<b>好洗</b>"; });
    const auto page = get("/install", false);
    EXPECT_EQ(page.get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("&lt;b&gt;好洗&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>好洗"), std::string::npos);
}

// ---------------------------------------------------------------- look-up pages

TEST_F(PortalPages, HomeScannerAndOrderCheck) {
    const auto home = get("/");
    for (const char* link : {"/neworder", "/scanner", "/dashboard", "/report", "/pending", "/topup",
                             "/customer", "/stock", "/photo_pick", "/inventory", "/install"})
        EXPECT_NE(home.body.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
    // Every page the home links to is built: none answers with the placeholder.
    EXPECT_EQ(get("/photo_pick").body.find("此功能尚未開放"), std::string::npos);

    const auto scan = get("/scanner");
    EXPECT_NE(scan.body.find("<script src=\"/vendor/jsQR.min.js\">"), std::string::npos);
    EXPECT_EQ(scan.body.find("cdn"), std::string::npos);
    // Looks for any absolute address in the page, not just in script tags, so the scanner works on
    // a network without internet access.
    EXPECT_EQ(scan.body.find("://"), std::string::npos) << "no script from outside the portal";

    // The build ships the decoder beside the test binary.
    const auto js = get("/vendor/jsQR.min.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_NE(js.body.find("jsQR"), std::string::npos);
    EXPECT_EQ(js.get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(js.get_header_value("Cache-Control"), "public, max-age=604800");

    order("202603150001", "甲", "2026-03-15 09:00:00", "");
    EXPECT_EQ(get("/api/check_order/202603150001").body, R"({"exists":true})");
    EXPECT_EQ(get("/api/check_order/202603150002").body, R"({"exists":false})");
    // From here on no database is attached, so this part has to stay at the end of the test. The
    // order check still answers 200-style JSON with false, even for the order it found before,
    // while the pages answer 503 with a plain sentence.
    net::MobilePortalState::set_store(nullptr);
    EXPECT_EQ(get("/api/check_order/202603150001").body, R"({"exists":false})");
    for (const char* p : {"/dashboard", "/pending", "/stock", "/o/202603150001"}) {
        const auto res = get(p);
        EXPECT_EQ(res.status, 503) << p;
        EXPECT_EQ(res.body, "資料庫未連線") << p;
    }
}

TEST_F(PortalPages, DashboardTodoWithOneOverdueOrder) {
    // Clears whatever items the database starts with, so the shortage count depends on the rows
    // added here alone.
    exec("DELETE FROM inventory_items");
    // A was expected five days before today and is the overdue one. B came in today and is
    // expected in three days, so it counts as received today and as waiting, but not as due.
    order("A", "甲", "2026-03-01 09:00:00", "2026-03-10");
    order("B", "乙", "2026-03-15 10:00:00", "2026-03-18");
    stock("洗劑", 5, 2);
    const auto res = get("/dashboard");
    // The amount due today is printed even at 0, while a stock part would follow only if something
    // were short; 5 in stock against a safe level of 2 is not. One overdue order turns the line
    // red.
    EXPECT_NE(res.body.find("color:#C62828\">📋 今日待辦：今日應交 0 件｜⚠ 逾期未取 1 件</div>"),
              std::string::npos)
        << res.body;
    EXPECT_NE(res.body.find("今日收件</div><div class=\"big\">1<"), std::string::npos);
    EXPECT_NE(res.body.find("待取件</div><div class=\"big\" style=\"color:#EF6C00\">2<"), std::string::npos);

    // Moving A to today makes it due instead of overdue, so the overdue part vanishes and the line
    // goes back to grey.
    exec("UPDATE orders SET expected_date = '2026-03-15' WHERE oid = 'A'");
    stock("衣架", 0, 0);
    EXPECT_NE(get("/dashboard").body.find("color:#888\">📋 今日待辦：今日應交 1 件｜庫存需叫貨 1 項</div>"),
              std::string::npos);
}

TEST_F(PortalPages, PendingListSortsOverdueFirstThenOldest) {
    // TWO was dropped off before FIVE but is overdue by two days against five, so sorting by
    // drop-off date alone would put it first. OLD and NEW are not overdue and fall back to their
    // dates, the 12th before the 14th.
    order("OLD", "舊單", "2026-03-12 09:00:00", "2026-03-20", "現金", 12345);
    order("NEW", "新單", "2026-03-14 09:00:00", "2026-03-20", "未付");
    order("TWO", "兩天", "2026-03-01 09:00:00", "2026-03-13");
    order("FIVE", "<img src=x onerror=alert(1)>", "2026-03-05 09:00:00", "2026-03-10");
    const auto body = get("/pending").body;
    EXPECT_NE(body.find("共 4 筆待取件"), std::string::npos);
    // The blank after the number makes the whole number match. An order missing on the left of a
    // comparison gives npos and fails it.
    const auto at = [&](const char* oid) { return body.find(std::string("單號 ") + oid + " "); };
    EXPECT_LT(at("FIVE"), at("TWO"));
    EXPECT_LT(at("TWO"), at("OLD"));
    EXPECT_LT(at("OLD"), at("NEW"));
    EXPECT_NE(body.find("逾期 5 天"), std::string::npos);
    // A payment method such as 現金 adds the paid mark; 未付 adds nothing, so the next fragment ends
    // right after the amount.
    EXPECT_NE(body.find("單號 OLD ｜ $12,345 ｜已付"), std::string::npos);
    EXPECT_NE(body.find("單號 NEW ｜ $1,200</div>"), std::string::npos);
    EXPECT_NE(body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    // The page has no image of its own, so any "<img" could come only from the customer's name.
    EXPECT_EQ(body.find("<img"), std::string::npos);
    EXPECT_NE(body.find("href=\"/pickup/OLD\""), std::string::npos);

    exec("UPDATE orders SET status = '已取件'");
    EXPECT_NE(get("/pending").body.find("🎉 沒有待取件的訂單"), std::string::npos);
}

TEST_F(PortalPages, StockCountsAnEmptyItemWithNoSafeLevelAsLow) {
    exec("DELETE FROM inventory_items");
    EXPECT_NE(get("/stock").body.find("尚無庫存品項"), std::string::npos);
    // Nothing in stock with a safe level of 0 must still count as low; a bare quantity < safe
    // level would miss it, because 0 < 0 is false.
    stock("衣架", 0, 0);
    stock("洗劑", 9, 2);
    const auto body = get("/stock").body;
    EXPECT_NE(body.find("⚠️ 1 項低於安全水位"), std::string::npos);
    EXPECT_NE(body.find("清潔 ｜ 安全水位 0 ｜ ⚠️ 需補貨"), std::string::npos);
    EXPECT_NE(body.find("清潔 ｜ 安全水位 2</div>"), std::string::npos);
}

// ---------------------------------------------------------------- receipt

TEST(ReceiptFeatures, NamedColoursAndPatterns) {
    // White as the first colour is the ordinary case and is not named, but as the second colour it
    // is, with 拼 in front. Placeholder words such as NONE, 無, 自訂 and 無選取 are left out, and if
    // nothing remains the text is 無特殊特徵.
    struct Case {
        const char *c1, *c2, *pattern, *want;
    } cases[] = {
        {"白色", "NONE", "無", "無特殊特徵"}, {"藍色", "白色", "條紋", "藍色 / 拼白色 / 條紋"},
        {"自訂", "", "", "無特殊特徵"},       {"無選取", "無選取", "格紋", "格紋"},
        {"NONE", "紅色", "", "拼紅色"},
    };
    for (const auto& c : cases) EXPECT_EQ(receipt::receipt_features(c.c1, c.c2, c.pattern), c.want) << c.c1;
}

TEST_F(PortalPages, ReceiptShowsTheOrderAsText) {
    order("202603150007", "<script>alert('x')</script>", "2026-03-15 09:00:00", "", "未付", 450);
    exec("UPDATE orders SET discount = 50, status = '待出' WHERE oid = '202603150007'");
    // The two shirts agree in every field and are merged into one line of 2 x 150 = 300. The suit
    // differs, and its note carries markup to show that notes are escaped as well.
    add_line("202603150007", "襯衫", "水洗", "藍色", "條紋", 150, "白色");
    add_line("202603150007", "襯衫", "水洗", "藍色", "條紋", 150, "白色");
    add_line("202603150007", "西裝", "乾洗", "白色", "無", 150, "", "<b>袖口</b>");
    const auto res = get("/o/202603150007");
    ASSERT_EQ(res.status, 200);
    const auto& b = res.body;
    EXPECT_NE(b.find("<title>訂單明細 - 202603150007</title>"), std::string::npos);
    EXPECT_NE(b.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(b.find("<script>alert"), std::string::npos);
    EXPECT_NE(b.find("<h1>洗衣店</h1>"), std::string::npos);
    // The order has no expected day, which the receipt shows as 未指定.
    EXPECT_NE(b.find("未指定"), std::string::npos);
    // Two identical shirts are one line.
    EXPECT_EQ(count_of(b, "襯衫<span"), 1u);
    EXPECT_NE(b.find("數量: 2 件 (單價 $150)"), std::string::npos);
    EXPECT_NE(b.find("$300</span>"), std::string::npos);
    EXPECT_NE(b.find("特徵: 藍色 / 拼白色 / 條紋"), std::string::npos);
    EXPECT_NE(b.find("特徵: 無特殊特徵"), std::string::npos);
    EXPECT_NE(b.find("備註: &lt;b&gt;袖口&lt;/b&gt;"), std::string::npos);
    // The original price is the total plus the discount, 450 + 50 = 500. The lines add up to 450,
    // so it is not taken from them.
    EXPECT_NE(b.find("原價 $500\u3000折扣 -$50"), std::string::npos);
    EXPECT_NE(b.find("總金額: $450"), std::string::npos);
    EXPECT_EQ(b.find("付款資訊"), std::string::npos);
    // Only the two fixed sentences without the store-info switch.
    EXPECT_NE(
        b.find(
            "<div class=\"ft\">感謝您的光臨，請憑此單或報電話取件。<br>此為系統自動生成之電子明細。</div>"),
        std::string::npos);

    // A negative discount is a surcharge and is printed with its sign turned round. At 0, below,
    // the whole original price line is dropped.
    exec("UPDATE orders SET discount = -30 WHERE oid = '202603150007'");
    EXPECT_NE(get("/o/202603150007").body.find("加收 +$30"), std::string::npos);
    exec("UPDATE orders SET discount = 0 WHERE oid = '202603150007'");
    EXPECT_EQ(get("/o/202603150007").body.find("原價"), std::string::npos);

    EXPECT_EQ(get("/o/202603150099").status, 404);
    EXPECT_EQ(get("/o/202603150099").body, "找不到該訂單");
}

TEST_F(PortalPages, ReceiptOfAScanPaymentWithTheShopFooter) {
    order("202603150008", "王", "2026-03-15 09:00:00", "2026-03-20", "LINE Pay", 600);
    // The receipt finds the payment through oids and prints api_order_id as the transaction
    // number.
    exec(
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES ('202603150008', '202603150008_0123456789ab', 'linepay', 600, 'success', '', '2026-03-15 "
        "10:00:00')");
    settings([](Json& j) {
        j["shop_name"] = "好洗";
        j["receipt_show_store_info"] = true;
        j["store_phone"] = "02-1234";
        // The policy must be escaped before its newline becomes <br>; the other way round the <br>
        // itself would be shown as text.
        j["store_policy"] = "保管 30 天\n<逾期>不負責";
    });
    const auto b = get("/o/202603150008").body;
    EXPECT_NE(b.find("<h1>好洗</h1>"), std::string::npos);
    EXPECT_NE(b.find("付款方式: LINE Pay  交易序號: 202603150008_0123456789ab"), std::string::npos);
    EXPECT_NE(b.find("電話: 02-1234<br>保管 30 天<br>&lt;逾期&gt;不負責<br><br>感謝您的光臨"),
              std::string::npos);
}

}  // namespace
}  // namespace tw::net
