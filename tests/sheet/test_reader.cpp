// Reading spreadsheets: the same list in four formats, the xlsx details we
// handle ourselves, and files that must be refused.
#include <gtest/gtest.h>

#include <fstream>

#include "sheet/import_mapping.h"
#include "sheet/reader.h"
#include "sheet_files.h"
#include "support/libreoffice.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
namespace im = sheet::import_mapping;

class SheetReaderTest : public TempHomeTest {
protected:
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = root() / name;
        write_file(p, bytes);
        return p;
    }
    static std::vector<std::string> record(const im::MappedRecord& r) {
        return {r.name, r.phone, r.line_uid, r.note, r.birthday, r.address, r.tags};
    }
    static std::vector<std::vector<std::string>> records_of(const sheet::ReadResult& r) {
        const auto p = im::prepare(r.rows);
        im::ColumnChoice choice;
        for (const auto& [key, col] : im::guess_mapping(p.columns))
            choice[key] =
                static_cast<size_t>(std::find(p.columns.begin(), p.columns.end(), col) - p.columns.begin());
        std::vector<std::vector<std::string>> out;
        for (const auto& rec : im::map_rows(p.data, choice)) out.push_back(record(rec));
        return out;
    }
};

const std::string LIST =
    "客戶名單\n\n"
    "姓名,電話,生日,備註,LINE UID\n"
    "王小明,0912345678,2024-01-05,\"多行\n備註\",Uabc\n"
    "陳大文,0922-333-444,,\"含,逗號與\"\"引號\"\"\",\n";

TEST_F(SheetReaderTest, OneListInFourFormatsReadsToTheSameRecords) {
    const fs::path csv = file("list.csv", LIST);
    const fs::path bom = file("bom.csv", "\xEF\xBB\xBF" + LIST);
    const fs::path big5 = file("big5.CSV", to_cp950(LIST));
    const fs::path out = root() / "lo";
    ASSERT_TRUE(lo_convert({csv}, "xlsx", out, root() / "profile", "CSV:44,34,76,1,,0,false,true"));
    ASSERT_TRUE(lo_convert({csv}, "xls", out, root() / "profile", "CSV:44,34,76,1,,0,false,true"));

    const std::vector<std::vector<std::string>> expected = {
        {"王小明", "0912345678", "Uabc", "多行\n備註", "2024-01-05", "", ""},
        {"陳大文", "0922333444", "", "含,逗號與\"引號\"", "", "", ""},
    };
    for (const fs::path& p : {csv, bom, big5, out / "list.xlsx", out / "list.xls"}) {
        const auto r = sheet::read_first_sheet(p);
        ASSERT_TRUE(r.ok) << p << ": " << r.reason;
        EXPECT_EQ(records_of(r), expected) << p;
    }
    // LibreOffice stored the phone as a number and the birthday as a date serial.
    const auto x = sheet::read_first_sheet(out / "list.xlsx");
    ASSERT_GE(x.rows.size(), 4u);
    EXPECT_EQ(x.rows[3][1], "912345678");
    EXPECT_EQ(x.rows[3][2], "2024-01-05");
    EXPECT_EQ(x.rows[1], sheet::Row{});  // the empty line stays a row
}

