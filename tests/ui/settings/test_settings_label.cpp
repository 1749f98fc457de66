// The wash-label tab: what it stores and when, the printable-width probe and
// its clamp, the custom text and the test print.
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <future>

#include "platform/qt/print_backend.h"
#include "shell/live_scale.h"
#include "shell/print_draw.h"
#include "shell/print_test_util.h"
#include "ui/settings/label_tab.h"
#include "ui/settings/settings_fixture.h"
#include "ui/settings/tag_flow_editor.h"

namespace tw::test {
namespace {

// The template a store without one starts with. Names in braces are variables, and the newline
// starts the label's second line.
const char* const DEFAULT_TEMPLATE = "{cust_name} {date} {qty_counter}\n{item_name} {color} {pattern}";
// The exact hint for a 104 mm limit. Tests wait for it as the sign that the probe has answered,
// since a width cannot be clamped before that.
const char* const HINT_104 = "↑ 本機最大可印寬 約 104mm(填超過存檔時會自動夾到上限,避免版面跑掉)";

// Fixture for tests that change a control, let the autosave run with advance(350), and then read
// the settings file back. type_into() and leave() are followed by a read without a further
// advance.
class LabelTabTest : public SettingsPageTest {
protected:
    // Looked up by name on each call, so no pointer is kept from an earlier page. Null until the
    // tab exists.
    ui::LabelTab* tab() { return page()->findChild<ui::LabelTab*>(QStringLiteral("label_tab")); }
    // Opens the tab, lets the load run and its first preview arm the autosave.
    ui::LabelTab* open_armed() {
        open_tab("print_label");
        advance(200 + 300);
        // Shows that a later missing save is the fault of the change under test and not of one
        // made too early. EXPECT and not ASSERT, because ASSERT can be used only in functions that
        // return void.
        EXPECT_TRUE(tab()->autosave_armed);
        return tab();
    }
    // Parsed from the file again on each call, so two calls can show the state before and after a
    // change.
    Json block() { return settings_json()["label_print_settings"]; }
};

TEST_F(LabelTabTest, OpeningWritesNothingAndTheFirstChangeWritesEveryKeyShown) {
    // Set before start(), which reads it. The label block is absent, so the tab shows its
    // defaults, and shop_name stands for a setting that belongs to another page.
    settings_text = R"({"shop_name": "老店"})";
    start();
    const std::string before = settings_file();
    auto* t = open_armed();
    // Far longer than the 350 a save takes elsewhere, so a save set off by loading would have been
    // written by now.
    advance(2000);
    EXPECT_EQ(settings_file(), before);
    EXPECT_EQ(t->width->text(), q("100"));
    EXPECT_EQ(t->editor->get_template(), q(DEFAULT_TEMPLATE));

    // Bold is on by default, so this one click saves `false`, and the other keys of the block must
    // be written along with it.
    t->bold->click();
    advance(350);
    // The raw text is searched as well as the parsed values, to see that whole numbers keep their
    // decimal point: the field shows "100", the file holds 100.0.
    const std::string text = settings_file();
    EXPECT_NE(text.find("\"width_mm\": 100.0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"height_mm\": 10.0"), std::string::npos) << text;
    const Json s = settings_json();
    // The whole block is compared, so a key too many fails as a missing one does.
    EXPECT_EQ(s["label_print_settings"], (Json{{"width_mm", 100.0},
                                               {"height_mm", 10.0},
                                               {"font_size", 16},
                                               {"align", "center"},
                                               {"qr_position", "right"},
                                               {"bold", false},
                                               {"qr_content_mode", "oid_only"},
                                               {"template", DEFAULT_TEMPLATE}}));
    // The printer is kept outside the label block, under hardware_settings.
    EXPECT_EQ(s["hardware_settings"]["label_printer"], from_q(t->printer->currentText()));
    EXPECT_EQ(s["shop_name"], "老店");
    // The copy in memory must equal the file after a save, or other pages would go on with old
    // values.
    EXPECT_EQ(app->print_settings, s);
    EXPECT_EQ(page()->autosave_label()->text(), q("✓ 已自動儲存"));
}

TEST_F(LabelTabTest, StoredValuesShowAndOtherKeysOfTheBlockStay) {
    // "justify" is not among the alignments offered, qr_position is missing, and three keys are
    // none of the eight the tab writes by itself.
    settings_text = R"({"label_print_settings": {"align": "justify", "width_mm": 100.0, "font_size": 18,
        "on_create_mode": "silent", "auto_print_on_create": true, "legacy": "x", "template": "{oid}"}})";
    start();
    auto* t = open_armed();
    // A stored width is shown with its decimal, unlike the default, which shows "100".
    EXPECT_EQ(t->width->text(), q("100.0"));
    EXPECT_EQ(t->font_size->text(), q("18"));
    // An unknown alignment falls back to centred and a missing QR position to the right.
    EXPECT_EQ(t->align->value(), q("置中"));
    EXPECT_EQ(t->qr_position->value(), q("靠右"));

    // Only the template changes: a variable button adds its chip.
    auto* phone = page()->findChild<QPushButton*>(QStringLiteral("label_var_phone"));
    ASSERT_NE(phone, nullptr);
    phone->click();
    advance(350);
    const Json b = block();
    // The chip is put at the end with a space before it: "{oid}" becomes "{oid} {phone}".
    EXPECT_EQ(b["template"], "{oid} {phone}");
    // Changed in the file although only the template was touched: the save writes what the
    // controls show, so the unknown value is replaced by its fallback.
    EXPECT_EQ(b["align"], "center");
    EXPECT_EQ(b["on_create_mode"], "silent");
    EXPECT_EQ(b["auto_print_on_create"], true);
    EXPECT_EQ(b["legacy"], "x");

    // Custom text: trimmed, and nothing for a blank answer or a cancel.
    shell::seam::DialogScript::push_text(q("  易皺  "));
    // Takes the answer pushed just before it. Pushing one answer for one click keeps a blank
    // answer from being used up by the wrong question.
    t->custom_text_button->click();
    shell::seam::DialogScript::push_text(q("   "));
    t->custom_text_button->click();
    // nullopt stands for a cancelled dialog, as distinct from the blank answer above; both must
    // leave the template alone.
    shell::seam::DialogScript::push_text(std::nullopt);
    t->custom_text_button->click();
    t->line_break_button->click();
    advance(350);
    // Trimmed, the text is added after one space; the blank answer and the cancel add nothing, not
    // even a space; the line break follows directly.
    EXPECT_EQ(block()["template"], "{oid} {phone} 易皺\n");
    const auto& shown = shell::seam::DialogScript::shown();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const shell::seam::Shown& s) {
        return s.title == q("新增自訂文字") && s.text == q("請輸入自訂顯示文字：");
    }));
}

