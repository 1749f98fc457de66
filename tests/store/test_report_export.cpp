// The report centre's workbooks, read back by LibreOffice (every sheet as
// CSV, raw values) and checked in their XML where styles matter.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/clock.h"
#include "store/order_delete.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/report_export.h"
#include "store/store_fixture.h"
#include "store/topup.h"
#include "store/void_archive.h"
#include "support/libreoffice.h"
#include "support/zip_read.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Raw values (percentages as "100%"), every sheet to "<file>-<sheet>.csv".
const std::string CSV_ALL_SHEETS = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,,false,,,-1";

// Splits a CSV file into one string per row, so d[5] is worksheet row 6. getline adds no empty
// entry for the final newline, which lets the tests count rows exactly. Once the quotes are gone,
// a comma inside a cell looks like a column break, and a line break inside a cell would split its
// row in two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::erase(l, '"');  // LibreOffice quotes every cell when it writes raw values
        out.push_back(l);
    }
    return out;
}

bool has(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// A test fills the store, then goes through write(), convert() and csv() in that order: csv()
// reads what convert() left under home()/csv, named after the workbook file and the sheet.
class ReportExportTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        add_cust("C001", "王小明", "0912", 0);
        // Order dates and the creation time in the sheet headings come from this fixed time until
        // a test calls at() again.
        at(2026, 2, 10);
    }
    void TearDown() override {
        // The fixed time is static state that outlives the fixture, so without this reset the next
        // test would start with it.
        Clock::use_real();
        StoreTest::TearDown();
    }
    void at(int y, int m, int d) { Clock::set_fixed(local_time_point(y, m, d, 10, 0, 0)); }
    // An order through the store's save; `method` empty leaves it unpaid.
    std::string save(const std::string& method, int64_t total, int64_t lines,
                     const std::string& name = "王小明", std::optional<int64_t> deduct = std::nullopt) {
        const std::string oid = order_numbers::next_order_id(*db).value_or("");
        // ASSERT macros need a function returning void, so the helpers that return a value use
        // EXPECT: the failure is recorded and the helper runs on.
        EXPECT_FALSE(oid.empty());
        order_save::SaveRequest r;
        r.header = {oid, now_text(), "C001", name, "0912", "阿美", method, ""};
        // The total is set apart from the piece's subtotal. Lines of 500 with a total of 700 stand
        // for a surcharge, and lines of 500 with a total of 450 for a discount of 50.
        r.header.total = total;
        OrderPiece p;
        p.item = "襯衫";
        p.method = "水洗";
        p.price = lines;
        p.qty = 1;
        p.subtotal = lines;
        p.piece_uid = oid + "-1";
        r.pieces = {p};
        if (deduct) r.sv = wallet::BalanceDeduction{"C001", *deduct, "訂單:" + oid};
        const auto res = order_save::run_order_save(*db, std::move(r));
        EXPECT_TRUE(res.ok) << res.message;
        return res.value.oid;
    }
    fs::path write(const std::string& view, const std::string& s, const std::string& e,
                   const std::string& kw = {}) {
        reports::WorkbookRequest q;
        // The file is named after the view, so writing the same view twice in one test reuses the
        // path.
        q.file = home() / (view + ".xlsx");
        q.view = view;
        q.start = s;
        q.end = e;
        q.void_keyword = kw;
        // Only these two statuses get a label here; another status shows up in the sheet as its
        // raw text.
        q.scan_labels = {{"success", "✅ 收款成功"}, {"refunded", "↩️ 已退款"}};
        const auto out = reports::write_report_workbook(*db, q);
        EXPECT_TRUE(out.ok) << out.error;
        return q.file;
    }
    // Converts every file at once (LibreOffice starts slowly).
    void convert(const std::vector<fs::path>& files) {
        // A failed ASSERT leaves only this helper, and the test itself goes on to read CSV files
        // that may not exist.
        ASSERT_TRUE(lo_convert(files, CSV_ALL_SHEETS, home() / "csv", home() / "profile"));
    }
    std::vector<std::string> csv(const std::string& view, const std::string& sheet) {
        return lines_of(read_file(home() / "csv" / (view + "-" + sheet + ".csv")));
    }
};

