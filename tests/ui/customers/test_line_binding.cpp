// The customer page's LINE binding centre and the pull panel over a fake
// relay (real HTTPS on 127.0.0.1).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

#include "net/https_client.h"
#include "shell/emoji_text.h"
#include "support/fake_relay.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "ui/customer_page_fixture.h"
#include "ui/customers/line_binding.h"
#include "ui/orders/sel_cust_popup.h"

namespace tw::test {
namespace {

using J = nlohmann::ordered_json;

// Goes by isHidden() and not isVisible(), so a label inside a window that has not been mapped yet
// still counts and only the hidden ones are left out.
QStringList label_texts(QWidget* root, const char* name) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>(QString::fromUtf8(name)))
        if (!l->isHidden()) out << l->text();
    return out;
}

// The buttons' counterpart of label_texts(). The tests index the result by row, so [1] stands for
// the second pending entry.
std::vector<QPushButton*> buttons(QWidget* root, const char* name) {
    std::vector<QPushButton*> out;
    for (auto* b : root->findChildren<QPushButton*>(QString::fromUtf8(name)))
        if (!b->isHidden()) out.push_back(b);
    return out;
}

class LineBindingTest : public CustomerPageTest {
protected:
    // The CA file variable belongs to the whole process, so it is removed after each test, or the
    // next one would inherit it. Removing it when no relay was started does nothing.
    void TearDown() override {
        CustomerPageTest::TearDown();  // the page joins its relay calls first
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
    }
    // Has to run before open_panel(): without a configured relay the page answers with an info box
    // and no panel opens.
    void start_relay() {
        relay = std::make_unique<FakeRelay>(root() / "relay");
        relay->configure();
    }
    // One pending entry as the relay would send it. The picture stays empty and the time stamp is
    // fixed, as the tests here vary only the id, the name, the phone and the source.
    static J entry(const char* uid, const char* name, const char* phone, const char* source) {
        return J{{"uid", uid}, {"name", name},     {"picture", ""},
                 {"ts", 1},    {"source", source}, {"phone", phone}};
    }
    // Gives nullptr when the page refuses to open the panel, which is how the test without a relay
    // tells the two outcomes apart.
    ui::LinePullPanel* open_panel() {
        page->open_line_pull_panel(page);
        return open_window<ui::LinePullPanel>();
    }
    std::string uid_of(const char* id) { return cell("SELECT line_uid FROM customers WHERE id = ?", {id}); }
    std::unique_ptr<FakeRelay> relay;
};

