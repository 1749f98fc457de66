// Writing: what we write reads back as written, and a failed write leaves
// the earlier file as it was.
#include <gtest/gtest.h>

#include "sheet/reader.h"
#include "sheet/writer.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

class SheetWriterTest : public TempHomeTest {};

TEST_F(SheetWriterTest, TextStaysTextAndNumbersStayNumbers) {
    const fs::path p = root() / "out.xlsx";
    sheet::Writer w(p);
    w.add_sheet("顧客");
    const auto bold = w.style([] {
        sheet::Style st;
        st.bold = true;
        st.fill = 0x3B8ED0;
        st.border = true;
        st.align = sheet::Align::center;
        return st;
    }());
    w.merge(0, 0, 1, 2, "標題", bold);
    w.text(2, 0, "=HYPERLINK(\"http://x\",\"y\")");
    w.text(2, 1, "00042");
    w.number(2, 2, 1500);
    w.text(3, 0, "+1");
    w.number(3, 1, 0.25);
    w.columns(0, 2, 12);
    w.freeze(2);
    const auto out = w.save();
    ASSERT_TRUE(out.ok) << out.error;
    const auto r = sheet::read_first_sheet(p);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(
        r.rows,
        (sheet::Table{{"標題"}, {}, {"=HYPERLINK(\"http://x\",\"y\")", "00042", "1500"}, {"+1", "0.25"}}));
    // Nothing of ours is left beside it.
    for (const auto& e : fs::directory_iterator(root()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".~tw.")) << e.path();
}

TEST_F(SheetWriterTest, AFailedWriteKeepsTheEarlierFile) {
    const fs::path p = root() / "report.xlsx";
    write_file(p, "earlier");
    auto attempt = [&] {
        sheet::Writer w(p);
        w.text(0, 0, "new");
        return w.save();
    };
    // Another program holds the file open: its lock file lies beside it.
    write_file(sheet::lock_file_for(p), "user,host");
    EXPECT_EQ(sheet::lock_file_for(p).filename().string(), ".~lock.report.xlsx#");
    auto locked = attempt();
    EXPECT_FALSE(locked.ok);
    EXPECT_TRUE(locked.access_refused);
    EXPECT_EQ(read_file(p), "earlier");
    fs::remove(sheet::lock_file_for(p));

    // Any other failure: a folder that is not there.
    sheet::Writer w(root() / "no_such_folder" / "x.xlsx");
    w.text(0, 0, "x");
    auto missing = w.save();
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.access_refused);
    EXPECT_NE(missing.error.find("無法建立檔案"), std::string::npos) << missing.error;

    // A text too long for a cell fails the whole file.
    sheet::Writer big(p);
    big.text(0, 0, std::string(40000, 'x'));
    EXPECT_FALSE(big.save().ok);
    EXPECT_EQ(read_file(p), "earlier");

    auto fine = attempt();
    ASSERT_TRUE(fine.ok) << fine.error;
    EXPECT_EQ(sheet::read_first_sheet(p).rows, (sheet::Table{{"new"}}));
}

}  // namespace
}  // namespace tw::test
