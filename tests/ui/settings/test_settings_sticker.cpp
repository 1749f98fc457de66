// The item-sticker tab and the print-on-create tab: what they store and
// when, the QR choice that follows the orientation, the rows drawn, the
// width clamp and the test print.
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/print_backend.h"
#include "shell/label_samples.h"
#include "shell/labels.h"
#include "shell/print_test_util.h"
#include "ui/settings/on_create_tab.h"
#include "ui/settings/settings_fixture.h"
#include "ui/settings/sticker_tab.h"

namespace tw::test {
namespace {

// Works the item-sticker tab under a clock the test moves by hand: open the tab, let autosave arm,
// change a control, let the save delay pass, then compare the settings file. Tests start from
// open_armed(), because a check that nothing was written proves little before autosave is armed.
class StickerTabTest : public SettingsPageTest {
protected:
    ui::StickerTab* tab() { return page()->findChild<ui::StickerTab*>(QStringLiteral("sticker_tab")); }
    ui::StickerTab* open_armed() {
        open_tab("print_item_sticker");
        // Opening the tab does not arm autosave at once, so the clock moves on by 500 in all, and
        // the check that follows proves it was enough.
        advance(200 + 300);
        EXPECT_TRUE(tab()->autosave_armed);
        return tab();
    }
    // Reads the file anew on each call, so it shows what was stored and not what the tab holds.
    Json block() { return settings_json()["item_sticker_settings"]; }
};

TEST_F(StickerTabTest, OpeningWritesNothingAndTheFirstChangeWritesTheWholeBlock) {
    // The block is a string where an object belongs. The tab must fall back to its defaults
    // without repairing the file merely because it was opened.
    settings_text = R"({"shop_name": "老店", "item_sticker_settings": "damaged"})";
    start();
    const std::string before = settings_file();
    auto* t = open_armed();
    // Much longer than the 350 that a change is given below, so a save started by the opening
    // itself would have shown by now.
    advance(2000);
    EXPECT_EQ(settings_file(), before);

    t->bold->click();
    advance(350);
    // The expected block is the defaults with two differences: the print-on-create flag is not
    // this tab's to write, and bold went off with the click.
    Json want = ui::StickerTab::ITEM_STICKER_DEFAULTS();
    want.erase("auto_print_on_create");
    want["bold"] = false;
    const Json s = settings_json();
    EXPECT_EQ(s["item_sticker_settings"], want);
    // Looks at the raw text, because the JSON comparison above treats 40 and 40.0 as equal.
    EXPECT_NE(settings_file().find("\"width_mm\": 40.0"), std::string::npos);
    EXPECT_EQ(s["item_sticker_settings"]["qr_position"], "bottom");
    // The printer is stored outside the sticker block, with the hardware settings.
    EXPECT_EQ(s["hardware_settings"]["item_sticker_printer"], from_q(t->printer->currentText()));
    EXPECT_EQ(s["shop_name"], "老店");
    EXPECT_EQ(app->print_settings, s);
    EXPECT_EQ(page()->autosave_label()->text(), q("✓ 已自動儲存"));
}

TEST_F(StickerTabTest, ASaveKeepsTheOnCreateChoiceAndDropsOtherKeys) {
    settings_text = R"({"item_sticker_settings": {"legacy": 1, "on_create_mode": "silent", "width_mm": 50,
        "fs_count": 28}})";
    start();
    auto* t = open_armed();
    EXPECT_EQ(t->width->text(), q("50"));
    EXPECT_EQ(t->sizes["count"]->currentText(), q("28"));
    // Leaving the width saves even unchanged, also before any other change.
    leave(t->width);
    const Json b = block();
    EXPECT_FALSE(b.contains("legacy"));
    EXPECT_EQ(b["on_create_mode"], "silent");
    EXPECT_FALSE(b.contains("auto_print_on_create"));
    EXPECT_EQ(b["width_mm"], 50.0);
    EXPECT_EQ(b["fs_count"], 28);
    // The exact count catches a stray or missing key that the checks above do not name.
    EXPECT_EQ(b.size(), 22u);
}

