// The checkout tab (workflow, shop methods, default method, top-up bonus) and
// the LINE Pay information tab.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "net/line_pay.h"
#include "store/payment_methods.h"
#include "store/security.h"
#include "store/topup.h"
#include "support/fake_line_pay.h"
#include "support/qt/dialog_waits.h"
#include "support/store_reads.h"
#include "ui/settings/checkout_tab.h"
#include "ui/settings/line_pay_info_tab.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Fixture for the checkout tab and the LINE Pay information tab. The helpers drive the real
// widgets and scripted dialogs, and the tests then read the results from the settings file and the
// database.
class CheckoutTabTest : public SettingsPageTest {
protected:
    ui::CheckoutTab* pay() { return page()->checkout(); }
    // Reads the names from column 1 of the table as it stands now, so a call made before a pending
    // refresh still gives the old list.
    QStringList shop_methods() {
        QStringList out;
        for (int r = 0; r < pay()->methods->rowCount(); ++r) out << pay()->methods->item(r, 1)->text();
        return out;
    }
    // Picks an entry as a user would. An ASSERT inside a helper leaves just the helper, so the
    // test itself goes on after a failure here.
    static void choose(QComboBox* box, const QString& text) {
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
        // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the signal is
        // raised by hand; a slot connected to it would otherwise never run.
        emit box->activated(i);
    }
    // Fills in the add popup and confirms it. A null colour leaves the popup's own colour alone.
    // If the name is refused the popup stays open, and closing it is up to the caller.
    void add_method(const char* name, const char* color, bool cash) {
        click(find<QPushButton>(QStringLiteral("pm_add")));
        auto* popup = window_named("add_pm_dialog");
        ASSERT_NE(popup, nullptr);
        child_of<QLineEdit>(popup, "pm_name")->setText(q(name));
        if (color) {
            // The colour must be queued before the click, because the click is what asks for it.
            DialogScript::push_color(QColor(QString::fromLatin1(color)));
            child_of<QPushButton>(popup, "pm_color")->click();
        }
        child_of<QCheckBox>(popup, "pm_cash")->setChecked(cash);
        child_of<QPushButton>(popup, "confirm")->click();
    }
    void delete_selected(const QString& name) {
        // The name must be in the table: indexOf() gives -1 for an unknown one, and then no row
        // would be selected.
        pay()->methods->selectRow(static_cast<int>(shop_methods().indexOf(name)));
        click(find<QPushButton>(QStringLiteral("pm_delete")));
    }
};

TEST_F(CheckoutTabTest, ShopMethodsRefuseReservedNamesAndTheCashMethodStays) {
    start();
    open_tab("order_pay");
    // An unconnected LINE Pay is listed like an ordinary shop method. Once it is bound it leaves
    // this table, which later tests check.
    EXPECT_EQ(shop_methods(), (QStringList{q("現金"), q("LINE Pay")}));
    EXPECT_EQ(child_of<QLabel>(pay()->gateways, "gateway_state")->text(), q("○ 未連線"));

    const struct {
        const char* name;
        const char* toast;
    } refused[] = {{"  ", "請輸入名稱"},
                   {"儲值金卡", "保留字不可使用"},
                   {"LINE Pay", "「LINE Pay」是 API 金流串接的名稱,請到下方「API 金流串接」連接"}};
    for (const auto& c : refused) {
        add_method(c.name, nullptr, false);
        // The latest toast is compared instead of searching them all, so a message left by an
        // earlier case cannot satisfy this one.
        EXPECT_EQ(toasts().back(), q(c.toast)) << c.name;
        ASSERT_NE(window_named("add_pm_dialog"), nullptr);
        // Closing the popup keeps the next round from finding this one by the same window name.
        window_named("add_pm_dialog")->close();
    }

    // "現金" again: its colour replaced, the keypad off.
    add_method("現金", "#123456", false);
    // The save does not have to finish within the click, so the test polls and moves the fixture's
    // time on at each try.
    EXPECT_TRUE(eventually([&] {
        advance(50);
        return toast_shown("已新增支付方式");
    }));
    EXPECT_EQ(read_text(*app->db, "SELECT color FROM payment_methods WHERE name = '現金'"), "#123456");
    EXPECT_EQ(read_int(*app->db, "SELECT is_cash FROM payment_methods WHERE name = '現金'"), 0);
    // Column 2 shows the cash mark, and "-" stands for a method without it.
    EXPECT_EQ(pay()->methods->item(static_cast<int>(shop_methods().indexOf(q("現金"))), 2)->text(), q("-"));

    delete_selected(q("現金"));
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("操作拒絕"));
    close_dialogs();
    // A count of exactly 1 covers two things: the delete was refused, and adding 現金 again earlier
    // updated the row instead of making a second one.
    EXPECT_EQ(read_int(*app->db, "SELECT COUNT(*) FROM payment_methods WHERE name = '現金'"), 1);
}

