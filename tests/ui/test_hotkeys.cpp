// The hotkeys in the program's own window: page keys and typing, rebinding,
// the counter operations, the drawer behind the admin password and the
// cheat sheet.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "order_page_fixture.h"
#include "shell/hotkeys.h"
#include "shell/label_review.h"
#include "shell/nav_bar.h"
#include "shell/pty_pair.h"
#include "shell/sensitive_gate.h"
#include "store/catalogue.h"
#include "store/security.h"
#include "support/qt/dialog_waits.h"
#include "ui/customers/customer_dialogs.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/quick_order_dialog.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Simulates key presses on a shown main window and checks which page, dialog or toast comes of
// them. A test prepares settings, calls launch(), sends keys with press() and reads the outcome
// from the page name, the visible top-level windows, the toasts or the log table. Key bindings are
// kept in the database: a test that changes one after launch() calls apply_hotkeys() before it
// presses the key. The app's timers are moved by hand, so work that waits on them needs an
// advance() before it can be checked.
class HotkeyTest : public OrderPageTest {
protected:
    void launch() {
        start_program();
        app->resize(1200, 800);
        app->show();
        app->activateWindow();
        // Key presses go to the focus widget, and Qt reports one only while a window of the
        // program is active. A failed assertion here leaves launch() alone; the calling test still
        // runs on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), WINDOW_WAIT_MS));
        app->timers().advance(50ms);
    }
    // A key pressed wherever the focus is in the main window.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        // With no focus, or with the focus in another window such as a dialog, the key goes to the
        // main window itself. Keys meant for a dialog are therefore sent with QTest::keyClick
        // directly.
        if (!target || target->window() != app.get()) target = app.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
        app->timers().advance(50ms);
    }
    // No current page reads as an empty string, which matches none of the page names compared.
    std::string page_on_screen() const { return app->current_page_name.value_or(""); }
    QLineEdit* search_entry() {
        auto* p = dynamic_cast<ui::SearchOrderPage*>(app->pages.built("SearchOrderPage"));
        return p ? p->e : nullptr;
    }
    template <class T>
    static T* open_window() {
        // Hidden windows are passed over, since a closed dialog may still exist as an object. With
        // several visible windows of the type, the first one found is returned.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
    bool toast_shown(const char* text) {
        // Matches a part of the toast's text, so a caller may give just the start of a message.
        for (const auto& t : toasts())
            if (t.contains(q(text))) return true;
        return false;
    }
    void strict_with(const std::vector<std::string>& locked) {
        settings([&](Json& s) {
            s["operation_mode"] = "嚴格模式";
            s["locked_pages"] = locked;
            s["master_key"] = *encrypt_secret("2468");
        });
    }
};

TEST_F(HotkeyTest, PlainPageKeyIsLeftToEntriesFunctionAndControlKeysSwitch) {
    launch();
    ASSERT_TRUE(catalogue::update_hotkey(*db, "切換至顧客管理", "c"));
    ASSERT_TRUE(catalogue::update_hotkey(*db, "切換至已取件", "<Control-k>"));
    app->apply_hotkeys();

    // The search page must be opened first: search_entry() answers null until that page is found.
    app->show_frame("SearchOrderPage");
    app->timers().advance(50ms);
    search_entry()->setFocus();
    press(Qt::Key_C);
    EXPECT_EQ(search_entry()->text(), q("c"));
    EXPECT_EQ(page_on_screen(), "SearchOrderPage");
    // The entry still has the focus here, so this shows that a Control combination switches pages
    // where the plain c was typed as text.
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(page_on_screen(), "PickedUpPage");

    app->show_frame("SearchOrderPage");
    app->timers().advance(50ms);
    search_entry()->setFocus();
    press(Qt::Key_F1);
    EXPECT_EQ(page_on_screen(), "Dashboard");

    // Outside an entry the plain key switches.
    app->nav_btns().at("Dashboard")->setFocus();
    press(Qt::Key_C);
    EXPECT_EQ(page_on_screen(), "CustomerPage");
}

