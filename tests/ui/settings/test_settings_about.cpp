// The about tab: the version, a check answered by a scripted update hook,
// and the start of the update flow after the question.
#include <QLabel>
#include <deque>
#include <mutex>

#include "ui/settings/about_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Drives the about tab through a scripted update hook. check() queues one answer, clicks the
// button and waits until it is enabled again, by which time the page's worker has taken the answer
// and the tab shows the result. The answers leave the queue in the order they were put in, and the
// mutex is needed because the test adds on its own thread while the hook takes on the worker.
class AboutTabTest : public SettingsPageTest {
protected:
    // What the next checks answer (taken on the page's worker).
    std::mutex mu;
    std::deque<std::optional<Json>> answers;
    bool no_hook = false;

    void open() {
        // Runs inside start(), so no_hook has to be set before open(); changing it later has no
        // effect.
        adjust_setup = [this](shell::ShellSetup& s) {
            if (no_hook) {
                s.hooks.check_for_update = nullptr;
                return;
            }
            s.hooks.check_for_update = [this]() -> shell::UpdateInfo {
                std::lock_guard lk(mu);
                // With nothing queued the hook answers as if there were no newer version, so an
                // unscripted check still ends.
                if (answers.empty()) return std::nullopt;
                auto a = answers.front();
                answers.pop_front();
                return a;
            };
        };
        start();
        open_tab("about");
    }
    ui::AboutTab* about() { return page()->about(); }
    QString status() { return about()->status_label->text(); }
    // Clicks the check with `answer` waiting and waits for its result.
    void check(std::optional<Json> answer) {
        {
            // The lock ends before the click. Held through the wait below, it would keep the hook
            // from the queue and the button would stay disabled.
            std::lock_guard lk(mu);
            answers.push_back(std::move(answer));
        }
        about()->check_button->click();
        EXPECT_FALSE(about()->check_button->isEnabled());
        ASSERT_TRUE(eventually([this] { return about()->check_button->isEnabled(); }));
    }
    bool download_shown() {
        // isVisibleTo() asks whether the button would show inside the page, whatever the window's
        // own state; a button not yet made counts as not shown.
        return about()->download_button && about()->download_button->isVisibleTo(page());
    }
};

TEST_F(AboutTabTest, CheckResultsShowVersionNotesAndTheDownloadButton) {
    open();
    EXPECT_EQ(about()->version_label->text(), q("v") + to_q(std::string(config::APP_VERSION)));
    EXPECT_TRUE(status().isEmpty());

    // The notes lose the blanks at both ends but keep the line break between them.
    check(Json{
        {"version", "3.5.0"}, {"notes", "  修正列印\n加快開單  "}, {"url", "https://example.test/p.zip"}});
    EXPECT_EQ(status(), q("有新版 v3.5.0 可用。\n更新說明:修正列印\n加快開單"));
    EXPECT_TRUE(about()->status_label->styleSheet().contains(QStringLiteral("#C2410C")));
    EXPECT_TRUE(download_shown());

    // Without a url there is nothing to download, so the button left by the check before has to
    // go.
    check(Json{{"version", "3.6.0"}});
    EXPECT_EQ(status(), q("有新版 v3.6.0 可用。"));
    EXPECT_FALSE(download_shown());

    // A missing version is shown as "?", and the url alone is enough to bring the button back.
    check(Json{{"notes", "x"}, {"url", "https://example.test/p.zip"}});
    EXPECT_TRUE(status().startsWith(q("有新版 v? 可用。")));
    EXPECT_TRUE(download_shown());

    check(std::nullopt);
    EXPECT_EQ(status(), q("目前已是最新版本(或雲端尚未發佈新版)。"));
    EXPECT_TRUE(about()->status_label->styleSheet().contains(QStringLiteral("#166534")));
    EXPECT_FALSE(download_shown());
    EXPECT_FALSE(about()->pending_update());
}

TEST_F(AboutTabTest, UpdateStartsOnlyAfterTheQuestionAndAFailureIsShown) {
    open();
    std::vector<Json> started;
    std::string fail;
    // Reads `fail` by reference: while it is empty the flow starts, and once it is set the same
    // stub reports that text. The manifest is recorded in both cases.
    about()->start_flow = [&](const Json& m, std::string& error) {
        started.push_back(m);
        error = fail;
        return fail.empty();
    };
    const Json manifest{{"version", "3.5.0"}, {"url", "https://example.test/p.zip"}};
    check(manifest);

    DialogScript::push_button(QMessageBox::Cancel);
    about()->download_button->click();
    EXPECT_TRUE(eventually([] { return !window_named("unified_dialog") && last_dialog(); }));
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("確認更新"));
    EXPECT_TRUE(last_dialog()->text.contains(q("將下載並安裝新版 v3.5.0。")));
    // Runs whatever the cancelled question might have left on the app's timers, so the empty list
    // means refused and not merely late.
    advance(100);
    EXPECT_TRUE(started.empty());

    DialogScript::push_button(QMessageBox::Ok);
    about()->download_button->click();
    ASSERT_TRUE(eventually([&] { return started.size() == 1; }));
    EXPECT_EQ(started[0], manifest);

    fail = "無法建立更新工作區";
    DialogScript::push_button(QMessageBox::Ok);
    about()->download_button->click();
    ASSERT_TRUE(eventually([&] { return started.size() == 2; }));
    EXPECT_EQ(status(), q("更新啟動失敗:無法建立更新工作區"));
    EXPECT_TRUE(about()->status_label->styleSheet().contains(QStringLiteral("#B91C1C")));
}

TEST_F(AboutTabTest, WithoutTheCheckHookTheButtonSaysNotYetOpen) {
    no_hook = true;
    open();
    about()->check_button->click();
    EXPECT_TRUE(toast_shown("此功能尚未開放,敬請期待"));
    EXPECT_TRUE(about()->check_button->isEnabled());
}

}  // namespace
}  // namespace tw::test
