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

// Writes test files under the temporary root and runs what was read through the import mapping.
// Tests can thus compare either raw cells or finished customer records.
class SheetReaderTest : public TempHomeTest {
protected:
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = root() / name;
        write_file(p, bytes);
        return p;
    }
    // Flattens a record so that whole lists compare with one EXPECT_EQ. Expected rows must follow
    // this order: name, phone, LINE uid, note, birthday, address, tags.
    static std::vector<std::string> record(const im::MappedRecord& r) {
        return {r.name, r.phone, r.line_uid, r.note, r.birthday, r.address, r.tags};
    }
    // Takes the import's steps in order: prepare splits headers from data, guess_mapping picks a
    // column for each field, and map_rows builds the records.
    static std::vector<std::vector<std::string>> records_of(const sheet::ReadResult& r) {
        const auto p = im::prepare(r.rows);
        im::ColumnChoice choice;
        // guess_mapping answers with column names, but map_rows wants positions, so each name is
        // looked up in the prepared headers.
        for (const auto& [key, col] : im::guess_mapping(p.columns))
            choice[key] =
                static_cast<size_t>(std::find(p.columns.begin(), p.columns.end(), col) - p.columns.begin());
        std::vector<std::vector<std::string>> out;
        for (const auto& rec : im::map_rows(p.data, choice)) out.push_back(record(rec));
        return out;
    }
};

// A title and an empty line stand above the headers, so the header row has to be found. The notes
// hold a line break, a comma and doubled quotes inside quoted fields. One phone has dashes, and
// the second customer has no birthday or LINE uid.
const std::string LIST =
    "客戶名單\n\n"
    "姓名,電話,生日,備註,LINE UID\n"
    "王小明,0912345678,2024-01-05,\"多行\n備註\",Uabc\n"
    "陳大文,0922-333-444,,\"含,逗號與\"\"引號\"\"\",\n";

// Reads the list as UTF-8 with and without a byte order mark, as CP950, and as the xlsx and xls
// that LibreOffice makes of it. The records must match even where the raw cells differ.
TEST_F(SheetReaderTest, OneListInFourFormatsReadsToTheSameRecords) {
    const fs::path csv = file("list.csv", LIST);
    const fs::path bom = file("bom.csv", "\xEF\xBB\xBF" + LIST);
    // The upper-case extension checks at the same time that the file type is recognised whatever
    // its case.
    const fs::path big5 = file("big5.CSV", to_cp950(LIST));
    const fs::path out = root() / "lo";
    // The filter options tell LibreOffice how to read the CSV: 44 and 34 are the codes of the
    // comma and the double quote, and 76 means UTF-8. The final true lets it recognise dates,
    // which the date check below relies on.
    ASSERT_TRUE(lo_convert({csv}, "xlsx", out, root() / "profile", "CSV:44,34,76,1,,0,false,true"));
    ASSERT_TRUE(lo_convert({csv}, "xls", out, root() / "profile", "CSV:44,34,76,1,,0,false,true"));

    // One list of records serves all five files. The mapping strips the dashes from the second
    // phone and puts back the leading 0 that a spreadsheet number loses.
    const std::vector<std::vector<std::string>> expected = {
        {"王小明", "0912345678", "Uabc", "多行\n備註", "2024-01-05", "", ""},
        {"陳大文", "0922333444", "", "含,逗號與\"引號\"", "", "", ""},
    };
    // A failed read stops the test at once, with the file and reason, since its records would mean
    // nothing.
    for (const fs::path& p : {csv, bom, big5, out / "list.xlsx", out / "list.xls"}) {
        const auto r = sheet::read_first_sheet(p);
        ASSERT_TRUE(r.ok) << p << ": " << r.reason;
        EXPECT_EQ(records_of(r), expected) << p;
    }
    // LibreOffice stored the phone as a number and the birthday as a date serial.
    const auto x = sheet::read_first_sheet(out / "list.xlsx");
    // Guards the indexing below: title, empty line and headers come first, so row 3 is the first
    // customer.
    ASSERT_GE(x.rows.size(), 4u);
    // The reader reports the number as stored, without its leading 0; only the mapping's phone
    // cleaning adds it.
    EXPECT_EQ(x.rows[3][1], "912345678");
    EXPECT_EQ(x.rows[3][2], "2024-01-05");
    EXPECT_EQ(x.rows[1], sheet::Row{});  // the empty line stays a row
}

