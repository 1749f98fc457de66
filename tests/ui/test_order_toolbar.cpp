// The intake page's toolbar: unsaved work, stepping through orders, the two
// dates, delete through the refund decision, the colour editor and group
// moves.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>
#include <filesystem>
#include <fstream>

#include "net/line_pay.h"
#include "net/payment_gateway.h"
#include "order_page_fixture.h"
#include "shell/refund_dialog.h"
#include "shell/sensitive_gate.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "store/pickup.h"
#include "store/security.h"
#include "store/void_archive.h"
#include "support/qt/dialog_waits.h"
#include "ui/orders/intake_date_popup.h"
#include "ui/orders/item_color_edit_popup.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;
using Slot = ui::ItemColorEditPopup::Slot;

// Finds an open popup by its type, since the page methods that open one do not hand it back.
// Hidden widgets are skipped, so a popup that was closed but not yet destroyed is not returned.
// With two visible popups of the same type, the first in Qt's list wins.
template <class T>
T* open_popup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
    // Null means no such popup is on screen; tests assert on that before using the pointer, and
    // some expect it.
    return nullptr;
}

// Shared helpers for the toolbar tests. Dialogs are answered from a script queued beforehand, and
// toasts and dialogs are read back from a record, so a test queues its answers, acts, then looks
// at what was shown.
class ToolbarTest : public OrderPageTest {
protected:
    void TearDown() override {
        // The refund handler is set through a free function and would outlive the test. Clearing
        // it here keeps one test's faked refund result out of the next, and drops it before the
        // fixture goes down.
        shell::seam::set_refund_state({});
        OrderPageTest::TearDown();
    }
    // Toasts are recorded without their emoji.
    bool toast_seen(const char* text) {
        const auto t = toasts();
        // A substring match, so an expected text may leave out the emoji or any other part of the
        // toast. It searches the whole record, so an older toast with the same words also counts
        // unless the record was cleared.
        return std::any_of(t.begin(), t.end(), [&](const QString& s) { return s.contains(q(text)); });
    }
    bool wait_for(const std::function<bool()>& done) { return eventually(done); }
    // Searches from the newest entry back, so a repeated dialog gives its latest showing. The
    // prefix "dialog:" matches any kind of dialog, "dialog:confirm" just the confirmations. The
    // pointer leads into the script's own record: read it before the next clear.
    const shell::seam::Shown* last_shown(const QString& kind_prefix) {
        const auto& all = DialogScript::shown();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind.startsWith(kind_prefix)) return &*it;
        return nullptr;
    }
    // Reads the first column of the first row as an integer, which also serves for a plain value
    // such as a balance. COUNT(*) yields a row even when nothing matches, so -1 there means the
    // query itself failed and cannot pass for a count of 0.
    int64_t count(const std::string& sql, const Params& p = {}) {
        const auto r = db->fetch_or_empty(sql, p);
        return r.empty() ? -1 : r[0][0].as_int();
    }
    // Item names in page order with one entry per piece, so an item with a quantity of 2 appears
    // twice.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (const auto& p : page->current_items()) out.push_back(p.item);
        return out;
    }
    // Creates both halves of a photo, the file in the order's folder and its row in the store, so
    // a delete can be checked against each. The content is no real image; the tests look at
    // whether the file exists.
    void add_photo_file(const std::string& oid, const std::string& key, const std::string& file) {
        const auto dir = config::PHOTO_DIR() / oid;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / file) << "jpg";
        // A failed assertion leaves just this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_TRUE(photos::add_order_photo(*db, oid, key, file));
    }
};

// Walks one page through its states in sequence. Each action_new() puts the page back to a clean
// state, so the next check sees the effect of a single kind of edit.
TEST_F(ToolbarTest, UnsavedAfterEachKindOfEdit) {
    add_order("202603100001", "", 100);
    add_line("202603100001", "襯衫", 100);
    EXPECT_FALSE(page->has_unsaved()) << "fresh page";

    page->add_service_item("襯衫", "水洗", Value(int64_t{100}));
    EXPECT_TRUE(page->has_unsaved()) << "a piece added";
    // The colour editor opens for a piece on an order still being written. It is closed without
    // confirming, so it does not stay open over the following steps.
    page->edit_item_color(0);
    auto* colors = open_popup<ui::ItemColorEditPopup>();
    ASSERT_NE(colors, nullptr);
    colors->close();
    page->action_new();
    EXPECT_FALSE(page->has_unsaved()) << "cleared";

    page->set_customer({"C1", "王小明", "0912"});
    EXPECT_TRUE(page->has_unsaved()) << "a customer chosen";
    page->action_new();
    // The customer alone makes the page unsaved here: the load succeeds although its item list is
    // empty.
    ASSERT_TRUE(page->quick_load({"C1", "王小明", "0912"}, {}));
    EXPECT_TRUE(page->has_unsaved()) << "a quick load without items";
    page->action_new();

    page->load_order("202603100001");
    EXPECT_FALSE(page->has_unsaved()) << "a stored order viewed";
    page->move_down();
    EXPECT_FALSE(page->has_unsaved()) << "a move while only viewing";
    EXPECT_TRUE(page->save_summary(0, "污漬"));
    EXPECT_FALSE(page->has_unsaved()) << "a viewed order's summary is stored at once";
    // Maintenance mode makes the store refuse writes. The refused summary must count as unsaved,
    // or staff could leave the order believing the text was stored; the same call after
    // maintenance succeeds and clears the state.
    db->enter_maintenance();
    EXPECT_FALSE(page->save_summary(0, "破洞"));
    db->leave_maintenance();
    EXPECT_TRUE(page->has_unsaved()) << "a summary the store refused";
    EXPECT_TRUE(page->save_summary(0, "破洞"));
    EXPECT_FALSE(page->has_unsaved());
    page->enter_edit_mode();
    EXPECT_TRUE(page->has_unsaved()) << "unlocked for editing";
    page->action_new();
    EXPECT_FALSE(page->has_unsaved()) << "the edits discarded";
    // The stored order still has its one line, so discarding the edits did not reach the store.
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = '202603100001'"), 1);
}