TEST_F(CheckoutTabTest, DefaultMethodDeletedLaterShowsNoneWhileTheNameStaysStored) {
    start();
    open_tab("order_pay");
    add_method("悠遊卡", "#1976D2", false);
    // The new method has to be in the table before it is chosen as the default, or the combo box
    // may not offer it yet.
    ASSERT_TRUE(eventually([&] {
        advance(50);
        return shop_methods().contains(q("悠遊卡"));
    }));
    choose(pay()->default_pm, q("悠遊卡"));
    EXPECT_EQ(settings_json()["default_payment_method"], "悠遊卡");
    EXPECT_TRUE(toast_shown("預設付款方式已儲存"));

    // Queues the answer to the confirmation question that the delete will raise.
    DialogScript::push_button(QMessageBox::Ok);
    delete_selected(q("悠遊卡"));
    ASSERT_TRUE(eventually([&] {
        advance(50);
        return !shop_methods().contains(q("悠遊卡"));
    }));
    // The stored name no longer matches an entry, so the box falls back to "not set" for display.
    // The fallback must not be saved, or merely refreshing the tab would change the setting.
    EXPECT_EQ(pay()->default_pm->currentText(), q("(不指定)"));
    EXPECT_EQ(settings_json()["default_payment_method"], "悠遊卡");

    choose(pay()->default_pm, q("LINE Pay"));
    EXPECT_EQ(settings_json()["default_payment_method"], "LINE Pay");
    choose(pay()->default_pm, q("(不指定)"));
    // Choosing "not set" by hand does write, and it stores an empty string and not the label of
    // the entry.
    EXPECT_EQ(settings_json()["default_payment_method"], "");
}

TEST_F(CheckoutTabTest, WorkflowListRunsTheGroupSave) {
    // The settings text has to be in place before start(), so that the program and the tab begin
    // with it.
    settings_text = R"({"payment_workflow": "post"})";
    start();
    open_tab("order_pay");
    EXPECT_EQ(pay()->workflow->currentText(), q("固定後結帳 (取件時付款)"));
    choose(pay()->workflow, q("固定先結帳 (建立時付款)"));
    // The file holds short keys, not labels: the three entries map to "ask", "pre" and "post".
    // Rewording a label is harmless to stored settings, but changing a key is not.
    EXPECT_EQ(settings_json()["payment_workflow"], "pre");
    choose(pay()->workflow, q("每次詢問 (預設)"));
    EXPECT_EQ(settings_json()["payment_workflow"], "ask");
}

