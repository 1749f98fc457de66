// The hotkey tab: keys captured from real key presses, conflicts, clearing,
// the factory keys and a store that refuses the write.
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <map>
#include <utility>

#include "shell/hotkeys.h"
#include "shell/live_scale.h"
#include "store/catalogue.h"
#include "store/database.h"
#include "ui/settings/hotkey_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Fixture that looks at one key from three sides: chip() is what the row shows, stored() what the
// database holds, and is_bound() what the window reacts to. The three spell a key differently, for
// instance Ctrl+Alt+Prior, <Control-Alt-Prior> and Ctrl+Alt+PgUp, so a test has to compare each
// with its own spelling.
class HotkeyTabTest : public SettingsPageTest {
protected:
    // Calls of the apply_hotkeys hook since open(). It runs on through a test, so loops compare it
    // with a value taken just before.
    int applied = 0;

    void SetUp() override {
        SettingsPageTest::SetUp();
        // Counts the rebinds the tab asks for, then binds as the program does.
        adjust_setup = [this](shell::ShellSetup& s) {
            // Copied by value before the hook is replaced. Reading s.hooks.apply_hotkeys inside
            // the new lambda would call the lambda itself without end.
            auto bind = s.hooks.apply_hotkeys;
            s.hooks.apply_hotkeys = [this, bind](shell::LaundryApp& a) {
                ++applied;
                if (bind) bind(a);
            };
        };
    }
    void open() {
        start();
        open_tab("hotkey");
        // Zeroed last, so that binding done while the program starts and the tab opens is not
        // counted as a rebind the tab asked for.
        applied = 0;
    }
    DatabaseManager& db() { return *app->db; }
    QWidget* row(const std::string& action) { return find(to_q("hk_row:" + action)); }
    // A missing row or label gives a text no key has, so a comparison fails with a readable
    // message and no null pointer is followed.
    QString chip(const std::string& action) {
        auto* r = row(action);
        auto* l = r ? r->findChild<QLabel*>(QStringLiteral("hk_key")) : nullptr;
        return l ? l->text() : QStringLiteral("<no row>");
    }
    // Opens the popup through the row's own button and hands it back for key presses. Null means
    // there is no such row or no popup, which callers assert on before they send a key.
    ui::HotkeyCapturePopup* capture(const std::string& action) {
        auto* r = row(action);
        if (!r) return nullptr;
        r->findChild<QPushButton*>(QStringLiteral("hk_edit"))->click();
        return window_named<ui::HotkeyCapturePopup>("hotkey_capture");
    }
    // Reads the database anew on each call, so it tells what was written whatever the tab
    // displays.
    std::string stored(const std::string& action) { return catalogue::get_hotkeys(db()).at(action); }
    std::vector<std::string> bound() { return shell::Hotkeys::of(*app).bound_keys(); }
    // Takes the spelling of bound_keys(), such as "Alt+,", and not the stored "<Alt-comma>".
    bool is_bound(const std::string& portable) {
        const auto b = bound();
        return std::find(b.begin(), b.end(), portable) != b.end();
    }
};

// Expected for a letter, a digit and Enter without modifiers, and for Shift with a letter: Shift
// alone does not make a key acceptable.
constexpr const char* SINGLE = "單一字母/數字鍵不可當快捷鍵,請加 Ctrl/Alt 或用 F 鍵";