TEST_F(LabelTabTest, WithoutTheQrCodeTheTextHasTheWholeLabel) {
    // A line wider than the text area beside the QR code, narrower than the
    // label less its margins: 60 mm at 8 px/mm, 2 mm margins, a QR of 9 mm.
    const QFontMetrics fm(shell::print_font(16 * 2, true));
    // In pixels the label is 60 x 8 = 480 wide, the two margins take 2 x 2 x 8 = 32 and the QR
    // code 9 x 8 = 72. With 16 more taken off, 360 is left beside the code, and the line grows
    // until it is wider than that.
    QString line;
    while (fm.tightBoundingRect(line).width() <= 480 - 32 - 72 - 16) line += q("洗");
    // The line must still fit in 448, the label less its margins. A font with very wide characters
    // could step over both limits at once, and the test would then prove nothing.
    ASSERT_LE(fm.tightBoundingRect(line).width(), 480 - 32);
    settings_text = R"({"label_print_settings": {"width_mm": 60, "template": ")" + from_q(line) + R"("}})";
    start();
    auto* t = open_armed();
    EXPECT_EQ(t->warning->text(), q("警告：內容已超出標籤邊界！\n請縮小字體、減少文字或增加標籤長寬。"));
    // Without the code the text may use 448 instead of 360, so the same line fits and the warning
    // goes.
    t->qr_position->button(q("無"))->click();
    advance(350);
    EXPECT_EQ(t->warning->text(), QString());
    EXPECT_EQ(block()["qr_position"], "none");
    // The code takes its room on the left as it did on the right, so the warning must return; this
    // also shows it was not merely switched off for good.
    t->qr_position->button(q("靠左"))->click();
    advance(350);
    EXPECT_FALSE(t->warning->text().isEmpty());
}