// The three order numbers sort by date and then by running number, so stepping from oldest to
// newest goes ...100001, ...100002, ...110001. An empty new page stands one step past the newest.
TEST_F(ToolbarTest, NavigationStepsThroughStoredOrders) {
    // With no orders stored there is nothing to jump to, so the page explains instead of loading.
    page->nav_last();
    EXPECT_TRUE(toast_seen("目前系統中尚無訂單"));
    for (const char* oid : {"202603100001", "202603100002", "202603110001"}) add_order(oid, "", 100);

    page->nav_prev();  // from a new empty page: the newest
    EXPECT_EQ(page->current_loaded_oid(), "202603110001");
    page->nav_prev();
    EXPECT_EQ(page->current_loaded_oid(), "202603100002");
    page->nav_first();
    EXPECT_EQ(page->current_loaded_oid(), "202603100001");
    EXPECT_TRUE(toast_seen("已跳至第一筆(最舊)訂單"));
    // At the oldest order a further step back keeps it loaded and says so; it does not wrap round
    // to the newest.
    page->nav_prev();
    EXPECT_EQ(page->current_loaded_oid(), "202603100001");
    EXPECT_TRUE(toast_seen("這已經是第一筆(最舊)訂單"));
    page->nav_next();
    EXPECT_EQ(page->current_loaded_oid(), "202603100002");
    page->nav_last();
    EXPECT_EQ(page->current_loaded_oid(), "202603110001");

    // Emptied so that the list compared below holds nothing but what this one step produced.
    DialogScript::clear();
    page->nav_next();  // past the newest: a new order
    EXPECT_FALSE(page->current_loaded_oid());
    // Compares the whole list, so order and number matter: first the toast from clearing the page,
    // then the one from the navigation.
    EXPECT_EQ(toasts(), (std::vector<QString>{q("已切換至新增模式，版面已清空"), q("已切換至新增訂單")}));
    page->nav_next();
    EXPECT_TRUE(toast_seen("目前已是最新(新增)訂單"));

    // A stored order that disappeared meanwhile: the newest again.
    page->nav_first();
    // Removed behind the page's back while the page still shows it. The page's order number then
    // has no place in the stored sequence, and the step lands on ...110001, not on the neighbour
    // ...100002.
    exec("DELETE FROM orders WHERE oid = '202603100001'");
    page->nav_next();
    EXPECT_EQ(page->current_loaded_oid(), "202603110001");

    page->action_new();
    // A chosen customer is enough to count as unsaved work, so the step back is refused with a
    // warning and no order is loaded over it.
    page->set_customer({"C1", "王小明", "0912"});
    DialogScript::clear();
    page->nav_prev();
    EXPECT_FALSE(page->current_loaded_oid());
    const auto* w = last_shown(QStringLiteral("warning"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text, q("有未儲存的變更，請先儲存或清空版面。"));
}

// Ticking the box fills the expected date as drop-off date plus turnaround days; later changes of
// the drop-off date move it just when it would otherwise fall too early.
TEST_F(ToolbarTest, ExpectedDateFollowsTheDropOffDate) {
    const struct {
        Json days;
        const char* want;
    } cases[] = {{5, "2024-06-04"}, {-2, "2024-05-30"}, {"abc", "2024-06-02"}, {"1", "2024-05-31"}};
    for (const auto& c : cases) {
        settings([&](Json& j) { j["default_turnaround_days"] = c.days; });
        // Clears the page so the box starts unticked; without that, setChecked(true) would change
        // nothing and no date would be filled in.
        page->action_new();
        page->e_date->setText(q("2024-05-30"));
        page->chk_exp->setChecked(true);
        EXPECT_EQ(page->e_exp->text(), q(c.want)) << c.days.dump();
        EXPECT_TRUE(page->btn_exp->isEnabled());
    }
    settings([](Json& j) { j["default_turnaround_days"] = 3; });
    page->action_new();
    page->e_date->setText(q("30/05/2024"));
    page->chk_exp->setChecked(true);
    EXPECT_TRUE(page->e_exp->text().isEmpty()) << "an unreadable drop-off date fills nothing";
    // Unticked again so that the next tick is a real change and triggers the calculation.
    page->chk_exp->setChecked(false);

    page->e_date->setText(q("2026-03-12"));
    // Three days of turnaround: 03-12 becomes 03-15.
    page->chk_exp->setChecked(true);
    EXPECT_EQ(page->e_exp->text(), q("2026-03-15"));
    page->on_date_picked("2026-03-10");  // earlier: the expected date stays
    EXPECT_EQ(page->e_exp->text(), q("2026-03-15"));
    DialogScript::clear();
    // 03-20 lies after the expected 03-15, so the expected date is worked out anew as 03-20 plus 3
    // days, 03-23.
    page->on_date_picked("2026-03-20");
    EXPECT_EQ(page->e_date->text(), q("2026-03-20"));
    EXPECT_EQ(page->e_exp->text(), q("2026-03-23"));
    EXPECT_TRUE(toast_seen("送件日已變更，預計取件日自動延後"));

    // The calendar of the expected date refuses a day before the drop-off date.
    page->pick_exp_date();
    auto* cal = open_popup<ui::IntakeDatePopup>();
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->header_text(), q("2026 年 03 月"));
    // Day 18 of the month shown is 2026-03-18, two days before the drop-off date of 03-20, so the
    // earlier value 03-23 must stand.
    cal->pick_day(18);
    EXPECT_TRUE(toast_seen("預計取件日不可早於送件日！"));
    EXPECT_EQ(page->e_exp->text(), q("2026-03-23"));
    page->pick_exp_date();
    cal = open_popup<ui::IntakeDatePopup>();
    ASSERT_NE(cal, nullptr);
    // One month on from March, so day 2 means 2026-04-02, which is after the drop-off date and is
    // accepted.
    cal->step_month(1);
    cal->pick_day(2);
    EXPECT_EQ(page->e_exp->text(), q("2026-04-02"));

    page->chk_exp->setChecked(false);
    EXPECT_TRUE(page->e_exp->text().isEmpty());
    EXPECT_FALSE(page->btn_exp->isEnabled());
}