TEST_F(LineBindingTest, ManualListBindsWithEnterAndMovesOn) {
    // The dates rise with the id, so the newest-first list is the ids backwards: i = 1 gives
    // 2025-01-02, i = 28 gives 2025-02-01 and i = 80 gives 2025-03-25. Keeping days within 1 to 28
    // makes each date valid in each month.
    for (int i = 1; i <= 80; ++i) {
        const std::string id = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')).toStdString();
        const std::string day = QStringLiteral("2025-%1-%2")
                                    .arg(1 + i / 28, 2, 10, QLatin1Char('0'))
                                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                    .toStdString();
        add_customer(id, "客" + id, "09" + id, 0, "", day);
    }
    // This customer already has an id, so it takes no row in the list. It is there to be the
    // holder in the conflict below.
    add_customer("00099", "持有者", "0999", 0, "", "2024-01-01", "", "U-held");
    page->findChild<QPushButton*>(QStringLiteral("btn_uid_bind"))->click();
    auto* c = open_window<ui::UidBindCenter>();
    ASSERT_NE(c, nullptr);
    auto entries = c->entries();
    // 80 customers lack an id but one load lists 50, which leaves 30 for the reload at the end.
    ASSERT_EQ(entries.size(), 50u);
    ASSERT_TRUE(eventually([&] { return entries[0]->isVisible(); }));
    save_artefact(c, QStringLiteral("uid_bind_center"));
    // The batch button starts the customer import: its file question comes up
    // (answered with no file here).
    const bool was_scripted = shell::seam::DialogScript::scripted();
    // Scripted answers are switched on just for this click, because a real file dialog would wait
    // for a user. The earlier setting is put back right after.
    shell::seam::DialogScript::set_scripted(true);
    c->findChild<QPushButton*>(QStringLiteral("btn_import_uid"))->click();
    shell::seam::DialogScript::set_scripted(was_scripted);
    const auto asked = shell::seam::DialogScript::shown();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().kind, QStringLiteral("file"));
    EXPECT_EQ(asked.back().title, QString::fromUtf8("選擇匯入檔案"));

    // An id another customer holds: the conflict box, nothing written.
    entries[0]->setText(q("U-held"));
    // The signal is emitted directly, so the test depends on neither keyboard focus nor an active
    // window.
    emit entries[0]->returnPressed();
    ASSERT_EQ(shown("error").size(), 1u);
    EXPECT_EQ(shown("error")[0], q("這個 UID 已經被「持有者」綁定了，請確認是否複製錯誤！"));
    // Row 0 is customer 00080, the newest. The refused id must not reach the table, and the entry
    // stays enabled so that it can be corrected.
    EXPECT_EQ(uid_of("00080"), "");
    EXPECT_TRUE(entries[0]->isEnabled());

    // Empty: nothing. Then Enter after Enter walks the rows.
    entries[0]->clear();
    emit entries[0]->returnPressed();
    EXPECT_TRUE(entries[0]->isEnabled());
    // Stops one short of the end, since the last row has no successor to take the focus and
    // binding it replaces the list. A bound row is disabled at once and the cursor moves to the
    // next one.
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        entries[i]->setText(QStringLiteral("U%1").arg(i));
        emit entries[i]->returnPressed();
        EXPECT_FALSE(entries[i]->isEnabled());
        EXPECT_EQ(c->focusWidget(), entries[i + 1]) << i;
    }
    EXPECT_EQ(uid_of("00080"), "U0");  // newest first
    entries.back()->setText(q("U49"));
    // This is the 50th binding of the batch and triggers the reload. The rows are therefore asked
    // for again through c->entries() below and no longer taken from `entries`.
    emit entries.back()->returnPressed();
    // The last row bound: the list comes back with the other 30.
    ASSERT_EQ(c->entries().size(), 30u);
    // Of 81 customers 50 were bound here and 00099 had its id from the start, so 30 are left
    // without one.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM customers WHERE IFNULL(line_uid, '') = ''"), "30");
}

TEST_F(LineBindingTest, PanelWithoutRelayShowsTheSetUpBox) {
    EXPECT_EQ(open_panel(), nullptr);
    ASSERT_EQ(shown("info").size(), 1u);
}

