// The LINE notice tab: the pickup switch-off at build, collecting and saving
// the block, the card previews and a notice run started by hand against the
// fake LINE API.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <atomic>
#include <future>

#include "net/auto_notify.h"
#include "net/https_client.h"
#include "store/database.h"
#include "store/scheduler_hooks.h"
#include "support/fake_relay.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/line_notify_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;
namespace an = net::auto_notify;

// The text expected in the file when the pickup switch is turned off and the stored block has no
// template of its own.
const char* const PICKUP_DEFAULT = "【顧客姓名】您好,您的衣物已清洗完畢、可以取件囉!歡迎撥空前來。";

// Builds the settings page over a chosen settings file and checks the "auto_notify" block on disk
// after each action. The two fake servers are made only by the test that really sends a notice,
// and stay null in the others. At the end the program goes first, then the servers it may call.
class LineNotifyTabTest : public SettingsPageTest {
protected:
    void TearDown() override {
        app.reset();
        line.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        SettingsPageTest::TearDown();
    }
    // Starts the program and builds the page; `before` is the file as the
    // program left it at start, before the tab was built.
    void start_and_build(std::string* before = nullptr) {
        start();
        if (before) *before = settings_file();
        // Called for its effect: the page is built here, and the switch-off under test happens
        // during that.
        page();
    }
    ui::LineNotifyTab* tab() { return page()->findChild<ui::LineNotifyTab*>(); }
    QLineEdit* entry(const char* n) { return find<QLineEdit>(QString::fromLatin1(n)); }
    QPlainTextEdit* box(const char* n) { return find<QPlainTextEdit>(QString::fromLatin1(n)); }
    QLabel* label(const char* n) { return find<QLabel>(QString::fromLatin1(n)); }
    QCheckBox* check(const char* n) { return find<QCheckBox>(QString::fromLatin1(n)); }
    QPushButton* button(const char* n) { return find<QPushButton>(QString::fromLatin1(n)); }
    // Reads the file anew at each call, so a copy taken before a click does not show what the
    // click wrote.
    Json block() { return settings_json()["auto_notify"]; }

    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<FakeLineApi> line;
};

TEST_F(LineNotifyTabTest, ADailyPickupSwitchFoundOnIsSavedOffOnceAtBuild) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // the settings file; none: no file
        Json pickup_after;                  // null: the file is not written
    };
    // Only a switch found on leads to a write, and the pickup block is then rebuilt from the
    // switch and the template alone. In the first case the "days" of 2 is gone afterwards while
    // the shop's own text stays. A block without a text gets the default one.
    const std::vector<Case> cases = {
        {"on with a shop-made text",
         R"({"shop_name": "洗衣坊", "auto_notify": {"send_time": "09:30", "last_run_date": "2026-03-14",
             "pickup": {"enabled": true, "template": "自訂 【顧客姓名】", "days": 2}}})",
         Json{{"enabled", false}, {"template", "自訂 【顧客姓名】"}}},
        {"on without a text", R"({"auto_notify": {"pickup": {"enabled": true}}})",
         Json{{"enabled", false}, {"template", PICKUP_DEFAULT}}},
        {"off", R"({"auto_notify": {"pickup": {"enabled": false, "template": "x"}}})", nullptr},
        {"no block", R"({"shop_name": "洗衣坊"})", nullptr},
        {"no file", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program and the settings file of the case before both have to go, or the next start
        // would find an already corrected switch.
        app.reset();
        std::filesystem::remove(config::UI_CONFIG_FILE());
        settings_text = c.stored;
        std::string before;
        start_and_build(&before);
        ASSERT_TRUE(page()->tab_built("line_notify"));
        // No write at all is wanted here, so the whole file is compared and not just the block.
        if (c.pickup_after.is_null()) {
            EXPECT_EQ(settings_file(), before);
            continue;
        }
        const Json b = block();
        EXPECT_EQ(b["pickup"], c.pickup_after);
        // With the pickup part taken out of both sides, the rest of the block must be equal, such
        // as the send time and the last run date.
        Json left = Json::parse(before)["auto_notify"];
        left.erase("pickup");
        Json now = b;
        now.erase("pickup");
        EXPECT_EQ(now, left);  // every other key stays
    }
}

