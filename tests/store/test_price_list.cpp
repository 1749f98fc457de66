#include <gtest/gtest.h>
#include <zip.h>

#include "sheet/reader.h"
#include "store/catalogue.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/price_list.h"
#include "store_fixture.h"
#include "support/libreoffice.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string zip_entry(const fs::path& file, const char* name) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

class PriceListTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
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
    exec("INSERT INTO categories (name, rank) VALUES ('褲子', 0), ('上衣', 1)");
    exec(
        "INSERT INTO services (name, item_id, category, rank, price_wash, price_dry, price_none) VALUES "
        "('襯衫', 'S0001', '上衣', 0, 80, 120, 0), ('西褲', 'S0002', '褲子', 5, 100, 0, 30), "
        "('短褲', '', '褲子', 1, 60, 0, 0), ('孤兒', 'S0009', '不存在', 2, 1, 1, 1)");
    ASSERT_TRUE(catalogue::add_method(*db, "手洗"));
    EXPECT_EQ(price_list::default_file_name(), "價目表_20260315.xlsx");
    const fs::path f = home() / "價目表_20260315.xlsx";
    const auto written = price_list::export_price_list(*db, f, "#3B8ED0");
    ASSERT_TRUE(written) << written.message;
    EXPECT_EQ(written.value, 3);

    const fs::path out = home() / "lo";
    ASSERT_TRUE(test::lo_convert({f}, test::LO_CSV_QUOTED, out, home() / "profile"));
    EXPECT_EQ(read_file(out / "價目表_20260315.csv"),
              "\"服務價目表\",,,,,,,\n"
              "\"產出時間: 2026-03-15 21:05 (金額 0 = 不支援此方式)\",,,,,,,\n"
              "\"代碼\",\"服務項目名稱\",\"分類\",\"水洗\",\"乾洗\",\"熨燙\",\"手洗\",\"無\"\n"
              ",\"短褲\",\"褲子\",60,0,0,0,0\n"
              "\"S0002\",\"西褲\",\"褲子\",100,0,0,0,30\n"
              "\"S0001\",\"襯衫\",\"上衣\",80,120,0,0,0\n");

    const std::string xml = zip_entry(f, "xl/worksheets/sheet1.xml");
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

}  // namespace
}  // namespace tw