// An expected date loaded with a stored order must not leak into the next new order. What replaces
// it depends on the settings: nothing by default, or a freshly calculated date when
// auto_expected_date is on.
TEST_F(ToolbarTest, NewOrderAfterAStoredOneResetsTheExpectedDate) {
    add_order("202603100001", "", 100);
    exec("UPDATE orders SET expected_date = '2026-03-13' WHERE oid = '202603100001'");
    page->load_order("202603100001");
    EXPECT_TRUE(page->chk_exp->isChecked());
    page->action_new();
    EXPECT_FALSE(page->chk_exp->isChecked());
    EXPECT_TRUE(page->e_exp->text().isEmpty());

    settings([](Json& j) {
        j["auto_expected_date"] = true;
        j["default_turnaround_days"] = 2;
    });
    page->load_order("202603100001");
    page->action_new();
    EXPECT_TRUE(page->chk_exp->isChecked());
    // The date counts from the new order's own drop-off day: 2026-03-15 plus 2 days, and not from
    // the stored 03-13.
    EXPECT_EQ(page->e_exp->text(), q("2026-03-17"));
}

// Steps both by single months and by a whole year, since either can carry the year over.
TEST_F(ToolbarTest, CalendarCrossesTheYear) {
    auto* cal = new ui::IntakeDatePopup(page, {});
    // The popup opens on March 2026, so nine steps reach December, the last month before the
    // carry.
    for (int i = 0; i < 9; ++i) cal->step_month(1);
    EXPECT_EQ(cal->header_text(), q("2026 年 12 月"));
    cal->step_month(1);
    EXPECT_EQ(cal->header_text(), q("2027 年 01 月"));
    cal->step_month(-1);
    // From December 2026 twelve months back is December 2025: the year changes and the month
    // stays.
    cal->step_month(-12);
    EXPECT_EQ(cal->header_text(), q("2025 年 12 月"));
    std::string got;
    auto* pick = new ui::IntakeDatePopup(page, [&](const std::string& d) { got = d; });
    pick->pick_day(5);
    // The callback gets the date as year-month-day with leading zeros, the same form the date
    // fields hold.
    EXPECT_EQ(got, "2026-03-05");
    cal->close();
}