TEST_F(StickerTabTest, TheQrChoiceFollowsTheOrientation) {
    start();
    auto* t = open_armed();
    // Portrait offers only with or without, landscape also top or bottom. A side that is not
    // offered is mapped: in landscape left becomes top, while right and an unknown value become
    // bottom. In portrait anything but none shows as with and is saved as bottom, so a stored top
    // is lost by a save there.
    const struct {
        const char* stored;
        const char* orientation;
        const char* shown;
        const char* saved;
    } cases[] = {
        {"bottom", "portrait", "有", "bottom"}, {"bottom", "landscape", "靠下", "bottom"},
        {"none", "portrait", "無", "none"},     {"none", "landscape", "無", "none"},
        {"top", "portrait", "有", "bottom"},    {"top", "landscape", "靠上", "top"},
        {"left", "portrait", "有", "bottom"},   {"left", "landscape", "靠上", "top"},
        {"right", "portrait", "有", "bottom"},  {"right", "landscape", "靠下", "bottom"},
        {"middle", "portrait", "有", "bottom"}, {"middle", "landscape", "靠下", "bottom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.orientation);
        ASSERT_TRUE(update_ui_settings([&](Json& s) {
            s["item_sticker_settings"] = Json{{"qr_position", c.stored}, {"orientation", c.orientation}};
        }));
        // The file was changed behind the tab's back, so the tab is told to read it again.
        t->load_item_sticker_config();
        EXPECT_EQ(t->qr->value(), q(c.shown));
        EXPECT_EQ(t->qr->values().size(), std::string(c.orientation) == "portrait" ? 2 : 3);
        // Leaving the width saves without any change, so what is stored comes from the choice
        // shown.
        leave(t->width);
        EXPECT_EQ(block()["qr_position"], c.saved);
    }

    // Switching with the code on and off.
    const struct {
        const char* from_orientation;
        const char* from_qr;
        const char* to_orientation;
        const char* shown;
    } switches[] = {
        {"直式", "有", "橫式", "靠下"}, {"橫式", "靠上", "直式", "有"}, {"橫式", "靠下", "直式", "有"},
        {"直式", "無", "橫式", "無"},   {"橫式", "無", "直式", "無"},
    };
    for (const auto& c : switches) {
        SCOPED_TRACE(std::string(c.from_orientation) + " " + c.from_qr);
        // The orientation is set before the code, because it decides which buttons exist: top and
        // bottom are there in landscape only.
        if (t->orientation->value() != q(c.from_orientation))
            t->orientation->button(q(c.from_orientation))->click();
        t->qr->button(q(c.from_qr))->click();
        t->orientation->button(q(c.to_orientation))->click();
        EXPECT_EQ(t->qr->value(), q(c.shown));
    }
}

TEST_F(StickerTabTest, RowsDrawnForTheSample) {
    start();
    auto* t = open_armed();
    // Builds the rows from the tab's present choices on each call, so it is called again after
    // each click.
    auto rows = [&] {
        return shell::item_sticker_rows(*t->item_preview_settings(), shell::item_sticker_sample());
    };
    auto index_of = [](const std::vector<shell::StickerRow>& rs, const std::string& text) {
        for (size_t i = 0; i < rs.size(); ++i)
            if (rs[i].text == text) return static_cast<int>(i);
        return -1;
    };
    auto r = rows();
    const int count = index_of(r, "第 3 件 ／ 共 30 件");
    // Stops the test when the row is missing, since the -1 would be used as an index on the next
    // line.
    ASSERT_GE(count, 0);
    EXPECT_EQ(r[count].size, 24);
    EXPECT_EQ(index_of(r, "2026-08-18"), -1);

    t->switches["date"]->click();
    r = rows();
    const int detail = index_of(r, "黑色 / 格紋");
    ASSERT_GE(detail, 0);
    // The date has to come directly below the detail row, not merely somewhere on the sticker.
    EXPECT_EQ(index_of(r, "2026-08-18"), detail + 1);

    // With shop and customer both off, the count moves to the top and the divider goes too, as
    // nothing is left above it to divide.
    t->switches["shop"]->click();
    t->switches["cust"]->click();
    r = rows();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front().text, "第 3 件 ／ 共 30 件");
    EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](const shell::StickerRow& x) { return x.divider; }));
}