TEST_F(HotkeyTest, RebindingLeavesNoOldKeyBehind) {
    launch();
    // The quick-order dialog, opened by its key; closed again at once.
    auto quick_orders = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ui::QuickOrderDialog*>(w); d && d->isVisible()) {
                ++n;
                // Closing while counting lets each later count start from zero: Ctrl+N gives 1,
                // then 0 once rebound, and Ctrl+Q gives 1.
                d->close();
            }
        return n;
    };
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(quick_orders(), 1);

    ASSERT_TRUE(catalogue::update_hotkey(*db, "快速開單", "<Control-q>"));
    app->apply_hotkeys();
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(quick_orders(), 0);
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quick_orders(), 1);
    const auto keys = shell::Hotkeys::of(*app).bound_keys();
    // Bindings are stored as <Control-q> but listed as Ctrl+Q, so the listed form is the one to
    // compare.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Ctrl+N"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Ctrl+Q"), 1);
    // The rebound key took the place of the old one, so there is still one bound key for each
    // catalogue entry.
    EXPECT_EQ(keys.size(), config::HOTKEY_CATALOG().size());

    // A key text that cannot be bound is skipped; the others stay.
    ASSERT_TRUE(catalogue::update_hotkey(*db, "切換至報表", "<Hyper-x>"));
    app->apply_hotkeys();
    // The store accepted the text; it is at binding that it drops out, leaving one key fewer than
    // the catalogue has entries.
    EXPECT_EQ(shell::Hotkeys::of(*app).bound_keys().size(), config::HOTKEY_CATALOG().size() - 1);
    press(Qt::Key_F5);
    EXPECT_EQ(page_on_screen(), "CustomerPage");
}

TEST_F(HotkeyTest, SaveOnlyOnTheIntakePageAndPrintNeedsALoadedOrder) {
    launch();
    press(Qt::Key_S, Qt::ControlModifier);  // home page: nothing
    EXPECT_TRUE(shell::seam::DialogScript::shown().empty());
    app->show_frame("OrderPage");
    app->timers().advance(50ms);
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(shell::seam::DialogScript::shown().empty()) << "the save ran and asked for what is missing";
    ASSERT_TRUE(close_dialogs());

    app->show_frame("Dashboard");
    app->timers().advance(50ms);
    ASSERT_EQ(page_on_screen(), "Dashboard");
    // The save's dialogs were open a moment ago, so the main window is made active again before
    // the next key.
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get(), WINDOW_WAIT_MS));
    shell::seam::DialogScript::clear();
    press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(toast_shown("請先在訂單頁開啟一張訂單,再按列印"));
    EXPECT_EQ(open_window<shell::PrintChoicePopup>(), nullptr);

    add_order("202603100001", "C1", 300);
    add_line("202603100001", "襯衫", 300);
    // The order is loaded straight into the page object without showing that page. Printing thus
    // depends on a loaded order, not on the page on screen, which stays Dashboard.
    page->load_order("202603100001");
    ASSERT_TRUE(page->current_loaded_oid());
    shell::seam::DialogScript::clear();
    press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(page_on_screen(), "Dashboard");
    EXPECT_NE(open_window<shell::PrintChoicePopup>(), nullptr);
    // This is the opening part of the message expected earlier, so the substring match would catch
    // that toast again.
    EXPECT_FALSE(toast_shown("請先在訂單頁開啟一張訂單"));
}

