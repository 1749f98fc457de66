// Strict mode's page gate and the idle lock in the main window, over fake
// pages and a real store; time runs on the fixed clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/nav_bar.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/strict_mode.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

using namespace tw;
using namespace tw::shell;
using namespace std::chrono_literals;

namespace {

std::map<std::string, int>* shown_count = nullptr;

// A page with an entry, counting its reloads.
class EntryPage : public Page {
public:
    EntryPage(QWidget* area, LaundryApp& c, std::string name) : Page(area, c), name_(std::move(name)) {
        auto* lay = new QVBoxLayout(this);
        entry = new QLineEdit(this);
        lay->addWidget(entry);
    }
    void on_show() override { ++(*shown_count)[name_]; }
    QLineEdit* entry = nullptr;

private:
    std::string name_;
};

// A page built in parts, as the settings page is: counts its parts and
// whether it was ever built whole at once.
class StagedEntryPage : public EntryPage {
public:
    StagedEntryPage(QWidget* area, LaundryApp& c, std::string name, bool staged)
        : EntryPage(area, c, std::move(name)), left_(staged ? 3 : 0) {}
    bool is_built() const override { return left_ == 0; }
    bool build_step() override {
        if (left_ > 0) --left_;
        ++steps;
        return left_ > 0;
    }
    void ensure_built() override {
        whole = true;
        left_ = 0;
    }
    int steps = 0;
    bool whole = false;

private:
    int left_;
};

PageCatalog entry_catalog() {
    PageCatalog c;
    for (const auto& list : {LaundryApp::STARTUP_PAGES(), LaundryApp::DEFERRED_PAGES()})
        for (const auto& n : list)
            c[n] = PageEntry{
                [n](QWidget* area, LaundryApp& app, bool) -> Page* { return new EntryPage(area, app, n); },
                false};
    return c;
}

TEST(StrictModeRules, AuthWindowAndCountdownText) {
    const std::pair<Json, int64_t> windows[] = {
        {Json::object(), 1800},
        {{{"idle_lock_enabled", false}, {"idle_lock_minutes", 10}}, 1800},
        {{{"idle_lock_enabled", true}, {"idle_lock_minutes", 10}}, 600},
        {{{"idle_lock_enabled", true}, {"idle_lock_minutes", 0}}, 300},
        {{{"idle_lock_enabled", true}, {"idle_lock_minutes", ""}}, 300},
        {{{"idle_lock_enabled", true}}, 300},
        {{{"idle_lock_enabled", true}, {"idle_lock_minutes", -3}}, 60},
        {{{"idle_lock_enabled", true}, {"idle_lock_minutes", "15"}}, 900},
    };
    for (const auto& [s, want] : windows) EXPECT_EQ(auth_window_seconds(idle_cfg_of(s)), want) << s.dump();

    const std::pair<int64_t, const char*> texts[] = {
        {599, "🔒 9 分 59 秒後自動鎖定"},
        {600, "🔒 10 分 00 秒後自動鎖定"},
        {60, "🔒 1 分 00 秒後自動鎖定"},
        {59, "🔒 59 秒後自動鎖定"},
        {1, "🔒 1 秒後自動鎖定"},
        {0, ""},
        {-5, ""},
    };
    for (const auto& [secs, want] : texts) EXPECT_EQ(countdown_text(secs), want) << secs;
}

class StrictModeTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        shown_count = &shown_;
        seam::DialogScript::clear();
    }
    void TearDown() override {
        app_.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        shown_count = nullptr;
        TempHomeTest::TearDown();
    }
    LaundryApp& start(Json settings, PageCatalog catalog = entry_catalog()) {
        if (!settings.contains("master_key")) settings["master_key"] = *encrypt_secret("2468");
        EXPECT_TRUE(update_ui_settings([&](Json& s) { s = settings; }));
        ShellHooks hooks;
        install_strict_mode(hooks);
        LaundryApp::Options opts;
        opts.splash = false;
        app_ = std::make_unique<LaundryApp>(ShellSetup{std::move(catalog), std::move(hooks)}, opts);
        app_->resize(1000, 700);
        app_->show();
        // As the window does once the splash hands over.
        StrictMode::of(*app_).arm();
        app_->timers().advance(20ms);
        return *app_;
    }
    // Strict mode on the locked CustomerPage, its pass asked for, a ten-minute idle lock.
    LaundryApp& start_on_locked_page_with_idle_lock() {
        auto& app = start({{"operation_mode", "嚴格模式"},
                           {"locked_pages", {"CustomerPage"}},
                           {"idle_lock_enabled", true},
                           {"idle_lock_minutes", 10}});
        app.show_frame("CustomerPage");
        app.timers().advance(100ms);
        return app;
    }
    StaffAuthPopup* prompt() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<StaffAuthPopup*>(w); p && p->isVisible()) return p;
        return nullptr;
    }
    int prompts_open() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<StaffAuthPopup*>(w); p && p->isVisible()) ++n;
        return n;
    }
    void answer(const char* pwd) {
        ASSERT_NE(prompt(), nullptr);
        prompt()->entry()->setText(QString::fromUtf8(pwd));
        QTest::keyClick(prompt()->entry(), Qt::Key_Return);
    }
    EntryPage* page(const std::string& n) { return static_cast<EntryPage*>(app_->pages.built(n)); }
    bool covered() { return app_->lock_overlay->isVisible(); }
    QString countdown() { return app_->nav().countdown_label()->text(); }

    std::map<std::string, int> shown_;
    std::unique_ptr<LaundryApp> app_;
};