TEST_F(StickerTabTest, ClampAndEntriesThatAreNotNumbers) {
    platform::PdfBackendOptions o{(root() / "pdf").string()};
    // At 254 dots per inch there are 10 dots to the millimetre, so this limit is exactly 720 dots.
    o.max_width_mm = 72;
    o.dpi = 254;  // whole dots per millimetre: the limit measures 72, not 71.9
    platform::set_print_backend(std::make_unique<platform::PdfPrintBackend>(o));
    start();
    auto* t = open_armed();
    // The printer's limit arrives some time after the tab opens, and the width can be clamped only
    // once it is known.
    ASSERT_TRUE(eventually([&] { return t->probe->limit() == std::optional<int>(72); }));
    EXPECT_EQ(t->hint->text(), q("↑ 本機最大可印寬 約 72mm(填超過存檔時會自動夾到上限)"));
    // While the user types, the width is stored as entered; it is clamped only on leaving the
    // field. So 80 is first saved as 80 and then becomes 72.
    type_into(t->width, "80");
    EXPECT_EQ(block()["width_mm"], 80.0);
    leave(t->width);
    EXPECT_EQ(t->width->text(), q("72"));
    EXPECT_EQ(block()["width_mm"], 72.0);
    EXPECT_TRUE(toast_shown("寬度已自動調整為本機可印上限 72mm"));

    // A letter in the height stops preview, autosave, test print and the save on leaving.
    const std::string before = settings_file();
    // Drops the clamp toast from above, so the empty list at the end speaks for the steps below
    // alone.
    shell::seam::DialogScript::clear();
    type_into(t->height, "8a");
    t->bold->click();
    advance(350);
    click(t->test_button);
    // The new width is over the limit, yet leaving the field neither clamps nor saves it, because
    // the height still cannot be read as a number.
    type_into(t->width, "90");
    leave(t->width);
    EXPECT_EQ(settings_file(), before);
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(pdf().written_files().empty());
}

TEST_F(StickerTabTest, TestPrintIsOneStickerWhoseCodeReadsBack) {
    start();
    auto* t = open_armed();
    click(t->test_button);
    EXPECT_TRUE(toast_shown("已發送明細標籤測試列印"));
    ASSERT_EQ(pdf().written_files().size(), 1u);
    const std::string doc = pdf().written_files().front();
    const PdfInfo info = pdf_info(doc);
    EXPECT_EQ(info.pages, 1);
    // In points, 40 mm is about 113.4 and 80 mm about 226.8. The margin of 1.5 points is roughly
    // half a millimetre.
    EXPECT_NEAR(info.width_pt, mm_to_pt(40), 1.5);
    EXPECT_NEAR(info.height_pt, mm_to_pt(80), 1.5);
    // The printed page is turned into an image and its codes are read from that. Comparing the
    // whole list also demands that there is exactly one.
    EXPECT_EQ(decode_codes(pdf_page_image(doc, 1, 300, root() / "pages")),
              std::vector<std::string>{"202608180001"});

    // A printer that is not there.
    t->printer->addItem(q("不存在的印表機"));
    t->printer->setCurrentText(q("不存在的印表機"));
    click(t->test_button);
    EXPECT_TRUE(toast_shown("測試列印失敗,請檢查印表機連線與設定"));
    EXPECT_EQ(pdf().written_files().size(), 1u);
}

TEST_F(StickerTabTest, AFailedWriteShowsTheFailureToastAndKeepsPrintSettings) {
    start();
    auto* t = open_armed();
    const Json kept = app->print_settings;
    // The file breaks after the tab has loaded, so the failure arises in the save and not in the
    // loading.
    write_file(config::UI_CONFIG_FILE(), "{ broken");
    t->bold->click();
    advance(350);
    EXPECT_TRUE(toast_shown("設定存檔失敗"));
    EXPECT_EQ(app->print_settings, kept);
    // The unreadable file is left as it is and not replaced by a fresh one, which would lose
    // whatever else it held.
    EXPECT_EQ(settings_file(), "{ broken");
}

// ---------------------------------------------------------------- print on create

class OnCreateTabTest : public SettingsPageTest {
protected:
    ui::OnCreateTab* tab() { return page()->findChild<ui::OnCreateTab*>(QStringLiteral("oncreate_tab")); }
};