TEST_F(ReportExportTest, OperationsAndIncomeWorkbooks) {
    ASSERT_TRUE(topup::top_up(*db, {"C001", 2000, 200, "店長", 0}));  // the bonus is no cash
    save("", 800, 800);
    save("現金", 700, 500);  // a rush fee: no discount
    at(2026, 2, 20);
    save("現金", 450, 500);
    save("儲值金", 100, 100, "王小明", 100);  // spent from the wallet
    // The later clock gives the workbook heading its creation time of 2026-02-28; the two order
    // days stay as saved.
    at(2026, 2, 28);
    const fs::path ops = write("dashboard", "2026-02-01", "2026-02-28");
    const fs::path income = write("income", "2026-02-01", "2026-02-28");
    convert({ops, income});

    const auto d = csv("dashboard", "每日營運與現金流總表");
    // Ten rows are five heading rows, two days with data, two rows of gap and the totals.
    ASSERT_EQ(d.size(), 10u) << read_file(home() / "csv" / "dashboard-每日營運與現金流總表.csv");
    EXPECT_EQ(d[0], "《 每日營運與現金流總表 》,,,,,,");
    EXPECT_EQ(d[2], "產出時間: 2026-02-28 10:00,,,,資料區間: 2026-02-01 ~ 2026-02-28,,");
    EXPECT_EQ(d[4], "日期,接單筆數,總應收產值,已結帳實收,待收尾款,當日淨儲值入帳,當日真實現金流");
    // Days without data are left out; totals two rows below the last day.
    EXPECT_EQ(d[5], "2026-02-10,2,1500,700,800,2000,2700");
    EXPECT_EQ(d[6], "2026-02-20,2,550,450,0,0,450");  // stored value is no new cash
    EXPECT_EQ(d[7], ",,,,,,");
    // Collected 1150 and outstanding 800 make 1950 of the 2050 order value; the missing 100 is the
    // order paid from the wallet. Real cash is 1150 + 2000 = 3150.
    EXPECT_EQ(d[9], "【期間總計】,4,2050,1150,800,2000,3150");
    const std::string xml = zip_entry(ops, "xl/worksheets/sheet1.xml");
    // The frozen part ends below the column headings, which are the fifth row.
    EXPECT_TRUE(has(xml, "ySplit=\"5\"")) << xml.substr(0, 1200);
    EXPECT_TRUE(has(xml, "<mergeCell ref=\"A1:G2\"/>"));
    EXPECT_TRUE(has(xml, "<mergeCell ref=\"A3:D3\"/>"));
    EXPECT_TRUE(has(xml, "<mergeCell ref=\"E3:G3\"/>"));
    EXPECT_TRUE(has(xml, "<c r=\"G10\" s="));  // the totals row is filled to its end
    EXPECT_TRUE(has(xml, "<col min=\"1\" max=\"1\" width=\"18.7109375\""));
    // The total colour is the theme colour tinted 0.85, the stripes 0.93.
    const std::string styles = zip_entry(ops, "xl/styles.xml");
    EXPECT_TRUE(has(styles, "FFE1EEF7"));
    EXPECT_TRUE(has(zip_entry(ops, "xl/worksheets/sheet1.xml"), "MOD(ROW(),2)=0"));

    const auto i = csv("income", "洗滌業績明細表");
    // Five heading rows, four orders, two rows of gap and the totals.
    ASSERT_EQ(i.size(), 12u);
    // Oldest first; lines, discount (none on a rush fee), total, "未付" for no payment.
    EXPECT_TRUE(has(i[5], "2026-02-10 10:00,王小明,阿美,800,0,800,未付,"));
    EXPECT_TRUE(has(i[6], ",500,0,700,現金,"));
    EXPECT_TRUE(has(i[7], "2026-02-20 10:00,王小明,阿美,500,50,450,現金,"));
    // The three sums need not balance: 1900 of lines less 50 discount is 1850, and the 200 charged
    // above the lines of the second order brings the total to 2050.
    EXPECT_EQ(i[11], "【期間總計】,,共 4 筆單,,1900,50,2050,,");

    const auto w = csv("income", "會員儲值明細表");
    EXPECT_EQ(w[0], "《 會員儲值帳戶異動明細 》,,,,,");
    EXPECT_TRUE(has(w[5], "王小明 / 0912"));
    // Top-up, bonus and the wallet spend; only the top-up is cash.
    ASSERT_EQ(w.size(), 11u) << read_file(home() / "csv" / "income-會員儲值明細表.csv");
    // The last cell is a note that opens with a parenthesis. Cutting the row at ",(" leaves its
    // wording out of the comparison.
    EXPECT_EQ(w.back().substr(0, w.back().find(",(")), "【期間真實現金流淨額】,共 3 筆異動,,2000,");
}

