/*
 * Checks that the service catalogue survives a trip into an xlsx price table and back. The export
 * tests compare the written workbook as LibreOffice and the sheet reader see it. The import tests
 * follow one path: rows are split into columns and data, columns are mapped to fields and methods,
 * validate_import turns them into a plan with messages, and write_import applies a plan that has
 * no messages. Services and categories are cleared and the clock is fixed before each test, so
 * order, codes and dates can be compared exactly.
 */
#include <gtest/gtest.h>

#include "sheet/import_mapping.h"
#include "sheet/reader.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/method_ops.h"
#include "store/price_list.h"
#include "store_fixture.h"
#include "support/libreoffice.h"
#include "support/zip_read.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::zip_entry;

class PriceListTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The date goes into the default file name (20260315) and the time into the sheet's second
        // row, which shows 21:05 and drops the 9 seconds.
        Clock::set_fixed(local_time_point(2026, 3, 15, 21, 5, 9));
        exec("DELETE FROM services");
        exec("DELETE FROM categories");
    }
    void TearDown() override {
        Clock::use_real();
        StoreTest::TearDown();
    }
};

TEST_F(PriceListTest, ExportReadsBackAsThePriceTable) {
    // Rank decides the order of the sheet: 褲子 (0) comes before 上衣 (1), and inside 褲子 the ranks 1
    // and 5 put 短褲 ahead of 西褲. 孤兒 names a category that has no row, so it is left out and the
    // count is 3, not 4.
    exec("INSERT INTO categories (name, rank) VALUES ('褲子', 0), ('上衣', 1)");
    exec(
        "INSERT INTO services (name, item_id, category, rank, price_wash, price_dry, price_none) VALUES "
        "('襯衫', 'S0001', '上衣', 0, 80, 120, 0), ('西褲', 'S0002', '褲子', 5, 100, 0, 30), "
        "('短褲', '', '褲子', 1, 60, 0, 0), ('孤兒', 'S0009', '不存在', 2, 1, 1, 1)");
    // An added method gets its column after the existing ones but before 無, which stays last.
    ASSERT_TRUE(catalogue::add_method(*db, "手洗"));
    EXPECT_EQ(price_list::default_file_name(), "價目表_20260315.xlsx");
    const fs::path f = home() / "價目表_20260315.xlsx";
    const auto written = price_list::export_price_list(*db, f, "#3B8ED0");
    ASSERT_TRUE(written) << written.message;
    EXPECT_EQ(written.value, 3);

    const fs::path out = home() / "lo";
    // LibreOffice reads the workbook independently of the project's own reader. In this CSV text
    // is quoted and numbers are not, which shows that prices are stored as numbers.
    ASSERT_TRUE(test::lo_convert({f}, test::LO_CSV_QUOTED, out, home() / "profile"));
    EXPECT_EQ(read_file(out / "價目表_20260315.csv"),
              "\"服務價目表\",,,,,,,\n"
              "\"產出時間: 2026-03-15 21:05 (金額 0 = 不支援此方式)\",,,,,,,\n"
              "\"代碼\",\"服務項目名稱\",\"分類\",\"水洗\",\"乾洗\",\"熨燙\",\"手洗\",\"無\"\n"
              ",\"短褲\",\"褲子\",60,0,0,0,0\n"
              "\"S0002\",\"西褲\",\"褲子\",100,0,0,0,30\n"
              "\"S0001\",\"襯衫\",\"上衣\",80,120,0,0,0\n");

    const std::string xml = zip_entry(f, "xl/worksheets/sheet1.xml");
    // Both top rows span the whole table: code, name, category, four methods and 無 make eight
    // columns, A to H.
    EXPECT_NE(xml.find("<mergeCell ref=\"A1:H1\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<mergeCell ref=\"A2:H2\"/>"), std::string::npos);
    EXPECT_NE(xml.find("ySplit=\"3\""), std::string::npos);
    EXPECT_EQ(xml.find("xSplit"), std::string::npos);
    EXPECT_NE(xml.find("<col min=\"2\" max=\"2\" width=\"20.7109375\""), std::string::npos)
        << xml.substr(0, 1500);
    EXPECT_NE(xml.find("<col min=\"3\" max=\"8\" width=\"11.7109375\""), std::string::npos);
    EXPECT_NE(zip_entry(f, "xl/workbook.xml").find("name=\"價目表\""), std::string::npos);
    EXPECT_NE(zip_entry(f, "xl/styles.xml").find("FF3B8ED0"), std::string::npos);
}

