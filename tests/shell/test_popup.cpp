// Popup base, message dialog, toasts and buttons under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <map>

#include "shell/dialogs.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "support/temp_home.h"

using namespace tw::shell;
using tw::to_q;
using tw::test::find_button;

namespace {

// Gives each test an empty answer queue and sound list, and removes the windows it leaves open.
// Tests can therefore create popups with plain new and not delete them.
class PopupTest : public tw::test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // Both lists are reached through static functions and outlive a single test. A leftover
        // answer would reply to the next test's dialog, and a leftover sound would spoil its exact
        // comparison.
        seam::DialogScript::clear();
        seam::played_sounds().clear();
    }
    void TearDown() override {
        // Parentless popups belong to nobody, so they are deleted here, before the base class
        // clears up. Widgets on a test's stack are already gone by then.
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        TempHomeTest::TearDown();
    }
};

TEST(ButtonColors, SemanticKinds) {
    const ButtonColors green{to_q("#E8F5E9"), to_q("#2E7D32"), to_q("#C8E6C9")};
    const ButtonColors red{to_q("#FFEBEE"), to_q("#C62828"), to_q("#FFCDD2")};
    const ButtonColors blue{to_q("#E3F2FD"), to_q("#1565C0"), to_q("#BBDEFB")};
    const ButtonColors grey{to_q("#F3F4F6"), to_q("#6B7280"), to_q("#E5E7EB")};
    // Several kinds share one colour set, and a kind that is not known falls back to grey, as
    // warning and edit do.
    const std::pair<const char*, ButtonColors> cases[] = {
        {"add", green},    {"success", green}, {"delete", red}, {"danger", red},    {"primary", blue},
        {"warning", grey}, {"default", grey},  {"edit", grey},  {"whatever", grey},
    };
    for (const auto& [kind, c] : cases) EXPECT_EQ(get_semantic_button_colors(to_q(kind)), c) << kind;
}

TEST(ButtonColors, LightSelectionColour) {
    // The results fit 15% of the colour over white with the fraction dropped: 0x19 is 25, and 3.75
    // plus 216.75 is 220.5, giving 220 or 0xdc. Black keeps just the white share, 216 or 0xd8.
    EXPECT_EQ(light_selection_color_for(to_q("#1976D2")), to_q("#dceaf8"));
    EXPECT_EQ(light_selection_color_for(to_q("#000000")), to_q("#d8d8d8"));
    // Strict parsing: empty text, a missing #, five digits, a letter outside the hex range and a
    // trailing blank all end in the fixed pale blue.
    for (const char* bad : {"", "1976D2", "#1976D", "#GG76D2", "#1976D2 "})
        EXPECT_EQ(light_selection_color_for(to_q(bad)), to_q("#E3F2FD")) << bad;
}

TEST(WindowPlacement, CentresSmallWindowsAndOffsetsLargeOnes) {
    // place_window works on plain rectangles, so the sums can be checked without a screen. The
    // small window over the main one lands at 100 + (1600 - 400) / 2 = 700 and 50 + (900 - 300) /
    // 2 = 350.
    const QRect screen(0, 0, 1920, 1080);
    const QRect main_window(100, 50, 1600, 900);
    // Large window over the main window: its left + 300, top + 85.
    EXPECT_EQ(place_window({900, 500}, screen, main_window), QRect(400, 135, 900, 500));
    // Small window: centred on the main window.
    EXPECT_EQ(place_window({400, 300}, screen, main_window), QRect(700, 350, 400, 300));
    // No parent: centred on the screen.
    EXPECT_EQ(place_window({900, 500}, screen, std::nullopt), QRect(510, 290, 900, 500));
    // Plain centring gives (1080 - 300) / 2 = 390. For the tall window below, cut to 980, centring
    // would give 50, but it is lifted to 20 so that it ends 80 above the screen's lower edge. In
    // the last case 1500 + 300 would run past the right side, so the window is pushed back until
    // its last column is 1919.
    EXPECT_EQ(place_window({400, 300}, screen, std::nullopt), QRect(760, 390, 400, 300));
    // Taller than the screen less 100: cut, and kept above the task bar.
    EXPECT_EQ(place_window({400, 2000}, screen, std::nullopt), QRect(760, 20, 400, 980));
    // Wider than the screen: screen width less 40.
    EXPECT_EQ(place_window({2500, 300}, screen, std::nullopt).width(), 1880);
    // Never off the right edge.
    EXPECT_EQ(place_window({900, 500}, screen, QRect(1500, 50, 400, 300)).right(), 1919);
}