TEST_F(LabelTabTest, OddNumbersAsTheDrawingAndTheSaveReadThem) {
    start();
    auto* t = open_armed();
    // An empty width saves 100 but previews and prints 110.
    type_into(t->width, "");
    // Here the file gets the default for an empty field, while the print below takes another
    // width.
    EXPECT_EQ(block()["width_mm"], 100.0);
    click(t->test_button);
    EXPECT_TRUE(toast_shown("已發送衣物標籤測試列印"));
    ASSERT_EQ(pdf().written_files().size(), 1u);
    const PdfInfo info = pdf_info(pdf().written_files().back());
    EXPECT_EQ(info.pages, 1);
    // 110 mm is about 311.8 pt and 100 mm about 283.5, so a tolerance of 1.5 pt tells the two
    // apart.
    EXPECT_NEAR(info.width_pt, mm_to_pt(110), 1.5);
    EXPECT_NEAR(info.height_pt, mm_to_pt(10), 1.5);

    // A decimal font size stops preview, autosave and test print.
    type_into(t->width, "90");
    // Taken after the width is saved as 90, so a difference later can come only from the font size
    // or the bold click.
    const std::string before = settings_file();
    // Forgets what has been shown so far, so that the checks below look at what follows.
    shell::seam::DialogScript::clear();
    type_into(t->font_size, "14.5");
    // A valid change made while the font size is not: it must wait with the rest and not be saved
    // on its own.
    t->bold->click();
    advance(350);
    EXPECT_EQ(settings_file(), before);
    click(t->test_button);
    EXPECT_TRUE(toasts().empty());
    // Still the one file from the print above, so the second press sent nothing to the printer.
    EXPECT_EQ(pdf().written_files().size(), 1u);
    // Leaving the width field still saves, the size cut to a whole number.
    leave(t->width);
    // Leaving the field takes another way than the autosave: 14.5 is cut to 14, and the bold click
    // held back until now is written with it.
    EXPECT_EQ(block()["font_size"], 14);
    EXPECT_EQ(block()["width_mm"], 90.0);
    EXPECT_EQ(block()["bold"], false);
}

TEST_F(LabelTabTest, LeavingTheWidthClampsToThePrintersLimit) {
    platform::PdfBackendOptions o{(root() / "pdf").string()};
    o.max_width_mm = 104;
    // Set before start(), so that the first probe already measures this printer.
    platform::set_print_backend(std::make_unique<platform::PdfPrintBackend>(o));
    start();
    auto* t = open_armed();
    // The limit arrives some time after the tab opens. Leaving the field earlier would find no
    // limit to clamp to.
    ASSERT_TRUE(eventually([&] { return t->hint->text() == q(HINT_104); })) << from_q(t->hint->text());
    // Leaving before any change saves too, also the unarmed way.
    leave(t->width);
    // Nothing was written by opening the tab, so this value can come only from leaving the field.
    EXPECT_EQ(block()["width_mm"], 100.0);
    type_into(t->width, "120");
    EXPECT_EQ(block()["width_mm"], 120.0);  // typing previews and saves as typed
    EXPECT_FALSE(toast_shown("寬度已自動調整"));
    leave(t->width);
    // The field is rewritten along with the file, so staff see the width that will be printed.
    EXPECT_EQ(t->width->text(), q("104"));
    EXPECT_EQ(block()["width_mm"], 104.0);
    EXPECT_NE(settings_file().find("\"width_mm\": 104.0"), std::string::npos);
    EXPECT_TRUE(toast_shown("寬度已自動調整為本機可印上限 104mm"));
}

