// Sizes on the settings page: the live interface scale, the hotkey chips, the
// LINE Pay connect popup and every tab in a windowed 1280 x 800 window.
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>

#include "shell/live_scale.h"
#include "shell/screen_metrics.h"
#include "store/catalogue.h"
#include "support/fake_line_pay.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/checkout_tab.h"
#include "ui/settings/display_tabs.h"
#include "ui/settings/settings_fixture.h"
#include "ui/settings_tab_keys.h"

namespace tw::test {
namespace {

using SizesTest = SettingsPageTest;

// Changes the scale through the display tab's own controls and measures the same button before,
// during and after. The window is shown first, because widths mean something only once the layout
// has run.
TEST_F(SizesTest, TheInterfaceScaleGrowsTheOpenWindowAtOnce) {
    start();
    app->resize(1280, 800);
    app->show();
    open_tab("display_ui");
    auto* save = page()->tab_frame("display_ui")->findChild<QPushButton*>(QStringLiteral("display_save"));
    ASSERT_NE(save, nullptr);
    const double font_before = save->font().pointSizeF();
    const int width_before = save->width();
    const double app_font_before = QApplication::font().pointSizeF();

    page()->display()->scale->setCurrentText(QStringLiteral("120%"));
    click(save);
    // Waits for two things: the scale reports itself settled, and the layout has really given the
    // button another width.
    ASSERT_TRUE(eventually([&] { return shell::live_scale_settled() && save->width() != width_before; }));
    // The tolerances leave room for rounding in fonts and layout. A button 100 wide should come
    // out at 120, and 118 to 122 passes.
    EXPECT_NEAR(save->font().pointSizeF(), font_before * 1.2, 0.6);
    EXPECT_NEAR(save->width(), width_before * 1.2, 2);
    EXPECT_NEAR(QApplication::font().pointSizeF(), app_font_before * 1.2, 0.6);
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->text, q("縮放已即時套用。"));
    // The file holds the bare number as a string, without the percent sign of the choice.
    EXPECT_EQ(settings_json()["scale"], "120");
    close_dialogs();

