// Wash labels and item stickers: templates, sticker rows, the code on the
// label, and what a label job asks of the printer.
#include <gtest/gtest.h>

#include "print_test_util.h"
#include "shell/labels.h"
#include "support/temp_home.h"

namespace tw::test {

using namespace tw::platform;
using namespace tw::shell;
namespace {

// Every test here runs over the temporary home of TempHomeTest, with the Qt application made sure
// of in SetUp() because labels are drawn as images. piece() supplies the garment, texts() turns
// sticker rows into comparable strings, and make_backend() stands in for a printer by writing PDFs
// below the test's own root().
class LabelTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ensure_qt_app();
    }
    // The place in the order is given twice, as qty_counter "#2/5" and as qty_index with
    // qty_total, so a test can erase one and see the other used. The oid is also what the printed
    // codes must decode to and part of the PDF's file name.
    static LabelItemData piece() {
        return {{"cust_name", "王小明"}, {"phone", "0912345678"}, {"date", "2026-03-15"},
                {"oid", "202603150007"}, {"qty_counter", "#2/5"}, {"qty_index", "2"},
                {"qty_total", "5"},      {"item_name", "襯衫"},   {"method", "水洗"},
                {"color", "白色"},       {"pattern", "條紋"},     {"item_summary", "領口黃"}};
    }
    static std::vector<std::string> texts(const std::vector<StickerRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.divider ? "----" : r.text);
        return out;
    }
    PdfPrintBackend make_backend(PdfBackendOptions opt = {}) {
        // Set after the caller's options are taken over, so an out_dir passed in is replaced and
        // no test writes outside its own root().
        opt.out_dir = (root() / "pdf").string();
        return PdfPrintBackend(opt);
    }
};

TEST_F(LabelTest, TemplateFillsKnownVariablesAndKeepsBrokenTemplatesAsTyped) {
    const LabelItemData d = piece();
    // An unknown variable becomes empty text while the spaces around it stay, which leaves two
    // spaces before #2/5.
    EXPECT_EQ(fill_label_template("{cust_name} {nope} {qty_counter}", d), "王小明  #2/5");
    EXPECT_EQ(fill_label_template("{qrcode}[條碼]", d), "");
    EXPECT_EQ(fill_label_template("{oid} {{x}}", d), "202603150007 {x}");
    // An unclosed brace gives the whole template back as typed, so even the well-formed {date} in
    // it is not filled.
    EXPECT_EQ(fill_label_template("{cust_name {date}", d), "{cust_name {date}");
    EXPECT_EQ(fill_label_template("a } b", d), "a } b");
}

TEST_F(LabelTest, QrPositionNoneGivesTheTextTheWholeWidth) {
    // A line wider than the box beside the QR but narrower than the label.
    Json st{{"label_print_settings", {{"width_mm", 60}, {"height_mm", 10}, {"template", "{item_name}"}}}};
    LabelItemData d = piece();
    d["item_name"] = "長長長長長長長長長長長長長長長";
    EXPECT_TRUE(create_wash_label_image(st, d).overflow);
    st["label_print_settings"]["qr_position"] = "none";
    EXPECT_FALSE(create_wash_label_image(st, d).overflow);
    EXPECT_TRUE(decode_codes(create_wash_label_image(st, d).image).empty());
}