// The cases share one running program and one store, so their order counts. The first needs 快速開單
// to hold Ctrl+N still, and a key accepted in one case stays taken in the later ones.
TEST_F(HotkeyTabTest, CapturedKeysAreStoredShownAndBoundOrRefused) {
    open();
    // One key event. Holding Ctrl and then pressing N takes two of them, as a keyboard sends them.
    struct Press {
        int key;
        Qt::KeyboardModifiers mods;
    };
    // A null `stored` sends a case down the refusal branch, where `warning` is read and `bound` is
    // not; an accepted case is the reverse. "control then n" gives 快速開單 the key it has already: an
    // action's own key is no conflict, and it is still saved and bound again.
    const struct Case {
        const char* name;
        const char* action;
        std::vector<Press> presses;
        const char* stored;   // nullptr: nothing stored, the popup stays open
        const char* shown;    // the row's chip, or the live label when refused
        const char* warning;  // the popup's warning when refused
        const char* bound;    // the key as the window binds it
    } cases[] = {
        {"key in use",
         "新增顧客",
         {{Qt::Key_N, Qt::ControlModifier}},
         nullptr,
         "Ctrl+N",
         "這個鍵已被「快速開單」用了,請換一個",
         nullptr},
        {"F12 of the cheat sheet",
         "開錢箱",
         {{Qt::Key_F12, Qt::NoModifier}},
         nullptr,
         "F12",
         "這個鍵已被「快捷鍵速查表」用了,請換一個",
         nullptr},
        {"lone letter", "開錢箱", {{Qt::Key_A, Qt::NoModifier}}, nullptr, "—", SINGLE, nullptr},
        {"lone digit", "開錢箱", {{Qt::Key_7, Qt::NoModifier}}, nullptr, "—", SINGLE, nullptr},
        {"shift letter", "開錢箱", {{Qt::Key_A, Qt::ShiftModifier}}, nullptr, "—", SINGLE, nullptr},
        {"plain enter", "開錢箱", {{Qt::Key_Return, Qt::NoModifier}}, nullptr, "—", SINGLE, nullptr},
        {"lone modifier", "開錢箱", {{Qt::Key_Control, Qt::ControlModifier}}, nullptr, "—", "", nullptr},
        {"key outside the table",
         "開錢箱",
         {{Qt::Key_Exclam, Qt::ControlModifier}},
         nullptr,
         "—",
         "",
         nullptr},
        {"control then n",
         "快速開單",
         {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_N, Qt::ControlModifier}},
         "<Control-n>",
         "Ctrl+N",
         nullptr,
         "Ctrl+N"},
        {"control shift letter",
         "開錢箱",
         {{Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier}},
         "<Control-Shift-a>",
         "Ctrl+Shift+A",
         nullptr,
         "Ctrl+Shift+A"},
        {"function key with a modifier",
         "列印(明細/標籤)",
         {{Qt::Key_F11, Qt::ControlModifier}},
         "F11",
         "F11",
         nullptr,
         "F11"},
        {"space",
         "新增顧客",
         {{Qt::Key_Space, Qt::ControlModifier}},
         "<Control-space>",
         "Ctrl+space",
         nullptr,
         "Ctrl+Space"},
        {"comma",
         "結帳/儲存訂單",
         {{Qt::Key_Comma, Qt::AltModifier}},
         "<Alt-comma>",
         "Alt+comma",
         nullptr,
         "Alt+,"},
        {"page up",
         "聚焦搜尋/掃碼",
         {{Qt::Key_PageUp, Qt::ControlModifier | Qt::AltModifier}},
         "<Control-Alt-Prior>",
         "Ctrl+Alt+Prior",
         nullptr,
         "Ctrl+Alt+PgUp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = stored(c.action);
        // The count includes earlier accepted cases, so the checks below look at the difference: 0
        // after a refusal, 1 after a key is taken.
        const int applied_before = applied;
        auto* popup = capture(c.action);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->windowTitle(), to_q(std::string("設定「") + c.action + "」快捷鍵"));
        // In "control then n" the first press must leave the popup open, or the N would have
        // nowhere to go.
        for (const auto& p : c.presses) QTest::keyClick(popup, static_cast<Qt::Key>(p.key), p.mods);
        if (!c.stored) {
            EXPECT_EQ(window_named<ui::HotkeyCapturePopup>("hotkey_capture"), popup);
            // A key in use is still shown, as "Ctrl+N" beside its warning, while a key that cannot
            // be a shortcut leaves the dash. A lone modifier or a key outside the table leaves the
            // warning empty too.
            EXPECT_EQ(popup->live_label()->text(), q(c.shown));
            EXPECT_EQ(popup->warning_label()->text(), q(c.warning));
            EXPECT_EQ(stored(c.action), before);
            EXPECT_EQ(applied, applied_before);
            // Closes the refused popup and waits until it is gone, so that the next case's lookup
            // by name cannot find this one.
            QTest::keyClick(popup, Qt::Key_Escape);
            EXPECT_TRUE(eventually([] { return !window_named("hotkey_capture"); }));
            continue;
        }
        EXPECT_TRUE(eventually([] { return !window_named("hotkey_capture"); }));
        // Ctrl+F11 is stored as plain "F11": the modifier is dropped from a function key, and the
        // chip and the bound key follow.
        EXPECT_EQ(stored(c.action), c.stored);
        EXPECT_EQ(chip(c.action), q(c.shown));
        // Exactly one rebind for one saved key, so a save that skipped the hook or ran it twice
        // fails here.
        EXPECT_EQ(applied, applied_before + 1);
        EXPECT_TRUE(is_bound(c.bound)) << c.bound;
        EXPECT_TRUE(toast_shown((std::string("「") + c.action + "」已設為 " + c.shown).c_str()));
    }
}