TEST_F(PriceListTest, EmptyCatalogueStillGivesTheTopRows) {
    const fs::path f = home() / "empty.xlsx";
    const auto written = price_list::export_price_list(*db, f, "#3B8ED0");
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value, 0);
    const auto r = sheet::read_first_sheet(f);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0][0], "服務價目表");
    EXPECT_EQ(r.rows[2], (sheet::Row{"代碼", "服務項目名稱", "分類", "水洗", "乾洗", "熨燙", "無"}));
}

// ---- import ----

class PriceImportTest : public PriceListTest {
protected:
    // The base SetUp must run first, as it empties the tables filled here. 短褲 has no code, so an
    // import can only find it by name.
    void SetUp() override {
        PriceListTest::SetUp();
        exec("INSERT INTO categories (name, rank) VALUES ('上衣', 0), ('褲子', 1)");
        exec(
            "INSERT INTO services (name, item_id, category, rank, price_wash, price_dry, price_iron, "
            "price_none) "
            "VALUES ('襯衫', 'S0001', '上衣', 0, 80, 120, 0, 0), ('西褲', 'S0002', '褲子', 1, 100, 0, 0, "
            "30), "
            "('短褲', '', '褲子', 2, 60, 0, 0, 0)");
    }
    // The export, read back and mapped as the wizard guesses it.
    struct Read {
        sheet::import_mapping::Prepared prepared;
        price_list::ImportMapping map;
        std::vector<size_t> leftover;
    };
    // Uses EXPECT because a fatal gtest assertion needs a function that returns void.
    Read read_back(const fs::path& f) {
        const auto r = sheet::read_first_sheet(f);
        EXPECT_TRUE(r.ok) << r.reason;
        Read out;
        out.prepared = sheet::import_mapping::prepare_price_list(r.rows);
        auto targets = catalogue::get_methods(*db);
        // 無 has a price column but is not in the list from get_methods, so it is added for its
        // column to be matched.
        targets.push_back("無");
        const auto g = sheet::import_mapping::guess_service_mapping(out.prepared.columns, targets);
        auto field = [&](const char* k) {
            const auto it = g.fields.find(k);
            return it == g.fields.end() ? std::nullopt : std::optional<size_t>(it->second);
        };
        out.map.name = field("name");
        out.map.code = field("code");
        out.map.category = field("category");
        // Walking targets keeps the prices in method order and passes over methods without a
        // column.
        for (const auto& t : targets)
            if (g.prices.contains(t)) out.map.prices.emplace_back(t, g.prices.at(t));
        out.leftover = g.leftover;
        return out;
    }
    price_list::ImportPlan plan(const price_list::ImportMapping& m, const sheet::Table& data) {
        return price_list::validate_import(price_list::read_catalogue(*db), m, data);
    }
    int64_t history_rows() { return scalar("SELECT COUNT(*) FROM service_price_history"); }
};