// Two printers behind one backend; the probe of the first waits for the test.
class GatedBackend : public platform::PrintBackend {
public:
    // The future is shared so that the wait can be repeated: once the test opens the gate, later
    // jobs for the first printer pass straight through.
    GatedBackend(const std::filesystem::path& dir, std::shared_future<void> gate) : gate_(std::move(gate)) {
        platform::PdfBackendOptions a{(dir / "a").string(), "甲"};
        a.max_width_mm = 104;
        platform::PdfBackendOptions b{(dir / "b").string(), "乙"};
        // 254 dpi is 254 / 25.4 = 10 dots per millimetre, so 72 mm is exactly 720 dots and no
        // rounding takes a part off.
        b.max_width_mm = 72;
        b.dpi = 254;  // whole dots per millimetre: the limit measures 72, not 71.9
        first_ = std::make_unique<platform::PdfPrintBackend>(a);
        second_ = std::make_unique<platform::PdfPrintBackend>(b);
    }
    bool available() const override { return true; }
    std::vector<std::string> printers() const override { return {"甲", "乙"}; }
    std::string default_printer() const override { return "丙"; }  // gone: cannot be measured
    std::unique_ptr<platform::PrintJob> open(const platform::PrintJobRequest& r,
                                             std::string* error) override {
        // Blocks the calling thread until the test opens the gate, which makes this printer's
        // answer arrive after the other's.
        if (r.printer == "甲") {
            gate_.wait();
            return first_->open(r, error);
        }
        if (r.printer == "乙") return second_->open(r, error);
        // Reached for the default printer, which is not in the list: no job and an error text, and
        // the tab then says that the width cannot be measured.
        if (error) *error = "no such printer";
        return nullptr;
    }

private:
    std::shared_future<void> gate_;
    std::unique_ptr<platform::PdfPrintBackend> first_, second_;
};