TEST_F(LineNotifyTabTest, AFileThatCannotBeWrittenShowsTheFailureAndRunsNothing) {
    start_and_build();
    open_tab("line_notify");
    const std::string broken = "{\"auto_notify\": {";
    write_file(config::UI_CONFIG_FILE(), broken);
    // With a notice switched on, "run now" cannot end at the toast saying that all three are off.
    // It has to fail at the save.
    check("ln_overdue_on")->setChecked(true);
    for (const char* b : {"ln_save_all", "ln_run_now"}) {
        SCOPED_TRACE(b);
        DialogScript::shown().clear();
        click(button(b));
        EXPECT_EQ(toasts(), std::vector<QString>{q("設定存檔失敗(設定沒有被儲存)")});
        // The failure is told by a toast alone, and the run does not get as far as opening a
        // dialog.
        EXPECT_FALSE(last_dialog());
        EXPECT_EQ(settings_file(), broken);
    }
}

TEST_F(LineNotifyTabTest, CollectedValuesFollowTheRules) {
    start_and_build();
    open_tab("line_notify");
    struct Case {
        const char* days;
        const char* cooldown;
        const char* send_time;
        int64_t want_days, want_cooldown;
        const char* want_time;  // nullptr: refused, nothing written
    };
    // An empty, zero or unreadable number falls back to the default, 3 days or 7 for the cooldown,
    // while a negative one is raised to 1. So "0" days gives 3 but "-2" gives 1, and "1,000" is
    // read as 1000. A blank time becomes 10:00 and "0:05" is padded to "00:05". In the refused
    // rows the two wanted numbers are not looked at.
    const std::vector<Case> cases = {
        {"", "0", "", 3, 7, "10:00"},
        {"0", "-3", "9:00", 3, 1, "09:00"},
        {"abc", "7", " 10:30 ", 3, 7, "10:30"},
        {"2.5", "14", "23:59", 3, 14, "23:59"},
        {"1,000", "1", "0:05", 1000, 1, "00:05"},
        {"-2", "2", "10:00", 1, 2, "10:00"},
        {"5", "5", "24:00", 0, 0, nullptr},
        {"5", "5", "9點", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.days) + " / " + c.cooldown + " / " + c.send_time);
        DialogScript::shown().clear();
        entry("ln_days")->setText(q(c.days));
        entry("ln_cooldown")->setText(q(c.cooldown));
        entry("ln_send_time")->setText(q(c.send_time));
        const std::string before = settings_file();
        click(button("ln_save_all"));
        if (!c.want_time) {
            EXPECT_EQ(toasts(), std::vector<QString>{q("時間格式錯誤,請輸入 HH:MM(例如 10:00)")});
            EXPECT_EQ(settings_file(), before);
            // Starting a run saves the fields first, so it has to refuse the same bad time and
            // leave the file alone too.
            click(button("ln_run_now"));
            EXPECT_EQ(settings_file(), before);
            continue;
        }
        EXPECT_TRUE(toast_shown("LINE 通知設定已全部儲存"));
        const Json b = block();
        EXPECT_EQ(b["overdue"]["days"], c.want_days);
        EXPECT_EQ(b["overdue"]["cooldown"], c.want_cooldown);
        EXPECT_EQ(b["send_time"], c.want_time);
    }
}

