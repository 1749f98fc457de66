// The update prompt and the progress screen under the offscreen platform,
// with the installation scripted and the timers on the set clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "shell/clock_timers.h"
#include "shell/qt_text.h"
#include "shell/update_progress.h"
#include "shell/update_prompt.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "support/temp_home.h"

using namespace tw::shell;
using tw::Json;
using tw::Outcome;
using tw::to_q;
using tw::test::find_button;
using tw::test::WINDOW_WAIT_MS;

namespace {

class UpdateScreensTest : public tw::test::TempHomeTest {
protected:
    void TearDown() override {
        // The screens are created without a parent, so no other widget deletes those still open
        // when a test ends. They go before the temporary home does.
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        TempHomeTest::TearDown();
    }
};

TEST(UpdateNotes, FormatsBulletLines) {
    // Leading marks such as -, *, ・ and · become one bullet style, blank lines vanish and ends are
    // trimmed. Notes with only white space give the default sentence. When each line is a bare
    // mark, no item is left, and the notes are kept as they came behind one bullet: "- \n*"
    // becomes "• - \n*".
    const struct {
        const char* notes;
        const char* want;
    } cases[] = {
        {"- 修正收據列印\n\n* 加快啟動", "• 修正收據列印\n• 加快啟動"},
        {"", "• 穩定性與使用體驗優化。"},
        {"  \r\n ", "• 穩定性與使用體驗優化。"},
        {"・ 一\r\n• 二  \n· 三", "• 一\n• 二\n• 三"},
        {"- \n*", "• - \n*"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_notes(to_q(c.notes)), to_q(c.want)) << c.notes;
}

TEST(UpdatePhases, StepLineAndPercent) {
    // The download rows fit a straight line from 6% to 60%: half done is 6 + 0.5 x 54 = 33. The
    // other phases come without a fraction and have a fixed percentage.
    const struct {
        const char* phase;
        std::optional<double> fraction;
        const char* step;
        const char* percent;
    } cases[] = {
        {"start", std::nullopt, "開始下載更新…", "6%"},
        {"download", 0.5, "下載更新中…", "33%"},
        {"download", 1.0, "下載更新中…", "60%"},
        {"verify", std::nullopt, "驗證檔案完整性…", "64%"},
        {"extract", std::nullopt, "解壓縮更新檔…", "72%"},
        {"stage", std::nullopt, "保留你的資料(訂單 / 設定 / 照片)…", "85%"},
        {"script", std::nullopt, "即將套用更新…", "93%"},
        {"done", std::nullopt, "更新完成,準備重新啟動…", "100%"},
    };
    for (const auto& c : cases) {
        const auto v = update_phase_view(c.phase, c.fraction);
        // The result is optional, so it must be asserted before it is dereferenced below.
        ASSERT_TRUE(v) << c.phase;
        EXPECT_EQ(v->first, to_q(c.step));
        EXPECT_EQ(percent_text(v->second), to_q(c.percent)) << c.phase;
    }
    // A download of unknown length moves nothing.
    EXPECT_FALSE(update_phase_view("download", std::nullopt));
}

TEST_F(UpdateScreensTest, PromptShowsVersionsAndHandsTheManifestOn) {
    int accepted = 0;
    std::string got_version;
    // The manifest has no version. The prompt shows "v?" for it, but the callback must receive the
    // manifest without that placeholder, so its own default "none" comes out.
    QPointer<UpdatePromptDialog> dlg =
        new UpdatePromptDialog(nullptr, Json{{"notes", "- 新功能"}}, [&](const Json& info) {
            ++accepted;
            got_version = info.value("version", std::string("none"));
        });
    // The window has to be on screen before its picture is saved.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, WINDOW_WAIT_MS));
    tw::test::save_artefact(dlg, QStringLiteral("update_prompt"));
    auto* versions = dlg->findChild<QLabel*>(QStringLiteral("update_versions"));
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->text(), to_q("目前版本 v3.4.0　→　最新版本 v?"));
    EXPECT_EQ(dlg->findChild<QPlainTextEdit*>(QStringLiteral("update_notes"))->toPlainText(),
              to_q("• 新功能"));
    QPushButton* go = find_button(dlg, to_q("立即更新"));
    ASSERT_TRUE(go);
    go->click();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(got_version, "none");
    // Accepting also closes the prompt. Its deletion comes through the event loop, hence the wait
    // for the QPointer to turn null.
    EXPECT_TRUE(tw::test::eventually([&] { return dlg.isNull(); }));

    // This callback raises the same counter, so a count still at 1 afterwards shows that putting
    // the update off does not accept it.
    QPointer<UpdatePromptDialog> later =
        new UpdatePromptDialog(nullptr, Json{{"version", "3.5.0"}}, [&](const Json&) { ++accepted; });
    find_button(later, to_q("稍後再說"))->click();
    EXPECT_TRUE(tw::test::eventually([&] { return later.isNull(); }));
    EXPECT_EQ(accepted, 1);
}

// Plays the installation for the progress screen. A test sets the phases and both results, hands
// ops() to the screen and moves timers by hand, then reads the counters to see which steps ran.
// The operations hold pointers into this object, so it must be alive whenever one of them is
// called.
struct Flow {
    ClockTimers timers;
    // Atomic, so that apply may run on another thread than the test that reads the count.
    std::atomic<int> applies{0};
    int finalizes = 0, ends = 0;
    Outcome apply_result{true, "ok"};
    Outcome finalize_result{true, "ok"};
    std::vector<std::pair<std::string, std::optional<double>>> phases;