TEST_F(CheckoutTabTest, TopUpBonusEntriesAreReadAsMoney) {
    start();
    open_tab("order_pay");
    // With no bonus settings stored, the fields show 1000 and 100.
    EXPECT_EQ(pay()->bonus_threshold->text(), QStringLiteral("1000"));
    EXPECT_EQ(pay()->bonus_amount->text(), QStringLiteral("100"));
    // An unreadable threshold becomes 1, the lowest accepted, while an empty one takes the default
    // of 1000. An empty or negative bonus becomes 0. Thousands commas are dropped, so "2,000" is
    // 2000. Halves round up: 12.5 gives 13, where rounding to even would give 12.
    const struct {
        const char* threshold;
        const char* bonus;
        int64_t want_threshold;
        int64_t want_bonus;
    } cases[] = {{"abc", "100", 1, 100},
                 {"", "", 1000, 0},
                 {"1000", "-50", 1000, 0},
                 {"2,000", "2,000", 2000, 2000},
                 {"999.5", "12.5", 1000, 13}};
    pay()->bonus_switch->setChecked(true);
    for (const auto& c : cases) {
        pay()->bonus_threshold->setText(q(c.threshold));
        pay()->bonus_amount->setText(q(c.bonus));
        click(find<QPushButton>(QStringLiteral("bonus_save")));
        // The file is read again after each save, so the values compared are the stored ones and
        // not what the fields show.
        const Json s = settings_json();
        EXPECT_EQ(s["topup_bonus_threshold"], c.want_threshold) << c.threshold;
        EXPECT_EQ(s["topup_bonus_amount"], c.want_bonus) << c.bonus;
        EXPECT_EQ(s["topup_bonus_enabled"], true);
    }
    EXPECT_TRUE(toast_shown("儲值優惠已儲存"));
    // The top-up dialog's rule follows at once.
    const auto rule = topup::read_topup_bonus_rule();
    // The last case left a threshold of 1000 and a bonus of 13. A top-up of 3000 reaches the
    // threshold three times, and 3 x 13 is 39.
    EXPECT_EQ(rule.suggest(3000), 39);
}

TEST_F(CheckoutTabTest, LinePayStatusListsBoundMethodsAtEveryShowing) {
    start();
    auto& db = *app->db;
    open_tab("line_pay_info");
    // The same label is read again after the second open_tab(), so its text has to be renewed by
    // showing the tab, not by building it.
    auto* status = page()->line_pay()->status.data();
    EXPECT_EQ(status->text(), q("尚未綁定任何掃碼支付(到「結帳與支付」的付款方式按「綁定 API」)"));

    // This row has an empty API type, so it does not count as bound and is missing from the
    // expected list.
    ASSERT_TRUE(payment_methods::add_payment_method(db, "半綁", "#111111", 0, 1, "", "{}"));
    ASSERT_TRUE(payment_methods::update_payment_method_api(db, "LINE Pay", 1, "LINE Pay V4", "{}"));
    // The three configurations cover the choice of environment: "{}" without the key reads as
    // Sandbox, an explicit false as production, and text that does not parse as production.
    ASSERT_TRUE(payment_methods::add_payment_method(db, "正式", "#222222", 0, 1, "LINE Pay V4",
                                                    R"({"is_sandbox": false})"));
    ASSERT_TRUE(payment_methods::add_payment_method(db, "壞的", "#333333", 0, 1, "LINE Pay V4", "{broken"));
    open_tab("line_pay_info");
    EXPECT_EQ(status->text(), q("✅ 「LINE Pay」已綁定 LINE Pay V4(Sandbox 測試環境)\n"
                                "✅ 「正式」已綁定 LINE Pay V4(正式環境)\n"
                                "✅ 「壞的」已綁定 LINE Pay V4(正式環境)"));
    // The checkout tab sees the bound platform too.
    page()->switch_tab("order_pay");
    EXPECT_EQ(child_of<QLabel>(page()->checkout()->gateways, "gateway_state")->text(), q("● 已連線"));
    // A bound method is shown by the gateway card instead, so it must not appear in the shop table
    // as well.
    EXPECT_FALSE(shop_methods().contains(q("LINE Pay")));

    page()->switch_tab("line_pay_info");
    click(find<QPushButton>(QStringLiteral("lp_goto_pay")));
    EXPECT_EQ(page()->current_view(), "order_pay");
    // The view name alone could change without the frame following. isVisibleTo() asks about the
    // frame relative to the page, so the answer does not depend on the window being on screen.
    EXPECT_TRUE(page()->tab_frame("order_pay")->isVisibleTo(page()));
}

