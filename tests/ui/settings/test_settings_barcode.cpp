// The service barcode sheet: the page geometry, the preview's verdict, the
// PDF read back by poppler and ZXing cell by cell, and the list's ticks.
#include <ZXing/ReadBarcode.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <cmath>

#include "platform/qt/open_with.h"
#include "shell/print_test_util.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/service_codes.h"
#include "ui/settings/barcode_preview_dialog.h"
#include "ui/settings/barcode_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Checks the layout arithmetic without a window. The expected sizes leave the same margins on each
// paper: A4 is 210 mm wide and 4 cells of 50.0 fill 200, and it is 297 mm high and 10 cells of
// 28.1 fill 281. That makes 10 mm across and 16 mm down that belong to no cell. B5 and B4 are the
// ISO sizes, 176 x 250 and 250 x 353.
TEST(BarcodeLayout, CellsAndBarHeightsOfThePapersAndGrids) {
    const struct {
        const char* paper;
        const char* grid;
        double cell_w, cell_h, bar_named, bar_plain;
        int cols, rows;
    } cases[] = {
        {"A4", "4 x 10 (標準)", 50.0, 28.1, 13.6, 18.1, 4, 10},
        {"A4", "5 x 12 (密集)", 40.0, 23.4, 9.9, 13.9, 5, 12},
        {"A3", "3 x 8 (寬鬆)", 95.7, 50.5, 34.5, 40.0, 3, 8},
        {"B5", "5 x 12 (密集)", 33.2, 19.5, 6.0, 10.0, 5, 12},
        {"B4", "4 x 10 (標準)", 60.0, 33.7, 17.7, 23.2, 4, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.paper) + " " + c.grid);
        const auto l = ui::compute_barcode_layout(QString::fromUtf8(c.paper), QString::fromUtf8(c.grid));
        EXPECT_EQ(l.paper, QString::fromUtf8(c.paper));
        EXPECT_EQ(l.cols, c.cols);
        EXPECT_EQ(l.rows, c.rows);
        // The table holds one decimal, so the tolerance is half of its last digit: 287 / 3 is
        // 95.67 and must pass as 95.7.
        EXPECT_NEAR(l.cell_w, c.cell_w, 0.05);
        EXPECT_NEAR(l.cell_h, c.cell_h, 0.05);
        // The second argument says whether a name line shares the cell. The line costs bar height:
        // on A4 with 4 x 10 the bars drop from 18.1 to 13.6 mm.
        EXPECT_NEAR(ui::barcode_height(l, true), c.bar_named, 0.05);
        EXPECT_NEAR(ui::barcode_height(l, false), c.bar_plain, 0.05);
    }
    // Any other paper text is B5.
    EXPECT_EQ(ui::compute_barcode_layout(QStringLiteral("Letter"), QString()).paper, QStringLiteral("B5"));

    using V = ui::HeightVerdict;
    // Six millimetres is the inclusive lower limit of a good bar. nextafter gives the largest
    // double below it, so a limit written as > or a rounded comparison would fail here.
    EXPECT_EQ(ui::height_verdict(6.0), V::good);
    EXPECT_EQ(ui::height_verdict(std::nextafter(6.0, 0.0)), V::too_low);
    EXPECT_EQ(ui::height_verdict(0.1), V::too_low);
    // Zero or negative height means no room for bars at all, which is a verdict of its own and not
    // just a low bar.
    EXPECT_EQ(ui::height_verdict(0.0), V::none);
    EXPECT_EQ(ui::height_verdict(-2.0), V::none);
}