TEST_F(OnCreateTabTest, RowsReadTheStoredChoices) {
    start();
    open_tab("print_oncreate");
    advance(200);
    auto* t = tab();
    // A known mode decides alone: "silent" wins over a flag that is false. The older flag counts
    // only when the mode is missing or unknown, and true then means review first, as with "loud"
    // and true. The receipt has no review choice, so "review" reads as off there.
    const struct {
        const char* name;
        const char* settings;
        const char* receipt;
        const char* item;
        const char* label;
    } cases[] = {
        {"nothing stored", "{}", "關", "關", "關"},
        {"the mode wins",
         R"({"item_sticker_settings": {"on_create_mode": "silent", "auto_print_on_create": false}})", "關",
         "靜默直印", "關"},
        {"older flag alone", R"({"label_print_settings": {"auto_print_on_create": true}})", "關", "關",
         "先跳檢視"},
        {"older flag off", R"({"label_print_settings": {"auto_print_on_create": false, "width_mm": 60}})",
         "關", "關", "關"},
        {"unknown mode, flag on",
         R"({"item_sticker_settings": {"on_create_mode": "loud", "auto_print_on_create": true}})", "關",
         "先跳檢視", "關"},
        {"blocks that are not objects", R"({"item_sticker_settings": "review", "label_print_settings": [1]})",
         "關", "關", "關"},
        {"receipt silent", R"({"receipt_on_create": "silent"})", "建單直印", "關", "關"},
        {"receipt unknown", R"({"receipt_on_create": "review"})", "關", "關", "關"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(config::UI_CONFIG_FILE(), c.settings);
        t->load_oncreate_config();
        EXPECT_EQ(t->receipt->value(), q(c.receipt));
        EXPECT_EQ(t->item->value(), q(c.item));
        EXPECT_EQ(t->label->value(), q(c.label));
        EXPECT_EQ(settings_file(), c.settings);  // reading writes nothing
    }
}

TEST_F(OnCreateTabTest, EachRowWritesOnlyItsOwnKeys) {
    settings_text = R"({"receipt_on_create": "off", "shop_name": "老店",
        "item_sticker_settings": {"width_mm": 40.0, "fs_count": 24, "on_create_mode": "off"},
        "label_print_settings": "damaged"})";
    start();
    // Set between start() and the opening of the tab, so that the shell's copy and the file
    // disagree and the two checks below show which one is being read.
    app->print_settings = Json{{"receipt_on_create", "silent"}};
    open_tab("print_oncreate");
    auto* t = tab();
    EXPECT_EQ(t->receipt->value(), q("建單直印"));  // from the shell's copy at build
    advance(200);
    EXPECT_EQ(t->receipt->value(), q("關"));  // then from the file

    // The expected file is carried along and changed by each step's own keys. Comparing the whole
    // of it shows that a click touched nothing else.
    Json want = settings_json();
    t->item->button(q("靜默直印"))->click();
    want["item_sticker_settings"]["on_create_mode"] = "silent";
    // The older flag is written together with the mode: true for silent and for review, false for
    // off.
    want["item_sticker_settings"]["auto_print_on_create"] = true;
    EXPECT_EQ(settings_json(), want);
    EXPECT_EQ(app->print_settings, want);
    EXPECT_EQ(page()->autosave_label()->text(), q("✓ 已自動儲存"));

    t->label->button(q("先跳檢視"))->click();
    // The label block was a string, so there is nothing to keep: it is replaced by an object with
    // just these two keys.
    want["label_print_settings"] = Json{{"on_create_mode", "review"}, {"auto_print_on_create", true}};
    EXPECT_EQ(settings_json(), want);

    t->item->button(q("關"))->click();
    want["item_sticker_settings"]["on_create_mode"] = "off";
    want["item_sticker_settings"]["auto_print_on_create"] = false;
    EXPECT_EQ(settings_json(), want);

    t->receipt->button(q("建單直印"))->click();
    // The receipt choice is a single entry at the top level and has no older flag beside it.
    want["receipt_on_create"] = "silent";
    EXPECT_EQ(settings_json(), want);
    EXPECT_EQ(app->print_settings, want);

    // A broken file: nothing written, the failure toast, the shell's copy kept.
    write_file(config::UI_CONFIG_FILE(), "{ broken");
    t->label->button(q("關"))->click();
    EXPECT_TRUE(toast_shown("設定存檔失敗"));
    // The copy still equals the last good save, so the refused click has not reached the shell
    // either.
    EXPECT_EQ(app->print_settings, want);
    EXPECT_EQ(settings_file(), "{ broken");
}

}  // namespace
}  // namespace tw::test