TEST_F(LineBindingTest, PanelListsTheRelaysEntriesAndBindsThem) {
    start_relay();
    // The phones decide which buttons appear: 0911 belongs to one customer, 0922 to two. The first
    // customer also has an old id, so binding it is a replacement.
    add_customer("00001", "王小明", "0911", 0, "", "2026-01-01", "", "U-old");
    add_customer("00002", "李大華", "0922");
    add_customer("00003", "李小華", "0922");
    // Three entries, of which two survive: the third has a number as its uid and is left out of
    // the count. The blank name has to give way to the placeholder, and the one with tags has to
    // appear letter by letter.
    J pending = J::array({entry("Uaaaaaaaaaaaaaaaaaaa", "  ", "0911", "reg"),
                          entry("Ubbbbbbbbbbbbbbbbbbb", "<b>阿華</b>", "0922", "follow"),
                          J{{"uid", 42}, {"name", "無效"}}});
    relay->script("GET", "/pull/shop1", FakeReply::json({{"ok", true}, {"pending", pending}}));
    auto* p = open_panel();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(eventually([&] { return p->status()->text() == q("共 2 筆待綁定"); }));
    EXPECT_EQ(label_texts(p, "pending_name"),
              (QStringList{q(" (未提供暱稱)　[來店登記]"), q(" <b>阿華</b>　[加好友]")}));
    // The id is shortened for display only; the binding and the acknowledgement further down carry
    // it in full.
    EXPECT_EQ(label_texts(p, "pending_detail")[0], q("電話:0911　UID: Uaaaaaaaaaaaaa…"));
    // A QLabel guesses its format by default and would render the tags in a name from outside as
    // bold text, so the format has to be set to plain.
    for (auto* l : p->findChildren<QLabel*>(QStringLiteral("pending_name")))
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    // One customer with the phone: the direct button; two: only the picker.
    const auto direct = buttons(p, "btn_bind_direct");
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(shell::strip_color_emoji(direct[0]->text()).trimmed(), q("✓ 綁定到 王小明"));
    EXPECT_EQ(buttons(p, "btn_pick_customer").size(), 2u);
    ASSERT_TRUE(eventually([&] { return direct[0]->isVisible(); }));
    save_artefact(p, QStringLiteral("line_pull_panel"));

    // The next answer is scripted before the click because the binding itself makes the panel load
    // again. Set afterwards, it could come too late for that load.
    relay->script("GET", "/pull/shop1", FakeReply::json({{"ok", true}, {"pending", J::array()}}));
    direct[0]->click();
    // The customer row is written before click() returns, so it is read without waiting. The relay
    // calls that follow run on workers and have to be waited for.
    EXPECT_EQ(uid_of("00001"), "Uaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(last_toast(), q("已把 LINE「(未提供暱稱)」綁定到顧客「王小明」"));
    ASSERT_TRUE(eventually([&] { return relay->received("POST", "/ack/shop1").size() == 1; }));
    EXPECT_EQ(relay->received("POST", "/ack/shop1")[0].json()["uids"], J::array({"Uaaaaaaaaaaaaaaaaaaa"}));
    // The replaced id's lists are cleared at the relay.
    ASSERT_TRUE(eventually([&] { return relay->received("POST", "/book/shop1/sync").size() == 1; }));
    const J cleared = relay->received("POST", "/book/shop1/sync")[0].json();
    EXPECT_EQ(cleared["uid"], "U-old");
    EXPECT_EQ(cleared["orders"], J::array());
    EXPECT_EQ(cleared["history"], J::array());
    // The panel loads again after the binding.
    ASSERT_TRUE(eventually([&] { return p->status()->text() == q("共 0 筆待綁定"); }));

    // Through the customer picker.
    relay->script("GET", "/pull/shop1", FakeReply::json({{"ok", true}, {"pending", pending}}));
    // The same two entries are offered again. The second belongs to the shared phone, which has no
    // direct button, so the picker is its only way to a customer.
    p->refresh_button()->click();
    ASSERT_TRUE(eventually([&] { return p->status()->text() == q("共 2 筆待綁定"); }));
    buttons(p, "btn_pick_customer")[1]->click();
    auto* picker = open_window<ui::SelCustPopup>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(eventually([&] { return !picker->loading(); }));  // rows are read on a worker
    // The name singles out 00003 from the two customers with this phone, so the first row after
    // filtering is the wanted one.
    picker->entry()->setText(q("李小華"));
    picker->filter();
    picker->select_first();
    picker->confirm_selection();
    ASSERT_TRUE(eventually([&] { return uid_of("00003") == "Ubbbbbbbbbbbbbbbbbbb"; }));
}

TEST_F(LineBindingTest, RefusalShowsTheSentenceAndAClosedPanelDropsItsAnswer) {
    start_relay();
    // A well-formed answer with ok set to false is a refusal by the relay, not a broken
    // connection, and has to show as a failed pull too.
    relay->script("GET", "/pull/shop1", FakeReply::json({{"ok", false}, {"error", "bad key"}}));
    auto* p = open_panel();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(eventually([&] { return p->status()->text().startsWith(q("❌ 拉取失敗")); }));
    // A failure must give the refresh button back, or the user could not try again without
    // reopening the panel.
    EXPECT_TRUE(p->refresh_button()->isEnabled());
    p->refresh_button()->click();  // at once
    ASSERT_TRUE(eventually([&] { return p->status()->text() == q("共 0 筆待綁定"); }));

    // The answer is held back so that the panel can be closed while its request is still under
    // way.
    relay->hold("GET", "/pull/shop1");
    p->refresh_button()->click();
    EXPECT_FALSE(p->refresh_button()->isEnabled());
    // The third request: one from opening the panel, one from the first refresh and this held one.
    // Waiting for it makes sure that the call has left before the panel closes.
    ASSERT_TRUE(eventually([&] { return relay->received("GET", "/pull/shop1").size() == 3; }));
    // Closing the panel destroys it, so the plain pointer is not used after this. The QPointer
    // turns null by itself at that moment.
    QPointer<ui::LinePullPanel> gone(p);
    p->close();
    ASSERT_TRUE(eventually([&] { return gone.isNull(); }));
    // The order matters: releasing lets the worker finish, joining makes sure its answer has been
    // posted, and processEvents() delivers it. Without the last step the late answer would never
    // meet the missing panel and the test would prove nothing.
    relay->release();
    page->relay_workers().join_all();  // the answer is posted to the page
    QCoreApplication::processEvents();
    EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace tw::test