TEST_F(StrictModeTest, WithoutLockedPagesOnlyTheSettingsPageAsks) {
    auto& app = start({{"operation_mode", "嚴格模式"}});
    for (const char* n : {"CustomerPage", "SearchOrderPage", "Dashboard"}) {
        app.show_frame(n);
        app.timers().advance(200ms);
        EXPECT_FALSE(covered()) << n;
        EXPECT_EQ(prompt(), nullptr) << n;
        EXPECT_EQ(app.current_page_name.value_or(""), n);
    }
    app.show_frame("SettingsPage");
    // Raised and reloaded beneath the overlay; the prompt follows 100 ms later.
    EXPECT_EQ(app.current_page_name.value_or(""), "SettingsPage");
    EXPECT_TRUE(covered());
    EXPECT_EQ(app.lock_label->text(), to_q("限制區域\n請輸入管理密碼才能進入"));
    EXPECT_EQ(prompt(), nullptr);
    app.timers().advance(100ms);
    EXPECT_EQ(shown_["SettingsPage"], 1);
    ASSERT_NE(prompt(), nullptr);

    // The close box leads home (once the rows' swap has ended).
    app.timers().advance(1s);
    prompt()->close();
    EXPECT_FALSE(covered());
    EXPECT_EQ(app.current_page_name.value_or(""), "Dashboard");
    EXPECT_EQ(app.last_admin_auth_time, 0);
}