TEST_F(CheckoutTabTest, WizardStoresOnlyTheKeysThatPassedTheTest) {
    // The fake platform accepts requests signed for this channel and secret. The three key tests
    // below talk to it over TLS.
    FakeLinePay fake(root() / "tls", "1650000000", "s3cret");
    start();
    open_tab("order_pay");
    click(child_of<QPushButton>(pay()->gateways, "gateway_connect"));
    auto* wiz = window_named("gateway_wizard");
    ASSERT_NE(wiz, nullptr);
    auto* id = child_of<QLineEdit>(wiz, "wiz_channel_id");
    auto* secret = child_of<QLineEdit>(wiz, "wiz_secret");
    auto* status = child_of<QLabel>(wiz, "wiz_status");
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child_of<QCheckBox>(wiz, "wiz_sandbox")->isChecked());
    // The test button is disabled while a check runs, so its being enabled again marks the answer.
    // That relies on the click disabling it at once; otherwise the wait would end before the check
    // has started.
    const auto run_test = [&] {
        child_of<QPushButton>(wiz, "wiz_test")->click();
        return eventually([&] { return child_of<QPushButton>(wiz, "wiz_test")->isEnabled(); });
    };
    const auto save = [&] { child_of<QPushButton>(wiz, "wiz_save")->click(); };

    id->setText(QStringLiteral("1650000000"));
    secret->setText(QStringLiteral("s3cret"));
    save();
    // Correct keys are not enough: without a passed test, saving is refused.
    EXPECT_EQ(toasts().back(), q("請先連線測試成功再儲存"));

    // A wrong secret: the platform refuses the signature.
    secret->setText(QStringLiteral("wrong"));
    ASSERT_TRUE(run_test());
    EXPECT_EQ(status->text(), q("✕ 測試失敗,請看彈窗"));
    ASSERT_TRUE(last_dialog());
    EXPECT_EQ(last_dialog()->title, q("連線測試失敗"));
    EXPECT_TRUE(last_dialog()->text.startsWith(q("金鑰驗證失敗:"))) << last_dialog()->text.toStdString();
    // The platform's own wording is passed on below the program's explanation, so staff can quote
    // it.
    EXPECT_TRUE(last_dialog()->text.contains(q("LINE Pay 回報:\nHeader information error")));
    close_dialogs();

    // A pass, then an edit: the pass is gone.
    secret->setText(QStringLiteral("s3cret"));
    ASSERT_TRUE(run_test());
    EXPECT_TRUE(status->text().startsWith(q("✅ "))) << status->text().toStdString();
    secret->setText(QStringLiteral("s3cret2"));
    // Editing a field drops the earlier pass straight away. Otherwise a tested secret could be
    // swapped for an untested one just before saving.
    EXPECT_EQ(status->text(), q("狀態:尚未測試"));
    save();
    EXPECT_EQ(toasts().back(), q("請先連線測試成功再儲存"));
    EXPECT_EQ(read_int(*app->db, "SELECT is_api FROM payment_methods WHERE name = 'LINE Pay'"), 0);

    secret->setText(QStringLiteral("s3cret"));
    ASSERT_TRUE(run_test());
    save();
    EXPECT_TRUE(toast_shown("「LINE Pay」已連線"));
    const auto rows = payment_methods::get_payment_methods(*app->db);
    const auto lp =
        std::find_if(rows.begin(), rows.end(), [](const auto& m) { return m.name == "LINE Pay"; });
    ASSERT_NE(lp, rows.end());
    // The existing LINE Pay row is turned into the bound one: it gets the API flag, the type and
    // the configuration.
    EXPECT_EQ(lp->is_api, 1);
    EXPECT_EQ(lp->api_type, "LINE Pay V4");
    EXPECT_EQ(lp->color, "#00C853");
    const Json cfg = Json::parse(lp->api_config);
    EXPECT_EQ(cfg["channel_id"], "1650000000");
    EXPECT_EQ(cfg["is_sandbox"], true);
    // The secret is stored wrapped, with the prefix marking the form. Decrypting it must give back
    // exactly what was typed.
    const std::string wrapped = cfg["channel_secret"];
    EXPECT_TRUE(wrapped.starts_with("dpapi:"));
    EXPECT_EQ(decrypt_secret(wrapped), "s3cret");
    // What the platform saw: signed key-test queries only, no payment.
    EXPECT_TRUE(fake.received(FakeLinePay::Endpoint::Pay).empty());
    // Three tests were run, and the one with the wrong secret fails the signature check, so two
    // good signatures remain.
    int signed_checks = 0;
    for (const auto& r : fake.received(FakeLinePay::Endpoint::Check)) signed_checks += r.signature_ok;
    EXPECT_EQ(signed_checks, 2);

    EXPECT_FALSE(shop_methods().contains(q("LINE Pay")));
    EXPECT_EQ(child_of<QLabel>(pay()->gateways, "gateway_state")->text(), q("● 已連線"));
    // The information tab was not opened in this test, so the save itself must have renewed its
    // label.
    EXPECT_EQ(page()->line_pay()->status->text(), q("✅ 「LINE Pay」已綁定 LINE Pay V4(Sandbox 測試環境)"));
    // Neither the log nor the settings file may hold the secret in the clear. The search also
    // catches the edited "s3cret2" and any longer text around it.
    EXPECT_EQ(error_log().find("s3cret"), std::string::npos);
    EXPECT_EQ(settings_file().find("s3cret"), std::string::npos);

    // Disconnect: the row and its keys go, and no shop method comes back.
    DialogScript::push_button(QMessageBox::Ok);
    click(child_of<QPushButton>(pay()->gateways, "gateway_disconnect"));
    ASSERT_TRUE(eventually([&] {
        advance(50);
        return toast_shown("已解除「LINE Pay」串接");
    }));
    EXPECT_EQ(read_int(*app->db, "SELECT COUNT(*) FROM payment_methods WHERE name = 'LINE Pay'"), 0);
    EXPECT_FALSE(shop_methods().contains(q("LINE Pay")));
    EXPECT_EQ(child_of<QLabel>(pay()->gateways, "gateway_state")->text(), q("○ 未連線"));
}