// Three probes overlap on purpose: the default printer fails, the first chosen one is held at the
// gate, the second answers 72. Then the first is let go, and its 104 must change nothing.
TEST_F(LabelTabTest, ALateAnswerForAnotherPrinterIsDropped) {
    std::promise<void> release;
    platform::set_print_backend(std::make_unique<GatedBackend>(root() / "pdf", release.get_future().share()));
    // Opens the gate in the middle of the test, or from the destructor when an ASSERT leaves
    // early. `done` is needed because a second set_value() on the same promise throws.
    struct Release {
        std::promise<void>& p;
        bool done = false;
        void now() {
            if (!done) p.set_value();
            done = true;
        }
        ~Release() { now(); }
    } gate{release};
    start();
    auto* t = open_armed();
    // The default printer's failure must have come in before the switch, or it could be taken for
    // an answer to a later choice.
    ASSERT_TRUE(
        eventually([&] { return t->hint->text() == q("(無法偵測此印表機可印寬;請確認已接上並安裝驅動)"); }));
    t->printer->addItems({q("甲"), q("乙")});  // installed on this PC
    t->printer->setCurrentText(q("甲"));
    t->printer->setCurrentText(q("乙"));
    // Reached while the first printer's probe is still blocked, so a slow printer does not hold up
    // the next one.
    ASSERT_TRUE(eventually([&] { return t->probe->limit() == std::optional<int>(72); }))
        << from_q(t->hint->text());
    EXPECT_TRUE(t->hint->text().contains(q("約 72mm")));

    gate.now();
    // After this the first printer's worker has finished, but its answer may still be waiting in
    // this thread's event queue.
    page()->workers().join_all();
    bool flushed = false;
    // Queued to the same object, and such events are delivered in the order they were posted.
    // Without it the limit could read 72 merely because the late answer had not been delivered
    // yet.
    QMetaObject::invokeMethod(
        t->probe, [&] { flushed = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(eventually([&] { return flushed; }));  // the first printer's answer came before this
    EXPECT_EQ(t->probe->limit(), std::optional<int>(72));
    EXPECT_TRUE(t->hint->text().contains(q("約 72mm")));
    // 100 lies between the two limits: clamped by 72 it changes, while with the late 104 it would
    // stay 100.
    type_into(t->width, "100");
    leave(t->width);
    EXPECT_EQ(block()["width_mm"], 72.0);
    EXPECT_EQ(settings_json()["hardware_settings"]["label_printer"], "乙");
    EXPECT_TRUE(toast_shown("寬度已自動調整為本機可印上限 72mm"));
}

TEST_F(LabelTabTest, AFailedWriteShowsTheFailureToastAndKeepsPrintSettings) {
    start();
    auto* t = open_armed();
    const Json kept = app->print_settings;
    // Damaged after the page has loaded, so the tab works normally until the save finds a file it
    // cannot parse.
    write_file(config::UI_CONFIG_FILE(), "{ broken");
    t->bold->click();
    advance(350);
    EXPECT_TRUE(toast_shown("設定存檔失敗"));
    // The memory copy must not run ahead of the file, and the saved mark must not appear beside
    // the failure.
    EXPECT_EQ(app->print_settings, kept);
    EXPECT_TRUE(page()->autosave_label()->text().isEmpty());
    // The damaged file is left as it is, so whatever could still be recovered from it is not
    // overwritten.
    EXPECT_EQ(settings_file(), "{ broken");
}

// Windowed at 1280 x 800 the tab fits with its largest contents (every
// variable in the template, the overflow warning, the printer's width
// hint): the card and the preview end inside the page's view.
TEST_F(LabelTabTest, FitsAWindowed1280By800WindowWithItsLargestContents) {
    platform::PdfBackendOptions o{(root() / "pdf").string()};
    o.max_width_mm = 104;
    platform::set_print_backend(std::make_unique<platform::PdfPrintBackend>(o));
    start();
    app->resize(1280, 800);
    app->show();
    auto* t = open_armed();
    // Adds each variable to the template, which makes the editor tall and the preview overflow.
    for (const auto& b : t->var_buttons) b->click();
    t->line_break_button->click();
    advance(350);
    // This and the next check make sure that the largest contents are really there before anything
    // is measured.
    ASSERT_TRUE(eventually([&] { return t->hint->text() == q(HINT_104); }));
    ASSERT_FALSE(t->warning->text().isEmpty());
    advance(100);
    QWidget* view = page()->scroll_area()->viewport();
    QWidget* frame = page()->tab_frame("print_label");
    auto* preview = frame->findChild<QWidget*>(QStringLiteral("label_preview_panel"));
    ASSERT_NE(preview, nullptr);
    // The last pixel column of a widget, hence width - 1, as seen from the view. A widget 1000
    // wide at x 0 ends at 999 and fits a view of 1000, so the checks use "less than".
    const auto right_in_view = [&](QWidget* w) { return w->mapTo(view, QPoint(w->width() - 1, 0)).x(); };
    QWidget* card = preview;
    // Climbs from the preview to the card around it. It also stops at the topmost widget, and the
    // check below then tells that no card was found.
    while (card->parentWidget() && card->objectName() != QStringLiteral("settings_card"))
        card = card->parentWidget();
    ASSERT_EQ(card->objectName(), QStringLiteral("settings_card"));
    // Contents with a larger minimum size could push the window wider, and the checks below would
    // then pass at a size that is not 1280.
    EXPECT_EQ(app->window()->width(), 1280);
    EXPECT_LT(right_in_view(card), view->width());
    EXPECT_LT(right_in_view(preview), view->width());
    EXPECT_GE(preview->mapTo(view, QPoint(0, 0)).x(), 0);
    EXPECT_LT(right_in_view(frame), view->width());
    // The page as a whole must not scroll sideways either. The message gives the minimum widths,
    // to show which part asks for too much.
    EXPECT_EQ(page()->scroll_area()->horizontalScrollBar()->maximum(), 0)
        << page()->scroll_area()->widget()->minimumSizeHint().width() << " "
        << frame->minimumSizeHint().width() << " " << view->width();
    app->window()->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/label_tab_1280.png"));
    frame->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/label_tab_whole_1280.png"));
}

// The grey preview panel holds its canvas and the overflow warning under it
// at every scale, at a start and after a live change: the warning's wrapped
// lines are not drawn over the canvas nor cut at the panel's foot.
class LabelWarningTest : public LabelTabTest {
protected:
    // Measures canvas and warning in the panel's own coordinates, then saves a picture under the
    // name `at`. A failed ASSERT here leaves this helper only, and the calling test goes on.
    void expect_warning_inside(const QString& at) {
        auto* t = tab();
        QWidget* frame = page()->tab_frame("print_label");
        auto* panel = frame->findChild<QWidget*>(QStringLiteral("label_preview_panel"));
        ASSERT_NE(panel, nullptr);
        ASSERT_FALSE(t->warning->text().isEmpty());
        // One row past the widget's foot. A warning whose top equals the canvas's value therefore
        // touches it without overlap.
        const auto below = [&](QWidget* w) { return w->mapTo(panel, QPoint(0, w->height())).y(); };
        const auto top = [&](QWidget* w) { return w->mapTo(panel, QPoint(0, 0)).y(); };
        EXPECT_TRUE(eventually([&] {
            // The last condition finds cut text: heightForWidth() is what the wrapped lines need
            // at the present width, and a label squeezed below it would lose a line while still
            // lying inside the panel.
            return t->warning->isVisible() && top(t->warning) >= below(t->canvas) &&
                   below(t->warning) <= panel->height() &&
                   t->warning->height() >= t->warning->heightForWidth(t->warning->width());
        })) << at.toStdString()
            << ": canvas to " << below(t->canvas) << ", warning " << top(t->warning) << " to "
            << below(t->warning) << " (needs " << t->warning->heightForWidth(t->warning->width())
            << "), panel " << panel->height();
        panel->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/label_warning_%1.png").arg(at));
    }
    // The scale is there from the start, so the tab is built at it, unlike the live test, where a
    // built tab is changed.
    void start_at(const QString& percent) {
        staged = true;
        start_at_scale(percent.toLatin1().constData());
        app->resize(1280, 800);
        app->show();
        overflow();
        advance(100);
        expect_warning_inside(QStringLiteral("start_") + percent);
    }
    // The template with every variable: the preview overflows.
    void overflow() {
        auto* t = open_armed();
        for (const auto& b : t->var_buttons) b->click();
        advance(350);
    }
};

TEST_F(LabelWarningTest, AfterALiveChange) {
    start();
    app->resize(1280, 800);
    app->show();
    overflow();
    // One program goes through the three scales in turn, so sizes left over from the previous
    // scale would show at the next.
    for (const double scale : {0.8, 1.0, 2.0}) {
        shell::apply_live_scale(scale);
        ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
        advance(100);
        // lround() because 0.8 times 100 need not be exactly 80 in floating point; the picture's
        // name becomes "live_80".
        expect_warning_inside(QStringLiteral("live_%1").arg(std::lround(scale * 100)));
    }
    // Ends at 1.0 and waits for it to settle, so the test does not leave a scale change half done.
    shell::apply_live_scale(1.0);
    ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
}

TEST_F(LabelWarningTest, AtAStartOf80Percent) {
    start_at(QStringLiteral("80"));
}

TEST_F(LabelWarningTest, AtAStartOf200Percent) {
    start_at(QStringLiteral("200"));
}

}  // namespace
}  // namespace tw::test
