// Sizes on the settings page: the live interface scale, the hotkey chips, the
// LINE Pay connect popup and every tab in a windowed 1280 x 800 window.
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>

#include "shell/live_scale.h"
#include "store/catalogue.h"
#include "support/fake_line_pay.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/checkout_tab.h"
#include "ui/settings/display_tabs.h"
#include "ui/settings/settings_fixture.h"
#include "ui/settings_tab_keys.h"

namespace tw::test {
namespace {

using SizesTest = SettingsPageTest;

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
    ASSERT_TRUE(eventually([&] { return save->width() != width_before; }));
    EXPECT_NEAR(save->font().pointSizeF(), font_before * 1.2, 0.6);
    EXPECT_NEAR(save->width(), width_before * 1.2, 2);
    EXPECT_NEAR(QApplication::font().pointSizeF(), app_font_before * 1.2, 0.6);
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->text, q("縮放已即時套用。"));
    EXPECT_EQ(settings_json()["scale"], "120");
    close_dialogs();

    // Back to 100%: the sizes the code gave, not a rounding away from them.
    page()->display()->scale->setCurrentText(q("100%(預設)"));
    click(save);
    ASSERT_TRUE(eventually([&] { return save->width() == width_before; }));
    EXPECT_DOUBLE_EQ(save->font().pointSizeF(), font_before);
    close_dialogs();
}

TEST_F(SizesTest, HotkeyChipsShowTheirWholeKeyAndEveryTabFits1280By800) {
    start();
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
            const int need = QFontMetrics(chip->font()).horizontalAdvance(chip->text());
            EXPECT_LE(need, chip->contentsRect().width()) << chip->text().toStdString();
        }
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
        EXPECT_LE(app->minimumSizeHint().width(), 1280) << key;
        EXPECT_EQ(app->width(), 1280) << key;
    }
}

TEST_F(SizesTest, LinePayPopupHoldsItsButtonAndSaysWhyAfterAFailedTest) {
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
        ASSERT_TRUE(eventually([&] { return save->isVisible() && wiz->layout()->geometry().isValid(); }));
        const QRect in_popup(save->mapTo(wiz, QPoint(0, 0)), save->size());
        EXPECT_TRUE(wiz->rect().contains(in_popup))
            << in_popup.y() << "+" << in_popup.height() << " of " << wiz->height();
        EXPECT_LE(wiz->height(), wiz->screen()->availableGeometry().height());
        wiz->grab().save(QStringLiteral(TW_ARTEFACT_DIR "/line_pay_popup_%1.png").arg(size.width()));

        child_of<QLineEdit>(wiz, "wiz_channel_id")->setText(QStringLiteral("1650000000"));
        child_of<QLineEdit>(wiz, "wiz_secret")->setText(QStringLiteral("wrong"));
        child_of<QPushButton>(wiz, "wiz_test")->click();
        ASSERT_TRUE(eventually([&] { return child_of<QPushButton>(wiz, "wiz_test")->isEnabled(); }));
        close_dialogs();
        shell::seam::DialogScript::clear();
        save->click();
        EXPECT_TRUE(toast_shown("請先連線測試成功再儲存"));
        wiz->close();
    }
}

}  // namespace
}  // namespace tw::test