TEST_F(LineNotifyTabTest, SavesReplaceTheirBlocksOnlyAndTheRunLeavesTheOrderDetailAlone) {
    // The stored block has keys the tab has no field for: "extra_key" beside the blocks and "kept"
    // inside the order detail. They show which parts a save merges and which it replaces.
    settings_text = R"({"auto_notify": {"last_run_date": "2026-03-14", "extra_key": [1, 2],
        "order_detail": {"enabled": true, "post_ask": false, "footer_text": "謝謝", "kept": 1},
        "overdue": {"enabled": false, "days": 4, "cooldown": 9, "template": "逾期了"}},
        "line_relay": {"shop_id": "s1"}})";
    start_and_build();
    open_tab("line_notify");
    EXPECT_EQ(entry("ln_days")->text(), q("4"));
    EXPECT_EQ(box("ln_footer")->toPlainText(), q("謝謝"));

    // The run writes the collected update without the order-detail box.
    check("ln_od_enabled")->setChecked(false);
    box("ln_footer")->setPlainText(q("改過"));
    box("ln_tpl_pickup")->setPlainText(q("  取件囉  "));
    click(button("ln_run_now"));
    // The run stops because nothing is switched on, but only after it has written: the trimmed
    // pickup text checked below is already in the file.
    EXPECT_TRUE(toast_shown("目前三項都沒開,先開啟至少一項再試跑"));
    Json b = block();
    EXPECT_EQ(b["order_detail"],
              (Json{{"enabled", true}, {"post_ask", false}, {"footer_text", "謝謝"}, {"kept", 1}}));
    EXPECT_EQ(b["pickup"], (Json{{"enabled", false}, {"template", "取件囉"}}));
    EXPECT_EQ(b["last_run_date"], "2026-03-14");
    EXPECT_EQ(b["extra_key"], Json::array({1, 2}));
    EXPECT_EQ(settings_json()["line_relay"], (Json{{"shop_id", "s1"}}));

    click(button("ln_save_all"));
    b = block();
    // Saving everything replaces the order detail as a whole, so "kept" is gone, while "post_ask"
    // keeps its stored value of false.
    EXPECT_EQ(b["order_detail"], (Json{{"enabled", false}, {"post_ask", false}, {"footer_text", "改過"}}));
    EXPECT_EQ(b["last_run_date"], "2026-03-14");
    // Keys outside the three notice blocks survive both ways of saving.
    EXPECT_EQ(b["extra_key"], Json::array({1, 2}));
    EXPECT_EQ(b["overdue"], (Json{{"enabled", false}, {"days", 4}, {"cooldown", 9}, {"template", "逾期了"}}));
}

TEST_F(LineNotifyTabTest, PreviewsDrawTheTextAsTypedOverTheSample) {
    // A shop name of blanks counts as none, and the cards show "本店" in its place.
    settings_text = R"({"shop_name": "  "})";
    start_and_build();
    auto* t = open_tab("line_notify")->findChild<ui::LineNotifyTab*>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(label("ln_preview_shop_pickup")->text(), q("本店"));
    EXPECT_EQ(label("ln_preview_shop_order")->text(), q("本店"));
    EXPECT_EQ(label("ln_preview_sub_pickup")->text(), q("取件通知"));
    EXPECT_EQ(label("ln_preview_sub_overdue")->text(), q("取件提醒"));
    EXPECT_EQ(label("ln_preview_shop_overdue")->styleSheet().contains(q("#e8850c")), true);

    auto* body = label("ln_preview_body_overdue");
    // The name tag is replaced at both places, the unknown tag stays as typed, and the markup must
    // appear as plain characters and not as bold text.
    box("ln_tpl_overdue")->setPlainText(q("【顧客姓名】/【顧客姓名】 【其他】 <b>粗</b>"));
    const QString sample = q(ui::PREVIEW_SAMPLE_NAME);
    EXPECT_EQ(body->text(), sample + q("/") + sample + q(" 【其他】 <b>粗</b>"));
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
    // A long text wraps in the card and the card keeps room for every line.
    box("ln_tpl_overdue")->setPlainText(QString(q("您的衣物已清洗完畢,可以取件囉。")).repeated(6));
    EXPECT_GE(body->minimumHeight(), body->heightForWidth(460));
    // A floor of three lines makes sure that the long text has really wrapped, which a comparison
    // with the label's own height alone would not show.
    EXPECT_GE(body->minimumHeight(), 3 * QFontMetrics(body->font()).lineSpacing());
    box("ln_tpl_overdue")->clear();
    EXPECT_EQ(body->text(), q("(訊息內容)"));

    // A tag button puts its tag at the cursor.
    box("ln_tpl_pickup")->setPlainText(q("AB"));
    // textCursor() returns a copy, so the new position takes effect only when the cursor is set
    // back on the box.
    QTextCursor cur = box("ln_tpl_pickup")->textCursor();
    cur.setPosition(1);
    box("ln_tpl_pickup")->setTextCursor(cur);
    // With the cursor between A and B the tag lands in the middle. The box keeps the tag itself,
    // while the preview below shows the sample amount, "$500", in its place.
    click(button("ln_var_ln_tpl_pickup_5"));
    EXPECT_EQ(box("ln_tpl_pickup")->toPlainText(), q("A【金額】B"));
    EXPECT_EQ(label("ln_preview_body_pickup")->text(), q("A$500B"));

    box("ln_footer")->setPlainText(q("  "));
    EXPECT_EQ(label("ln_preview_footer")->text(), q("(未設結尾語 → 該行不顯示)"));
    box("ln_footer")->setPlainText(q("下次見"));
    EXPECT_EQ(label("ln_preview_footer")->text(), q("下次見"));

    t->ln_switch(QStringLiteral("order"));
    EXPECT_TRUE(find(QStringLiteral("ln_sub_order"))->isVisibleTo(page()));
    EXPECT_FALSE(find(QStringLiteral("ln_sub_pickup"))->isVisibleTo(page()));
}