    UpdateFlowOps ops() {
        UpdateFlowOps o;
        o.timers = &timers;
        o.apply = [this](const Json&, const UpdateFlowOps::Progress& progress) {
            // The scripted phases are all reported, in order, before the result is returned. A
            // missing fraction stands for progress of unknown extent.
            for (const auto& [p, f] : phases) progress(p, f, "");
            ++applies;
            return apply_result;
        };
        o.finalize = [this] {
            ++finalizes;
            return finalize_result;
        };
        o.end_program = [this] { ++ends; };
        return o;
    }
};

TEST_F(UpdateScreensTest, SuccessCountsDownAndEndsOnce) {
    Flow flow;
    flow.phases = {{"start", std::nullopt}, {"download", 0.5}};
    auto* screen = new UpdateProgressScreen(nullptr, Json{{"version", "3.5.0"}}, flow.ops());
    // Starting alone does not begin the work: the labels keep their first texts until the clock is
    // moved by 250 ms.
    screen->start();
    EXPECT_EQ(screen->version_label()->text(), to_q("更新到 v3.5.0"));
    EXPECT_EQ(screen->step_label()->text(), to_q("準備更新…"));
    EXPECT_EQ(screen->percent_label()->text(), to_q("0%"));
    flow.timers.advance(std::chrono::milliseconds(250));
    // The result of apply is awaited in real time, while the countdown follows the set clock. It
    // therefore cannot run past 3 during the wait.
    ASSERT_TRUE(tw::test::eventually([&] { return screen->step_label()->text().contains(to_q("3 秒後")); }));
    EXPECT_EQ(screen->step_label()->text(), to_q("更新完成,3 秒後自動重新啟動…"));
    tw::test::save_artefact(screen, QStringLiteral("update_progress_countdown"));
    // The last scripted phase was a half-finished download, so the 100% comes from the successful
    // result and not from a reported phase.
    EXPECT_EQ(screen->percent_label()->text(), to_q("100%"));
    flow.timers.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(screen->step_label()->text(), to_q("更新完成,2 秒後自動重新啟動…"));
    // 1000 + 1999 is one millisecond short of the three seconds, so nothing may be finalized yet.
    // The next single millisecond completes them.
    flow.timers.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(flow.finalizes, 0);
    flow.timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(flow.finalizes, 1);
    EXPECT_EQ(flow.ends, 1);
    // Moves well past the end to show that no timer is left that would end the program a second
    // time.
    flow.timers.advance(std::chrono::seconds(10));
    EXPECT_EQ(flow.ends, 1);
    EXPECT_EQ(flow.applies, 1);
}

TEST_F(UpdateScreensTest, FailureAndCancelledViewsOfferClose) {
    struct Case {
        const char* name;
        bool apply_ok;
        const char* step;
        const char* error;
    };
    // The first case fails while installing. In the second, apply succeeds and the countdown runs,
    // and the failure comes from finalize.
    const Case cases[] = {
        {"installation failed", false, "更新未完成", "更新失敗:磁碟已滿\n沒有變更任何資料,可以繼續使用。"},
        {"last sync failed", true, "更新已取消",
         "換版前同步照片失敗,本次不換版:磁碟已滿\n\n為了不弄丟剛剛的交易,這次更新已經取消,"
         "程式與資料都沒有變動,"
         "可以繼續正常使用。\n請確認磁碟空間後再試一次。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow;
        flow.phases = {{"start", std::nullopt}, {"download", std::nullopt}};
        // The failure text is given even when apply succeeds. The cancelled view must not show it,
        // as its expected error is built from finalize's message.
        flow.apply_result = {c.apply_ok, "更新失敗:磁碟已滿"};
        flow.finalize_result = {false, "換版前同步照片失敗,本次不換版:磁碟已滿"};
        QPointer<UpdateProgressScreen> screen = new UpdateProgressScreen(nullptr, Json::object(), flow.ops());
        screen->start();
        EXPECT_EQ(screen->version_label()->text(), to_q("更新到 v?"));
        flow.timers.advance(std::chrono::milliseconds(250));
        ASSERT_TRUE(tw::test::eventually([&] {
            // Either ending stops the wait: a failed apply shows the close button, a successful
            // one starts the countdown.
            return !screen->close_button()->isHidden() || screen->step_label()->text().contains(to_q("秒後"));
        }));
        // Runs the countdown out so that finalize is called and refuses. The view is checked right
        // after, without waiting.
        if (c.apply_ok) flow.timers.advance(std::chrono::seconds(3));
        EXPECT_EQ(screen->step_label()->text(), to_q(c.step));
        EXPECT_EQ(screen->error_label()->text(), to_q(c.error));
        // Nothing is being updated now: neither the heading nor the notice says so.
        for (const char* gone : {"update_title", "update_notice"}) {
            auto* l = screen->findChild<QLabel*>(to_q(gone));
            ASSERT_NE(l, nullptr) << gone;
            EXPECT_TRUE(l->isHidden()) << gone;
        }
        tw::test::save_artefact(screen, QStringLiteral("update_progress_") +
                                            QString::fromUtf8(c.apply_ok ? "cancelled" : "failed"));
        // The percentage must return to 0, although the scripted start phase stands for 6%.
        EXPECT_EQ(screen->percent_label()->text(), to_q("0%"));
        // Neither failure may end the program, since both messages tell the user to carry on
        // working.
        EXPECT_EQ(flow.ends, 0);
        screen->close_button()->click();
        // The screen must be gone before this pass ends, because its operations point into flow,
        // which is destroyed with the pass.
        EXPECT_TRUE(tw::test::eventually([&] { return screen.isNull(); }));
    }
}

}  // namespace