TEST_F(PriceImportTest, UnchangedExportImportsAsNoChange) {
    const fs::path f = home() / "p.xlsx";
    ASSERT_TRUE(price_list::export_price_list(*db, f, "#3B8ED0"));
    const auto r = sheet::read_first_sheet(f);
    ASSERT_TRUE(r.ok);
    // Counted from 0: the title and time are rows 0 and 1, and the data is the three rows below
    // the header.
    EXPECT_EQ(sheet::import_mapping::find_service_header_row(r.rows), 2u);
    const Read rb = read_back(f);
    EXPECT_EQ(rb.prepared.data.size(), 3u);
    EXPECT_EQ(rb.map.name, 1u);
    EXPECT_EQ(rb.map.code, 0u);
    EXPECT_EQ(rb.map.category, 2u);
    EXPECT_EQ(rb.map.prices.size(), 4u);  // 水洗 乾洗 熨燙 無, each by its own name
    EXPECT_TRUE(rb.leftover.empty());
    const auto p = plan(rb.map, rb.prepared.data);
    EXPECT_TRUE(p.messages.empty());
    // An update is a row matched to an existing item, even when no value differs; the empty
    // history below shows that no price changed.
    EXPECT_EQ(p.summary(), "新增 0 筆、更新 3 筆");
    const auto done = price_list::write_import(*db, price_list::read_catalogue(*db), p);
    ASSERT_TRUE(done) << done.message;
    EXPECT_EQ(history_rows(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM services"), 3);
    EXPECT_EQ(scalar("SELECT price_none FROM services WHERE name = '西褲'"), 30);
}

TEST_F(PriceImportTest, RowRulesStopTheImportWithTheirMessages) {
    // Columns: code, name, category, 水洗.
    price_list::ImportMapping m;
    m.code = 0;
    m.name = 1;
    m.category = 2;
    m.prices = {{"水洗", 3}};
    struct Case {
        const char* what;
        sheet::Table rows;
        std::vector<std::string> messages;
    };
    // Twenty characters but 60 bytes in UTF-8, so a limit measured in bytes would refuse it.
    const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
    // Message row numbers count data rows from 1. A row can reach an item by code or by name:
    // S0001 and 襯衫 are the same service, so two rows using one each clash although their names
    // differ, and the message gives the catalogue name. Names of 20 and categories of 15
    // characters pass, 21 and 16 do not.
    const Case cases[] = {
        {"rename onto another item's name",
         {{"S0001", "西褲", "", "1"}},
         {"第 1 筆:代碼 S0001 欲改名為「西褲」,但該名稱已存在"}},
        {"a repeated name", {{"", "外套", "", "1"}, {"", "外套", "", "2"}}, {"第 2 筆:名稱重複「外套」"}},
        {"one item by code and by name",
         {{"S0001", "襯衫二", "", "1"}, {"", "襯衫", "", "2"}},
         {"第 2 筆:和第 1 筆是同一個項目「襯衫」"}},
        {"one code twice",
         {{"S0002", "長褲", "", "1"}, {"S0002", "長褲2", "", "2"}},
         {"第 2 筆:和第 1 筆是同一個項目「西褲」"}},
        {"limits count characters",
         {{"", twenty, "一二三四五六七八九十一二三四五", "1"},
          {"", twenty + "多", "", "1"},
          {"", "外套", "一二三四五六七八九十一二三四五六", "1"}},
         {"第 2 筆:名稱超過 20 字「一二三四五六七八九十…」", "第 3 筆:分類名稱超過 15 字"}},
    };
    for (const Case& c : cases) {
        const auto p = plan(m, c.rows);
        EXPECT_EQ(p.messages, c.messages) << c.what;
    }
    // Blank names are passed over; a renamed item keeps its code.
    const auto p = plan(m, {{"S0001", "長袖襯衫", "", "$1,200"}, {"", "", "", "5"}});
    ASSERT_TRUE(p.messages.empty());
    ASSERT_TRUE(price_list::write_import(*db, price_list::read_catalogue(*db), p));
    EXPECT_EQ(db->fetch_or_empty(
                    "SELECT item_id, category, price_wash, price_dry FROM services WHERE name = '長袖襯衫'")
                  .at(0)
                  .at(0)
                  .as_text(),
              "S0001");
    EXPECT_EQ(scalar("SELECT price_dry FROM services WHERE name = '長袖襯衫'"), 120);  // unmapped, kept
    // The text $1,200 arrives as 1200, and the history row carries the new name beside the
    // unchanged code.
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM service_price_history WHERE item_id = 'S0001' AND method = '水洗' AND "
               "old_price = 80 AND new_price = 1200 AND source = '匯入' AND item_name = '長袖襯衫'"),
        1);
    EXPECT_EQ(history_rows(), 1);
}

TEST_F(PriceImportTest, PriceCellsReadByTheImportRule) {
    // None of these texts is an error: those without a usable amount become 0, negatives included.
    // Fractions are cut, not rounded, so 150.9 gives 150, and 1e99 gives 0 instead of overflowing.
    const std::pair<const char*, int64_t> cases[] = {
        {"$1,200", 1200}, {"-", 0}, {"150.9", 150}, {"-50", 0},
        {"abc", 0},       {"", 0},  {" 80 ", 80},   {"1e99", 0},
    };
    for (const auto& [cell, want] : cases) EXPECT_EQ(price_list::import_amount(cell), want) << cell;
}

