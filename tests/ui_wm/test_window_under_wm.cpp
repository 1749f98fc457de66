// The main window on a real X screen under a window manager: the window mode
// it starts in, and the close box pressed while a popup blocks the window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/qt/close_requests.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

xcb_connection_t* x_connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = x_connection();
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

// What the window manager sends when its close box is pressed.
void press_close_box(QWidget* window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window->winId());
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_connection(), 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(x_connection());
}

// Moves the real pointer, as a hand on the mouse does: the X server sends
// the motion to whatever window is under it.
void move_pointer_to(QWidget* w, QPoint offset = {}) {
    const QPoint at = w->mapToGlobal(w->rect().center() + offset);
    xcb_connection_t* c = x_connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(at.x()),
                     static_cast<int16_t>(at.y()));
    xcb_flush(c);
}

// Escape as the X server delivers it to the focused window (keycode 9 on
// the server's keymap).
void press_escape_on(QWidget* window) {
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t ev{};
        ev.response_type = type;
        ev.detail = 9;
        ev.time = XCB_CURRENT_TIME;
        ev.root = xcb_setup_roots_iterator(xcb_get_setup(x_connection())).data->root;
        ev.event = static_cast<xcb_window_t>(window->winId());
        ev.same_screen = 1;
        xcb_send_event(x_connection(), 0, ev.event, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(x_connection());
}

// The window manager's own record of the window's state.
QString net_wm_state(QWidget* window) {
    QProcess p;
    p.start(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_STATE")});
    if (!p.waitForFinished(10000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

class WindowUnderWmTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on an X screen";
        shell::seam::DialogScript::set_scripted(false);
    }
    void TearDown() override {
        app.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        shell::seam::DialogScript::set_scripted(true);
        TempHomeTest::TearDown();
    }
    void start_window() {
        app = start_test_app(shell::ShellSetup{shell::placeholder_catalog(), {}});
        ASSERT_TRUE(app->started());
        app->exit_process = [this](int code) { exit_codes.push_back(code); };
        app->hard_exit = [this](int code) { exit_codes.push_back(100 + code); };
        app->run_backup = [this](const std::string& mode, bool) {
            backups.push_back(mode);
            return shell::BackupOutcome{true, ""};
        };
        app->db->backup_on_exit = true;
        app->main_window_ready(std::nullopt);
    }
    bool settles_exposed() {
        return eventually([&] { return app->windowHandle() && app->windowHandle()->isExposed(); });
    }

    std::unique_ptr<shell::LaundryApp> app;
    std::vector<int> exit_codes;
    std::vector<std::string> backups;
};

TEST_F(WindowUnderWmTest, StartsFullScreenWhenChosenElseMaximisedWithItsTitleBar) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full screen" : "windowed");
        ASSERT_TRUE(update_ui_settings([&](Json& s) { s["fullscreen"] = full; }));
        start_window();
        ASSERT_TRUE(settles_exposed());
        const QRect screen = app->screen()->geometry();
        if (full) {
            EXPECT_TRUE(eventually([&] {
                return net_wm_state(app.get()).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
            }));
            // The client area is the whole screen: no title bar on it.
            EXPECT_TRUE(eventually([&] { return app->geometry() == screen; }));
        } else {
            EXPECT_TRUE(eventually([&] {
                const QString state = net_wm_state(app.get());
                return state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                       !state.contains(QStringLiteral("FULLSCREEN"));
            }));
            EXPECT_TRUE(eventually([&] { return app->frameGeometry().top() < app->geometry().top(); }))
                << "framed with a title bar";
        }
        EXPECT_EQ(bool(app->windowState() & Qt::WindowFullScreen), full);
        app.reset();
    }
}

// The toolkit drops a close request while a modal popup blocks the window;
// the close box still closes the program once the popup is gone.
TEST_F(WindowUnderWmTest, CloseBoxPressedUnderAPopupStartsTheClosingWhenThePopupGoes) {
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["fullscreen"] = false; }));
    start_window();
    ASSERT_TRUE(settles_exposed());
    QPointer<shell::UnifiedDialog> box =
        new shell::UnifiedDialog(app.get(), QStringLiteral("手動備份"), QStringLiteral("確定執行？"),
                                 QStringLiteral("confirm"), [] {});
    ASSERT_TRUE(eventually([&] { return box->windowHandle() && box->windowHandle()->isExposed(); }));
    auto* watch = app->findChild<platform::CloseRequestWatch*>();
    ASSERT_NE(watch, nullptr);
    press_close_box(app.get());
    ASSERT_TRUE(eventually([&] { return watch->waiting(); })) << "the request waits for the popup";
    EXPECT_TRUE(backups.empty()) << "nothing closes under the popup";
    box->close();
    ASSERT_TRUE(eventually([&] { return !exit_codes.empty(); }));
    EXPECT_EQ(backups, std::vector<std::string>{"關閉自動備份"});
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