TEST_F(CheckoutTabTest, AnAnswerAfterTheWizardClosedWritesNothing) {
    // The key test's answer is held until the wizard has closed, then comes
    // back as a success that would have stored the keys.
    FakeLinePay fake(root() / "tls", "1650000000", "s3cret");
    // The reply must be scripted before the click, or the check would be answered at once and
    // nothing would be pending when the wizard closes.
    fake.script(FakeLinePay::Endpoint::Check, FakeLinePay::Reply::stalled());
    start();
    open_tab("order_pay");
    click(child_of<QPushButton>(pay()->gateways, "gateway_connect"));
    auto* wiz = window_named("gateway_wizard");
    ASSERT_NE(wiz, nullptr);
    child_of<QLineEdit>(wiz, "wiz_channel_id")->setText(QStringLiteral("1650000000"));
    child_of<QLineEdit>(wiz, "wiz_secret")->setText(QStringLiteral("s3cret"));
    child_of<QPushButton>(wiz, "wiz_test")->click();
    // Waits until the request has reached the platform, so the window closes with a check really
    // under way and not before it was sent.
    ASSERT_TRUE(eventually([&] { return !fake.received(FakeLinePay::Endpoint::Check).empty(); }));
    wiz->close();
    // The order matters: the answer is released after the close, join_all() waits for the worker
    // to take it, and processEvents() delivers whatever the worker posted to the interface.
    // Without the last two steps the checks could pass simply because the answer had not arrived
    // yet.
    fake.release_stalled();
    page()->workers().join_all();
    QCoreApplication::processEvents();
    // A late answer may neither raise a result dialog over the page nor bind the method.
    EXPECT_FALSE(last_dialog());
    EXPECT_EQ(read_int(*app->db, "SELECT is_api FROM payment_methods WHERE name = 'LINE Pay'"), 0);
}

}  // namespace
}  // namespace tw::test
