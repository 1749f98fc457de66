// The staff page: list and detail figures, the edit window's rename question,
// and the booking-notice list sent through the one lane to a fake relay.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "net/https_client.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/qt_text.h"
#include "shell/relay_sync.h"
#include "support/fake_relay.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/find_widgets.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/orders/view_order_popup.h"
#include "ui/staff/staff_page.h"

namespace tw::test {
namespace {

using J = nlohmann::ordered_json;

// Runs the staff page alone in a test program with a temporary database, a fixed clock and
// scripted dialog answers. Tests insert rows by SQL, reload the page, act through its widgets and
// then compare the database, the recorded dialogs and the labels. Changes to the notice list leave
// through the push hook, which hands them to the fixture's sync object and on to a fake relay that
// records each request. That relay exists only in tests that call start_relay(), and teardown
// waits for the sync to go idle before the program and its database go away.
class StaffPageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        // The figures for months of service depend on today, so the date is pinned to 2026-03-15;
        // teardown puts the real clock back.
        Clock::set_fixed(local_time_point(2026, 3, 15, 10, 0));
        shell::ShellSetup setup = one_page_setup<ui::StaffPage>("StaffPage");
        // The hook holds its own shared pointer to the same sync object the fixture keeps, so
        // wait_idle() in a test waits for exactly the pushes the page started.
        setup.hooks.push_notify_staff = [s = sync](shell::LaundryApp& a,
                                                   std::function<void(const std::string&)> f) {
            s->push_notify_staff(*a.db, std::move(f));
        };
        app = start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::StaffPage*>(app->pages.get("StaffPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    void TearDown() override {
        // A push is given a reference to the program's database, so it has to finish before app is
        // destroyed; the relay goes last because requests may still need an answer until then.
        sync->wait_idle();
        app.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        shell::seam::DialogScript::clear();
        Clock::use_real();
        TempHomeTest::TearDown();
    }
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    void add_staff(const char* id, const char* name, const char* short_name, const char* phone,
                   const char* hire = "2026-02-13", const char* uid = "", int notify = 0) {
        exec(
            "INSERT INTO staff (id, name, short_name, role, phone, hire_date, password, status, line_uid, "
            "notify_booking) VALUES (?, ?, ?, '店員', ?, ?, '', '在職', ?, ?)",
            {id, name, short_name, phone, hire, uid, notify});
    }
    // Rows are matched by the id in column 0. FAIL() leaves just this helper, so the calling test
    // carries on with its next line.
    void select(const char* id) {
        for (int i = 0; i < page->list->topLevelItemCount(); ++i)
            if (page->list->topLevelItem(i)->text(0) == to_q(id)) {
                page->list->setCurrentItem(page->list->topLevelItem(i));
                return;
            }
        FAIL() << "not listed: " << id;
    }
    QStringList listed_names() {
        QStringList out;
        for (int i = 0; i < page->list->topLevelItemCount(); ++i) out << page->list->topLevelItem(i)->text(1);
        return out;
    }
    // Values come back in the order findChildren() finds the labels, and the expected lists rely
    // on that order.
    QStringList figures() {
        QStringList out;
        for (auto* l : page->detail->findChildren<QLabel*>(QStringLiteral("figure_value"))) out << l->text();
        return out;
    }
    // Goes through the whole record without stopping, so the latest toast wins; with no toast the
    // result is a null string.
    QString last_toast() {
        QString t;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) t = s.text;
        return t;
    }
    std::string cell(const std::string& sql) {
        auto rows = db->fetch_or_empty(sql);
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    // Gives one staff list per request, so size() counts the pushes and back() is the latest.
    // Needs start_relay() first, because relay is null until then.
    std::vector<J> pushed_lists() {
        std::vector<J> out;
        for (const auto& r : relay->received("POST", "/setup/shop1")) out.push_back(r.json()["notifyStaff"]);
        return out;
    }
    void start_relay() {
        relay = std::make_unique<FakeRelay>(root() / "relay");
        relay->configure();
    }

    std::shared_ptr<shell::RelaySync> sync = std::make_shared<shell::RelaySync>();
    std::unique_ptr<shell::LaundryApp> app;
    std::unique_ptr<FakeRelay> relay;
    // Borrowed from app, like db below, and not to be used after app.reset() in teardown.
    ui::StaffPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

TEST_F(StaffPageTest, ListSearchAndDetailFigures) {
    add_staff("S1", "王小明", "小明", "0911");
    add_staff("S2", "李大華", "阿華", "0922");
    exec("UPDATE staff SET status = '離職' WHERE id = 'S2'");
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, total, staff, status) VALUES "
        "('20260301001', '2026-03-01 09:00:00', '1', '客甲', 300, '小明', '待出'), "
        "('20260210001', '2026-02-10 09:00:00', '1', '客乙', 200, '王小明', '已取件'), "
        "('20260305001', '2026-03-05 09:00:00', '1', '客丙', 100, '阿華', '待出')");
    page->load_data();
    EXPECT_EQ(listed_names(), (QStringList{to_q("王小明"), to_q("李大華 (離職)")}));
    // 阿華 occurs only in the short name of 李大華, and 0911 only in a phone number, so the cases show
    // that the search covers more than the full name. The employee who left is still found, with
    // the suffix.
    struct Case {
        const char* search;
        QStringList names;
    } cases[] = {{"小明", {to_q("王小明")}}, {"阿華", {to_q("李大華 (離職)")}}, {"0911", {to_q("王小明")}}};
    for (const auto& c : cases) {
        page->search.entry->setText(to_q(c.search));
        page->load_data();
        EXPECT_EQ(listed_names(), c.names) << c.search;
    }
    page->search.entry->clear();
    page->load_data();

