// Receipts: the rules of the total block, detail line and paging, and what a
// printed receipt carries (read back from the PDF).
#include <gtest/gtest.h>

#include "platform/qt/print_backend.h"
#include "print_test_util.h"
#include "shell/print_draw.h"
#include "shell/receipt.h"
#include "support/temp_home.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;
namespace {

class ReceiptTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ensure_qt_app();
    }

    // Builds an order of numbered items at 50 each, so a lost or swapped line shows in the names.
    // For 13 lines the total is "$650".
    static ReceiptData order(int lines, const std::string& oid = "202603150007") {
        ReceiptData d;
        d.oid = oid;
        d.date = "2026-03-15";
        d.cust = "王小明 / 0912345678";
        d.cust_tags = "VIP";
        long long sum = 0;
        for (int i = 0; i < lines; ++i) {
            d.items.push_back(Json{{"name", "襯衫" + std::to_string(i + 1)},
                                   {"method", "水洗"},
                                   {"color", "白色"},
                                   {"pattern", "素色"},
                                   {"price", "50"},
                                   {"qty", "1"},
                                   {"subtotal", "50"},
                                   {"summary", ""}});
            sum += 50;
        }
        d.total = "$" + std::to_string(sum);
        return d;
    }

    // Goes through receipt_lines, so the comparisons see the lines as the receipt lays them out
    // and not the raw items.
    static std::vector<std::string> names(const ReceiptData& d) {
        std::vector<std::string> out;
        for (const auto& ln : receipt_lines(d.items)) out.push_back(ln.name);
        return out;
    }
};

TEST_F(ReceiptTest, TotalBlockShowsDiscountOrSurchargeOnlyWhenAmountsDiffer) {
    struct Case {
        std::vector<std::string> subtotals;
        std::string total;
        bool show_qty;
        std::vector<std::string> extra;
        std::string line;
    };
    // The subtotals are summed and compared with the total: 300 + 400 = 700 against 650 gives the
    // original price and -50, while 750 gives only the surcharge of 50. Equal amounts add no extra
    // line. "1,250" must be read with its thousands separator, or the difference of 250 would be
    // wrong.
    const Case cases[] = {
        {{"300", "400"}, "$650", true, {"原價: $700", "折扣: -$50"}, "總計: $650 (共 3 件)"},
        {{"300", "400"}, "$750", true, {"加收: +$50"}, "總計: $750 (共 3 件)"},
        {{"300", "400"}, "700", false, {}, "總計: $700"},
        {{}, "0", true, {}, "總計: $0 (共 0 件)"},
        {{"1,250"}, "$1,000", true, {"原價: $1250", "折扣: -$250"}, "總計: $1000 (共 3 件)"},
    };
    for (const auto& c : cases) {
        // Three pieces against one or two subtotals: the printed count has to come from this
        // argument, not from the number of subtotals.
        const long long count = c.subtotals.empty() ? 0 : 3;
        const auto [extra, line] = build_receipt_total_block(c.subtotals, c.total, count, c.show_qty);
        EXPECT_EQ(extra, c.extra) << c.total;
        EXPECT_EQ(line, c.line) << c.total;
    }
}

TEST_F(ReceiptTest, DetailLineLeavesOutPlaceholders) {
    EXPECT_EQ(build_item_detail_line("白色", "條紋", "袖口污"), "白色 / 條紋 / 袖口污");
    // A placeholder disappears together with its separator, so a line made only of placeholders
    // and blanks is empty.
    EXPECT_EQ(build_item_detail_line("自訂", "無", ""), "");
    EXPECT_EQ(build_item_detail_line("無選取", "", "破洞"), "破洞");
    EXPECT_EQ(build_item_detail_line("NONE", "格紋", "", true, true, true), "格紋");
    // The last three arguments switch the parts on in the order they are passed. Here the first
    // two are off, so only "x" is left although all three have text.
    EXPECT_EQ(build_item_detail_line("紅", "格紋", "x", false, false, true), "x");
    // Colours in one comma-separated value are joined with 拼. Placeholders are dropped first, in
    // either spelling, so a single remaining colour stands without the joiner.
    EXPECT_EQ(format_color_str({"紅,白"}), "紅拼白");
    EXPECT_EQ(format_color_str({"NONE,白"}), "白");
    EXPECT_EQ(format_color_str({"紅,None"}), "紅");
    EXPECT_EQ(format_color_str({}), "");
}