TEST_F(ToolbarTest, CustomerPromptPulsesUntilACustomerIsChosen) {
    const struct {
        double t;
        const char* want;
    } blends[] = {{0, "#ea580c"}, {1, "#fdba74"}, {0.5, "#f38940"}, {0.999, "#fcb973"}};
    for (const auto& b : blends)
        EXPECT_EQ(ui::OrderPage::blend(QStringLiteral("#EA580C"), QStringLiteral("#FDBA74"), b.t), q(b.want))
            << b.t;

    // The page on screen.
    app->show_frame("OrderPage");
    // The timers have to run before the page on screen accepts updates; the pulse checks below
    // depend on that state.
    app->timers().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(page->updatesEnabled());
    // Stopped first so that action_new() starts the pulse afresh and its first colour is known:
    // the blend at 0.5 from the table above.
    page->stop_cust_pulse();
    page->action_new();
    EXPECT_TRUE(page->cust_pulse_running());
    EXPECT_EQ(page->lbl_cust->styleSheet(), QStringLiteral("color:#f38940;"))
        << "the first step sits mid-way";
    page->pulse_cust();
    EXPECT_NE(page->lbl_cust->styleSheet(), QStringLiteral("color:#f38940;"));
    page->set_customer({"C1", "王小明", "0912"});
    // By this step at the latest the pulse notices the customer, stops, and puts the label back to
    // its fixed colour instead of leaving it at some shade in between.
    page->pulse_cust();
    EXPECT_FALSE(page->cust_pulse_running());
    EXPECT_EQ(page->lbl_cust->styleSheet(), QStringLiteral("color:#D32F2F;"));
    page->action_new();
    EXPECT_TRUE(page->cust_pulse_running()) << "a cleared page prompts again";

    // Beneath another page nobody sees it: it takes no step (the window
    // sleeps), and takes up again once the page is shown.
    app->show_frame("Dashboard");
    app->timers().advance(std::chrono::milliseconds(100));
    ASSERT_FALSE(page->updatesEnabled());
    const QString asleep = page->lbl_cust->styleSheet();
    page->pulse_cust();
    EXPECT_EQ(page->lbl_cust->styleSheet(), asleep);
    // Asleep is not stopped: the pulse stays marked as running, which is what lets it go on when
    // the page comes back.
    EXPECT_TRUE(page->cust_pulse_running());
    app->show_frame("OrderPage");
    app->timers().advance(std::chrono::milliseconds(100));
    // Waits for any other colour and not a particular one, since how many steps have run by then
    // is not fixed.
    EXPECT_TRUE(eventually([&] { return page->lbl_cust->styleSheet() != asleep; }));
}

// ---- delete ----

