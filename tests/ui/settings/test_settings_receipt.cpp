// The receipt layout tab: the autosave of its preview, the values it stores
// and refuses, the shop name it shares with the brand tab, and the test print.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/qt/print_backend.h"
#include "shell/print_test_util.h"
#include "store/settings_file.h"
#include "ui/settings/receipt_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

// Runs the receipt tab inside the settings page and checks each change in up to three places: the
// settings file, the app's in-memory print_settings and the widgets. A test that needs stored
// values puts JSON in settings_text before start(), since that is when the page comes up. It then
// calls open_armed(), changes a control and reads the result back with file(). That order matters,
// because the tab saves changes by itself once its first redraw has set autosave_armed.
class ReceiptTabTest : public SettingsPageTest {
protected:
    ui::ReceiptTab* tab() { return page()->receipt(); }
    // Opens the tab and lets its first redraw arm the autosave.
    ui::ReceiptTab* open_armed() {
        open_tab("print_receipt");
        advance(600);
        // The click toggles, so it is made just when the section is folded; clicking an open
        // section would hide the fields the tests type into.
        if (tab()->advanced->isHidden()) tab()->advanced_toggle->click();
        // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void, and this
        // one returns the tab. A test therefore runs on even if arming failed.
        EXPECT_TRUE(tab()->autosave_armed);
        return tab();
    }
    Json file() { return settings_json(); }
};

TEST_F(ReceiptTabTest, OpeningTheTabWritesNothing) {
    settings_text = R"({"shop_name": "老店", "print_w": "72"})";
    start();
    // Read after start(), so whatever starting up writes is already in it and the comparison
    // covers the opening of the tab alone.
    const std::string before = settings_file();
    open_armed();
    // Waits well past the redraw, so that a delayed save would have fired before the file is
    // compared.
    advance(2000);
    EXPECT_EQ(settings_file(), before);
}

TEST_F(ReceiptTabTest, APresetWritesEveryKeyShownAndFlashesTheNotice) {
    start();
    auto* t = open_armed();
    // The first preset is the 58 wide roll, as the paper_mode and print_w checks further down
    // show.
    click(t->presets.front().second);
    const Json s = file();
    for (const char* key : {"paper_mode",
                            "print_w",
                            "print_h",
                            "print_margin_x",
                            "print_margin_y",
                            "print_line_spacing",
                            "receipt_copies",
                            "print_offset_x",
                            "fs_shop",
                            "fs_info",
                            "fs_item",
                            "fs_detail",
                            "fs_total",
                            "fs_footer",
                            "code_type",
                            "print_show_qty",
                            "print_show_cust_tags",
                            "print_show_color",
                            "print_show_pattern",
                            "print_show_item_tags",
                            "print_show_footer",
                            "print_custom_footer",
                            "receipt_show_store_info",
                            "store_phone",
                            "store_address",
                            "store_hours",
                            "store_policy"})
        EXPECT_TRUE(s.contains(key)) << key;
    // A fresh file gets them in the order it always had: each group by name.
    const std::vector<std::string> in_order = {"paper_mode",
                                               "print_h",
                                               "print_line_spacing",
                                               "print_margin_x",
                                               "print_margin_y",
                                               "print_offset_x",
                                               "print_w",
                                               "receipt_copies",
                                               "fs_detail",
                                               "fs_footer",
                                               "fs_info",
                                               "fs_item",
                                               "fs_shop",
                                               "fs_total",
                                               "code_type",
                                               "print_show_color",
                                               "print_show_cust_tags",
                                               "print_show_footer",
                                               "print_show_item_tags",
                                               "print_show_pattern",
                                               "print_show_qty",
                                               "print_custom_footer"};
    // Walks the keys in the order the file holds them and picks out the listed ones, so other keys
    // may stand in between. The expected order puts paper_mode before the fs_ keys, which a Json
    // that sorted its keys could not give.
    std::vector<std::string> written;
    for (auto it = s.begin(); it != s.end(); ++it)
        if (std::find(in_order.begin(), in_order.end(), it.key()) != in_order.end())
            written.push_back(it.key());
    // Comparing whole vectors catches a missing key as well as a misplaced one.
    EXPECT_EQ(written, in_order);
    // The preset saves the whole layout, yet leaves out the shop name, which nobody typed, and the
    // older single font size, which the fs_ keys stand for.
    EXPECT_FALSE(s.contains("shop_name"));
    EXPECT_FALSE(s.contains("print_font_size"));
    EXPECT_EQ(s["paper_mode"], "roll");
    EXPECT_EQ(s["print_w"], "58");
    EXPECT_EQ(s["code_type"], "QR Code");
    EXPECT_EQ(s["print_show_footer"], true);
    // The printer is stored one level down, under hardware_settings, unlike the layout keys at the
    // top level.
    EXPECT_EQ(s["hardware_settings"]["receipt_printer"], from_q(t->printer->currentText()));
    EXPECT_EQ(app->print_settings, s);  // the next receipt uses it
    EXPECT_TRUE(t->presets.front().second->property("highlighted").toBool());
    EXPECT_EQ(page()->autosave_label()->text(), q("✓ 已自動儲存"));
    // The notice is still up after 1400 and gone after 200 more, which pins its life to between
    // 1400 and 1600.
    advance(1400);
    EXPECT_EQ(page()->autosave_label()->text(), q("✓ 已自動儲存"));
    advance(200);
    EXPECT_TRUE(page()->autosave_label()->text().isEmpty());

    // "58.0" is the same number as the preset's 58. The preset still loses its highlight, while
    // the file gets the tidied text "58".
    type_into(t->entries["print_w"], "58.0");
    EXPECT_FALSE(t->presets.front().second->property("highlighted").toBool());
    EXPECT_EQ(file()["print_w"], "58");
}

