// The customer register to and from spreadsheets.
#include <gtest/gtest.h>

#include <fstream>

#include "sheet/import_mapping.h"
#include "sheet/reader.h"
#include "store/customer_transfer.h"
#include "store_fixture.h"
#include "support/libreoffice.h"

namespace tw::test {
namespace {

namespace ct = customer_transfer;
namespace im = sheet::import_mapping;
using Rec = im::MappedRecord;

// The values fill Rec by position, so the parameter order here has to stay the same as the field
// order of MappedRecord.
Rec rec(std::string name, std::string phone, std::string uid = "", std::string note = "",
        std::string birthday = "", std::string address = "", std::string tags = "") {
    return Rec{name, phone, uid, note, birthday, address, tags};
}

class CustomerTransferTest : public StoreTest {
protected:
    // The creation date is 2026-01-01 and updated_at stays empty, which sets these rows apart from
    // rows the import writes on the test date 2026-03-15.
    void add_customer(const std::string& id, const std::string& name, const std::string& phone,
                      const std::string& uid = "", int64_t balance = 0, const std::string& note = "") {
        exec(
            "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
            "updated_at, line_uid) VALUES (?, ?, ?, ?, '2026-01-01', ?, '', '', '', '', ?)",
            {id, name, phone, note, balance, uid});
    }
    // Rows come back sorted by id as text, and a NULL line_uid reads as an empty string. The
    // column order here is the order the expected rows are written in, with the LINE account
    // fourth and the balance last.
    std::vector<std::vector<std::string>> customers() {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : db->fetch_or_empty(
                 "SELECT id, name, phone, IFNULL(line_uid, ''), note, birthday, address, tags, created_at, "
                 "updated_at, balance FROM customers ORDER BY id"))
            out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(),
                           r[5].as_text(), r[6].as_text(), r[7].as_text(), r[8].as_text(), r[9].as_text(),
                           r[10].as_text()});
        return out;
    }
    // The order is added, bound, skipped. The value is read without a look at ok, so callers
    // assert ok first.
    static std::tuple<int, int, int> counts(const Result<ct::ImportCounts>& r) {
        return {r.value.added, r.value.bound, r.value.skipped};
    }
};

TEST_F(CustomerTransferTest, ImportAddsBindsAndSkipsAsTheRulesSay) {
    add_customer("00001", "王小明", "0912-345-678");
    add_customer("00002", "陳大文", "0922333444", "Uheld");
    // The first id of this second is kept by an order of a deleted customer.
    add_order("20260301-0001", "260315100000000");
    const std::vector<Rec> file = {
        rec("王小明", "0912345678", "Unew"),    // on file, phones equal once cleaned: bound
        rec("王小明", "0912345678", "Uother"),  // bound by this run already: skipped
        rec("陳大文", "0922333444", ""),        // on file, nothing to add: skipped
        rec("新人", "0955", "Uheld"),           // id held by another customer: skipped
        rec("新人A", "0966", "Unew"),           // id claimed by an earlier row: skipped
        rec("新人B", ""),                       // added with an empty phone
        rec("新人B", ""),                       // the same pair twice: skipped
        rec("", "0977", "Unamed"),              // no name: counted nowhere
        rec("新人C", "0988", "Uc", "常客", "1990/1/2", "台北", "VIP,月結"),
    };
    const auto first = ct::import_customers(*db, file);
    ASSERT_TRUE(first.ok) << first.message;
    // The nine rows give 2 added (新人B, 新人C), 1 bound (王小明) and 5 skipped. That makes 8, because
    // the row without a name is in none of the counts.
    EXPECT_EQ(counts(first), std::make_tuple(2, 1, 5));
    // Binding fills in only the LINE account: 00001 keeps its hyphenated phone and its empty
    // updated_at. New ids are the test second 260315100000 plus three digits; 000 is taken by the
    // order above, so the two added customers get 001 and 002.
    const std::vector<std::vector<std::string>> after = {
        {"00001", "王小明", "0912-345-678", "Unew", "", "", "", "", "2026-01-01", "", "0"},
        {"00002", "陳大文", "0922333444", "Uheld", "", "", "", "", "2026-01-01", "", "0"},
        {"260315100000001", "新人B", "", "", "", "", "", "", "2026-03-15", "2026-03-15 00:00", "0"},
        {"260315100000002", "新人C", "0988", "Uc", "常客", "1990/1/2", "台北", "VIP,月結", "2026-03-15",
         "2026-03-15 00:00", "0"},
    };
    EXPECT_EQ(customers(), after);

    // The same file again: everything is on file now.
    const auto again = ct::import_customers(*db, file);
    ASSERT_TRUE(again.ok) << again.message;
    // All eight named rows are skipped now, also the ones that were bound or added the first time,
    // so importing a file twice is harmless to the register.
    EXPECT_EQ(counts(again), std::make_tuple(0, 0, 8));
    EXPECT_EQ(customers(), after);

    // Nothing to do still answers its counts.
    const auto none = ct::import_customers(*db, {});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(counts(none), std::make_tuple(0, 0, 0));
}