TEST_F(ToolbarTest, DeleteOfANewOrderOnlyExplains) {
    page->add_service_item("襯衫", "水洗", Value(int64_t{100}));
    page->action_delete();
    // The prefix takes in every dialog kind, since this one is a notice and not a confirmation.
    const auto* d = last_shown(QStringLiteral("dialog:"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, q("提示"));
    EXPECT_TRUE(d->text.contains(q("您目前正在建立新訂單，無須刪除。")));
    EXPECT_EQ(page->current_items().size(), 1u);
}

// Runs the same delete twice, first declined and then confirmed, and checks each place the order
// lives in: its row, lines, photo rows, photo folder and the archive. A second order guards
// against a delete that reaches too far.
TEST_F(ToolbarTest, DeleteArchivesTheOrderAndRemovesItsLinesAndPhotos) {
    add_order("202603100001", "", 250);
    // Unpaid is stored here as a method name, not as an empty field. Taking any filled-in method
    // for a payment would make the prompt warn about money that was not received.
    exec("UPDATE orders SET payment_method = '未付' WHERE oid = '202603100001'");
    add_line("202603100001", "襯衫", 100);
    add_line("202603100001", "西裝", 150);
    add_photo_file("202603100001", "abcdef0123", "photo_1.jpg");
    add_order("202603100002", "", 80);
    page->load_order("202603100001");

    // Answers are queued before the action that asks, because the script supplies them when the
    // dialog appears.
    DialogScript::push_button(QMessageBox::No);  // the confirmation declined
    page->action_delete();
    ASSERT_TRUE(dialogs_answered());
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 1);

    // Drops the declined dialog from the record, so the confirmation found below belongs to the
    // second attempt.
    DialogScript::clear();
    DialogScript::push_button(QMessageBox::Yes);
    page->action_delete();
    const auto* confirm = last_shown(QStringLiteral("dialog:confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title, q("刪除確認"));
    EXPECT_TRUE(confirm->text.contains(q("確定要刪除訂單 202603100001 嗎？")));
    EXPECT_FALSE(confirm->text.contains(q("收款"))) << "a stored 未付 is unpaid";
    // The question is on record as soon as action_delete() returns, but the delete finishes later.
    // The store is checked after the success toast, not straight after the call.
    ASSERT_TRUE(wait_for([&] { return toast_seen("訂單與相片已刪除"); }));

    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = '202603100001'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos WHERE oid = '202603100001'"), 0);
    EXPECT_FALSE(std::filesystem::exists(config::PHOTO_DIR() / "202603100001"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100002'"), 1);
    const auto archived = void_archive::voided_orders(*db);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].oid, "202603100001");
    EXPECT_EQ(archived[0].reason, "訂單頁刪除");
    EXPECT_TRUE(toast_seen("訂單與相片已刪除"));
    EXPECT_FALSE(page->current_loaded_oid());
}

// The customer starts with a balance of 0 and the order was paid with 1300 of stored value, so a
// balance of 1300 at the end can come from the refund alone.
TEST_F(ToolbarTest, DeleteOfAStoredValueOrderCanGiveTheMoneyBack) {
    exec("INSERT INTO customers (id, name, phone, balance) VALUES ('C1', '王小明', '0912', 0)");
    add_order("202603100001", "C1", 1300);
    exec("UPDATE orders SET payment_method = '儲值金', paid_at = '2026-03-10 09:00:00' WHERE oid = ?",
         {"202603100001"});
    page->load_order("202603100001");
    // The answers are used in the order they are queued: the first confirms the delete, the second
    // accepts the refund.
    DialogScript::push_button(QMessageBox::Yes);  // the confirmation
    DialogScript::push_button(QMessageBox::Yes);  // the refund question
    page->action_delete();
    const auto* confirm = last_shown(QStringLiteral("dialog:confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text.contains(q("此訂單已以「儲值金」收款 $1,300！")));
    EXPECT_TRUE(confirm->text.contains(q("接下來會問你要不要先把錢退還給顧客。")));
    ASSERT_TRUE(
        wait_for([&] { return count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'") == 0; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 0);
    EXPECT_EQ(count("SELECT balance FROM customers WHERE id = 'C1'"), 1300);
}

// Cash has nothing the program can pay back: the prompt promises no refund question.
TEST_F(ToolbarTest, DeleteOfACashOrderPromisesNoRefundQuestion) {
    add_order("202603100001", "", 400);
    exec("UPDATE orders SET payment_method = '現金', paid_at = '2026-03-10 09:00:00' WHERE oid = ?",
         {"202603100001"});
    page->load_order("202603100001");
    // Declined at once, because this test is about the wording of the prompt.
    DialogScript::push_button(QMessageBox::No);
    page->action_delete();
    const auto* confirm = last_shown(QStringLiteral("dialog:confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text.contains(q("此訂單已以「現金」收款 $400！")));
    EXPECT_FALSE(confirm->text.contains(q("接下來會問你")));
    EXPECT_FALSE(confirm->text.contains(q("選擇不退款")));
}

// The delete is all or nothing: when the store refuses, rows, photo file and loaded page all stay,
// and no archive entry appears. The file check matters because a file removed ahead of the rows
// could not be rolled back.
TEST_F(ToolbarTest, FailedDeleteLeavesEverything) {
    add_order("202603100001", "", 100);
    add_line("202603100001", "襯衫", 100);
    add_photo_file("202603100001", "abcdef0123", "photo_1.jpg");
    page->load_order("202603100001");
    // Entered after loading, so just the delete meets the refusal.
    db->enter_maintenance();
    DialogScript::push_button(QMessageBox::Yes);
    page->action_delete();
    ASSERT_TRUE(wait_for([&] { return toast_seen("刪除失敗，資料未變動"); }));
    // Left after the failure toast, not before: the delete runs after action_delete() has returned
    // and would succeed if the store took writes again by then.
    db->leave_maintenance();
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = '202603100001'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_photos WHERE oid = '202603100001'"), 1);
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / "202603100001" / "photo_1.jpg"));
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
    EXPECT_EQ(page->current_loaded_oid(), "202603100001");
}

// Another counter takes the money while the delete question stands: the
// delete staff decided on the unpaid order is refused and the payment stays.
TEST_F(ToolbarTest, DeleteOfAnOrderPaidWhileTheQuestionStoodIsRefused) {
    add_order("202603100001", "", 250);
    exec("UPDATE orders SET payment_method = '未付' WHERE oid = '202603100001'");
    add_line("202603100001", "襯衫", 250);
    page->load_order("202603100001");
    DialogScript::push_button(QMessageBox::Yes);
    page->action_delete();
    ASSERT_NE(last_shown(QStringLiteral("dialog:confirm")), nullptr);
    {
        // Before the question's answer comes, on a connection of its own.
        DatabaseManager other(config::DB_FILE(), false);
        pickup::ShipRequest pay;
        pay.oids = {"202603100001"};
        pay.method = "現金";
        // Both amounts are 250, so the whole unpaid sum is settled.
        pay.final_total = pay.original_unpaid = 250;
        ASSERT_TRUE(pickup::finalize_ship(other, pay));
    }
    ASSERT_TRUE(wait_for([&] { return toast_seen("刪除失敗，資料未變動"); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = '202603100001'"), 1);
    // The full 250 is still booked, so the refused delete neither removed nor reversed the
    // payment.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "202603100001"), 250);
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
}

TEST_F(ToolbarTest, FailedOnlineRefundKeepsTheOrder) {
    // Turns LINE Pay into a method the program can refund online, which sends the delete through
    // the platform refund and not just a local booking.
    exec("UPDATE payment_methods SET is_api = 1, api_type = ?, api_config = '{}' WHERE name = 'LINE Pay'",
         {std::string(net::LINE_PAY_V4)});
    // Records a successful payment of 450 for the order, giving the refund a payment to refer to.
    ASSERT_TRUE(record_payment_result(db, std::string("202603100001"), new_payment_order_id("202603100001"),
                                      "LINE Pay", Value(int64_t{450}), "success", "ok"));
    add_order("202603100001", "", 450);
    exec("UPDATE orders SET payment_method = 'LINE Pay', paid_at = '2026-03-15 09:00:00' WHERE oid = ?",
         {"202603100001"});
    add_line("202603100001", "襯衫", 450);
    // Stands in for the platform's answer, so the test makes no real call and decides the outcome
    // itself.
    shell::seam::set_refund_state([](const std::string&, const std::string&, const std::string&, int64_t) {
        return net::RefundResult{"failed", "declined"};
    });
    page->load_order("202603100001");
    // One Yes for the delete and one for the refund. Staff agreed to both, and still the failed
    // refund must stop the delete, or the order would be gone with the customer's money not
    // returned.
    DialogScript::push_button(QMessageBox::Yes);
    DialogScript::push_button(QMessageBox::Yes);
    page->action_delete();
    ASSERT_TRUE(wait_for([&] { return toast_seen("退款未成功，訂單保留"); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE oid = '202603100001'"), 1);
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
}

// Money booked for the order while the platform refunded it: the store
// refuses the delete, and the page says the refund went through and was
// booked, never that nothing changed.
TEST_F(ToolbarTest, DeleteRefusedAfterThePlatformRefundedSaysSo) {
    exec("UPDATE payment_methods SET is_api = 1, api_type = ?, api_config = '{}' WHERE name = 'LINE Pay'",
         {std::string(net::LINE_PAY_V4)});
    ASSERT_TRUE(record_payment_result(db, std::string("202603100001"), new_payment_order_id("202603100001"),
                                      "LINE Pay", Value(int64_t{450}), "success", "ok"));
    add_order("202603100001", "", 450);
    exec("UPDATE orders SET payment_method = 'LINE Pay', paid_at = '2026-03-15 09:00:00' WHERE oid = ?",
         {"202603100001"});
    add_line("202603100001", "襯衫", 450);
    // The handler runs in the middle of the refund, after the delete was decided and before the
    // store is asked to carry it out. That makes it the place to slip in a change to the order's
    // money.
    shell::seam::set_refund_state([](const std::string&, const std::string&, const std::string&, int64_t) {
        // Another counter books money for the order during the platform call.
        DatabaseManager other(config::DB_FILE(), false);
        EXPECT_TRUE(
            other.execute_transaction(payment_ledger::adjust_event_ops("202603100001", 50, "現金", 1)));
        return net::RefundResult{"ok", "Success"};
    });
    page->load_order("202603100001");
    DialogScript::push_button(QMessageBox::Yes);
    DialogScript::push_button(QMessageBox::Yes);
    page->action_delete();
    ASSERT_TRUE(wait_for([&] { return toast_seen("刪除失敗，訂單未變動；線上退款 $450 已完成並已記錄"); }));
    // The usual failure text would be untrue here, as the refund has been made and booked.
    EXPECT_FALSE(toast_seen("資料未變動"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 1);
    EXPECT_TRUE(void_archive::voided_orders(*db).empty());
    // The refund stays on record as succeeded even though the delete that asked for it was
    // refused.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs WHERE state = 'succeeded'"), 1);
    // 450 came in and 450 went back, so what is left is the 50 booked meanwhile.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "202603100001"), 50);
}

// With the action locked, the staff prompt comes before the delete question. The test cancels it
// once, then passes it with the right code and follows the operator's name into the archive.
TEST_F(ToolbarTest, LockedDeleteAsksForTheAdminAndRecordsThem) {
    settings([](Json& j) {
        // The key is kept encrypted in the settings; the prompt is given the plain text.
        j["master_key"] = *encrypt_secret("1234");
        j["secure_actions"] = {{"order_delete", true}};
    });
    add_order("202603100001", "", 100);
    page->load_order("202603100001");
    page->action_delete();
    auto* prompt = open_popup<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // A QPointer turns null when the popup is destroyed, which gives the test something to wait
    // for after close(); a plain pointer would be left dangling.
    QPointer<shell::StaffAuthPopup> closed(prompt);
    prompt->close();  // cancelled: nothing asked, nothing deleted
    ASSERT_TRUE(eventually([&] { return closed.isNull(); }));
    EXPECT_EQ(last_shown(QStringLiteral("dialog:confirm")), nullptr);

    page->action_delete();
    prompt = open_popup<shell::StaffAuthPopup>();
    ASSERT_NE(prompt, nullptr);
    // Queued before verify(), because a correct code leads straight on to the delete question.
    DialogScript::push_button(QMessageBox::Yes);
    prompt->entry()->setText(q("1234"));
    prompt->verify();
    ASSERT_TRUE(
        wait_for([&] { return count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'") == 0; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE oid = '202603100001'"), 0);
    const auto archived = void_archive::voided_orders(*db);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].operator_name, std::string(shell::ADMIN_NAME));
}

// ---- colours and moves ----

TEST_F(ToolbarTest, ColourEditorBuildsTheTag) {
    const ui::ItemColorEditPopup::ColorList colors{
        {"白色", "#FFFFFF"}, {"深藍", "#1A237E"}, {"紅色", "#FF0000"}};
    const std::vector<std::string> pats{"素色", "條紋"};
    struct Case {
        const char* name;
        const char* tag;
        const char* pattern;
        std::function<void(ui::ItemColorEditPopup&)> act;
        const char* want_tag;
        const char* want_pattern;
    };
    const Case cases[] = {
        {"second NONE opens unticked", "白色,NONE", "條紋",
         [](auto& p) { EXPECT_FALSE(p.mix_box()->isChecked()); }, "白色", "條紋"},
        {"mix ticked, no second picked", "白色", "素色", [](auto& p) { p.set_mix(true); }, "白色", "素色"},
        {"main none, unticked", "紅色", "素色", [](auto& p) { p.pick_color(Slot::main, "NONE"); }, "NONE",
         "素色"},
        {"second picked", "白色", "素色",
         [](auto& p) {
             // Ticks the real checkbox instead of calling set_mix(), so the link from the box to
             // the second grid is tested as well.
             p.mix_box()->setChecked(true);
             EXPECT_FALSE(p.second_grid()->isHidden());
             p.pick_color(Slot::second, "深藍");
         },
         "白色,深藍", "素色"},
        {"second 無 picked is written", "白色", "素色",
         [](auto& p) {
             p.set_mix(true);
             p.pick_color(Slot::second, "NONE");
         },
         "白色,NONE", "素色"},
        {"unticking drops the second", "白色,深藍", "素色",
         [](auto& p) {
             EXPECT_TRUE(p.mix_box()->isChecked());
             p.set_mix(false);
             EXPECT_TRUE(p.second_grid()->isHidden());
         },
         "白色", "素色"},
        {"unknown pattern: the first", "", "格紋", [](auto& p) { p.pick_color(Slot::main, "紅色"); }, "紅色",
         "素色"},
        {"pattern chosen", "白色", "素色", [](auto& p) { p.pattern_button("條紋")->click(); }, "白色",
         "條紋"},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, so a confirm that does not call back is told apart from one
        // that hands over empty strings.
        std::optional<std::pair<std::string, std::string>> got;
        auto* p = new ui::ItemColorEditPopup(page, colors, pats, c.tag, c.pattern,
                                             [&](const std::string& t, const std::string& pt) {
                                                 got = {t, pt};
                                             });
        c.act(*p);
        p->confirm();
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->first, c.want_tag) << c.name;
        EXPECT_EQ(got->second, c.want_pattern) << c.name;
    }

    // Cancel never calls back; an empty pattern list offers "無".
    bool called = false;
    auto* p = new ui::ItemColorEditPopup(page, colors, {}, "白色", "", [&](auto&, auto&) { called = true; });
    EXPECT_NE(p->pattern_button("無"), nullptr);
    EXPECT_EQ(p->pattern(), "無");
    QPointer<ui::ItemColorEditPopup> closed(p);
    p->close();
    // Waits until the popup is destroyed before checking the flag, so a callback made during
    // closing would be noticed too.
    ASSERT_TRUE(eventually([&] { return closed.isNull(); }));
    EXPECT_FALSE(called);
}

// A custom colour can be picked in the editor and ends up in the tag, but it is not added to the
// shop's stored colours.
TEST_F(ToolbarTest, CustomColourLivesOnlyInTheEditor) {
    std::string tag;
    auto* p = new ui::ItemColorEditPopup(page, {{"白色", "#FFFFFF"}}, {"素色"}, "白色", "素色",
                                         [&](const std::string& t, const std::string&) { tag = t; });
    p->set_mix(true);
    auto* naming = p->ask_custom_name(Slot::second, QStringLiteral("#336699"));
    auto* entry = naming->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    // A name of blanks counts as no name, and the default 自訂 is used. Pressing Enter is what
    // accepts the entry.
    entry->setText(QStringLiteral("  "));
    emit entry->returnPressed();
    EXPECT_EQ(p->second_color(), std::optional<std::string>("自訂"));
    // Named from the second grid, yet offered in both, since the two grids share one colour list.
    ASSERT_NE(p->swatch(Slot::second, "自訂"), nullptr);
    ASSERT_NE(p->swatch(Slot::main, "自訂"), nullptr);
    EXPECT_EQ(p->colors().back(), (std::pair<std::string, std::string>{"自訂", "#336699"}));
    // The same name again replaces the code.
    naming = p->ask_custom_name(Slot::main, QStringLiteral("#000000"));
    naming->findChild<QLineEdit*>()->setText(q("自訂"));
    emit naming->findChild<QLineEdit*>()->returnPressed();
    // Still two colours, 白色 and the custom one: the entry was overwritten, not added a second
    // time.
    EXPECT_EQ(p->colors().size(), 2u);
    EXPECT_EQ(p->colors().back().second, "#000000");
    EXPECT_EQ(p->main_color(), "自訂");
    p->confirm();
    // The second colour kept its name from the first round and the main colour took it in the
    // second, so both halves are the same.
    EXPECT_EQ(tag, "自訂,自訂");
    EXPECT_EQ(count("SELECT COUNT(*) FROM default_colors WHERE name = '自訂'"), 0);
}

TEST_F(ToolbarTest, ColourCellsEditAPieceOrAWholeGroup) {
    // A quantity of 2 becomes two pieces, so rows 0 and 1 are the 襯衫 and row 2 is the 西裝.
    page->quick_load({},
                     {{"襯衫", "水洗", Value(int64_t{100}), 2}, {"西裝", "乾洗", Value(int64_t{300}), 1}});
    page->edit_item_color(2);
    auto* ed = open_popup<ui::ItemColorEditPopup>();
    ASSERT_NE(ed, nullptr);
    ASSERT_FALSE(ed->colors().empty());
    EXPECT_EQ(ed->colors().front().first, "白色") << "the shop's colours in their stored order";
    const std::string first = "深藍";
    ed->pick_color(Slot::main, first);
    ed->confirm();
    EXPECT_EQ(page->current_items()[2].tag, first);

    // The first group covers rows 0 and 1; one confirm has to colour both pieces and give them the
    // same pattern.
    page->edit_group_color(page->piece_groups()[0]);
    ed = open_popup<ui::ItemColorEditPopup>();
    ASSERT_NE(ed, nullptr);
    ed->pick_color(Slot::main, first);
    ed->confirm();
    EXPECT_EQ(page->current_items()[0].tag, first);
    EXPECT_EQ(page->current_items()[1].tag, first);
    EXPECT_EQ(page->current_items()[0].pattern, page->current_items()[1].pattern);

    // A viewed stored order opens no editor.
    add_order("202603100001", "", 100);
    add_line("202603100001", "襯衫", 100);
    // Clears the unsaved quick load first, so the stored order is loaded onto an empty page.
    page->action_new();
    page->load_order("202603100001");
    page->edit_item_color(0);
    EXPECT_EQ(open_popup<ui::ItemColorEditPopup>(), nullptr);
}

// Moves work on groups: a group travels whole and jumps over its whole neighbour. The pieces start
// as A, A, B, C.
TEST_F(ToolbarTest, ArrowsMoveTheSelectedGroup) {
    page->quick_load({}, {{"A", "水洗", Value(int64_t{1}), 2},
                          {"B", "水洗", Value(int64_t{2}), 1},
                          {"C", "水洗", Value(int64_t{3}), 1}});
    page->move_up();  // nothing selected
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "A", "B", "C"}));
    // Row 2 is B. One move up carries it past both pieces of A, to row 0 and not to row 1.
    page->select_row(2);
    page->move_up();
    EXPECT_EQ(items(), (std::vector<std::string>{"B", "A", "A", "C"}));
    // A move drops the selection, so each further move has to select a row again.
    EXPECT_EQ(page->selected_idx(), -1);
    // Row 1 is now the first piece of A; choosing either piece selects the group, and both pass C
    // together.
    page->select_row(1);
    page->move_down();  // the whole group of A
    EXPECT_EQ(items(), (std::vector<std::string>{"B", "C", "A", "A"}));
    page->select_row(0);
    page->move_up();  // first group up: nothing
    EXPECT_EQ(items(), (std::vector<std::string>{"B", "C", "A", "A"}));
    // Row 3 is the second piece of A, whose group already stands last, so the order stays as it
    // is.
    page->select_row(3);
    page->move_down();  // last group down: nothing
    EXPECT_EQ(items(), (std::vector<std::string>{"B", "C", "A", "A"}));
}

}  // namespace
}  // namespace tw::test