// F3 is pressed while the popup is open. Were the window's shortcut to fire, the page would change
// and the warning would not appear, so both are checked.
TEST_F(HotkeyTabTest, EscapeKeepsTheKeyAndNoWindowShortcutFiresWhileCapturing) {
    open();
    auto* popup = capture("開錢箱");
    ASSERT_NE(popup, nullptr);
    // F3 is the search page's key: the popup takes it as a key in use.
    QTest::keyClick(popup, Qt::Key_F3);
    EXPECT_EQ(app->current_page_name.value_or(""), "SettingsPage");
    EXPECT_EQ(popup->warning_label()->text(), q("這個鍵已被「切換至查詢頁」用了,請換一個"));
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_TRUE(eventually([] { return !window_named("hotkey_capture"); }));
    // Escape after a refused key must leave the store as it was, with the key the action had
    // before the popup opened.
    EXPECT_EQ(stored("開錢箱"), "<Control-o>");
}

TEST_F(HotkeyTabTest, ClearedKeyStaysOffInANewWindowAndDefaultsComeBack) {
    open();
    // Without this the later "not bound" checks could pass for a key that was not bound in the
    // first place.
    ASSERT_TRUE(is_bound("Ctrl+O"));
    row("開錢箱")->findChild<QPushButton*>(QStringLiteral("hk_clear"))->click();
    EXPECT_EQ(chip("開錢箱"), q("(未設定)"));
    EXPECT_TRUE(toast_shown("已停用「開錢箱」的快捷鍵"));
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(is_bound("Ctrl+O"));

    // A restart on the same store: the key stays off.
    app.reset();
    // start() and open_tab() in place of open(): `applied` is not needed any more, and the
    // database must still hold the cleared key from before the restart.
    start();
    open_tab("hotkey");
    // Cleared has to be told apart from not set at all. If a start filled the gap with the factory
    // key, the chip would read Ctrl+O here.
    EXPECT_EQ(chip("開錢箱"), q("(未設定)"));
    EXPECT_FALSE(is_bound("Ctrl+O"));

    // Puts a second action off its default, past the tab, so that the reset has two different rows
    // to bring back: one cleared, one on Ctrl+Q.
    ASSERT_TRUE(catalogue::update_hotkey(db(), "快速開單", "<Control-q>"));
    // The answer is queued before the click, because the confirmation is asked while the click is
    // being handled.
    DialogScript::push_button(QMessageBox::Ok);
    find<QPushButton>(QStringLiteral("hk_reset"))->click();
    EXPECT_TRUE(eventually([] { return toast_shown("已恢復預設快捷鍵"); }));
    // Proves that the reset asked first; the toast alone would also appear for a reset without a
    // question.
    const auto d = last_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, q("確認恢復"));
    // Runs over the catalogue itself, so an action added there is checked with no change here.
    for (const auto& e : config::HOTKEY_CATALOG())
        EXPECT_EQ(chip(std::string(e.action)), to_q(config::hotkey_display(e.default_key))) << e.action;
    EXPECT_TRUE(is_bound("Ctrl+O"));
    EXPECT_TRUE(is_bound("Ctrl+N"));
    // The reserved rows are shown, without buttons.
    for (const auto& [name, key] : config::LOCKED_HOTKEYS()) {
        // The reserved list holds its keys in the form the row shows, so they are compared without
        // hotkey_display().
        EXPECT_EQ(chip(name), to_q(key));
        // findChild without a name matches a button of whatever name, so null means the row has
        // none.
        EXPECT_EQ(row(name)->findChild<QPushButton*>(), nullptr);
    }
}

// Each editable row's 改鍵 and 清除, where they stand in the tab.
std::map<std::string, QRect> button_places(QWidget* tab) {
    std::map<std::string, QRect> out;
    for (const auto& e : config::HOTKEY_CATALOG()) {
        auto* r = tab->findChild<QWidget*>(to_q("hk_row:" + std::string(e.action)));
        // The map's key is the action and the button's name, such as "開錢箱 hk_clear". A button that
        // is not found keeps its entry with a null rectangle, so one that disappears shows up as a
        // difference between two readings.
        for (const char* name : {"hk_edit", "hk_clear"}) {
            auto* b = r ? r->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
            out[std::string(e.action) + " " + name] = b ? QRect(b->mapTo(tab, QPoint()), b->size()) : QRect();
        }
    }
    return out;
}