TEST_F(ReceiptTabTest, ReadoutShowsThePaper) {
    start();
    auto* t = open_armed();
    // Nothing is stored, so the defaults show: 80 wide and 150 high. The height is part of the
    // text for the fixed page alone, as a roll has no set length.
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {{"連續捲紙 (出單機)", "目前:連續捲紙 · 紙寬 80mm"},
                 {"固定頁面 (貼紙/A4)", "目前:固定頁 · 紙寬 80mm · 紙高 150mm"}};
    for (const auto& c : cases) {
        t->paper_mode->setCurrentText(q(c.mode));
        EXPECT_EQ(t->readout->text(), q(c.text));
    }
}

// The preview is drawn off the window's thread and still lands on the
// canvas; a change of the layout draws it anew.
TEST_F(ReceiptTabTest, ThePreviewIsDrawnAndRedrawnAfterAChange) {
    start();
    auto* t = open_armed();
    // Gives an empty image until the canvas has a pixmap, so callers can poll it without touching
    // a null one.
    const auto shown = [t] {
        const QPixmap pm = t->canvas->pixmap();
        return pm.isNull() ? QImage() : pm.toImage();
    };
    // Fatal, because the size and pixel checks below mean nothing on an empty image.
    ASSERT_TRUE(eventually([&] { return !shown().isNull(); }));
    const QImage first = shown();
    EXPECT_EQ(first.size(), t->canvas->size());
    // Both loops also test drawn, so the scan ends at the first pixel that is not white.
    bool drawn = false;
    for (int y = 0; y < first.height() && !drawn; ++y)
        for (int x = 0; x < first.width() && !drawn; ++x) drawn = first.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_TRUE(drawn) << "a blank preview";
    t->sizes.at("fs_total")->setCurrentText(q("40"));
    // Asks for the redraw directly; the result still arrives later, so the next check waits until
    // the pixels differ from the first image.
    t->update_preview();
    EXPECT_TRUE(eventually([&] { return shown() != first; }));
}

TEST_F(ReceiptTabTest, OlderSingleFontSizeFillsTheFourBlocksAndIsWrittenAsThem) {
    settings_text = R"({"print_font_size": "14"})";
    start();
    // Puts the old key into the in-memory copy too, so the tab meets it whichever of the two it
    // reads.
    app->print_settings = Json::parse(*settings_text);
    auto* t = open_armed();
    for (const char* key : {"fs_info", "fs_item", "fs_detail", "fs_footer"})
        EXPECT_EQ(t->sizes[key]->currentText(), q("14")) << key;
    // The shop name block does not take over the 14; it keeps its own 24.
    EXPECT_EQ(t->sizes["fs_shop"]->currentText(), q("24"));
    // Any change will do here: a save writes the whole layout, so the four sizes filled in from
    // the old key reach the file with it.
    t->code_type->setCurrentIndex(0);
    for (const char* key : {"fs_info", "fs_item", "fs_detail", "fs_footer"})
        EXPECT_EQ(file()[key], "14") << key;
}