TEST_F(PopupTest, ButtonBarSitsFlushRightInTheOrderGiven) {
    auto* p = new BasePopup(nullptr, to_q("測試"), 500, 300);
    // Separate counters show that a click reaches its own button's action and not its neighbour's.
    int first = 0, second = 0;
    const auto buttons = p->add_button_bar(
        {{to_q("取消"), [&] { ++first; }}, {to_q("儲存"), [&] { ++second; }, to_q("primary")}});
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text(), to_q("取消"));
    EXPECT_EQ(buttons[1]->text(), to_q("儲存"));
    p->resize(500, 300);
    // Before the layout has run, the buttons have no useful positions. The layout is activated on
    // each try until the first button lies left of the second.
    EXPECT_TRUE(tw::test::eventually([&] {
        p->layout()->activate();
        return buttons[0]->geometry().right() < buttons[1]->geometry().left();
    }));
    // QRect::right() is left plus width less one, hence the extra -1: the result is the true gap
    // of 10 pixels, and below it the true margin of 20.
    EXPECT_EQ(buttons[1]->geometry().left() - buttons[0]->geometry().right() - 1, 10);
    const QWidget* bar = buttons[1]->parentWidget();
    EXPECT_EQ(bar->width() - buttons[1]->geometry().right() - 1, 20);
    EXPECT_EQ(buttons[0]->width(), 110);
    EXPECT_EQ(buttons[0]->height(), 40);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
}

TEST_F(PopupTest, SmallPopupIsCentredOnItsVisibleParentWindow) {
    QWidget main;
    main.setGeometry(40, 30, 700, 500);
    main.show();
    auto* child = new QWidget(&main);
    child->show();
    // The popup is given a child widget, yet it must attach to and be centred on the window around
    // it. At 400 by 300 it counts as small and so is centred, not offset.
    auto* p = new BasePopup(child, to_q("測試"), 400, 300);
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->isModal());
    EXPECT_EQ(p->size(), QSize(400, 300));
    // Window-manager frames may shift either window by a pixel or two.
    const QPoint off = p->frameGeometry().center() - main.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 6) << off.x() << "," << off.y();
    EXPECT_EQ(p->parentWidget(), &main);  // transient for the top-level window
}

TEST_F(PopupTest, BodyFrameIsMadeOnceAndAgainWhenDestroyed) {
    auto* p = new BasePopup(nullptr, to_q("測試"), 400, 300);
    QFrame* a = p->body_frame();
    EXPECT_EQ(p->body_frame(), a);
    // Whoever fills the popup may delete the frame to rebuild its contents. body_frame() must
    // notice that and not return the dead pointer.
    delete a;
    QFrame* b = p->body_frame();
    // The new frame is not compared with the old address, since the allocator may hand out the
    // same one again. Its margins show that it was set up like the first.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->contentsMargins(), QMargins(20, 18, 20, 0));
}

TEST_F(PopupTest, EscapeDestroysAPopup) {
    QPointer<BasePopup> p = new BasePopup(nullptr, to_q("測試"), 400, 300);
    QTest::keyClick(p.data(), Qt::Key_Escape);
    // Escape leaves the deletion to a deferred event, which Qt does not deliver by itself while no
    // event loop runs. Asking for that event type by name carries it out now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.isNull());
}

// The callback runs exactly once through on_ok, never through cancel paths.
TEST_F(PopupTest, ConfirmDialogRunsItsCallbackOnlyOnConfirm) {
    enum class How { ConfirmButton, Return, CancelButton, Escape, CloseBox, DoubleOk };
    // The number is how often the callback must run. Closing by the window's own box counts as a
    // cancel, just like Escape.
    const std::pair<How, int> cases[] = {{How::ConfirmButton, 1}, {How::Return, 1},   {How::CancelButton, 0},
                                         {How::Escape, 0},        {How::CloseBox, 0}, {How::DoubleOk, 1}};
    for (const auto& [how, expected] : cases) {
        int runs = 0;
        QPointer<UnifiedDialog> d = new UnifiedDialog(nullptr, to_q("❓ 確認刪除"), to_q("確定要刪除嗎？"),
                                                      to_q("confirm"), [&] { ++runs; });
        // The emoji at the front of the title is left out of the window title.
        EXPECT_EQ(d->windowTitle(), to_q("確認刪除"));
        ASSERT_NE(find_button(d, to_q("取消")), nullptr);
        ASSERT_NE(find_button(d, to_q("確認")), nullptr);
        switch (how) {
            case How::ConfirmButton:
                QTest::mouseClick(find_button(d, to_q("確認")), Qt::LeftButton);
                break;
            case How::Return:
                QTest::keyClick(d.data(), Qt::Key_Return);
                break;
            case How::CancelButton:
                QTest::mouseClick(find_button(d, to_q("取消")), Qt::LeftButton);
                break;
            case How::Escape:
                QTest::keyClick(d.data(), Qt::Key_Escape);
                break;
            case How::CloseBox:
                d->close();
                break;
            case How::DoubleOk:
                // The second call stands for a double click or a repeated Enter. The dialog still
                // exists, because its deletion waits for the deferred event below, so it has to
                // remember that it has already answered.
                d->on_ok();
                d->on_ok();
                break;
        }
        // All six ways out must also destroy the dialog, so the pending deletion is delivered
        // before the pointer is checked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(d.isNull()) << static_cast<int>(how);
        EXPECT_EQ(runs, expected) << static_cast<int>(how);
    }
}