TEST_F(ReceiptTest, LinesPerPageFromBaseSizes) {
    const Json fixed{{"paper_mode", "fixed"}};
    // The result is lines per page, not pages: 6 for the plain layout. A code takes the room of
    // one line, and the footer below takes one more.
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, fixed), 6);
    Json qr = fixed;
    qr["code_type"] = "QR Code";
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, qr), 5);
    qr["print_show_footer"] = true;
    qr["print_custom_footer"] = "謝謝光臨";
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, qr), 4);
    // Without fixed paper the limit is 9999, which keeps an ordinary order on one page.
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, Json::object()), 9999);
    // A height that can't be read gives the same 6 as no height at all.
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, Json{{"paper_mode", "fixed"}, {"print_h", "x"}}), 6);
    // Paper too short for the layout still gets one line per page; with 0 an order could never be
    // paged to its end.
    EXPECT_EQ(ReceiptPrinter::calculate_pagination(13, Json{{"paper_mode", "fixed"}, {"print_h", "20"}}), 1);
}

TEST_F(ReceiptTest, TargetWidthInPrinterDots) {
    // 80 mm at 203 dpi is 80 / 25.4 * 203 = 639.4, so 639 dots. The third argument caps this when
    // it is above 0, as the next line shows with 576.
    EXPECT_EQ(receipt_target_width_px(80, 203, 0), 639);
    EXPECT_EQ(receipt_target_width_px(80, 203, 576), 576);
    EXPECT_EQ(receipt_target_width_px(80, 0, 576), 576);
    // A paper width of 0 gives 1, so an image of this width is never empty.
    EXPECT_EQ(receipt_target_width_px(0, 203, 0), 1);
}

TEST_F(ReceiptTest, WrapBreaksBeforeTheOverflowingCharacterAndKeepsEmptyRows) {
    const QFont f = print_font(18, true);
    // The limit is exactly as wide as three characters, so a row that just fits must stay whole
    // and the fourth character starts the next row.
    const int w = text_width(f, QStringLiteral("一二三"));
    const auto rows = wrap_text(f, QStringLiteral("一二三四五\n\n六"), w);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], QStringLiteral("一二三"));
    EXPECT_EQ(rows[1], QStringLiteral("四五"));
    EXPECT_EQ(rows[2], QString());
    EXPECT_EQ(rows[3], QStringLiteral("六"));
    EXPECT_EQ(wrap_text(f, QString(20, QChar(u'字')), 1).size(), 10u);
    // A width of 0 turns wrapping off and returns the text as a single row.
    EXPECT_EQ(wrap_text(f, QStringLiteral("整行"), 0), std::vector<QString>{QStringLiteral("整行")});
}

TEST_F(ReceiptTest, CodeOnTheReceiptReadsBackAsTheOrderNumber) {
    for (const std::string type : {"QR Code", "Code 128 (一維條碼)"}) {
        const Json st{{"code_type", type}};
        for (const double scale : {6.0, 8.0}) {
            const QImage img = create_receipt_image(st, order(2), false, scale);
            // Comparing the whole list also rules out a second code or a misread one. Both scales
            // must leave the bars and modules sharp enough to decode.
            EXPECT_EQ(decode_codes(img), std::vector<std::string>{"202603150007"}) << type << " at " << scale;
        }
    }
    EXPECT_TRUE(decode_codes(create_receipt_image(Json::object(), order(2))).empty());
}

TEST_F(ReceiptTest, UnreadableGeometryFallsBackAsAWhole) {
    Json st{{"print_w", "80"}, {"print_margin_x", "3"}};
    // A width of 80 gives 480 px, or 6 px per unit. The 600 px expected below is therefore a width
    // of 100, used when print_w is not a whole number or is 0.
    EXPECT_EQ(create_receipt_image(st, order(1)).width(), 480);
    st["print_w"] = "80.5";
    EXPECT_EQ(create_receipt_image(st, order(1)).width(), 600);
    st["print_w"] = 0;
    EXPECT_EQ(create_receipt_image(st, order(1)).width(), 600);
}