// Fixture for the tests that need the real tab. It seeds a known service list, records which files
// the program opens, and reads finished sheets back from the Barcodes folder.
class BarcodeTabTest : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        platform::seam::record_opens(true);
    }
    void TearDown() override {
        platform::seam::record_opens(false);
        SettingsPageTest::TearDown();
    }
    // `n` coded services in 上衣 and 3 in 褲裙, one without a code.
    void open(int n) {
        // The database exists only once the program has started, so the seeding follows start().
        // The tab is opened last because it must find the rows already there.
        start();
        auto& db = *app->db;
        // The ranks run against the name order on purpose: 褲裙 has rank 0 but sorts after 上衣 by
        // name. A list ordered by category rank would put P000 first and fail the index checks.
        db.execute_sql("INSERT INTO categories (name, rank) VALUES ('褲裙', 0), ('上衣', 1)");
        for (int i = 1; i <= n; ++i) {
            // "S%04d" needs five characters and the terminator up to 9999, so eight bytes are
            // enough for the counts used here.
            char code[8];
            std::snprintf(code, sizeof code, "S%04d", i);
            ASSERT_TRUE(db.execute_sql(
                "INSERT INTO services (name, item_id, category, rank, price_wash) VALUES (?,?,?,?,?)",
                {"襯衫" + std::to_string(i), std::string(code), std::string("上衣"), i, 100 + i}));
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(db.execute_sql(
                "INSERT INTO services (name, item_id, category, rank) VALUES (?,?,?,?)",
                {"長褲" + std::to_string(i), "P00" + std::to_string(i), std::string("褲裙"), i}));
        // The code is two spaces, not an empty string, so the list has to look past whitespace to
        // leave this service out.
        ASSERT_TRUE(db.execute_sql(
            "INSERT INTO services (name, item_id, category, rank) VALUES ('無碼', '  ', '上衣', 99)"));
        open_tab("service_barcode");
        advance(500);
        ASSERT_FALSE(tab()->boxes.empty());
    }
    ui::BarcodeTab* tab() { return page()->barcode(); }
    fs::path barcodes() const { return config::BASE_DIR() / "Barcodes"; }
    std::vector<fs::path> sheets() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code overload a missing folder yields an empty range instead of an
        // exception, so "no sheet written" and "no folder yet" both come back as an empty vector.
        for (const auto& e : fs::directory_iterator(barcodes(), ec)) out.push_back(e.path());
        return out;
    }
    // Returns the text of a Code 128 symbol in the image, or an empty string if none is read, so a
    // failed cell shows up as "" against the expected code.
    static std::string decode_one(const QImage& image) {
        const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::Code128);
        hints.setTryHarder(true);
        // The view borrows the pixels, so `gray` must outlive the read. The row stride is passed
        // because QImage pads rows to four bytes: a crop 1129 pixels wide has rows of 1132 bytes,
        // and without the stride the bars would shear.
        const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(gray.bytesPerLine()));
        const auto r = ZXing::ReadBarcode(view, hints);
        return r.isValid() ? r.text() : std::string();
    }
    // Stops at the first pixel darker than 160 of 255, so faint smoothing does not count as ink.
    // QRect's bottom and right are the last pixels inside, hence the inclusive loops.
    static bool has_ink(const QImage& gray, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(gray.pixel(x, y)) < 160) return true;
        return false;
    }
};