TEST_F(ReportExportTest, IncomeHoldsEveryOrderOldestFirstAndOneSheetWithoutWalletRows) {
    // Order i is dated i / 60 days after January 1, at hour (i / 60) % 24 and minute i % 60. Dates
    // therefore rise with i and none repeats: order 1 falls on 01-01 00:01 and order 1500 on 01-26
    // 01:00, inside the range. The expected oldest-first order is thus unambiguous.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method) "
        "SELECT printf('A%05d', i), printf('2026-01-%02d %02d:%02d:00', 1 + i / 60, (i / 60) % 24, i % 60), "
        "'C001', '王小明', '0912', 100, '', '待出', '現金' FROM n");
    const fs::path f = write("income", "2026-01-01", "2026-01-31");
    convert({f});
    EXPECT_FALSE(fs::exists(home() / "csv" / "income-會員儲值明細表.csv"));
    // The sheet names are listed in workbook.xml, so this shows that the sheet was left out of the
    // workbook itself and not merely skipped by the conversion.
    EXPECT_FALSE(has(zip_entry(f, "xl/workbook.xml"), "會員儲值明細表"));
    const auto i = csv("income", "洗滌業績明細表");
    // The 8 are five heading rows, two rows of gap and the totals, so no order is cut off by a row
    // limit.
    ASSERT_EQ(i.size(), 1500u + 8u);
    EXPECT_TRUE(i[5].starts_with("A00001,"));
    EXPECT_TRUE(i[1504].starts_with("A01500,"));
    EXPECT_TRUE(has(i.back(), "共 1,500 筆單"));
}

TEST_F(ReportExportTest, EmptyRangeWritesPlaceholdersAndZeroTotals) {
    // The checks below pick workbooks by position in this list: files[2] is pl and files[3] is
    // items. Reordering the views would break them.
    std::vector<fs::path> files;
    for (const char* v : {"pay", "scan", "pl", "items", "rank"})
        files.push_back(write(v, "2025-01-01", "2025-01-31"));
    convert(files);

    const auto pay = csv("pay", "付款方式彙總");
    // The placeholder takes the first data row without moving the totals, which stay at 5 + 0 + 2
    // = index 7. In the scan sheet the placeholder counts as a row, so its subtotal is at 5 + 1 +
    // 2 = index 8.
    ASSERT_EQ(pay.size(), 8u);
    EXPECT_EQ(pay[5], "(無資料),0,0,0%");
    EXPECT_EQ(pay[7], "【合計】,0,0,");
    const auto scan = csv("scan", "掃碼交易對帳");
    ASSERT_EQ(scan.size(), 9u);
    EXPECT_EQ(scan[5], "(期間無掃碼交易),,,0,,,");
    EXPECT_EQ(scan[8], "【小計】,收款成功 $0,退款 $0,,,,");
    const auto items = csv("items", "ABC 存貨與產值分析表");
    ASSERT_EQ(items.size(), 8u);
    // With nothing to divide, the share columns of the totals row still read 100%.
    EXPECT_EQ(items[7], "【期間總計】,,0,0,100%,100%");
    EXPECT_TRUE(has(zip_entry(files[3], "xl/styles.xml"), "formatCode=\"0.00%\""));
    const auto rank = csv("rank", "顧客排行表");
    ASSERT_EQ(rank.size(), 8u);
    EXPECT_EQ(rank[7], "【期間總計】,共 0 人,,,0,0,0");

    const auto pl = csv("pl", "損益摘要");
    ASSERT_EQ(pl.size(), 9u);
    EXPECT_EQ(pl[0], "《 損益摘要表 》,");
    EXPECT_EQ(pl[2], "資料區間: 2025-01-01 ~ 2025-01-31  (產出 2026-02-10 10:00),");
    EXPECT_EQ(pl[3], "期間營收(現金),0");
    EXPECT_EQ(pl[4], "期間支出,0");
    EXPECT_EQ(pl[5], "淨利,0");
    EXPECT_EQ(pl[7], "支出分類,金額");
    EXPECT_EQ(pl[8], "(期間無支出),0");
    // This sheet puts its three result lines above the category table, so the table's headings are
    // row 8 and the frozen part reaches that far.
    EXPECT_TRUE(has(zip_entry(files[2], "xl/worksheets/sheet1.xml"), "ySplit=\"8\""));
}