TEST_F(ReceiptTabTest, UnreadableNumbersKeepTheirLastGoodValue) {
    settings_text = R"({"print_w": "80", "print_h": "150", "paper_mode": "fixed"})";
    start();
    app->print_settings = Json::parse(*settings_text);
    auto* t = open_armed();
    auto* w = t->entries["print_w"].data();
    // An empty width is no number: the file and the app both stay at 80 and the field gets a style
    // sheet to mark it. Typing 72 below saves and clears the mark.
    type_into(w, "");
    EXPECT_EQ(file()["print_w"], "80");
    EXPECT_EQ(app->print_settings["print_w"], "80");  // receipts keep the stored width
    EXPECT_FALSE(w->styleSheet().isEmpty());
    type_into(w, "72");
    EXPECT_EQ(file()["print_w"], "72");
    EXPECT_TRUE(w->styleSheet().isEmpty());

    auto* h = t->entries["print_h"].data();
    // Reading just the leading digits would store 15. The file staying at 150 shows that the whole
    // text has to be a number.
    type_into(h, "15a");
    EXPECT_EQ(file()["print_h"], "150");
    EXPECT_FALSE(h->styleSheet().isEmpty());
}

TEST_F(ReceiptTabTest, TheShopNameIsWrittenOnlyWhenTypedHere) {
    settings_text = R"({"shop_name": "舊名"})";
    start();
    auto* t = open_armed();
    EXPECT_EQ(t->shop_name->text(), q("舊名"));
    // The brand tab stores a new name meanwhile.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["shop_name"] = "新名"; }));
    // Sets off a save while the field still shows the old name. Were the field written along with
    // the layout, it would overwrite the brand tab's newer name.
    t->code_type->setCurrentIndex(2);
    EXPECT_EQ(file()["shop_name"], "新名");
    type_into(t->shop_name, "收據店");
    EXPECT_EQ(file()["shop_name"], "收據店");
}

TEST_F(ReceiptTabTest, WithoutAStoredNameNoStandInIsWritten) {
    start();
    auto* t = open_armed();
    EXPECT_TRUE(t->shop_name->text().isEmpty());
    EXPECT_EQ(t->shop_name->placeholderText(), q("禾澄洗衣店"));
    t->code_type->setCurrentIndex(0);
    // Proves that a save took place; without it the missing shop_name would say nothing.
    EXPECT_TRUE(file().contains("code_type"));
    EXPECT_FALSE(file().contains("shop_name"));
}

TEST_F(ReceiptTabTest, TestPrintSendsTheSampleWithTheLastSavedSettings) {
    start();
    auto* t = open_armed();
    t->code_type->setCurrentIndex(0);  // each change is saved at once
    // A combo box signals only when its index changes. Going through 0 first makes this step a
    // change even if 1 was showing at the start.
    t->code_type->setCurrentIndex(1);
    ASSERT_EQ(file()["hardware_settings"]["receipt_printer"], "預設印表機");
    // Typed less than 300 ms before the print: not yet saved, not printed.
    t->entries["print_w"]->selectAll();
    // Bare key clicks with no advance() after them leave the save pending. The other tests read
    // the file right after type_into(), so that helper would not leave this gap.
    QTest::keyClicks(t->entries["print_w"], QStringLiteral("60"));
    click(t->test_button);
    EXPECT_TRUE(toast_shown("已發送明細清單測試"));
    // Fatal, since front() on an empty list is undefined.
    ASSERT_EQ(pdf().written_files().size(), 1u);
    const std::string doc = pdf().written_files().front();
    EXPECT_EQ(std::filesystem::path(doc).filename(), "Laundry_Order_PREVIEW.pdf");
    // Reads the code back from the rendered page; comparing with a list of one demands exactly one
    // code, holding PREVIEW.
    EXPECT_EQ(decode_codes(pdf_page_image(doc, 1, 200, root() / "pages")),
              std::vector<std::string>{"PREVIEW"});
    // Still the 80 from before the typing, so the 60 has not reached the settings that receipts
    // use.
    EXPECT_EQ(app->print_settings["print_w"], "80");

    // Drops the record of the first print, so the checks below see what the second one shows.
    shell::seam::DialogScript::clear();
    ASSERT_TRUE(
        update_ui_settings([](Json& s) { s["hardware_settings"]["receipt_printer"] = "櫃台印表機"; }));
    // The unknown printer goes into the file and the in-memory copy, so the print meets it
    // whichever it reads.
    app->print_settings["hardware_settings"]["receipt_printer"] = "櫃台印表機";
    click(t->test_button);
    EXPECT_TRUE(toast_shown("測試列印失敗,請檢查印表機連線與設定"));
    // Still the one document from the first print: the failed one wrote none.
    EXPECT_EQ(pdf().written_files().size(), 1u);
}

}  // namespace
}  // namespace tw::test