TEST_F(BarcodeTabTest, A3SheetOfTwentyFiveCodesReadsBackCellByCell) {
    // 26 coded services and 3 trousers make 29 boxes. One coded service, S0026, stays unticked, so
    // the sheet must follow the ticks and not the whole list.
    open(26);
    // Listed by category name, then rank; the blank code is not listed.
    ASSERT_EQ(tab()->boxes.size(), 29u);
    EXPECT_EQ(tab()->boxes[0]->text(), q("[S0001] 襯衫1"));
    EXPECT_EQ(tab()->boxes[26]->text(), q("[P000] 長褲0"));
    for (int i = 0; i < 25; ++i) tab()->boxes[static_cast<size_t>(i)]->setChecked(true);
    tab()->paper->setCurrentText(QStringLiteral("A3"));
    // Index 0 is the 3 x 8 grid. It holds 24 cells a page, so 25 codes are the smallest number
    // that forces a second page.
    tab()->grid->setCurrentIndex(0);
    tab()->show_name->setChecked(false);
    tab()->show_price->setChecked(false);

    // This button opens the preview and writes nothing yet; the PDF comes from the confirm button
    // inside it.
    find<QPushButton>(QStringLiteral("bc_make"))->click();
    auto* preview = window_named<ui::BarcodePreviewDialog>("barcode_preview");
    ASSERT_NE(preview, nullptr);
    // With name and price off, A3 at 3 x 8 gives the plain bar height of 40.0 mm from the layout
    // table.
    EXPECT_EQ(preview->verdict_label()->text().trimmed(), q("條碼高度約 40.0mm，掃描辨識率佳。"));
    ASSERT_TRUE(preview->page_label()->pixmap().width() > 0);
    child_of<QPushButton>(preview, "bc_confirm")->click();

    ASSERT_EQ(sheets().size(), 1u) << "nothing else is left in Barcodes";
    const fs::path pdf = sheets().front();
    // The name carries the time to the second, so this comparison needs the clock to stand where
    // it stood at the confirm.
    EXPECT_EQ(pdf.filename().string(),
              "Service_Barcodes_" + format_local(Clock::now(), "%Y%m%d_%H%M%S") + ".pdf");
    ASSERT_EQ(platform::seam::opened_paths(), QStringList{to_q(pdf.string())});
    EXPECT_TRUE(toast_shown("條碼表 PDF 建立成功！"));

    const PdfInfo info = pdf_info(pdf.string());
    EXPECT_EQ(info.pages, 2);
    // PDF sizes are in points, 72 to the inch: 297 mm is about 841.9 and 420 mm about 1190.6.
    EXPECT_NEAR(info.width_pt, mm_to_pt(297), 1.0);
    EXPECT_NEAR(info.height_pt, mm_to_pt(420), 1.0);
    // Reads page 2 alone. Error output is merged in so that a failing pdftotext explains itself in
    // the assertion message.
    const std::string page2 = run_capture("pdftotext -f 2 -l 2 " + shell_quote(pdf.string()) + " - 2>&1");
    EXPECT_NE(page2.find("S0025"), std::string::npos) << page2;
    EXPECT_EQ(page2.find("S0024"), std::string::npos) << page2;

    const auto l = tab()->chosen_layout();
    const double k = 300 / 25.4;
    // Maps a cell number to its pixel rectangle, filling rows first: with 3 columns, cell 4 is row
    // 1, column 1. Millimetres are scaled by 300 / 25.4, so the page images must be rendered at
    // 300 dpi as well.
    auto cell = [&](int i) {
        const int row = i / l.cols, col = i % l.cols;
        return QRect(static_cast<int>((l.margin_x + col * l.cell_w) * k),
                     static_cast<int>((l.margin_y + row * l.cell_h) * k), static_cast<int>(l.cell_w * k),
                     static_cast<int>(l.cell_h * k));
    };
    const QImage p1 = pdf_page_image(pdf.string(), 1, 300, root() / "render");
    ASSERT_FALSE(p1.isNull());
    // Decoding crop by crop proves the position of a code as well as its presence; reading the
    // whole page at once would not catch two swapped cells.
    for (int i = 0; i < 24; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "S%04d", i + 1);
        EXPECT_EQ(decode_one(p1.copy(cell(i))), code) << "cell " << i;
    }
    const QImage p2 = pdf_page_image(pdf.string(), 2, 300, root() / "render");
    ASSERT_FALSE(p2.isNull());
    EXPECT_EQ(decode_one(p2.copy(cell(0))), "S0025");
    // Page 2 holds one boxed cell: the next cell is blank paper.
    EXPECT_FALSE(has_ink(p2, cell(1).adjusted(-5, 0, 5, 0)));
}