// Feeds bytes straight to the CSV parser, so no file name or extension plays a part.
TEST_F(SheetReaderTest, CsvQuotingLineEndsAndEncodings) {
    // A line break inside quotes is kept as it is, CRLF included, while outside them it ends the
    // row. A comma at the end of a line gives one more empty cell. Rows dropped at the end include
    // those with nothing but empty cells. The second byte of 許, 功 and 蓋 in CP950 is 0x5C, the
    // backslash, a classic trap for code that treats single bytes as characters.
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
    // Bytes that fit neither encoding refuse the whole file, and the reason must name the
    // encoding.
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.reason.find("編碼"), std::string::npos);
}

// Builds the XML by hand to cover forms that the converted list need not contain. The cells are
// compared as the reader returns them, without the mapping.
TEST_F(SheetReaderTest, XlsxCellKindsStylesAndSparseCells) {
    // Cells refer to these strings by position. The second is split into formatted runs that must
    // be joined with the trailing space kept, while its phonetic text is left out. In the third,
    // _x000D_ is the escape for a carriage return.
    const std::string sst =
        "<si><t>plain</t></si>"
        "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
        "<rPh><t>ignored</t></rPh></si>"
        "<si><t>line_x000D_end</t></si>";
    // A cell's s attribute counts into cellXfs, not into the format ids. Styles 1 and 2 are dates,
    // one built in and one custom. Styles 3 and 4 are not, though their codes contain a d, once in
    // quoted text and once in the colour name [Red].
    const std::string styles =
        "<numFmts><numFmt numFmtId=\"165\" formatCode=\"yyyy\\-mm\\-dd\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"#,##0&quot;d&quot;\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"[Red]0.00\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"165\"/>"
        "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/></cellXfs>";
    // Row 2 and cells such as B1 and A3 are missing and must come back as gaps. Row 4 gives no
    // cell references, so its cells count on from the first column.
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
    // Serial 45296 is 2024-01-05 under a date style and stays 45296 under style 3. The time part
    // of 45296.75 is dropped, as is that of the ISO date in row 4.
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
    // In the 1904 calendar serial 0 is 1904-01-01, so 1 is the day after. The value 0.5 has the
    // date style but no whole day, and is expected back as the plain number.
    EXPECT_EQ(r1904.rows, (sheet::Table{{"0.5", "1904-01-02"}}));
}

// A flat OpenDocument sheet with the cell kinds an old workbook holds.
std::string fods(const std::string& rows) {
    // The rows go into the first of two tables; the text "not read" in the second must not turn up
    // in the result. Style ce1 ties a cell to the year-month-day format, which an xls needs, as it
    // stores a date as a number plus a format.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
           "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
           "<office:automatic-styles><number:date-style style:name=\"N1\"><number:year "
           "number:style=\"long\"/>"
           "<number:text>-</number:text><number:month number:style=\"long\"/><number:text>-</number:text>"
           "<number:day number:style=\"long\"/></number:date-style><style:style style:name=\"ce1\" "
           "style:family=\"table-cell\" style:data-style-name=\"N1\"/></office:automatic-styles>"
           "<office:body><office:spreadsheet><table:table table:name=\"名單\">" +
           rows +
           "</table:table><table:table table:name=\"其他\"><table:table-row><table:table-cell "
           "office:value-type=\"string\"><text:p>not read</text:p></table:table-cell></table:table-row>"
           "</table:table></office:spreadsheet></office:body></office:document>";
}

// The text goes into the XML unescaped, so callers pass none with & or <.
std::string text_cell(const std::string& t) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + t + "</text:p></table:table-cell>";
}