TEST_F(PriceImportTest, NewMethodAndCategoryComeInTheOneTransaction) {
    price_list::ImportMapping m;
    m.name = 0;
    m.category = 1;
    m.prices = {{"水洗", 2}};
    m.new_methods = {{"蒸洗", 3}};
    const sheet::Table rows = {
        {"襯衫", "", "80", "50"}, {"羽絨衣", "", "300", "0"}, {"窗簾", "家飾", "500", "400"}};
    const auto p = plan(m, rows);
    ASSERT_TRUE(p.messages.empty());
    // With no code column mapped, 襯衫 is matched by name and the other two are new. A blank
    // category in these rows calls for 未分類, which does not exist yet either.
    EXPECT_EQ(p.summary(), "新增 2 筆、更新 1 筆、自動建立分類 2 個、新增處理方式 1 個(蒸洗)");
    EXPECT_EQ(p.new_categories, (std::vector<std::string>{"未分類", "家飾"}));

    // A failing transaction leaves no method or column behind.
    db->enter_maintenance();
    EXPECT_FALSE(price_list::write_import(*db, price_list::read_catalogue(*db), p));
    db->leave_maintenance();
    EXPECT_EQ(catalogue::get_methods(*db), (std::vector<std::string>{"水洗", "乾洗", "熨燙"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('services') WHERE name = 'price_蒸洗'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM services"), 3);

    const auto done = price_list::write_import(*db, price_list::read_catalogue(*db), p);
    ASSERT_TRUE(done) << done.message;
    EXPECT_EQ(done.value, p.summary());
    EXPECT_EQ(catalogue::get_methods(*db), (std::vector<std::string>{"水洗", "乾洗", "熨燙", "蒸洗"}));
    EXPECT_EQ(catalogue::get_categories(*db), (std::vector<std::string>{"上衣", "褲子", "未分類", "家飾"}));
    EXPECT_EQ(scalar("SELECT \"price_蒸洗\" FROM services WHERE name = '窗簾'"), 400);
    // New items get the next codes; history only for amounts that change, from 0.
    EXPECT_EQ(db->fetch_or_empty("SELECT item_id FROM services WHERE name = '羽絨衣'").at(0).at(0).as_text(),
              "S0003");
    EXPECT_EQ(db->fetch_or_empty("SELECT item_id FROM services WHERE name = '窗簾'").at(0).at(0).as_text(),
              "S0004");
    // The sheet has 50, 0 and 400 for 蒸洗; the 0 equals the starting value, so it leaves no
    // history.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_price_history WHERE method = '蒸洗' AND old_price = 0"),
              2);
    EXPECT_EQ(history_rows(), 4);  // 襯衫 蒸洗, 羽絨衣 水洗, 窗簾 水洗 and 蒸洗
}

TEST_F(PriceImportTest, NewMethodNamesThatWouldShareAColumnAreRefused) {
    // A name becomes a column such as price_Wash, and SQLite ignores case in column names, so
    // these would meet price_wash, price_none and price_dry.
    for (const char* name : {"Wash", "none", "DRY"}) {
        const auto steps = catalogue::add_method_ops(*db, name);
        EXPECT_FALSE(steps) << name;
        EXPECT_EQ(steps.message, std::string("❌ 「") + name + "」這個名稱會和現有價格欄位衝突,請換一個名稱");
    }
    // The clash is also found against a name passed in the list, which has no column yet.
    EXPECT_FALSE(catalogue::add_method_ops(*db, "foo", {"Foo"}));
    // A double quote in the name makes exactly one column.
    price_list::ImportMapping m;
    m.name = 0;
    m.new_methods = {{"特\"急", 1}};
    const auto p = plan(m, {{"襯衫", "70"}});
    ASSERT_TRUE(p.messages.empty());
    ASSERT_TRUE(price_list::write_import(*db, price_list::read_catalogue(*db), p));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('services') WHERE name LIKE 'price_特%'"), 1);
    // Inside a quoted SQL identifier a doubled quote stands for one, so this reads the column
    // price_特"急.
    EXPECT_EQ(scalar("SELECT \"price_特\"\"急\" FROM services WHERE name = '襯衫'"), 70);
    EXPECT_EQ(scalar("SELECT price_wash FROM services WHERE name = '襯衫'"), 80);
}

}  // namespace
}  // namespace tw