TEST_F(BarcodeTabTest, NothingTickedWritesNothingAndAFilterChangeClearsTheTicks) {
    open(4);
    find<QPushButton>(QStringLiteral("bc_make"))->click();
    EXPECT_TRUE(toast_shown("請至少從左側勾選一項服務項目！"));
    EXPECT_EQ(window_named("barcode_preview"), nullptr);
    EXPECT_TRUE(sheets().empty());

    find<QPushButton>(QStringLiteral("bc_all"))->click();
    // Four coded services and three trousers; the service with the blank code has no box to tick.
    EXPECT_EQ(tab()->ticked().size(), 7u);
    // Changing the filter builds a new list of boxes, so pointers and ticks from before it must
    // not be relied on.
    tab()->filter->setCurrentText(q("褲裙"));
    ASSERT_EQ(tab()->boxes.size(), 3u);
    EXPECT_TRUE(tab()->ticked().empty());
    find<QPushButton>(QStringLiteral("bc_all"))->click();
    const auto t = tab()->ticked();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].code, "P000");
    find<QPushButton>(QStringLiteral("bc_none"))->click();
    EXPECT_TRUE(tab()->ticked().empty());
}

TEST_F(BarcodeTabTest, DenseB5PreviewIsGreenAtSixMillimetresAndPricesFollowTheRule) {
    open(2);
    auto& db = *app->db;
    // No-method price first, else the lowest method price above 0, else none.
    ASSERT_TRUE(
        db.execute_sql("UPDATE services SET price_none = 80, price_wash = 50 WHERE item_id = 'S0001'"));
    ASSERT_TRUE(
        db.execute_sql("UPDATE services SET price_none = 0, price_wash = 0, price_dry = 120, price_iron = 90 "
                       "WHERE item_id = 'S0002'"));
    ASSERT_TRUE(db.execute_sql("UPDATE services SET price_wash = 0, price_none = 0 WHERE item_id = 'P000'"));
    // The boxes were filled in open(), before these updates, so the list is loaded again before
    // anything is ticked.
    tab()->load_barcode_services();
    tab()->select_all_barcodes();
    const auto cells = tab()->ticked();
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(ui::code_line_text(cells[0], true), QStringLiteral("S0001  $80"));
    EXPECT_EQ(ui::code_line_text(cells[1], true), QStringLiteral("S0002  $90"));
    EXPECT_EQ(ui::code_line_text(cells[2], true), QStringLiteral("P000"));
    EXPECT_EQ(ui::code_line_text(cells[1], false), QStringLiteral("S0002"));

    tab()->paper->setCurrentText(QStringLiteral("B5"));
    tab()->grid->setCurrentIndex(2);
    find<QPushButton>(QStringLiteral("bc_make"))->click();
    auto* preview = window_named<ui::BarcodePreviewDialog>("barcode_preview");
    ASSERT_NE(preview, nullptr);
    // B5 at 5 x 12 gives 6.0 mm with the name line and 10.0 without. The text therefore also shows
    // that names are on unless switched off, and that exactly 6.0 counts as good.
    EXPECT_EQ(preview->verdict_label()->text().trimmed(), q("條碼高度約 6.0mm，掃描辨識率佳。"));
    // "返回修改" only closes.
    child_of<QPushButton>(preview, "bc_back")->click();
    EXPECT_TRUE(eventually([] { return !window_named("barcode_preview"); }));
    EXPECT_TRUE(sheets().empty());

    // A write that cannot happen leaves no file and says so.
    write_file(barcodes(), "not a folder");
    // A plain file now sits at the folder's path, so the folder cannot be made. The call goes
    // straight to the generator, past the preview, to get at its return value.
    EXPECT_FALSE(tab()->execute_generate_barcode_pdf());
    EXPECT_TRUE(toast_shown("條碼表產生失敗,請重試"));
    EXPECT_TRUE(platform::seam::opened_paths().isEmpty());
}

}  // namespace
}  // namespace tw::test