    select("S1");
    EXPECT_EQ(page->current_sid, "S1");
    // Hired on 2026-02-13 and seen on 2026-03-15 gives 1 month. Two orders count, one signed with
    // the short name 小明 and one with the full name 王小明; the order signed 阿華 belongs to S2. The
    // last figure is the later of the two dates.
    EXPECT_EQ(figures(), (QStringList{to_q("1 個月"), to_q("2"), to_q("1"), to_q("2026-03-01 09:00:00")}));
    EXPECT_EQ(page->detail->findChild<QLabel*>(QStringLiteral("id_line"))->text(),
              to_q("ID S1　·　簡稱 小明　·　☎ 0911"));
    ASSERT_EQ(page->recent->topLevelItemCount(), 2);
    page->resize(1280, 760);
    save_artefact(page, QStringLiteral("staff_page"));
    auto* item = page->recent->topLevelItem(0);
    // Emits the signal directly instead of simulating a double click. Row 0 must be the newer
    // order, since the window's title is checked for 20260301001.
    emit page->recent->itemDoubleClicked(item, 0);
    auto* view = open_window<ui::ViewOrderPopup>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->windowTitle().contains(to_q("20260301001")));
    view->close();

    // A staff member deleted meanwhile leaves the detail as it was.
    exec("DELETE FROM staff WHERE id = 'S1'");
    page->refresh_current_detail();
    EXPECT_EQ(page->detail->findChild<QLabel*>(QStringLiteral("staff_name"))->text(), to_q("王小明"));
}