    // Back to 100%: the sizes the code gave, not a rounding away from them.
    page()->display()->scale->setCurrentText(q("100%(預設)"));
    click(save);
    ASSERT_TRUE(eventually([&] { return shell::live_scale_settled() && save->width() == width_before; }));
    EXPECT_DOUBLE_EQ(save->font().pointSizeF(), font_before);
    close_dialogs();
}

// The sidebar's and the about card's fonts as the code gives them at 100%.
struct ScaledFonts {
    double nav_item = 0, group = 0, version = 0, version_label = 0, status = 0, card_title = 0;
};

ScaledFonts fonts_of(ui::SettingsPage* p) {
    ScaledFonts f;
    // Gives -1 for a widget that is not on the page. Qt gives the same value for a font whose size
    // was set in pixels.
    const auto pt = [&](const char* name) {
        auto* w = p->findChild<QWidget*>(QString::fromLatin1(name));
        return w ? w->font().pointSizeF() : -1.0;
    };
    f.nav_item = pt("nav_display_ui");
    f.group = pt("group_display");
    f.version = pt("about_version");
    f.status = pt("about_status");
    QWidget* about = p->tab_frame("about");
    // These two are looked for among the labels of the about tab only, one by its text and one by
    // its object name. Should several match, the last one counts.
    for (auto* l : about->findChildren<QLabel*>()) {
        if (l->text() == QString::fromUtf8("目前版本:")) f.version_label = l->font().pointSizeF();
        if (l->objectName() == QStringLiteral("card_title")) f.card_title = l->font().pointSizeF();
    }
    return f;
}

// Compares each font with its size at 100% times the scale. The margin of 0.05 is narrow enough to
// show a scale applied twice: a 10 point font at 110% must give 11, while twice would give 12.1.
void expect_fonts(const ScaledFonts& got, const ScaledFonts& base, double scale, const std::string& at) {
    const std::pair<const char*, std::pair<double, double>> each[] = {
        {"nav item", {got.nav_item, base.nav_item}},
        {"group", {got.group, base.group}},
        {"version", {got.version, base.version}},
        {"version label", {got.version_label, base.version_label}},
        {"status", {got.status, base.status}},
        {"card title", {got.card_title, base.card_title}},
    };
    for (const auto& [what, v] : each) EXPECT_NEAR(v.first, v.second * scale, 0.05) << at << " " << what;
}

// The about card's lines each as tall as they need and none over another.
bool about_lines_apart(ui::SettingsPage* p, std::string* why) {
    QWidget* about = p->tab_frame("about");
    std::vector<std::pair<QLabel*, QRect>> lines;
    for (auto* l : about->findChildren<QLabel*>()) {
        // Hidden and empty labels take no part: they have no text that could be cut off or
        // covered.
        if (!l->isVisibleTo(p) || l->text().isEmpty()) continue;
        // The height a wrapped text needs depends on the width it was given, so it is asked for at
        // the present width. A single line has its size hint.
        const int need = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
        if (l->height() < need) {
            *why = l->text().toStdString() + " " + std::to_string(l->height()) + " < " + std::to_string(need);
            return false;
        }
        // The labels can have different parents, so their positions are mapped to the page before
        // they are compared.
        lines.emplace_back(l, QRect(l->mapTo(p, QPoint(0, 0)), l->size()));
    }
    // The inner loop starts after i, so each pair is tested once and no label is compared with
    // itself.
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (lines[i].second.intersects(lines[j].second)) {
                *why = lines[i].first->text().toStdString() + " over " + lines[j].first->text().toStdString();
                return false;
            }
    // Finding no line at all counts as failure, so a caller that waits on this goes on waiting
    // until the card has something to show. The reason is left as it was in that case.
    return !lines.empty();
}

TEST_F(SizesTest, SidebarAndAboutCardScaleOnceAndComeBack) {
    start();
    app->resize(1280, 800);
    app->show();
    // Two status lines and the download button, as after a check that found a new version.
    const auto show_status = [&] {
        page()->about()->render_update_result(Json{
            {"version", "9.9.9"}, {"notes", "修正列印與掃描"}, {"url", "https://example.invalid/u.zip"}});
    };
    open_tab("about");
    show_status();
    std::string why;
    ASSERT_TRUE(eventually([&] { return about_lines_apart(page(), &why); })) << "100%: " << why;
    const ScaledFonts base = fonts_of(page());
    // The sizes measured at 100% must be the ones in the code. If they were already scaled, the
    // later comparisons would all start from a wrong base.
    EXPECT_EQ(base.nav_item, shell::FONT_M.size);
    EXPECT_EQ(base.version, shell::FONT_L.size);

    auto* save = page()->tab_frame("display_ui")->findChild<QPushButton*>(QStringLiteral("display_save"));
    ASSERT_NE(save, nullptr);
    // The order matters. Going from 110% straight to 120% shows whether scales pile up, which
    // would give 1.32 instead of 1.2, and the two returns to 100% show whether anything is left
    // over.
    const struct {
        const char* choice;
        double scale;
    } steps[] = {{"110%", 1.1}, {"120%", 1.2}, {"100%(預設)", 1.0}, {"120%", 1.2}, {"100%(預設)", 1.0}};
    for (const auto& s : steps) {
        const std::string at = s.choice;
        open_tab("display_ui");
        page()->display()->scale->setCurrentText(q(s.choice));
        click(save);
        ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); })) << at;
        close_dialogs();
        open_tab("about");
        show_status();
        expect_fonts(fonts_of(page()), base, s.scale, at);
        EXPECT_TRUE(eventually([&] { return about_lines_apart(page(), &why); })) << at << ": " << why;
        // The sidebar re-styled after the change: its padding at the same scale as its font.
        const QString pad = QStringLiteral("padding-left:%1px").arg(std::lround(40 * s.scale));
        EXPECT_TRUE(page()->findChild<QWidget*>(QStringLiteral("nav_display_ui"))->styleSheet().contains(pad))
            << at;
        // The picture is for looking at; nothing checks it. The rounding is needed because 1.1 *
        // 100 is not exactly 110 in floating point.
        app->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/about_at_%1.png").arg(std::lround(s.scale * 100)));
    }
}

TEST_F(SizesTest, ASettingsPageBuiltAfterTheChangeIsScaledOnce) {
    start();
    app->resize(1280, 800);
    app->show();
    // Applied before the settings page is first opened, the reverse of the test above: its widgets
    // have never been shown at 100%.
    shell::apply_live_scale(1.2);
    ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
    open_tab("about");
    std::string why;
    EXPECT_TRUE(eventually([&] { return about_lines_apart(page(), &why); })) << why;
    // There was no measurement at 100% to compare with, so the base comes from the code's own
    // sizes. The values follow the field order of ScaledFonts and have to move with it; the last
    // is the card title.
    const ScaledFonts code{shell::FONT_M.size, shell::FONT_BOLD.size, shell::FONT_L.size,
                           shell::FONT_M.size, shell::FONT_M.size,    16};
    expect_fonts(fonts_of(page()), code, 1.2, "built at 120%");
    // Leaving the tab and coming back must not scale the fonts a second time.
    open_tab("display_ui");
    open_tab("about");
    expect_fonts(fonts_of(page()), code, 1.2, "after a tab switch");
    shell::apply_live_scale(1.0);
    ASSERT_TRUE(eventually([] { return shell::live_scale_settled(); }));
    expect_fonts(fonts_of(page()), code, 1.0, "back at 100%");
    EXPECT_TRUE(eventually([&] { return about_lines_apart(page(), &why); })) << why;
}