TEST_F(ReportExportTest, PaymentSharesCustomersByNameAndScanSubtotals) {
    // The ranking groups by name. The three orders belong to C001, yet the single row carries the
    // phone of C002.
    add_cust("C002", "王小明", "0988");  // same name, no order of its own
    ASSERT_TRUE(topup::top_up(*db, {"C001", 1000, 0, "店長", 0}));
    save("現金", 300, 300);
    save("現金", 100, 100);
    save("", 500, 500);
    exec(
        "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, timestamp) "
        "VALUES "
        "('A1', 'T1', 'LINE Pay', 1200, 'success', '成功\n細節', '2026-02-10 09:00:00'), "
        "('A2', '', 'LINE Pay', 300, 'refunded', '', '2026-02-10 09:10:00'), "
        "('A3', '', 'LINE Pay', 50, 'weird', '', '2026-02-10 09:20:00')");
    const fs::path pay = write("pay", "2026-02-01", "2026-02-28");
    const fs::path rank = write("rank", "2026-02-01", "2026-02-28");
    const fs::path scan = write("scan", "2026-02-01", "2026-02-28");
    convert({pay, rank, scan});

    const auto p = csv("pay", "付款方式彙總");
    ASSERT_EQ(p.size(), 11u) << read_file(home() / "csv" / "pay-付款方式彙總.csv");
    // Shares are taken from money received for orders: cash is 400 of 400, while unpaid orders and
    // wallet top-ups are listed at 0%. The totals row still counts them all: 500 + 400 + 1000 =
    // 1900 over 4 entries.
    EXPECT_EQ(p[5], "未付,1,500,0%");
    EXPECT_EQ(p[6], "現金,2,400,100%");
    EXPECT_EQ(p[7], "會員儲值入帳,1,1000,0%");
    EXPECT_EQ(p[10], "【合計】,4,1900,");

    const auto r = csv("rank", "顧客排行表");
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[5], "1,王小明,0988,2026-02-10,3,900,300");
    EXPECT_EQ(r[8], "【期間總計】,共 1 人,,,3,900,300");

    const auto s = csv("scan", "掃碼交易對帳");
    ASSERT_EQ(s.size(), 11u);
    // Newest first. The unknown status keeps its row, but its 50 is in neither part of the
    // subtotal.
    EXPECT_EQ(s[5], "2026-02-10 09:20:00,A3,LINE Pay,50,weird,,");
    // The stored message has two lines and the sheet takes the first; a second line would have
    // split this CSV row.
    EXPECT_EQ(s[7], "2026-02-10 09:00:00,A1,LINE Pay,1200,✅ 收款成功,T1,成功");
    EXPECT_EQ(s[10], "【小計】,收款成功 $1,200,退款 $300,,,,");
}

TEST_F(ReportExportTest, VoidedOrdersByKeywordIgnoreTheRange) {
    const std::string a = save("現金", 300, 300);
    const std::string b = save("", 200, 200, "陳大文");
    // The marks are read from the orders as they stand right before the deletion that receives
    // them.
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, {a, b}, "", "打錯單", false, ledger::order_marks(*db, {a, b}).value()}));
    at(2026, 3, 5);
    // Without dates the keyword alone selects the record, whose id the restore needs.
    const auto v = void_archive::voided_orders(*db, std::nullopt, std::nullopt, "陳大文");
    ASSERT_EQ(v.size(), 1u);
    ASSERT_TRUE(void_archive::restore_voided_order(*db, v[0].id, "店長").ok);
    const fs::path by_kw = write("void", "2026-03-01", "2026-03-31", "陳大文");
    // Both workbooks would be void.xlsx, and their CSV files would share a name too, so the first
    // is moved away before the second is written.
    std::filesystem::rename(by_kw, home() / "void_kw.xlsx");
    const fs::path by_range = write("void", "2026-02-01", "2026-02-28");
    convert({home() / "void_kw.xlsx", by_range});

    const auto k = lines_of(read_file(home() / "csv" / "void_kw-作廢訂單紀錄.csv"));
    ASSERT_EQ(k.size(), 9u);
    EXPECT_TRUE(has(k[2], "關鍵字: 陳大文(不限日期)"));
    EXPECT_TRUE(has(k[5], "," + b + ",陳大文,0912,"));
    // The restored order keeps its row in the archive, with the time and the name of the restore
    // in the last column.
    EXPECT_TRUE(has(k[5], ",1,200,未收款,(未記名),打錯單,2026-03-05 10:00:00 由 店長")) << k[5];
    EXPECT_EQ(k[8], "【期間總計】,共 1 筆,,,,,200,,,,");

    const auto r = csv("void", "作廢訂單紀錄");
    ASSERT_EQ(r.size(), 10u);
    EXPECT_TRUE(has(r[2], "資料區間: 2026-02-01 ~ 2026-02-28"));
    // The restored order still counts here: 300 + 200 = 500.
    EXPECT_EQ(r[9], "【期間總計】,共 2 筆,,,,,500,,,,");
}

}  // namespace
}  // namespace tw::test