TEST_F(ReceiptTest, FixedPaperPagesHoldEveryLineAndTheWholeOrderTotals) {
    const Json st{{"paper_mode", "fixed"}};
    const ReceiptData d = order(13);
    const auto pages = receipt_pages(st, d, 6.0);
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::string> seen;
    // 13 lines at 6 per page make 6 + 6 + 1.
    const size_t expect[] = {6, 6, 1};
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(receipt_lines(pages[i].items).size(), expect[i]);
        EXPECT_EQ(pages[i].page_info, std::to_string(i + 1) + "/3");
        // Each page also carries the full item list, so its total block can cover 13 lines while
        // the page itself shows 6 or fewer.
        ASSERT_TRUE(pages[i].all_items.has_value());
        EXPECT_EQ(receipt_lines(*pages[i].all_items).size(), 13u);
        for (auto& n : names(pages[i])) seen.push_back(n);
    }
    // Joined over the pages, the names must equal the order's own list: nothing lost, repeated or
    // moved.
    EXPECT_EQ(seen, names(d));

    // Lines too long for one row take more room: fewer per page, none lost,
    // and the last line of every page ends above the total block.
    ReceiptData longd = order(13);
    // Sixty more characters per name force wrapping, so the number of lines per page has to follow
    // measured heights and not the fixed 6.
    for (auto& it : longd.items)
        for (int k = 0; k < 60; ++k) it["name"] = it["name"].get<std::string>() + "長";
    const auto lpages = receipt_pages(st, longd, 6.0);
    EXPECT_GT(lpages.size(), 3u);
    seen.clear();
    for (const auto& p : lpages) {
        EXPECT_GE(receipt_lines(p.items).size(), 1u);
        EXPECT_LE(receipt_lines(p.items).size(), 6u);
        const ReceiptMeasure m = measure_receipt(st, p, 6.0);
        int y = m.lines_top;
        for (int h : m.lines) y += h;
        // y is where the last line ends. Adding the total block must still leave 30 px at the foot
        // of the page.
        EXPECT_LE(y + m.total_block, m.page_h - 30);
        for (auto& n : names(p)) seen.push_back(n);
    }
    EXPECT_EQ(seen, names(longd));
}

TEST_F(ReceiptTest, PrintOrderSendsEveryPageOfEveryCopy) {
    struct Case {
        Json settings;
        int lines;
        int pages;
    };
    // Expected pages are pages per copy times copies: 13 lines make 3 pages, and two copies make
    // 6. An empty order still prints one page, and an unreadable copy count prints one copy.
    const Case cases[] = {
        {Json{{"paper_mode", "fixed"}}, 13, 3},
        {Json{{"paper_mode", "fixed"}, {"receipt_copies", "2"}}, 13, 6},
        {Json{{"paper_mode", "fixed"}}, 0, 1},
        {Json::object(), 40, 1},  // roll paper: one long page
        {Json{{"receipt_copies", "x"}}, 3, 1},
    };
    for (const auto& c : cases) {
        // A new backend for each case starts with an empty list of written files, so the count of
        // 1 below belongs to this case alone.
        PdfPrintBackend backend(PdfBackendOptions{(root() / "pdf").string()});
        ReceiptPrinter printer(DEFAULT_PRINTER_NAME, &backend);
        EXPECT_EQ(printer.printer_name(), "PDF");
        Json st = c.settings;
        st["code_type"] = "QR Code";
        ASSERT_TRUE(printer.print_order(st, order(c.lines)));
        ASSERT_EQ(backend.written_files().size(), 1u);
        const std::string pdf = backend.written_files().front();
        EXPECT_EQ(std::filesystem::path(pdf).filename(), "Laundry_Order_202603150007.pdf");
        EXPECT_EQ(pdf_info(pdf).pages, c.pages) << c.settings.dump();
        // Decodes the last page of the file, so with several pages or copies the code must still
        // be there at the end.
        EXPECT_EQ(decode_codes(pdf_page_image(pdf, c.pages, 200, root() / "pages")),
                  std::vector<std::string>{"202603150007"})
            << c.settings.dump();
        // Files are not overwritten, so with this one left in place the next case would get a
        // different name and fail the file name check.
        std::filesystem::remove(pdf);
    }
}

TEST_F(ReceiptTest, PrintOrderFailsOnAnUnknownPrinterAndOnAPrinterOfTheSettings) {
    PdfPrintBackend backend(PdfBackendOptions{(root() / "pdf").string()});
    ReceiptPrinter missing("櫃台印表機", &backend);
    EXPECT_FALSE(missing.print_order(Json::object(), order(1)));
    // The printer of hardware_settings takes precedence over the driver's.
    ReceiptPrinter named("PDF", &backend);
    // The driver was built with a printer that exists, so the failure can only come from the name
    // in the settings.
    EXPECT_FALSE(
        named.print_order(Json{{"hardware_settings", {{"receipt_printer", "櫃台印表機"}}}}, order(1)));
    EXPECT_TRUE(named.print_order(Json{{"hardware_settings", {{"receipt_printer", DEFAULT_PRINTER_NAME}}}},
                                  order(1)));
    // One file after three attempts on this backend: the two failed ones left no output in its
    // list.
    EXPECT_EQ(backend.written_files().size(), 1u);
}

}  // namespace
}  // namespace tw::test
