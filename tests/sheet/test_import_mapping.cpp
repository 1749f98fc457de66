// Column matching of outside customer lists.
#include <gtest/gtest.h>

#include "sheet/import_mapping.h"

namespace tw::test {
namespace {

namespace im = sheet::import_mapping;

TEST(ImportMapping, NormAndCleaners) {
    struct Norm {
        const char* in;
        const char* out;
    } norms[] = {
        {"聯絡電話(手機)", "聯絡電話"},
        {"電話（手機）", "電話(手機)"},  // full-width "(" does not cut
        {" LINE_UID ", "lineuid"},
        {"Line-Uid/ 2", "lineuid2"},
        {"ＭＥＭＯ", "memo"},
        {"客戶\u3000名稱", "客戶名稱"},
        {"", ""},
    };
    for (const auto& n : norms) EXPECT_EQ(im::norm_text(n.in), n.out) << n.in;

    struct Clean {
        const char* in;
        const char* cell;
        const char* phone;
    } cleans[] = {
        {" 0912-345-678 ", "0912-345-678", "0912345678"},
        {"912345678", "912345678", "0912345678"},
        {"912345678.0", "912345678.0", "0912345678"},
        {"+886912345678", "+886912345678", "886912345678"},  // country code: no 0 added
        {"NaN", "", ""},
        {"none", "", ""},
        {"NaT", "", ""},
        {"812345678", "812345678", "812345678"},
        {"0912 345 678", "0912 345 678", "0912345678"},
        {"\u3000王小明\u3000", "王小明", ""},
        {"０９１２３４５６７８", "０９１２３４５６７８", "0912345678"},
        {"1.5", "1.5", "15"},
    };
    for (const auto& c : cleans) {
        EXPECT_EQ(im::clean_cell(c.in), c.cell) << c.in;
        EXPECT_EQ(im::clean_phone(c.in), c.phone) << c.in;
    }
}

TEST(ImportMapping, HeaderRowColumnNamesAndGuesses) {
    // Title and an empty line above the headers on row 3.
    const sheet::Table titled = {
        {"某某洗衣 顧客名單"}, {}, {"客戶名稱", "行動電話", "LINE_UID", "Memo"}, {"王", "0912"}};
    EXPECT_EQ(im::find_header_row(titled), 2u);
    const auto p = im::prepare(titled);
    EXPECT_EQ(p.columns, (std::vector<std::string>{"客戶名稱", "行動電話", "LINE_UID", "Memo"}));
    ASSERT_EQ(p.data.size(), 1u);
    EXPECT_EQ(im::guess_mapping(p.columns), (std::map<std::string, std::string>{
                                                {"name", "客戶名稱"},
                                                {"phone", "行動電話"},
                                                {"line_uid", "LINE_UID"},
                                                {"note", "Memo"},
                                            }));

    // No row with two hits: the first row is the header, data from the second.
    const sheet::Table bare = {{"王小明", "0912"}, {"陳", "0922"}};
    EXPECT_EQ(im::find_header_row(bare), 0u);
    EXPECT_EQ(im::prepare(bare).data, (sheet::Table{{"陳", "0922"}}));

    // Repeated and empty headers; the second 電話 is not guessed.
    const auto cols = im::column_names({"姓名", "電話", "", "電話", "電話", "聯絡電話(手機)"});
    EXPECT_EQ(cols,
              (std::vector<std::string>{"姓名", "電話", "欄3", "電話(2)", "電話(3)", "聯絡電話(手機)"}));
    const auto g = im::guess_mapping(cols);
    EXPECT_EQ(g.at("phone"), "電話");
    for (const auto& [key, col] : g) EXPECT_NE(col.rfind("電話(", 0), 0u) << key;

    // A partial match takes 聯絡電話(手機) when no exact one is there; exact
    // matches of every field come before any partial one.
    EXPECT_EQ(im::guess_mapping({"姓名", "聯絡電話(手機)"}).at("phone"), "聯絡電話(手機)");
    EXPECT_EQ(im::guess_mapping({"會員等級備註", "備註"}).at("note"), "備註");

    // Mapped records: short rows give empty fields, the phone is cleaned.
    const im::ColumnChoice choice{{"name", 0}, {"phone", 1}, {"address", 5}};
    const auto rec = im::map_row({" 王 ", "912-345-678"}, choice);
    EXPECT_EQ(rec.name, "王");
    EXPECT_EQ(rec.phone, "0912345678");
    EXPECT_EQ(rec.address, "");
}

}  // namespace
}  // namespace tw::test