// Started at 110%, the widgets are larger and the window is not: the window
// mode's 1280 x 800 stays 1280 x 800.
TEST_F(SizesTest, TheWindowModeIs1280By800AtAStartScale) {
    start_at_scale("110");
    // Made larger first, so that the save has something to change. If the start scale were applied
    // to the window as well, the result would be 1408 x 880.
    app->resize(1600, 1000);
    app->show();
    open_tab("display_ui");
    EXPECT_EQ(page()->display()->scale->currentText(), QStringLiteral("110%"));
    click(page()->tab_frame("display_ui")->findChild<QPushButton*>(QStringLiteral("display_save")));
    close_dialogs();
    EXPECT_TRUE(eventually([&] { return app->size() == QSize(1280, 800); }))
        << app->width() << "x" << app->height();
    // The window size went back to its plain value, but the scale itself must still be in force.
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), 1.1);
}

TEST_F(SizesTest, HotkeyChipsShowTheirWholeKeyAndEveryTabFits1280By800) {
    start();
    // Stored before the tab is opened, in the notation of the catalogue. The chips show another
    // form, Ctrl+Shift+A for this one, and the second key is long enough to put the chip's width
    // to the test.
    ASSERT_TRUE(catalogue::update_hotkey(*app->db, "快速開單", "<Control-Shift-a>"));
    ASSERT_TRUE(catalogue::update_hotkey(*app->db, "切換至首頁", "<Control-Alt-Shift-BackSpace>"));
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        app->resize(size);
        app->show();
        open_tab("hotkey");
        advance(500);
        QStringList seen;
        for (auto* chip : page()->findChildren<QLabel*>(QStringLiteral("hk_key"))) {
            if (!chip->isVisible()) continue;
            seen << chip->text();
            // The text is measured in the chip's own font and held against the area inside its
            // margins, so a chip that cuts its key short fails.
            const int need = QFontMetrics(chip->font()).horizontalAdvance(chip->text());
            EXPECT_LE(need, chip->contentsRect().width()) << chip->text().toStdString();
        }
        // Makes sure that both keys were really among the chips measured; the loop above would
        // also pass with no visible chip.
        EXPECT_TRUE(seen.contains(QStringLiteral("Ctrl+Shift+A")));
        EXPECT_TRUE(seen.contains(QStringLiteral("Ctrl+Alt+Shift+BackSpace")));
        EXPECT_EQ(app->width(), size.width());
        app->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/hotkey_tab_%1.png").arg(size.width()));
    }
    // Windowed at 1280 x 800, no tab asks for more.
    app->resize(1280, 800);
    for (const char* key : SETTINGS_TAB_KEYS) {
        open_tab(key);
        advance(200);
        // A minimum above 1280 in any tab would push the window wider as soon as that tab is
        // opened, so both the demand and the resulting width are checked.
        EXPECT_LE(app->minimumSizeHint().width(), 1280) << key;
        EXPECT_EQ(app->width(), 1280) << key;
    }
}

TEST_F(SizesTest, LinePayPopupHoldsItsButtonAndSaysWhyAfterAFailedTest) {
    // The channel typed below is the fake's own and the secret is not, so the connection test
    // fails on the secret alone.
    FakeLinePay fake(root() / "tls", "1650000000", "s3cret");
    start();
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        app->resize(size);
        app->show();
        open_tab("order_pay");
        click(child_of<QPushButton>(page()->checkout()->gateways, "gateway_connect"));
        auto* wiz = window_named("gateway_wizard");
        ASSERT_NE(wiz, nullptr);
        auto* save = child_of<QPushButton>(wiz, "wiz_save");
        // The popup's geometry is worth reading only after its layout has run, hence the wait for
        // a valid rectangle.
        ASSERT_TRUE(eventually([&] { return save->isVisible() && wiz->layout()->geometry().isValid(); }));
        // The button may sit inside nested widgets, so its corner is mapped to the popup before
        // asking whether the popup contains it.
        const QRect in_popup(save->mapTo(wiz, QPoint(0, 0)), save->size());
        EXPECT_TRUE(wiz->rect().contains(in_popup))
            << in_popup.y() << "+" << in_popup.height() << " of " << wiz->height();
        EXPECT_LE(wiz->height(), wiz->screen()->availableGeometry().height());
        wiz->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/line_pay_popup_%1.png").arg(size.width()));

        child_of<QLineEdit>(wiz, "wiz_channel_id")->setText(QStringLiteral("1650000000"));
        child_of<QLineEdit>(wiz, "wiz_secret")->setText(QStringLiteral("wrong"));
        child_of<QPushButton>(wiz, "wiz_test")->click();
        // The test button being enabled again is the sign that the connection attempt has ended.
        ASSERT_TRUE(eventually([&] { return child_of<QPushButton>(wiz, "wiz_test")->isEnabled(); }));
        close_dialogs();
        // Empties the record of dialogs and toasts, so that the toast below can only come from
        // this save.
        shell::seam::DialogScript::clear();
        save->click();
        EXPECT_TRUE(toast_shown("請先連線測試成功再儲存"));
        // Closed before the next size, so that window_named finds a popup laid out for that size
        // and not this one.
        wiz->close();
    }
}

}  // namespace
}  // namespace tw::test