TEST_F(StaffPageTest, RenameAsksOnlyWhenOrdersCarryTheName) {
    add_staff("S1", "王小明", "小明", "0911");
    exec("INSERT INTO orders (oid, date, cust_id, total, staff) VALUES ('1', '2026-03-01', '1', 1, '小明')");
    exec("INSERT INTO staff_permissions (staff_id, page_key) VALUES ('S1', 'OrderPage')");
    // Puts a row in the cache beforehand, so that finding it empty after the save proves that
    // saving cleared it.
    app->cache["staff"] = {{Value(std::string("小明"))}};
    page->load_data();
    select("S1");
    // Clicks the edit button, then asks the page for the window; used again below, as the first
    // save ends that editing round.
    auto edit = [&] {
        page->detail->findChild<QPushButton*>(QStringLiteral("btn_edit"))->click();
        return page->open_edit_popup();
    };

    auto* e = edit();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), to_q("編輯員工"));
    e->role->setText(to_q("店長"));
    e->save();  // no name change: no question
    EXPECT_EQ(cell("SELECT role FROM staff WHERE id = 'S1'"), "店長");
    EXPECT_EQ(last_toast(), to_q("儲存成功"));
    EXPECT_TRUE(app->cache["staff"].empty());

    e = edit();
    ASSERT_NE(e, nullptr);
    e->short_name->setText(to_q("阿明"));
    // Answers are queued before the action that raises the question, because the dialog takes the
    // scripted button rather than waiting for a user.
    shell::seam::DialogScript::push_button(QMessageBox::Cancel);
    e->save();
    ASSERT_TRUE(eventually([&] {
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.title == to_q("改名提醒")) return true;
        return false;
    }));
    EXPECT_EQ(cell("SELECT short_name FROM staff WHERE id = 'S1'"), "小明");
    // After Cancel the window stays open with 阿明 still typed in, which is why the same window can
    // be saved again with Ok.
    ASSERT_TRUE(e->isVisible());
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    e->save();
    // The write follows the answer to the question and may come after save() returns, so the
    // database is polled.
    ASSERT_TRUE(eventually([&] { return cell("SELECT short_name FROM staff WHERE id = 'S1'") == "阿明"; }));
    EXPECT_EQ(cell("SELECT staff FROM orders"), "小明");  // orders keep the old text

    // Delete takes the permission rows; the renamed staff member's orders
    // stand under the old short name, so nothing is counted against it.
    exec(
        "INSERT INTO orders (oid, date, cust_id, total, staff) VALUES ('2', '2026-03-02', '1', 1, '王小明')");
    shell::seam::DialogScript::push_button(QMessageBox::Ok);
    page->delete_item();
    ASSERT_TRUE(eventually([&] { return cell("SELECT COUNT(*) FROM staff") == "0"; }));
    EXPECT_EQ(cell("SELECT COUNT(*) FROM staff_permissions"), "0");
    EXPECT_TRUE(page->current_sid.empty());
    // The record also holds the rename questions and toasts from earlier steps, so every entry is
    // searched instead of just the last one.
    bool warned = false;
    for (const auto& s : shell::seam::DialogScript::shown())
        warned |= s.title == to_q("刪除") && s.text.startsWith(to_q("員工 王小明 有 1 筆歷史經手紀錄！"));
    EXPECT_TRUE(warned);
}

TEST_F(StaffPageTest, NoticeListReachesTheRelayInOrder) {
    start_relay();
    add_staff("S1", "王小明", "小明", "0911", "2026-02-13", "U1", 1);
    add_staff("S2", "李大華", "阿華", "0922", "2026-02-13", "U2", 1);
    page->load_data();
    select("S1");

    // The first push is held at the relay; two more asked meanwhile go once after it.
    relay->hold("POST", "/setup/shop1");
    page->notify_switch->click();  // off
    // The first request must have reached the relay before the next clicks; otherwise they could
    // be merged into it and the count of two pushes below would not be certain.
    ASSERT_TRUE(eventually([&] { return relay->received("POST", "/setup/shop1").size() == 1; }));
    page->notify_switch->click();  // on
    page->notify_switch->click();  // off
    // S1 starts at 1 and the three clicks make it 0, 1, 0. The row already holds the final value
    // while the relay is still holding its first answer, so the local write does not wait for the
    // network.
    EXPECT_EQ(cell("SELECT notify_booking FROM staff WHERE id = 'S1'"), "0");
    relay->release();
    sync->wait_idle();
    auto lists = pushed_lists();
    // Three clicks give two requests: the held one and a single one for both later clicks. The
    // second carries the state at the end, with S1 off and only S2 listed.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.back(), J::array({J{{"uid", "U2"}, {"name", "李大華"}}}));

    // Who left stops receiving notices.
    select("S2");
    page->status_switch->click();
    EXPECT_EQ(cell("SELECT status FROM staff WHERE id = 'S2'"), "離職");
    EXPECT_EQ(last_toast(), to_q("員工狀態已更改為: 離職"));
    sync->wait_idle();
    // S1 is switched off and S2 has left, so an empty list is sent; the push still takes place,
    // which is how the relay learns that nobody is to be notified.
    EXPECT_EQ(pushed_lists().back(), J::array());

    // A relay that fails keeps the local change and says so.
    relay->script("POST", "/setup/shop1", FakeReply::json({{"ok", false}, {"error", "down"}}, 500));
    // The second click brings S2 back to 在職. The row is checked straight away, while the toast
    // about the failed sync is polled for because it comes only after the relay's 500 reply.
    page->status_switch->click();
    EXPECT_EQ(cell("SELECT status FROM staff WHERE id = 'S2'"), "在職");
    ASSERT_TRUE(eventually(
        [&] { return last_toast() == to_q("本機已更新,但雲端同步失敗(網路?),連上網後會自動補送"); }));
}

}  // namespace
}  // namespace tw::test