TEST_F(HotkeyTest, DrawerKeyOpensOnlyAfterTheAdminPassword) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    settings([&](Json& s) {
        s["master_key"] = *encrypt_secret("2468");
        s["secure_actions"] = {{"drawer_manual", true}};
        s["cash_drawer_enabled"] = true;
        s["cash_drawer_mode"] = "usb";
        // The drawer's port is one end of a pseudo-terminal pair, so the test can read what the
        // program sends to it.
        s["cash_drawer_com"] = pty.path();
    });
    launch();
    auto logs = [&] { return db->fetch_or_empty("SELECT staff, action, note FROM clock_logs ORDER BY id"); };
    press(Qt::Key_O, Qt::ControlModifier);
    auto* prompt = open_window<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // Nothing may be logged while the password is still being asked for.
    EXPECT_TRUE(logs().empty());
    prompt->entry()->setText(q("2468"));
    QTest::keyClick(prompt->entry(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return logs().size() == 1; }));
    EXPECT_EQ(logs()[0][0].as_text(), "管理員");
    EXPECT_EQ(logs()[0][2].as_text(), "快捷鍵");
    EXPECT_TRUE(eventually([&] { return toast_shown("已送出開錢箱訊號"); }));
    // Read after the toast that reports the signal as sent, so the bytes should already be
    // waiting.
    EXPECT_FALSE(pty.drain().empty());
}

TEST_F(HotkeyTest, NewCustomerKeyRespectsTheCustomerPageLock) {
    strict_with({"CustomerPage"});
    launch();
    press(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(open_window<ui::CustomerEditDialog>(), nullptr);
    // A locked page makes the key do nothing at all: not even a password prompt appears.
    EXPECT_EQ(open_window<shell::StaffAuthPopup>(), nullptr);
    EXPECT_EQ(page_on_screen(), "Dashboard");

    // Changed while the program runs, with no apply_hotkeys(): the lock is judged by the settings
    // at the time of the key press.
    settings([](Json& s) { s["operation_mode"] = "自由模式"; });
    press(Qt::Key_M, Qt::ControlModifier);
    EXPECT_NE(open_window<ui::CustomerEditDialog>(), nullptr);
    EXPECT_EQ(page_on_screen(), "Dashboard");  // the page stays
}

TEST_F(HotkeyTest, FocusSearchLandsInTheEntryOnlyOnceThePageIsOpen) {
    strict_with({"SearchOrderPage"});
    launch();
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(page_on_screen(), "SearchOrderPage");
    EXPECT_TRUE(app->lock_overlay->isVisible());
    EXPECT_NE(QApplication::focusWidget(), search_entry());
    // The prompt is not expected at once; the timers move another 100 ms beyond the 50 ms in
    // press() before it is looked for.
    app->timers().advance(100ms);
    ASSERT_NE(open_window<shell::StaffAuthPopup>(), nullptr);
    open_window<shell::StaffAuthPopup>()->close();  // the close box leads home
    EXPECT_EQ(page_on_screen(), "Dashboard");

    // Strict mode stays on; only the list of locked pages is emptied, and that is enough to let
    // the focus reach the entry.
    settings([](Json& s) { s["locked_pages"] = Json::array(); });
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(page_on_screen(), "SearchOrderPage");
    EXPECT_EQ(QApplication::focusWidget(), search_entry());
}

TEST_F(HotkeyTest, CheatSheetListsEveryKey) {
    // Stored before launch(), so the start itself picks the binding up and no apply_hotkeys() is
    // needed.
    ASSERT_TRUE(catalogue::update_hotkey(*db, "開錢箱", "<Control-Shift-o>"));
    launch();
    press(Qt::Key_F12);
    auto* sheet = shell::Hotkeys::of(*app).cheatsheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->height(), 624);
    EXPECT_GE(sheet->width(), 560);
    QStringList chips;
    for (auto* l : sheet->findChildren<QLabel*>(QStringLiteral("key_chip"))) chips << l->text();
    EXPECT_TRUE(chips.contains(q("Ctrl+Shift+O")));
    EXPECT_TRUE(chips.contains(q("F12")));
    EXPECT_TRUE(chips.contains(q("Escape")));
    app->timers().advance(500ms);
    EXPECT_NEAR(sheet->windowOpacity(), 0.98, 0.01);
    QPointer<QWidget> gone(sheet);
    // Sent to the sheet directly, because press() would turn the key over to the main window.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] {
        // Qt holds back deleteLater() until control returns to a suitable event loop, so the
        // pending deletions are carried out by hand. The QPointer then turns null, which proves
        // the sheet destroyed and not merely hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
}

}  // namespace
}  // namespace tw::test