// With nothing in the way the close box closes at once, and only once.
TEST_F(WindowUnderWmTest, CloseBoxWithNothingInTheWayClosesOnce) {
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["fullscreen"] = false; }));
    start_window();
    ASSERT_TRUE(settles_exposed());
    press_close_box(app.get());
    ASSERT_TRUE(eventually([&] { return !exit_codes.empty(); }));
    EXPECT_TRUE(eventually([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(backups, std::vector<std::string>{"關閉自動備份"});
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

// The close box pressed right after the pointer rested on the window (a
// tooltip shown), and right after a question was dismissed with Escape:
// each request starts the closing.
TEST_F(WindowUnderWmTest, CloseBoxAfterATooltipOrAnEscapedQuestionStartsTheClosing) {
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["fullscreen"] = false; }));
    enum Before { tooltip, escaped, escape_with_it };
    for (const Before before : {tooltip, escaped, escape_with_it}) {
        SCOPED_TRACE(before == tooltip   ? "tooltip shown"
                     : before == escaped ? "question dismissed with Escape"
                                         : "Escape and the close box read together");
        backups.clear();
        exit_codes.clear();
        start_window();
        ASSERT_TRUE(settles_exposed());
        if (before == tooltip) {
            QPushButton* hovered = nullptr;
            for (const auto& [name, b] : app->nav_btns())
                if (b->isVisible()) hovered = b;
            ASSERT_NE(hovered, nullptr);
            hovered->setToolTip(QStringLiteral("看板"));
            ASSERT_TRUE(eventually([&] { return app->isActiveWindow(); }));
            // Into the button and a little on, as a hand comes to rest.
            move_pointer_to(hovered);
            ASSERT_TRUE(eventually([&] { return hovered->underMouse(); }));
            move_pointer_to(hovered, QPoint(2, 1));
            ASSERT_TRUE(eventually([] { return QToolTip::isVisible(); })) << "the tooltip came up";
        } else {
            QPointer<shell::UnifiedDialog> box =
                new shell::UnifiedDialog(app.get(), QStringLiteral("手動備份"), QStringLiteral("確定執行？"),
                                         QStringLiteral("confirm"), [] {});
            ASSERT_TRUE(
                eventually([&] { return box && box->windowHandle() && box->windowHandle()->isExposed(); }));
            ASSERT_TRUE(eventually([&] { return box && box->isActiveWindow(); }));
            press_escape_on(box.data());
            if (before == escaped) {
                ASSERT_TRUE(eventually([&] { return !box; })) << "Escape dismissed the question";
                press_close_box(app.get());
            } else {
                // Both wait in the X queue while the window's thread is busy.
                press_close_box(app.get());
                ASSERT_TRUE(eventually([&] { return !box; })) << "Escape dismissed the question";
            }
        }
        if (before == tooltip) press_close_box(app.get());
        EXPECT_TRUE(eventually([&] { return !exit_codes.empty(); }));
        EXPECT_EQ(backups, std::vector<std::string>{"關閉自動備份"});
        EXPECT_EQ(exit_codes, std::vector<int>{0});
        app.reset();
    }
}

}  // namespace
}  // namespace tw::test