TEST_F(PopupTest, MessageDialogModesAndSizes) {
    auto* info = new UnifiedDialog(nullptr, to_q("提示"), to_q("已儲存"));
    EXPECT_EQ(info->size(), QSize(400, 200));
    QPushButton* ok = find_button(info, to_q("確定"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->width(), 160);
    // Without a callback or the confirm mode there is nothing to cancel, so a plain message has
    // one button, and it plays no sound.
    EXPECT_EQ(find_button(info, to_q("取消")), nullptr);
    EXPECT_TRUE(seam::played_sounds().isEmpty());

    // Seventy wide characters on a single line stretch the dialog from 400 to 800.
    auto* wide = new UnifiedDialog(nullptr, to_q("錯誤"), QString(70, QChar(0x932F)), to_q("danger"));
    EXPECT_EQ(wide->width(), 800);
    EXPECT_EQ(seam::played_sounds(), QStringList{to_q("error")});

    new UnifiedDialog(nullptr, to_q("注意"), to_q("a\nb\nc\nd"), to_q("warning"));
    // Sounds add up over the test, so the newest entry is the one that belongs to this dialog.
    EXPECT_EQ(seam::played_sounds().last(), to_q("warning"));
    // Height grows with the number of lines: 200 for the one-line message above, 270 for four
    // lines, while the short text keeps the width at 400.
    EXPECT_EQ(unified_dialog_size({to_q("a"), to_q("b"), to_q("c"), to_q("d")}), QSize(400, 270));
}

TEST_F(PopupTest, MessageDialogGivesEachEmojiLineItsOwnIcon) {
    // Counts labels that carry a picture, which covers both the mode icon and the icons set beside
    // lines.
    auto count_icons = [](QWidget* d) {
        int n = 0;
        for (auto* l : d->findChildren<QLabel*>())
            if (!l->pixmap().isNull()) ++n;
        return n;
    };
    auto* two =
        new UnifiedDialog(nullptr, to_q("狀態"), to_q("🟢 伺服器正常\n\n🔴 印表機離線"));
    EXPECT_EQ(count_icons(two), 3);  // the mode icon and one per line
    // The emoji and the blank after it go, while the empty line between the two messages stays.
    EXPECT_EQ(two->clean_message(), to_q("伺服器正常\n\n印表機離線"));

    auto* one = new UnifiedDialog(nullptr, to_q("狀態"), to_q("🟢 伺服器正常\n請稍候"));
    // A single line with an emoji does not earn its own icon. The message then stays together in
    // one label, with both lines in it.
    EXPECT_EQ(count_icons(one), 1);
    auto* msg = one->findChild<QLabel*>(to_q("dialog_message"));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->text(), to_q("伺服器正常\n請稍候"));
    // Plain text keeps angle brackets in a message from being taken for markup, which QLabel would
    // otherwise guess at.
    EXPECT_EQ(msg->textFormat(), Qt::PlainText);
}