// Text for a failed comparison: one line for each button, as name, x,y and width x height.
std::string listed(const std::map<std::string, QRect>& places) {
    std::string out;
    for (const auto& [name, r] : places)
        out += "\n  " + name + " " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
               std::to_string(r.width()) + "x" + std::to_string(r.height());
    return out;
}

// A longer key on one row (新增顧客) moves no button of any row, in the
// windowed window at the list's scales and full screen at 2.0 on a big one.
TEST_F(HotkeyTabTest, ALongerKeyMovesNoRowsButtons) {
    // Each pair is a fresh start, since the scale is given to start_at_scale(). The window for
    // 200% is larger, to leave the doubled rows their room.
    const struct {
        const char* scale;
        QSize window;
    } cases[] = {{"100", {1280, 800}}, {"120", {1280, 800}}, {"80", {1280, 800}}, {"200", {3840, 2160}}};
    // Set one after the other on the same row and compared with the same first reading, so a small
    // shift from the first key cannot hide in the second. The last one has three modifiers and a
    // long key name, 24 characters.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* shown;
    } keys[] = {{Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+A"},
                {Qt::Key_Backspace, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
                 "Ctrl+Alt+Shift+BackSpace"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scale) + "%");
        start_at_scale(c.scale);
        app->resize(c.window);
        app->show();
        open_tab("hotkey");
        QWidget* tab = page()->tab_frame("hotkey");
        // Taken once the layout has settled: the same places twice.
        std::map<std::string, QRect> before, last;
        // exchange() puts the new reading in `last` and returns the previous one. The first
        // settled poll therefore compares with an empty map and fails, and two equal readings in a
        // row are needed. Polls before the scale has settled do not reach the exchange.
        ASSERT_TRUE(eventually([&] {
            // Delivers the waiting layout requests now; otherwise the places read next could be
            // those from before the layout.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            before = button_places(tab);
            return shell::live_scale_settled() && before == std::exchange(last, before);
        }));
        for (const auto& k : keys) {
            SCOPED_TRACE(k.shown);
            auto* popup = capture("新增顧客");
            ASSERT_NE(popup, nullptr);
            QTest::keyClick(popup, k.key, k.mods);
            ASSERT_TRUE(eventually([] { return !window_named("hotkey_capture"); }));
            ASSERT_EQ(chip("新增顧客"), q(k.shown));
            // Declared outside the poll so that the failure message can print the last reading.
            std::map<std::string, QRect> after;
            EXPECT_TRUE(eventually([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                return (after = button_places(tab)) == before;
            })) << "before:"
                << listed(before) << "\nafter:" << listed(after);
            // Buttons could also stand still because the label cut its text. The text's width must
            // therefore fit inside the label.
            auto* l = row("新增顧客")->findChild<QLabel*>(QStringLiteral("hk_key"));
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width())
                << "the key cut";
        }
        EXPECT_EQ(page()->scroll_area()->horizontalScrollBar()->maximum(), 0) << "the tab scrolls sideways";
        // The next scale starts on the same store. With the long key left in it, `before` would be
        // measured with that key already shown and the change would go unseen.
        ASSERT_TRUE(catalogue::reset_hotkeys_to_defaults(db()));
        app.reset();
    }
}

// Each editable row's buttons, where they stand in `view` (the tab's scroll
// area as staff see it).
std::map<std::string, QRect> seen_places(QWidget* tab, QWidget* view) {
    auto out = button_places(tab);
    // The tab's origin as seen from the view. Scrolled down by 300, a tab that began at the view's
    // top stands at -300, so a button at y 700 in the tab is seen at 400.
    const QPoint shift = tab->mapToGlobal(QPoint()) - view->mapToGlobal(QPoint());
    for (auto& [name, r] : out)
        if (r.isValid()) r.translate(shift);
    return out;
}