TEST_F(CustomerTransferTest, AFailedTransactionStoresNothingBindingsIncluded) {
    add_customer("00001", "王小明", "0912345678");
    // Maintenance mode refuses writes but not reads, so the import can still compare the rows and
    // fails only when it stores them. One record would bind and the other would add, which covers
    // both kinds of write.
    db->enter_maintenance("系統更新中");
    const auto r = ct::import_customers(*db, {rec("王小明", "0912345678", "Unew"), rec("新人", "0955")});
    db->leave_maintenance();
    EXPECT_FALSE(r.ok);
    // The caller gets the fixed import message and not the maintenance reason of the database.
    EXPECT_EQ(r.message, ct::WRITE_FAILED);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers WHERE IFNULL(line_uid, '') <> ''"), 0);
}

TEST_F(CustomerTransferTest, ExportReadsBackInLibreOfficeAndReimportsAsNothingNew) {
    const auto path = root() / "顧客資料.xlsx";
    // With no customers the export answers empty and leaves no file behind, not even one with only
    // headings.
    EXPECT_EQ(ct::export_customers(*db, path).value, ct::ExportOutcome::empty);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The name looks like a formula and has quotes and a comma in it, the phone starts with a
    // zero, and the note holds a comma. These values are the ones a spreadsheet is likely to
    // evaluate, shorten or split.
    add_customer("00042", "=HYPERLINK(\"http://evil\",\"點我\")", "0912345678", "", 1500, "備註,有逗號");
    add_customer("00043", "陳大文", "0922-333 444", "Uabc");
    exec("UPDATE customers SET tags = 'VIP,常客', birthday = '1990-01-02' WHERE id = '00043'");
    const auto out = ct::export_customers(*db, path);
    ASSERT_EQ(out.value, ct::ExportOutcome::written) << out.message;

    const auto lo = root() / "lo";
    ASSERT_TRUE(lo_convert({path}, LO_CSV_QUOTED, lo, root() / "profile"));
    const std::string csv = read_file(lo / "顧客資料.csv");
    // Quotes mark text cells. The code 00042 and the phone are quoted and keep their zeros, the
    // formula-like name arrives as plain text, and only the balances 1500 and 0 are numbers. Empty
    // cells leave nothing between the commas.
    const std::string expected =
        "\"代碼\",\"姓名\",\"電話\",\"餘額\",\"備註\",\"建立日\",\"生日\",\"地址\",\"標籤\",\"LINE UID\"\n"
        "\"00042\",\"=HYPERLINK(\"\"http://evil\"\",\"\"點我\"\")\",\"0912345678\",1500,\"備註,有逗號\","
        "\"2026-01-01\",,,,\n"
        "\"00043\",\"陳大文\",\"0922-333 444\",0,,\"2026-01-01\",\"1990-01-02\",,\"VIP,常客\",\"Uabc\"\n";
    EXPECT_EQ(csv, expected);

    // Read through the import: stored phones with hyphens and blanks match.
    const auto read = sheet::read_first_sheet(path);
    ASSERT_TRUE(read.ok) << read.reason;
    const auto p = im::prepare(read.rows);
    // guess_mapping answers with column headings while map_rows wants positions, so each heading
    // is looked up in p.columns and its distance from the start is stored.
    im::ColumnChoice choice;
    for (const auto& [key, col] : im::guess_mapping(p.columns))
        choice[key] =
            static_cast<size_t>(std::find(p.columns.begin(), p.columns.end(), col) - p.columns.begin());
    // Ten columns are exported, but Rec has seven fields: code, balance and creation date have no
    // place in an import.
    EXPECT_EQ(choice.size(), 7u);
    const auto r = ct::import_customers(*db, im::map_rows(p.data, choice));
    ASSERT_TRUE(r.ok) << r.message;
    // Both customers are found again by name and phone. 00042 has no LINE account in the file and
    // 00043 already holds the one listed, so there is nothing to bind.
    EXPECT_EQ(counts(r), std::make_tuple(0, 0, 2));
}

}  // namespace
}  // namespace tw::test