TEST_F(PopupTest, ScriptedAnswersNeverBlock) {
    // A queued answer serves one question. Once the queue is empty, a question returns the
    // harmless answer at once: no, no choice, or an empty path.
    seam::DialogScript::push_button(QMessageBox::Yes);
    EXPECT_TRUE(ask_yes_no(nullptr, to_q("備份提醒"), to_q("⚠️ 今日尚未執行自動備份！")));
    EXPECT_EQ(seam::DialogScript::shown().back().text, to_q("今日尚未執行自動備份！"));
    // No answer queued: the "do nothing" answer.
    EXPECT_FALSE(ask_yes_no(nullptr, to_q("刪除"), to_q("確定？")));
    EXPECT_FALSE(ask_yes_no_cancel(nullptr, to_q("存檔"), to_q("要存檔嗎？")).has_value());
    seam::DialogScript::push_button(QMessageBox::No);
    // Three outcomes need an optional: false is a chosen No, while no value means the question was
    // cancelled.
    EXPECT_EQ(ask_yes_no_cancel(nullptr, to_q("存檔"), to_q("要存檔嗎？")), std::optional<bool>(false));

    seam::DialogScript::push_text(to_q("1234"));
    EXPECT_EQ(ask_text(nullptr, to_q("管理員"), to_q("請輸入密碼"), {}, true),
              std::optional<QString>(to_q("1234")));
    EXPECT_FALSE(ask_text(nullptr, to_q("管理員"), to_q("請輸入密碼")).has_value());

    seam::DialogScript::push_file(to_q("/tmp/a.xlsx"));
    EXPECT_EQ(get_save_file_name(nullptr, to_q("匯出")), to_q("/tmp/a.xlsx"));
    EXPECT_TRUE(get_open_file_name(nullptr, to_q("匯入")).isEmpty());

    int runs = 0;
    seam::DialogScript::push_button(QMessageBox::Ok);
    QPointer<UnifiedDialog> d =
        new UnifiedDialog(nullptr, to_q("確認"), to_q("要繼續嗎？"), to_q("confirm"), [&] { ++runs; });
    // A queued button also answers a dialog that is merely shown, but from the event loop, so its
    // effect has to be waited for.
    EXPECT_TRUE(tw::test::eventually([&] { return runs == 1; }));
    seam::DialogScript::push_button(QMessageBox::Cancel);
    d = new UnifiedDialog(nullptr, to_q("確認"), to_q("要繼續嗎？"), to_q("confirm"), [&] { ++runs; });
    EXPECT_TRUE(tw::test::eventually([&] { return d.isNull(); }));
    // Cancelling closed the second dialog without adding to the count, which still comes from the
    // first.
    EXPECT_EQ(runs, 1);
}

TEST(Toast, IconAndSoundByTheWordsOfTheMessage) {
    struct Case {
        const char* msg;
        const char* icon;
        const char* sound;
    };
    // Words of failure win over words of success, as in 儲值失敗，但付款成功. The two ⚠ rows differ in the
    // variation selector: without it the sign is not recognised, so the toast gets the info icon
    // and no sound.
    const Case cases[] = {
        {"儲值成功！", "✅", "success"},
        {"儲值失敗，但付款成功", "❌", "error"},
        {"餘額不足", "❌", "error"},
        {"⛔ 無權限", "❌", "error"},
        {"⚠️ 請注意", "⚠️", "warning"},
        {"⚠ 請注意", "ℹ️", ""},
        {"系統警告", "⚠️", "warning"},
        {"✅ 已複製", "✅", "success"},
        {"請先選擇付款方式", "ℹ️", ""},
    };
    for (const Case& c : cases) {
        const ToastStyle s = toast_style(to_q(c.msg));
        EXPECT_EQ(s.icon, to_q(c.icon)) << c.msg;
        EXPECT_EQ(s.sound, to_q(c.sound)) << c.msg;
    }
}

// Refusals and failures as the pages send them: a "成功" inside a refusal
// (the status name, the step still to do) must not earn the success icon.
TEST(Toast, RefusalsNeverCarryTheSuccessIcon) {
    struct Case {
        const char* msg;
        const char* icon;
    };
    // The fourth row starts with a warning sign but reports a failure, and the failure decides the
    // icon. 不足 counts as one too, as in the cash panel's message about too little money.
    const Case cases[] = {
        {"⚠️ 只有「收款成功 / 不確定 / 待授權」的紀錄可以標記為誤判", "⚠️"},
        {"⚠️ 退款未成功，訂單保留", "⚠️"},
        {"⚠️ 請先連線測試成功再儲存", "⚠️"},
        {"⚠️ 部分失敗:2 張成功、1 張失敗", "❌"},
        {"備份失敗", "❌"},
        {"實收金額不足！", "❌"},
        {"相機掃描失敗: 無法開啟", "❌"},
    };
    for (const Case& c : cases) EXPECT_EQ(toast_style(to_q(c.msg)).icon, to_q(c.icon)) << c.msg;
}