// 清除, a key set and the factory keys restored keep the tab where it stood,
// scrolled down: its scroll, and every row's buttons where staff saw them, so
// the next press lands where it was aimed.
TEST_F(HotkeyTabTest, AKeyClearedOrSetKeepsTheTabsScrollAndEveryButton) {
    for (const char* scale : {"100", "120"}) {
        SCOPED_TRACE(std::string(scale) + "%");
        // Drops what the previous scale left in the dialog script, so its answers and toasts
        // cannot serve this pass.
        DialogScript::clear();
        start_at_scale(scale);
        app->resize(1280, 800);
        app->show();
        open_tab("hotkey");
        QWidget* tab = page()->tab_frame("hotkey");
        QScrollArea* area = page()->scroll_area();
        QScrollBar* bar = area->verticalScrollBar();
        // The tab must be taller than the view, or there would be no scroll position to lose.
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return shell::live_scale_settled() && bar->maximum() > 0;
        }));
        bar->setValue(bar->maximum());
        std::map<std::string, QRect> before, last;
        // Two equal readings in a row, with the bar still at its end: a late layout that
        // lengthened the tab would leave the bar short of it.
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            before = seen_places(tab, area->viewport());
            return bar->value() == bar->maximum() && before == std::exchange(last, before);
        }));
        const int scrolled = bar->value();
        // The row whose 清除 stands lowest in view, as staff find it there.
        std::string action;
        for (const auto& e : config::HOTKEY_CATALOG()) {
            const QRect r = before.at(std::string(e.action) + " hk_clear");
            // Takes the lowest button that is wholly in view. In a view 600 high, with buttons 28
            // high at y 500, 560 and 590, the last ends at 618 and is passed over, so 560 wins.
            // The empty test comes first because at() would throw for a name without an action.
            if (area->viewport()->rect().contains(r) &&
                (action.empty() || r.y() > before.at(action + " hk_clear").y()))
                action = e.action;
        }
        ASSERT_FALSE(action.empty());
        // The three steps are compared with the same first reading and scroll value, so small
        // drifts that add up are caught as well.
        const auto unmoved = [&](const char* what) {
            std::map<std::string, QRect> after;
            EXPECT_TRUE(eventually([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                after = seen_places(tab, area->viewport());
                return after == before && bar->value() == scrolled;
            })) << what
                << ": scrolled " << bar->value() << " (was " << scrolled << ")\nbefore:" << listed(before)
                << "\nafter:" << listed(after);
        };

        QPushButton* clear = row(action)->findChild<QPushButton*>(QStringLiteral("hk_clear"));
        // A press and release at the button's middle, as from staff. click() would skip the mouse
        // events and with them a change of focus that may scroll the area.
        QTest::mouseClick(clear, Qt::LeftButton);
        // Checked before the places, so that unmoved() measures the tab after the change and not
        // before it.
        ASSERT_EQ(chip(action), q("(未設定)"));
        unmoved("清除");

        auto* popup = capture(action);
        ASSERT_NE(popup, nullptr);
        QTest::keyClick(popup, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(eventually([] { return !window_named("hotkey_capture"); }));
        ASSERT_EQ(chip(action), q("Ctrl+Shift+A"));
        unmoved("改鍵");

        // Besides being the third step, the reset frees Ctrl+Shift+A again, so the next scale
        // starts from the factory keys.
        DialogScript::push_button(QMessageBox::Ok);
        find<QPushButton>(QStringLiteral("hk_reset"))->click();
        ASSERT_TRUE(eventually([] { return toast_shown("已恢復預設快捷鍵"); }));
        unmoved("恢復原廠預設");
        app.reset();
    }
}

TEST_F(HotkeyTabTest, RefusedWriteKeepsThePopupOpenAndBindsNothing) {
    open();
    // Entered after open(), so the tab loads normally and just the writes that follow are refused.
    db().enter_maintenance();
    auto* popup = capture("開錢箱");
    ASSERT_NE(popup, nullptr);
    // A combination that is otherwise acceptable, so the refusal can come from the store alone and
    // not from the key checks.
    QTest::keyClick(popup, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(popup->warning_label()->text(), q("❌ 快捷鍵儲存失敗,請重試"));
    EXPECT_EQ(window_named<ui::HotkeyCapturePopup>("hotkey_capture"), popup);
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(toast_shown("已設為"));
    QTest::keyClick(popup, Qt::Key_Escape);

    // Clearing has no popup to show a warning in, so its failure comes as a toast, and the chip
    // must go on showing the key still in force.
    row("開錢箱")->findChild<QPushButton*>(QStringLiteral("hk_clear"))->click();
    EXPECT_TRUE(toast_shown("快捷鍵儲存失敗,請重試"));
    EXPECT_EQ(chip("開錢箱"), q("Ctrl+O"));
    EXPECT_EQ(applied, 0);
    db().leave_maintenance();
    // Read after maintenance has ended: neither the refused key nor the refused clearing was kept
    // back and written later.
    EXPECT_EQ(stored("開錢箱"), "<Control-o>");
}

}  // namespace
}  // namespace tw::test