// Lets LibreOffice write a real xls from a flat OpenDocument source, checks its cells, and then
// damages copies of that same file to check the refusals.
TEST_F(SheetReaderTest, OldExcelWorkbooksReadEveryCellKind) {
    // Enough shared strings, and one long one, that the string table runs on
    // into continuation records, the long string across a boundary.
    std::string many_rows, long_text;
    // Each name is different, so the shared string table cannot merge them and really grows by 700
    // entries.
    for (int i = 0; i < 700; ++i)
        many_rows +=
            "<table:table-row>" + text_cell("客戶" + std::to_string(1000 + i)) + "</table:table-row>";
    // At two bytes each, 5000 characters take 10000 bytes, more than the 8224 one record may hold.
    // Alternating two characters makes a piece lost or shifted at the boundary visible.
    for (int i = 0; i < 5000; ++i) long_text += (i % 2) ? "洗" : "衣";
    const std::string rows =
        "<table:table-row>" + text_cell("姓名") + text_cell("電話") + text_cell("金額") + text_cell("生日") +
        text_cell("公式") + text_cell("文字公式") + text_cell("真假") + text_cell("錯誤") +
        "</table:table-row><table:table-row>" + text_cell("王小明") +
        "<table:table-cell office:value-type=\"float\" office:value=\"912345678\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1500.5\"/>"
        "<table:table-cell table:style-name=\"ce1\" office:value-type=\"date\" "
        "office:date-value=\"2024-01-05\"/>"
        "<table:table-cell table:formula=\"of:=1+2\" office:value-type=\"float\" office:value=\"3\"/>"
        "<table:table-cell table:formula=\"of:=CONCATENATE(&quot;a&quot;;&quot;b&quot;)\" "
        "office:value-type=\"string\"><text:p>ab</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1=1\" office:value-type=\"boolean\" "
        "office:boolean-value=\"true\"/>"
        "<table:table-cell table:formula=\"of:=1/0\"/>"
        "</table:table-row><table:table-row/><table:table-row>" +
        text_cell(long_text) + "</table:table-row>" + many_rows;
    const fs::path src = file("old.fods", fods(rows));
    const fs::path out = root() / "lo";
    ASSERT_TRUE(lo_convert({src}, "xls", out, root() / "profile"));
    const auto r = sheet::read_first_sheet(out / "old.xls");
    ASSERT_TRUE(r.ok) << r.reason;
    // Headers, customer, empty row, long text and 700 names make 704 rows, so row 4 + i holds 客戶
    // followed by 1000 + i.
    ASSERT_EQ(r.rows.size(), 704u);
    EXPECT_EQ(r.rows[0], (sheet::Row{"姓名", "電話", "金額", "生日", "公式", "文字公式", "真假", "錯誤"}));
    // Formulas give their results, not their text. The division by zero has no value in the
    // source, so its error comes from LibreOffice's own calculation.
    EXPECT_EQ(r.rows[1],
              (sheet::Row{"王小明", "912345678", "1500.5", "2024-01-05", "3", "ab", "TRUE", "#DIV/0!"}));
    EXPECT_EQ(r.rows[2], sheet::Row{});
    EXPECT_EQ(r.rows[3], sheet::Row{long_text});
    EXPECT_EQ(r.rows[4], sheet::Row{"客戶1000"});
    EXPECT_EQ(r.rows[703], sheet::Row{"客戶1699"});

    // Damage made to the real file: each is refused with the reason staff read.
    const std::string good = read_file(out / "old.xls");
    // These bytes are the record that opens the workbook: type 0x0809, length 16, version 0x0600,
    // kind 5. The length is passed explicitly because of the embedded zeros.
    const size_t bof = good.find(std::string("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
    ASSERT_NE(bof, std::string::npos);
    // The workbook's records from its start (the file keeps them in one run):
    // the code page record becomes a password record.
    std::string locked = good;
    // Each record is a two-byte type, a two-byte length and the data, so adding 4 + len reaches
    // the next. The bound makes sure the four head bytes can be read.
    for (size_t at = bof; at + 4 <= locked.size();) {
        // Without the unsigned casts, a byte of 0x80 or more could turn negative where char is
        // signed and spoil the number.
        const unsigned type = static_cast<uint8_t>(locked[at]) | (static_cast<uint8_t>(locked[at + 1]) << 8);
        const unsigned len =
            static_cast<uint8_t>(locked[at + 2]) | (static_cast<uint8_t>(locked[at + 3]) << 8);
        // Only the type changes. The record keeps its length, so all the offsets after it still
        // hold.
        if (type == 0x0042) {
            locked[at] = 0x2F;
            locked[at + 1] = 0x00;
            break;
        }
        at += 4 + len;
    }
    std::string fat_out = good;  // the first FAT sector number points past the file
    // 0x4C is the header's first FAT slot, the one compound_file fills with 0.
    fat_out.replace(0x4C, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    std::string dir_loop = good;  // the directory chain starts at a sector that is not one
    // 0x30 holds the directory's first sector. The explicit length keeps the zero bytes, which
    // would otherwise end the string at once.
    dir_loop.replace(0x30, 4, std::string("\x00\x00\x00\x70", 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason_part;
    } cases[] = {
        {"password", locked, "密碼"},
        {"cut in half", good.substr(0, good.size() / 2), "損毀"},
        {"fat beyond the file", fat_out, "損毀"},
        {"directory not in the file", dir_loop, "損毀"},
    };
    // If the walk above had found no code page record, `locked` would equal the good file and fail
    // here as not refused.
    for (const auto& c : cases) {
        const auto bad = sheet::read_first_sheet(file(std::string(c.name) + ".xls", c.bytes));
        EXPECT_FALSE(bad.ok) << c.name;
        EXPECT_NE(bad.reason.find(c.reason_part), std::string::npos) << c.name << ": " << bad.reason;
    }
}

// Writes the workbook records byte by byte, in the Excel 97 and the Excel 5/95 layouts, so the
// test needs no LibreOffice and can choose the exact record kinds.
TEST_F(SheetReaderTest, HandWrittenWorkbooksOfBothVersionsRead) {
    // The six bytes that open a cell record: row, column and format index.
    const auto cell = [](uint16_t row, uint16_t col, uint16_t xf = 0) {
        return le(row, 2) + le(col, 2) + le(xf, 2);
    };
    // A packed number keeps two flags in its low bits: 2 marks an integer and 1 a value in
    // hundredths. So 7 becomes 30, and -3 becomes 0xFFFFFFF6. The cast avoids shifting a negative
    // number.
    const auto rk_int = [](int32_t v) { return le((static_cast<uint32_t>(v) << 2) | 2u, 4); };
    // Excel 97: a shared string, several numbers in one record, a number
    // kept in hundredths, a formula's true and an error; in the mini stream.
    const std::string sheet97 =
        biff(0x0809, le(0x0600, 2) + le(0x0010, 2) + le(0, 8)) + biff(0x00FD, cell(0, 0) + le(0, 4)) +
        biff(0x00BD, cell(1, 0).substr(0, 4) + le(0, 2) + rk_int(7) + le(0, 2) + rk_int(-3) + le(1, 2)) +
        biff(0x027E, cell(1, 2) + le((150050u << 2) | 3u, 4)) +
        biff(0x0006, cell(1, 3) + std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8) + le(0, 6)) +
        biff(0x0205, cell(1, 4) + std::string("\x2A\x01", 2)) + biff(0x000A, "");
    // `at` is where the sheet's records begin in the stream. The single shared string has two
    // characters in two-byte form: 17 6D is 洗 and 63 88 is 衣.
    const auto globals97 = [&](uint32_t at) {
        return biff(0x0809, le(0x0600, 2) + le(0x0005, 2) + le(0, 12)) +
               biff(0x0085, le(at, 4) + std::string("\x00\x00\x02\x00S1", 6)) +
               biff(0x00FC, le(1, 4) + le(1, 4) + le(2, 2) + "\x01" + std::string("\x17\x6D\x63\x88", 4)) +
               biff(0x000A, "");
    };
    // The offset always takes four bytes, so a first build with 0 has the final size, and that
    // size is where the sheet starts.
    const std::string book97 = globals97(static_cast<uint32_t>(globals97(0).size())) + sheet97;
    const auto r97 = sheet::read_first_sheet(file("hand97.xls", compound_file("Workbook", book97, true)));
    ASSERT_TRUE(r97.ok) << r97.reason;
    EXPECT_EQ(r97.rows, (sheet::Table{{"洗衣"}, {"7", "-3", "1500.5", "TRUE", "#N/A"}}));

    // Excel 5/95: no shared strings, text in the file's code page (950 here),
    // a formula whose text answer follows it.
    const std::string name = to_cp950("王小明");
    // The text length counts bytes, so three CP950 characters give 6. The number is stored as a
    // full double, whose bits are those of 912345678. A first byte of 0 in the formula result
    // means that the text comes in the next record.
    const std::string sheet95 =
        biff(0x0809, le(0x0500, 2) + le(0x0010, 2) + le(0, 4)) +
        biff(0x0204, cell(0, 0) + le(name.size(), 2) + name) +
        biff(0x0203, cell(0, 1) + le(0x41CB30A527000000ull, 8)) +
        biff(0x0006, cell(0, 2) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + le(0, 6)) +
        biff(0x0207, le(2, 2) + "ok") + biff(0x000A, "");
    // Here the sheet name follows its length directly, without the extra byte it has in the newer
    // layout.
    const auto globals95 = [&](uint32_t at) {
        return biff(0x0809, le(0x0500, 2) + le(0x0005, 2) + le(0, 4)) + biff(0x0042, le(950, 2)) +
               biff(0x0085, le(at, 4) + std::string("\x00\x00\x02S1", 5)) + biff(0x000A, "");
    };
    std::string book95 = globals95(static_cast<uint32_t>(globals95(0).size())) + sheet95;
    // The zeros come after the sheet's closing record, so they add length but no cells.
    book95.resize(5000, '\0');  // past the mini stream's limit: regular sectors
    const auto r95 = sheet::read_first_sheet(file("hand95.xls", compound_file("Book", book95)));
    ASSERT_TRUE(r95.ok) << r95.reason;
    EXPECT_EQ(r95.rows, (sheet::Table{{"王小明", "912345678", "ok"}}));
}

// Each damaged file has one defect and must be refused with a reason that names it.
TEST_F(SheetReaderTest, HostileOrBrokenFilesAreRefusedWithAReason) {
    // A bomb: 65 MiB of zeros packs into a few dozen kilobytes.
    const fs::path bomb = root() / "bomb.xlsx";
    auto parts = xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>");
    // Spaces after the closing tag leave the XML well formed, so the unpacked size, just over the
    // limit, is the only ground for refusal.
    parts["xl/worksheets/sheet2.xml"] += std::string(65u * 1024 * 1024, ' ');
    ASSERT_TRUE(make_zip(bomb, parts));
    // Shows that the packed file is small, so a check of the size on disk would not catch it.
    ASSERT_LT(fs::file_size(bomb), 1024u * 1024);

    const fs::path good = root() / "good.xlsx";
    ASSERT_TRUE(make_zip(good, xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>")));
    std::string bytes = read_file(good);
    // A zip keeps its directory at the end, so the first half has lost it.
    const fs::path cut = file("cut.xlsx", bytes.substr(0, bytes.size() / 2));

    const fs::path broken_xml = root() / "xml.xlsx";
    // The row is never closed, while the zip around it is intact, so the failure has to come from
    // the XML.
    auto bad = xlsx_parts("<row><c t=\"inlineStr\"><is><t>x</t></is></c>");
    ASSERT_TRUE(make_zip(broken_xml, bad));

    std::string many;
    // 999 commas separate 1000 empty cells, so 1001 rows make 1,001,000, just over the limit. The
    // cells count even though rows like these would be dropped at the end of a sheet.
    for (int r = 0; r < 1001; ++r) many += std::string(999, ',') + "\n";  // 1000 cells a row
    const fs::path big_csv = file("many.csv", many);

    // The fake xls has only the right signature, notes.txt an extension that is not supported, and
    // missing.xlsx is never written.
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