TEST_F(PopupTest, ToastShowsCleanTextAndClosesByItself) {
    // With a duration of 0 the toast still appears and goes once events are handled. The checks in
    // between run without an event loop turn, so the window is still there.
    show_toast(nullptr, to_q("✅ 第一行\n\n第二行"), 0);
    QWidget* toast = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == to_q("tw_toast") && w->isVisible()) toast = w;
    ASSERT_NE(toast, nullptr);
    auto* text = toast->findChild<QLabel*>(to_q("toast_text"));
    ASSERT_NE(text, nullptr);
    // Removing the emoji leaves its blank at the front, and the empty line between the two parts
    // shrinks to one space.
    EXPECT_EQ(text->text(), to_q(" 第一行 第二行"));
    EXPECT_GE(toast->width(), 320);
    EXPECT_EQ(toast->height(), 70);
    EXPECT_EQ(seam::played_sounds(), QStringList{to_q("success")});
    QPointer<QWidget> guard = toast;
    EXPECT_TRUE(tw::test::eventually([&] { return guard.isNull(); }));
}

// A message of two lines stands as two lines, and toasts shown at once stack
// instead of covering each other.
TEST_F(PopupTest, ToastKeepsItsLinesAndStacksBesideOthers) {
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    // The long duration keeps all three on screen together; otherwise an early one could vanish
    // before the overlap is checked.
    show_toast(&parent, to_q("新訂單已建立！"), 5000);
    show_toast(&parent, to_q("⚠️ 錢櫃未開啟\n請檢查錢櫃連線"), 5000);
    show_toast(&parent, to_q("已切換至新增模式，版面已清空"), 5000);
    std::vector<QWidget*> toasts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == to_q("tw_toast") && w->isVisible()) toasts.push_back(w);
    ASSERT_EQ(toasts.size(), 3u);
    // Compares each pair once by starting j after i.
    for (size_t i = 0; i < toasts.size(); ++i)
        for (size_t j = i + 1; j < toasts.size(); ++j)
            EXPECT_FALSE(toasts[i]->geometry().intersects(toasts[j]->geometry())) << i << " covers " << j;
    QWidget* two = nullptr;
    for (QWidget* t : toasts)
        if (t->findChild<QLabel*>(to_q("toast_text"))->text().contains(u'\n')) two = t;
    ASSERT_NE(two, nullptr) << "the line break was lost";
    // Each line takes 30 and the frame 40, which gives 100 here and the 70 of the one-line toast
    // above.
    EXPECT_EQ(two->height(), 2 * 30 + 40);
    auto* text = two->findChild<QLabel*>(to_q("toast_text"));
    // Laid out: the label is as tall as two of its lines.
    two->layout()->activate();
    // The window may be tall enough while its label still offers one line of room, so the label's
    // own wish is checked too.
    EXPECT_GE(text->sizeHint().height(), 2 * text->fontMetrics().lineSpacing());
    for (QWidget* t : toasts) t->close();
}

}  // namespace

// A popup's contents are made after its base has put the window on screen;
// its first drawing is still its only one.
TEST_F(PopupTest, APopupIsDrawnOnceWhenItFirstAppears) {
    // Counts paint events per widget. Returning false lets the event go on, so watching does not
    // change the drawing.
    struct Paints : QObject {
        std::map<QObject*, int> seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++seen[o];
            return false;
        }
    } paints;
    // The constructor already shows the window, but nothing is drawn until events are handled. The
    // filters below are therefore in place before the first paint.
    auto* p = new BasePopup(nullptr, to_q("測試"), 500, 300);
    auto* lay = new QVBoxLayout(p->body_frame());
    auto* label = new QLabel(to_q("內容"), p->body_frame());
    lay->addWidget(label);
    const auto buttons = p->add_button_bar({{to_q("取消")}, {to_q("儲存"), {}, to_q("primary")}});
    for (QObject* o :
         {static_cast<QObject*>(p), static_cast<QObject*>(label), static_cast<QObject*>(buttons[1])})
        o->installEventFilter(&paints);
    // The wait ends as soon as the label and the button have been drawn; a second drawing would
    // still be on its way.
    ASSERT_TRUE(tw::test::eventually([&] { return paints.seen[label] > 0 && paints.seen[buttons[1]] > 0; }));
    // Whatever the first drawing left asked for is handed out now.
    QCoreApplication::sendPostedEvents();
    // Handling the first batch may post new events, so a second pass picks those up before the
    // counts are read.
    QCoreApplication::sendPostedEvents();
    // A count of 2 would mean that adding the contents made the window draw itself again after it
    // had appeared.
    EXPECT_EQ(paints.seen[p], 1);
    EXPECT_EQ(paints.seen[label], 1);
    EXPECT_EQ(paints.seen[buttons[1]], 1);
    delete p;
}
