// The styled one-sheet layout, read back by LibreOffice and in its XML.
#include <gtest/gtest.h>

#include <regex>

#include "sheet/reader.h"
#include "sheet/styled_export.h"
#include "support/libreoffice.h"
#include "support/temp_home.h"
#include "support/zip_read.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using sheet::ColumnStyle;

// Each channel moves towards white by the factor and is cut to a whole number: 0x3B is 59, and 59
// + 196 * 0.85 = 225.6 gives E1. Digits that are not hex give #F5F5F5, and a colour of the wrong
// length gives white.
TEST(StyledExport, TintTable) {
    struct Case {
        const char* colour;
        double factor;
        const char* out;
    } cases[] = {
        {"#3B8ED0", 0.93, "#F1F7FB"}, {"#3B8ED0", 0.85, "#E1EEF7"}, {"#3b8ed0", 0.93, "#F1F7FB"},
        {"#000000", 0.93, "#EDEDED"}, {"#000000", 0.85, "#D8D8D8"}, {"#abc", 0.93, "#FFFFFF"},
        {"#GG0000", 0.93, "#F5F5F5"}, {"##FFFFFF", 0.5, "#FFFFFF"}, {"", 0.93, "#FFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet::get_tinted_hex(c.colour, c.factor), c.out) << c.colour;
}

// Supplies one sheet description in different lengths, so the tests vary only the number of rows.
class StyledExportTest : public TempHomeTest {
protected:
    // Only the first row has a description, and it looks like a formula; the other rows leave that
    // cell empty. The file name contains n, so several sheets can exist side by side.
    sheet::StyledSheet sheet_of(int n) {
        sheet::StyledSheet s;
        s.file = root() / ("rows" + std::to_string(n) + ".xlsx");
        s.title = "《 日常支出流水帳 》";
        s.sheet_name = "日常支出流水帳";
        s.headings = {"日期", "類別", "說明", "金額"};
        s.widths = {14, 12, 30, 12};
        s.styles = {ColumnStyle::centred, ColumnStyle::left, ColumnStyle::left_wrapped, ColumnStyle::money};
        s.stamp = "2026-03-15 10:00";
        // The day is a single digit made from i, so n may be at most 9.
        for (int i = 0; i < n; ++i)
            s.rows.push_back({std::string("2026-03-0") + char('1' + i), std::string("雜支"),
                              i == 0 ? sheet::StyledValue{std::string("=1+1")} : sheet::StyledValue{},
                              int64_t{1500 + i}});
        return s;
    }
};

// Checks each file in three ways: through LibreOffice's CSV, in the raw XML, and with our own
// reader.
TEST_F(StyledExportTest, OneTwoAndThreeRowsReadBackWithTheirLayout) {
    std::vector<fs::path> files;
    for (int n : {1, 2, 3}) {
        const auto s = sheet_of(n);
        const auto out = sheet::write_styled_sheet(s);
        ASSERT_TRUE(out.ok) << out.error;
        files.push_back(s.file);
    }
    const fs::path lo = root() / "lo";
    // Converts all the files in one call, after they have been written.
    ASSERT_TRUE(lo_convert(files, LO_CSV_QUOTED, lo, root() / "profile"));
    // Money as shown: the "_-$* #,##0_-" format.
    const std::string head =
        "\"《 日常支出流水帳 》\",,,\n,,,\n\"產出時間: 2026-03-15 10:00\",,,\n,,,\n"
        "\"日期\",\"類別\",\"說明\",\"金額\"\n";
    // The text =1+1 must come back as typed, not as 2. The blanks around the amount come from the
    // number format, which reserves space there.
    EXPECT_EQ(read_file(lo / "rows1.csv"), head + "\"2026-03-01\",\"雜支\",\"=1+1\",\" $1,500 \"\n");
    EXPECT_EQ(read_file(lo / "rows3.csv"), head +
                                               "\"2026-03-01\",\"雜支\",\"=1+1\",\" $1,500 \"\n"
                                               "\"2026-03-02\",\"雜支\",,\" $1,501 \"\n"
                                               "\"2026-03-03\",\"雜支\",,\" $1,502 \"\n");

    for (int n : {1, 2, 3}) {
        const fs::path f = files[static_cast<size_t>(n - 1)];
        const std::string xml = zip_entry(f, "xl/worksheets/sheet1.xml");
        // Title, stamp, blank line and headings fill rows 1 to 5, so data starts at row 6 and ends
        // at 5 + n.
        const std::string last = "D" + std::to_string(5 + n);
        EXPECT_NE(xml.find("<mergeCell ref=\"A1:D2\"/>"), std::string::npos) << n;
        EXPECT_NE(xml.find("<mergeCell ref=\"A3:D3\"/>"), std::string::npos) << n;
        // The first five rows stay in view when scrolling; without an xSplit no column is frozen.
        EXPECT_NE(xml.find("ySplit=\"5\""), std::string::npos) << n;
        EXPECT_EQ(xml.find("xSplit"), std::string::npos) << n;
        EXPECT_NE(xml.find("<conditionalFormatting sqref=\"A6:" + last + "\">"), std::string::npos) << n;
        // One rule covers the even rows and the next the odd ones, so the striping does not depend
        // on the row count.
        EXPECT_NE(xml.find("<formula>MOD(ROW(),2)=0</formula>"), std::string::npos) << n;
        EXPECT_NE(xml.find("<formula>MOD(ROW(),2)=1</formula>"), std::string::npos) << n;
        EXPECT_EQ(xml.find("<f>"), std::string::npos) << n;  // no cell holds a formula
        const std::string styles = zip_entry(f, "xl/styles.xml");
        EXPECT_NE(styles.find("formatCode=\"_-$* #,##0_-\""), std::string::npos);
        // Colours in the XML start with an alpha byte, FF for opaque. F1F7FB is the tint of 3B8ED0
        // at 0.93, as in the table above.
        EXPECT_NE(styles.find("FFF1F7FB"), std::string::npos);  // the stripe fill
        EXPECT_NE(styles.find("FF3B8ED0"), std::string::npos);  // the band
        // Our own reader agrees on the cells.
        const auto r = sheet::read_first_sheet(f);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rows.size(), static_cast<size_t>(5 + n));
        EXPECT_EQ(r.rows[5][2], "=1+1");
    }

    // No rows: the frame only, no stripe rules.
    const auto empty = sheet_of(0);
    // With no rows the striped range would run backwards, from A6 to D5, so the rules must be left
    // out.
    ASSERT_TRUE(sheet::write_styled_sheet(empty).ok);
    EXPECT_EQ(zip_entry(empty.file, "xl/worksheets/sheet1.xml").find("conditionalFormatting"),
              std::string::npos);
}

}  // namespace
}  // namespace tw::test
