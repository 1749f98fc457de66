// Toasts on a real X screen under a window manager: presses and keys sent
// through the window system reach what lies under a standing toast.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "shell/dialogs.h"
#include "shell/payment_dialog.h"
#include "support/qt/eventually.h"

namespace tw::test {
namespace {

// xdotool speaks XTest: the event comes from the X server, as a mouse's would.
bool xdotool(const QStringList& args) {
    // Blocks until xdotool exits, so the tests poll for the effect afterwards. A tool that cannot
    // be started gives a negative code and so false.
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool press_at(const QPoint& global) {
    // Both commands go in one call, so the click lands where the pointer was just put. Qt's global
    // coordinates are passed on unchanged, which fits X pixels at a scale factor of 1.
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

// Null when no toast is visible, so polling lambdas must test the result before using it.
QWidget* standing_toast() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("tw_toast") && w->isVisible()) return w;
    return nullptr;
}

class ToastUnderWmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs and sets the scripted
        // flag back to true.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on an X screen";
        shell::seam::DialogScript::set_scripted(false);
    }
    void TearDown() override { shell::seam::DialogScript::set_scripted(true); }
};

TEST_F(ToastUnderWmTest, APressUnderAStandingToastReachesTheButton) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("toast press"));
    auto* lay = new QVBoxLayout(window.get());
    auto* button = new QPushButton(QStringLiteral("新增等級"), window.get());
    // Large enough for the toast's centre to fall on the button, which is asserted before each
    // press.
    button->setMinimumSize(600, 200);
    lay->addWidget(button);
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    window->resize(700, 400);
    window->show();
    ASSERT_TRUE(eventually([&] { return window->isActiveWindow(); }));

    // Five presses, each under a toast shown just before it.
    for (int i = 1; i <= 5; ++i) {
        shell::show_toast(button, QString::fromUtf8("等級設定已儲存"), 10000);
        // Waits until the toast is really on the screen. A press sent earlier would meet the bare
        // button and prove nothing about toasts.
        ASSERT_TRUE(eventually([&] {
            QWidget* t = standing_toast();
            return t && t->windowHandle() && t->windowHandle()->isExposed();
        }));
        QWidget* toast = standing_toast();
        // A top-level widget's geometry is already in screen coordinates, as press_at needs.
        const QPoint at = toast->geometry().center();
        ASSERT_TRUE(button->rect().contains(button->mapFromGlobal(at))) << "the toast stands over the button";
        ASSERT_TRUE(press_at(at));
        // The running total must match exactly, so a click delivered twice fails too. If press 2
        // were lost, press 3 would bring the count only to 2 and fail as well.
        EXPECT_TRUE(eventually([&] { return pressed == i; })) << "press " << i;
        // Closed so that the next round's standing_toast() cannot find this one and press before
        // the new toast is up.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("tw_toast")) w->close();
    }
}

TEST_F(ToastUnderWmTest, KeysReachThePriceEntryAfterItsRefusalToast) {
    auto window = std::make_unique<QWidget>();
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(eventually([&] { return window->isActiveWindow(); }));
    auto* popup = new shell::ManualDiscountPopup(window.get(), 1000, 1000, [](int64_t) {});
    QLineEdit* entry = popup->entry();
    ASSERT_TRUE(eventually([&] { return popup->isActiveWindow(); }));
    entry->setFocus();
    // Not a number, so Return should bring up the refusal toast awaited below.
    entry->setText(QStringLiteral("x"));
    // xdotool's key goes to whichever window holds the input focus, so the entry must have it
    // before Return is sent.
    ASSERT_TRUE(eventually([&] { return entry->hasFocus(); }));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(eventually([&] {
        QWidget* t = standing_toast();
        return t && t->windowHandle() && t->windowHandle()->isExposed();
    }));
    // The next key goes where staff were typing.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("7")}));
    // Only the ending is checked: "x7" and a bare "7" both pass, so the test does not depend on
    // whether the refused text is kept.
    EXPECT_TRUE(eventually([&] { return entry->text().endsWith(QLatin1Char('7')); }))
        << entry->text().toStdString();
    EXPECT_TRUE(entry->hasFocus());
    delete popup;
}

}  // namespace
}  // namespace tw::test