TEST_F(StrictModeTest, LockedPageNotBuiltYetIsBuiltInStepsThenCovered) {
    PageCatalog c = entry_catalog();
    c["SettingsPage"] = PageEntry{[](QWidget* area, LaundryApp& app, bool staged) -> Page* {
                                      return new StagedEntryPage(area, app, "SettingsPage", staged);
                                  },
                                  true};
    auto& app = start({{"operation_mode", "嚴格模式"}}, std::move(c));
    ASSERT_EQ(app.current_page_name.value_or(""), "Dashboard");
    app.show_frame("SettingsPage");
    // Nothing is raised or covered before the page stands.
    auto* p = static_cast<StagedEntryPage*>(app.pages.built("SettingsPage"));
    EXPECT_TRUE(p == nullptr || !p->is_built());
    EXPECT_EQ(app.current_page_name.value_or(""), "Dashboard");
    EXPECT_FALSE(covered());

    app.timers().advance(200ms);
    p = static_cast<StagedEntryPage*>(app.pages.built("SettingsPage"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is_built());
    EXPECT_EQ(p->steps, 3);
    EXPECT_FALSE(p->whole);
    EXPECT_EQ(app.current_page_name.value_or(""), "SettingsPage");
    EXPECT_TRUE(covered());
    EXPECT_FALSE(p->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(prompts_open(), 1);
    answer("2468");
    EXPECT_FALSE(covered());
    EXPECT_TRUE(p->isEnabled());
}

TEST_F(StrictModeTest, CoveredPageTakesNoInputUntilThePasswordAndPassHoldsForTheWindow) {
    auto& app = start({{"operation_mode", "嚴格模式"}, {"locked_pages", {"CustomerPage"}}});
    app.show_frame("CustomerPage");
    app.show_frame("CustomerPage");  // asked again before the prompt is up
    app.timers().advance(100ms);
    EXPECT_EQ(prompts_open(), 1);
    QLineEdit* entry = page("CustomerPage")->entry;
    QTest::keyClicks(entry, QStringLiteral("abc"));
    EXPECT_EQ(entry->text(), QString());

    // Escape: the overlay stays over the page, which still takes nothing.
    QTest::keyClick(prompt(), Qt::Key_Escape);
    EXPECT_TRUE(test::eventually([&] { return prompt() == nullptr; }));
    EXPECT_TRUE(covered());
    QTest::keyClicks(entry, QStringLiteral("abc"));
    EXPECT_EQ(entry->text(), QString());

    // Asked again: one prompt; a wrong password keeps it shut.
    app.show_frame("CustomerPage");
    app.timers().advance(100ms);
    EXPECT_EQ(prompts_open(), 1);
    answer("1111");
    EXPECT_TRUE(covered());
    answer("2468");
    EXPECT_FALSE(covered());
    EXPECT_EQ(app.last_auth_user, "管理員");
    QTest::keyClicks(entry, QStringLiteral("abc"));
    EXPECT_EQ(entry->text(), QStringLiteral("abc"));
    // Without the idle lock the countdown stays empty.
    EXPECT_EQ(countdown(), QString());

    // A pass holds 1800 s without the idle lock.
    app.show_frame("Dashboard");
    app.timers().advance(1799s);
    app.show_frame("CustomerPage");
    app.timers().advance(200ms);
    EXPECT_FALSE(covered());
    EXPECT_EQ(prompt(), nullptr);
    app.show_frame("Dashboard");
    app.timers().advance(2s);
    app.show_frame("CustomerPage");
    EXPECT_TRUE(covered());
    EXPECT_FALSE(page("CustomerPage")->isEnabled());
}

TEST_F(StrictModeTest, IdleLockCoversAfterTenMinutesWithoutKeyOrClick) {
    auto& app = start_on_locked_page_with_idle_lock();
    answer("2468");
    app.timers().advance(900ms);
    EXPECT_TRUE(countdown().contains(to_q("9 分 59 秒後自動鎖定"))) << countdown().toStdString();

    // A key press five minutes in holds the lock off for another ten.
    app.timers().advance(5min);
    QTest::keyClick(page("CustomerPage")->entry, Qt::Key_A);
    app.timers().advance(9min + 1s);
    EXPECT_FALSE(covered());
    EXPECT_TRUE(countdown().contains(to_q("59 秒後自動鎖定"))) << countdown().toStdString();
    EXPECT_FALSE(countdown().contains(to_q("分")));

    // Pointer motion and wheel turns alone do not.
    QTest::mouseMove(page("CustomerPage")->entry, QPoint(5, 5));
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(page("CustomerPage")->entry, &wheel);
    EXPECT_FALSE(covered());
    app.timers().advance(1min);
    EXPECT_TRUE(covered());
    EXPECT_EQ(app.last_auth_user, "");
    app.timers().advance(100ms);
    ASSERT_NE(prompt(), nullptr);

    // Nobody answers: the next idle lock brings the same prompt forward.
    app.timers().advance(11min);
    EXPECT_EQ(prompts_open(), 1);
    answer("2468");
    EXPECT_FALSE(covered());
    EXPECT_TRUE(page("CustomerPage")->isEnabled());
}

TEST_F(StrictModeTest, FreeModeIdleLockForgetsTheOperatorAndReloadsThePage) {
    auto& app = start({{"idle_lock_enabled", true}, {"idle_lock_minutes", 0}});
    app.show_frame("SearchOrderPage");
    app.timers().advance(20ms);
    app.last_auth_user = "管理員";  // as a sensitive action leaves it
    const int before = shown_["SearchOrderPage"];
    app.timers().advance(4min + 59s);
    EXPECT_EQ(app.last_auth_user, "管理員");
    EXPECT_EQ(countdown(), QString());  // the countdown shows in strict mode only
    app.timers().advance(1s + 20ms);
    EXPECT_EQ(app.last_auth_user, "");
    EXPECT_EQ(shown_["SearchOrderPage"], before + 1);
    EXPECT_FALSE(covered());
    EXPECT_EQ(prompt(), nullptr);
}

// The wall clock set back a day and then forward an hour (a time sync after a
// start with the clock ahead, staff correcting it) while the idle lock counts
// down, a 3 s poll runs and a one-shot waits: each keeps its elapsed time.
TEST_F(StrictModeTest, WallClockJumpsMoveNeitherTheIdleLockNorPollsNorOneShots) {
    auto& app = start_on_locked_page_with_idle_lock();
    answer("2468");  // the key press also resets the idle lock
    int polls = 0, shots = 0;
    app.timers().every(3000, 3000, [&] { ++polls; });
    app.timers().after(7000, [&] { ++shots; });

    app.timers().advance(1s);
    Clock::jump_wall(-24h);
    app.timers().advance(1999ms);
    EXPECT_EQ(polls, 0);
    app.timers().advance(1ms);
    EXPECT_EQ(polls, 1);
    Clock::jump_wall(1h);
    app.timers().advance(3999ms);
    EXPECT_EQ(shots, 0);
    app.timers().advance(1ms);
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(polls, 2);

    // Five minutes after the pass, five are left on the countdown.
    app.timers().advance(5min - 7s);
    EXPECT_EQ(polls, 100);
    EXPECT_EQ(shots, 1);
    EXPECT_TRUE(countdown().contains(to_q("5 分 00 秒後自動鎖定"))) << countdown().toStdString();
    app.timers().advance(5min - 1ms);
    EXPECT_FALSE(covered());
    EXPECT_EQ(prompt(), nullptr);
    app.timers().advance(1ms);
    EXPECT_TRUE(covered());
    EXPECT_EQ(app.last_auth_user, "");
    app.timers().advance(100ms);
    EXPECT_EQ(prompts_open(), 1);
}

// A passed prompt keeps locked pages open for its window of elapsed time:
// a clock set back a day does not keep them open a day longer, nor does one
// set forward an hour close them early.
TEST_F(StrictModeTest, AdminWindowIsElapsedTimeWhateverTheWallClock) {
    auto& app = start({{"operation_mode", "嚴格模式"}, {"locked_pages", {"CustomerPage"}}});
    app.show_frame("CustomerPage");
    app.timers().advance(100ms);
    answer("2468");
    EXPECT_EQ(app.last_admin_auth_time, epoch_seconds());  // the stored field is still written

    const std::chrono::milliseconds jumps[] = {-24h, 1h};
    for (const auto jump : jumps) {
        app.show_frame("Dashboard");
        Clock::jump_wall(jump);
        app.timers().advance(10min);
        app.show_frame("CustomerPage");
        app.timers().advance(200ms);
        EXPECT_FALSE(covered()) << jump.count();
        EXPECT_EQ(prompt(), nullptr) << jump.count();
    }
    // 1800 s after the pass (20 min 400 ms are gone) the window has closed.
    app.show_frame("Dashboard");
    app.timers().advance(10min - 400ms - 1s);
    app.show_frame("CustomerPage");
    EXPECT_FALSE(covered());
    app.show_frame("Dashboard");
    app.timers().advance(1s);
    app.show_frame("CustomerPage");
    EXPECT_TRUE(covered());
}

}  // namespace