TEST_F(SheetReaderTest, CsvQuotingLineEndsAndEncodings) {
    struct Case {
        const char* name;
        std::string bytes;
        sheet::Table rows;
    } cases[] = {
        {"crlf and quoted break", "a,\"b\r\nc\"\r\n\"d\"\"e\",\r\n", {{"a", "b\r\nc"}, {"d\"e", ""}}},
        {"no final line end", "x,y", {{"x", "y"}}},
        {"trailing empty rows dropped", "x\n\n,\n", {{"x"}}},
        {"bom only", "\xEF\xBB\xBF", {}},
        {"cp950", to_cp950("姓名,電話\n許功蓋,0912\n"), {{"姓名", "電話"}, {"許功蓋", "0912"}}},
    };
    for (const auto& c : cases) {
        const auto r = sheet::read_csv_bytes(c.bytes);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.reason;
        EXPECT_EQ(r.rows, c.rows) << c.name;
    }
    // Neither UTF-8 nor code page 950.
    const auto bad = sheet::read_csv_bytes("a,\xFF\xFF\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.reason.find("編碼"), std::string::npos);
}

TEST_F(SheetReaderTest, XlsxCellKindsStylesAndSparseCells) {
    const std::string sst =
        "<si><t>plain</t></si>"
        "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
        "<rPh><t>ignored</t></rPh></si>"
        "<si><t>line_x000D_end</t></si>";
    const std::string styles =
        "<numFmts><numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"#,##0&quot;d&quot;\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"[Red]0.00\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"165\"/>"
        "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/></cellXfs>";
    const std::string sheet =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c>"
        "<c r=\"D1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><v>9.12345678E8</v></c><c r=\"C3\"><v>1500.5</v></c>"
        "<c r=\"D3\" s=\"1\"><v>45296</v></c><c r=\"E3\" s=\"2\"><v>45296.75</v></c>"
        "<c r=\"F3\" s=\"3\"><v>45296</v></c><c r=\"G3\" s=\"4\"><v>7</v></c></row>"
        "<row r=\"4\"><c t=\"b\"><v>1</v></c><c t=\"str\"><f>1+2</f><v>3x</v></c>"
        "<c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c><c t=\"e\"><v>#N/A</v></c>"
        "<c t=\"d\"><v>2024-02-03T10:00:00</v></c></row>";
    const fs::path p = root() / "kinds.xlsx";
    ASSERT_TRUE(make_zip(p, xlsx_parts(sheet, sst, styles)));
    const auto r = sheet::read_first_sheet(p);
    ASSERT_TRUE(r.ok) << r.reason;
    const sheet::Table expected = {
        {"plain", "", "rich ", "line\rend"},
        {},
        {"", "912345678", "1500.5", "2024-01-05", "2024-01-05", "45296", "7"},
        {"TRUE", "3x", "inline", "#N/A", "2024-02-03"},
    };
    EXPECT_EQ(r.rows, expected);

    // The 1904 calendar moves the same serial four years on.
    ASSERT_TRUE(make_zip(p, xlsx_parts("<row><c s=\"1\"><v>0.5</v></c><c s=\"1\"><v>1</v></c></row>", "",
                                       styles, "<workbookPr date1904=\"1\"/>")));
    const auto r1904 = sheet::read_first_sheet(p);
    ASSERT_TRUE(r1904.ok) << r1904.reason;
    EXPECT_EQ(r1904.rows, (sheet::Table{{"0.5", "1904-01-02"}}));
}

TEST_F(SheetReaderTest, HostileOrBrokenFilesAreRefusedWithAReason) {
    // A bomb: 65 MiB of zeros packs into a few dozen kilobytes.
    const fs::path bomb = root() / "bomb.xlsx";
    auto parts = xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>");
    parts["xl/worksheets/sheet2.xml"] += std::string(65u * 1024 * 1024, ' ');
    ASSERT_TRUE(make_zip(bomb, parts));
    ASSERT_LT(fs::file_size(bomb), 1024u * 1024);

    const fs::path good = root() / "good.xlsx";
    ASSERT_TRUE(make_zip(good, xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>")));
    std::string bytes = read_file(good);
    const fs::path cut = file("cut.xlsx", bytes.substr(0, bytes.size() / 2));

    const fs::path broken_xml = root() / "xml.xlsx";
    auto bad = xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c>");
    ASSERT_TRUE(make_zip(broken_xml, bad));

    std::string many;
    for (int r = 0; r < 1001; ++r) many += std::string(999, ',') + "\n";  // 1000 cells a row
    const fs::path big_csv = file("many.csv", many);

    struct Case {
        fs::path path;
        const char* reason_part;
    } cases[] = {
        {bomb, "64 MB"},
        {cut, "損毀"},
        {broken_xml, "損毀"},
        {big_csv, "1,000,000"},
        {file("fake.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not really"), "損毀"},
        {file("notes.txt", "just text"), "格式"},
        {root() / "missing.xlsx", "找不到"},
    };
    for (const auto& c : cases) {
        const auto r = sheet::read_first_sheet(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_NE(r.reason.find(c.reason_part), std::string::npos) << c.path << ": " << r.reason;
    }
    // The good one reads, so the refusals above are about the damage.
    EXPECT_TRUE(sheet::read_first_sheet(good).ok);
}

}  // namespace
}  // namespace tw::test