// Every line of a wash label stands whole inside the label: separate bands of
// ink, none running into the top or bottom edge.
TEST_F(LabelTest, WashLabelLinesFitInsideTheLabel) {
    struct Case {
        const char* name;
        Json block;
        int lines;
    };
    const Case cases[] = {
        {"defaults", Json::object(), 2},
        {"large font, no code", Json{{"font_size", 20}, {"qr_position", "none"}}, 2},
        {"three lines", Json{{"template", "{cust_name}\n{item_name}\n{date}"}, {"qr_position", "none"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = create_wash_label_image(Json{{"label_print_settings", c.block}}, piece(), false)
                               .image.convertToFormat(QImage::Format_Grayscale8);
        // Text columns only: the code, when there is one, stands at the right.
        const int text_right = c.block.contains("qr_position") ? img.width() : img.width() / 2;
        std::vector<bool> ink(static_cast<size_t>(img.height()), false);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < text_right; ++x)
                if (qGray(img.pixel(x, y)) < 128) ink[static_cast<size_t>(y)] = true;
        EXPECT_FALSE(ink.front()) << "a line runs into the top edge";
        EXPECT_FALSE(ink.back()) << "a line runs into the bottom edge";
        int bands = 0;
        // A band begins at an inked row whose upper neighbour is blank: rows blank, ink, ink,
        // blank, ink make 2. Lines that touch merge into one band, so the count then falls short
        // of c.lines.
        for (size_t y = 0; y < ink.size(); ++y)
            if (ink[y] && (y == 0 || !ink[y - 1])) ++bands;
        EXPECT_EQ(bands, c.lines);
    }
}

TEST_F(LabelTest, StickerRowsFollowSwitchesAndTheCounter) {
    const Json st{{"shop_name", ""}};
    // An empty shop name is replaced by 本店. The date is in the data but gets no row, since
    // show_date is not switched on here.
    EXPECT_EQ(texts(item_sticker_rows(st, piece())),
              (std::vector<std::string>{"本店", "王小明", "----", "第 2 件 ／ 共 5 件", "襯衫 水洗",
                                        "白色 / 條紋 / 領口黃", "單號 202603150007"}));

    LabelItemData from_counter = piece();
    from_counter.erase("qty_index");
    EXPECT_EQ(texts(item_sticker_rows(st, from_counter))[3], "第 2 件 ／ 共 5 件");
    from_counter.erase("qty_counter");
    // With neither qty_index nor qty_counter left the quantity row is dropped, so index 3 now
    // holds the garment line; qty_total alone is not enough.
    EXPECT_EQ(texts(item_sticker_rows(st, from_counter))[3], "襯衫 水洗");

    // With both head rows off the divider goes too, and the date, now switched on, comes just
    // before the order number.
    const Json no_head{
        {"label_print_settings", {{"show_shop", false}, {"show_cust", false}, {"show_date", true}}}};
    EXPECT_EQ(texts(item_sticker_rows(no_head, piece())),
              (std::vector<std::string>{"第 2 件 ／ 共 5 件", "襯衫 水洗", "白色 / 條紋 / 領口黃",
                                        "2026-03-15", "單號 202603150007"}));
}

TEST_F(LabelTest, CodeOnEveryKindOfLabelReadsBackAsTheOrderNumber) {
    const Json sticker_block{{"orientation", "landscape"}};
    const std::vector<std::pair<std::string, QImage>> images = {
        {"wash", create_wash_label_image(Json::object(), piece()).image},
        {"wash left",
         create_wash_label_image(Json{{"label_print_settings", {{"qr_position", "left"}}}}, piece()).image},
        {"sticker", create_item_sticker_image(Json::object(), piece()).image},
        {"sticker landscape",
         create_item_sticker_image(Json{{"label_print_settings", sticker_block}}, piece()).image},
    };
    for (const auto& [name, img] : images)
        EXPECT_EQ(decode_codes(img), std::vector<std::string>{"202603150007"}) << name;
    // A landscape sticker still comes out width by height.
    const QImage land = images[3].second;
    // 320 by 640 pixels is 8 pixels per millimetre on the default 40 by 80 mm sticker, so
    // landscape turns the drawing but not the paper.
    EXPECT_EQ(land.width(), 320);
    EXPECT_EQ(land.height(), 640);
}

TEST_F(LabelTest, StickerSettingsTakeTheLabelDriversPlaces) {
    const Json base{{"shop_name", "禾澄"},
                    {"label_print_settings", {{"width_mm", 110}}},
                    {"item_sticker_settings", {{"width_mm", 50}}},
                    {"hardware_settings", {{"label_printer", "A"}, {"item_sticker_printer", "B"}}}};
    const Json s = item_sticker_print_settings(base);
    // The width of 50 comes from the sticker block; the label's own 110 must not show through, and
    // base stays as it was because the result is a separate object.
    EXPECT_EQ(s["label_print_settings"], (Json{{"width_mm", 50}}));
    EXPECT_EQ(s["hardware_settings"]["label_printer"], "B");
    EXPECT_EQ(s["shop_name"], "禾澄");
    EXPECT_EQ(base["hardware_settings"]["label_printer"], "A");
    const Json bare = item_sticker_print_settings(Json{{"shop_name", "x"}});
    EXPECT_EQ(bare["label_print_settings"], Json::object());
    EXPECT_EQ(bare["hardware_settings"]["label_printer"], DEFAULT_PRINTER_NAME);
}

TEST_F(LabelTest, LabelJobAsksForItsOwnPaperSize) {
    struct Case {
        const char* name;
        Json settings;
        // A null renderer leaves the choice to print_label(), which then draws the wash label.
        LabelRenderFn renderer;
        double w_mm, h_mm;
    };
    // Sizes may arrive as text ("60") and still count as numbers. An empty block falls back to the
    // drawn label's own default, 110 by 10 mm for a wash label and 40 by 80 for a sticker.
    const Case cases[] = {
        {"wash default", Json::object(), nullptr, 110, 10},
        {"wash sized", Json{{"label_print_settings", {{"width_mm", "60"}, {"height_mm", "20"}}}}, nullptr, 60,
         20},
        {"sticker empty block", item_sticker_print_settings(Json::object()), &create_item_sticker_image, 40,
         80},
        {"sticker landscape",
         item_sticker_print_settings(Json{{"item_sticker_settings", {{"orientation", "landscape"}}}}),
         &create_item_sticker_image, 40, 80},
    };
    for (const auto& c : cases) {
        PdfPrintBackend backend = make_backend();
        LabelPrinter printer(DEFAULT_PRINTER_NAME, &backend);
        ASSERT_TRUE(printer.print_label(c.settings, piece(), 2, c.renderer)) << c.name;
        ASSERT_EQ(backend.written_files().size(), 1u) << c.name;
        const std::string pdf = backend.written_files().front();
        EXPECT_EQ(std::filesystem::path(pdf).filename(), "Laundry_Label_202603150007.pdf");
        const PdfInfo info = pdf_info(pdf);
        EXPECT_EQ(info.pages, 2) << c.name;
        EXPECT_NEAR(info.width_pt, mm_to_pt(c.w_mm), 1.0) << c.name;
        EXPECT_NEAR(info.height_pt, mm_to_pt(c.h_mm), 1.0) << c.name;
        // Page 2 is read because two copies were asked for: the second must carry the code as well
        // as the first.
        EXPECT_EQ(decode_codes(pdf_page_image(pdf, 2, 300, root() / "pages")),
                  std::vector<std::string>{"202603150007"})
            << c.name;
        // The file name comes from the order number, the same in each case, so the file is removed
        // before the next case writes it again.
        std::filesystem::remove(pdf);
    }
}

TEST_F(LabelTest, PrinterRefusingCustomPaperStillPrintsThePlainWay) {
    PdfBackendOptions opt;
    opt.supports_custom_paper = false;
    PdfPrintBackend backend = make_backend(opt);
    LabelPrinter printer("PDF", &backend);
    ASSERT_TRUE(printer.print_label(item_sticker_print_settings(Json::object()), piece(), 1,
                                    &create_item_sticker_image));
    ASSERT_EQ(backend.written_files().size(), 1u);
    const std::string pdf = backend.written_files().front();
    EXPECT_NEAR(pdf_info(pdf).width_pt, mm_to_pt(80), 1.0);  // the printer's own paper
    EXPECT_EQ(decode_codes(pdf_page_image(pdf, 1, 300, root() / "pages")),
              std::vector<std::string>{"202603150007"});

    // The printer named in the settings wins over the driver's.
    EXPECT_FALSE(printer.print_label(Json{{"hardware_settings", {{"label_printer", "貼紙機"}}}}, piece()));
}

TEST_F(LabelTest, WidestLabelIsMeasuredAndImplausibleWidthsAreRejected) {
    struct Case {
        const char* name;
        bool custom;
        double max_w;
        double paper_w;
        std::optional<int> expect;
    };
    // With custom paper allowed, the widest size granted is the answer: 104 under a limit of 104,
    // 250 when 0 sets no limit. A granted width of 8 is too narrow to believe, so the default
    // paper is measured instead. That is rounded down, 72.5 to 72, and 8 or 450 gives no answer.
    const Case cases[] = {
        {"custom probe clamped", true, 104, 80, 104},
        {"custom probe unlimited", true, 0, 80, 250},
        {"plain measure", false, 0, 72.5, 72},
        {"plain too narrow", false, 0, 8, std::nullopt},
        {"probe too narrow, plain too wide", true, 8, 450, std::nullopt},
        {"probe too narrow, plain fits", true, 8, 60.5, 60},
    };
    for (const auto& c : cases) {
        PdfBackendOptions opt;
        opt.supports_custom_paper = c.custom;
        opt.max_width_mm = c.max_w;
        opt.default_paper = PaperMm{c.paper_w, 100};
        PdfPrintBackend backend = make_backend(opt);
        EXPECT_EQ(get_printer_max_width_mm(DEFAULT_PRINTER_NAME, &backend), c.expect) << c.name;
        EXPECT_TRUE(backend.written_files().empty());
    }
    PdfPrintBackend backend = make_backend();
    // An unknown printer gives no width rather than the default printer's.
    EXPECT_EQ(get_printer_max_width_mm("無此印表機", &backend), std::nullopt);
}

}  // namespace
}  // namespace tw::test