TEST_F(LineNotifyTabTest, RunNowSendsThroughTheStoreAndSaysWhenNoRunStarted) {
    relay = std::make_unique<FakeRelay>(root() / "relay");
    line = std::make_unique<FakeLineApi>(root() / "line");
    // The third value is the channel token, which the send needs besides the relay connection.
    relay->configure("shop1", "pk-secret", "line-token");
    start_and_build();
    auto& db = *app->db;
    ASSERT_TRUE(db.execute_sql(
        "INSERT INTO customers (id, name, phone, line_uid) VALUES ('C1', '王小明', '0911', 'U1')", {}));
    // An order marked ready, still waiting for pickup and with an expected date, for a customer
    // with a LINE id: the one notice the overdue run has to send.
    ASSERT_TRUE(
        db.execute_sql("INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
                       "is_ready, expected_date, "
                       "payment_method) VALUES ('O1', '2026-03-01 09:00:00', 'C1', '', '0911', 300, '', "
                       "'待出', 1, '2026-03-10', '')",
                       {}));
    // The scheduler's notice hook, held until the test lets it go.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Atomic because the hook counts on a background thread while the test reads the value here.
    std::atomic<int> runs{0};
    BackgroundHooks hooks;
    an::install_hooks(hooks, db);
    const auto real = hooks.run_auto_notify;
    // Counts and waits, then hands over to the real hook, which was copied out beforehand. The
    // counter and the gate are captured by reference, so the background job has to be joined
    // before this test returns.
    hooks.run_auto_notify = [&, real](bool force) {
        ++runs;
        released.wait();
        return real(force);
    };
    db.set_background_hooks(hooks);

    open_tab("line_notify");
    check("ln_overdue_on")->setChecked(true);
    // Answers the question that the run asks before it starts.
    DialogScript::push_button(QMessageBox::Ok);
    click(button("ln_run_now"));
    ASSERT_TRUE(eventually([&] { return last_dialog() && last_dialog()->title == q("已開始試跑"); }));
    ASSERT_TRUE(close_dialogs());
    // Once the count is 1 the run has entered the hook and is waiting there, and only then is the
    // second click made.
    EXPECT_TRUE(eventually([&] { return runs == 1; }));

    DialogScript::push_button(QMessageBox::Ok);
    click(button("ln_run_now"));
    ASSERT_TRUE(eventually([&] {
        return last_dialog() && last_dialog()->text == q("上一輪通知還在發送中,這次沒有開始,請稍後再試。");
    }));
    ASSERT_TRUE(close_dialogs());
    // The gate must open before the join, or the join would wait for a run that cannot finish.
    release.set_value();
    db.join_background_jobs();
    // Still 1: the second click was turned away before it reached the hook, and so just one
    // message went out.
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(line->pushes().size(), 1u);
    EXPECT_EQ(line->pushes()[0].json()["to"], "U1");

    // Overdue off: nothing asked, nothing sent.
    check("ln_overdue_on")->setChecked(false);
    DialogScript::shown().clear();
    click(button("ln_run_now"));
    EXPECT_EQ(toasts(), std::vector<QString>{q("目前三項都沒開,先開啟至少一項再試跑")});
    EXPECT_FALSE(last_dialog());
    db.join_background_jobs();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(line->pushes().size(), 1u);
}

}  // namespace
}  // namespace tw::test
