// The arrival desk over the program's own pages: the order of the pending
// rows, adopting typed data, and the pickup checkout it leads into (also
// behind strict mode's lock).
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QTest>

#include "desk_fixture.h"
#include "shell/payment_dialog.h"
#include "shell/sensitive_gate.h"
#include "store/ledger.h"
#include "store/security.h"
#include "ui/arrivals/checkin_desk.h"
#include "ui/order_lists/search_order_page.h"

using namespace tw;
using namespace tw::ui;
using namespace std::chrono_literals;

namespace {

// Seeds one customer with four pending orders and runs the arrival desk popup against the app's
// real pages and database. Each test builds the popup through desk(), drives it by adopt_typed(),
// ship() or a key press, then reads back the customer row, the open windows or the search page's
// global_selection. Several tests tick rows by their position in checks(), so they rely on the row
// order that the first test pins down. Lateness is counted against the fixed day set in SetUp,
// which keeps the expected texts stable.
class CheckinDeskTest : public test::DeskAppTest {
protected:
    void SetUp() override {
        DeskAppTest::SetUp();
        start();  // today 2026-03-15
        add_customer("00001", "王小明", "0912", "U1", 800);
        // In work, ready, 2 days overdue, 5 days overdue (inserted out of order).
        order("A_WORK", "2026-03-13", "2026-03-20", 0, "");
        order("A_READY", "2026-03-12", "2026-03-18", 1, "現金");
        // Due on the 13th with today the 15th gives 2 days late; the next order, due on the 10th,
        // gives 5. That later one is also marked ready, so it shows that lateness outranks
        // readiness in the sort.
        order("A_OD2", "2026-03-08", "2026-03-13", 0, "");
        order("A_OD5", "2026-03-05", "2026-03-10", 1, "");
    }
    // Each order costs 300, is still pending and holds one item of quantity 1, so order and piece
    // totals are equal. An empty `pm` makes the order count as unpaid.
    void order(const std::string& oid, const std::string& date, const std::string& exp, int ready,
               const std::string& pm) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, expected_date, "
            "is_ready, "
            "payment_method) VALUES (?, ?, '00001', '王小明', '0912', 300, '待出', ?, ?, ?)",
            {oid, date, exp, ready, pm});
        exec("INSERT INTO order_items (oid, item, method, price, qty) VALUES (?, '襯衫', '水洗', 300, 1)",
             {oid});
    }
    // `mismatch` maps a differing field to the value on record, and `typed` is the name and phone
    // the customer entered. The popup gets the app as its parent, so the tests never delete it.
    CheckinDeskPopup* desk(std::map<std::string, std::string> mismatch = {},
                           std::pair<std::string, std::string> typed = {},
                           std::function<void()> on_close = {}) {
        return new CheckinDeskPopup(app.get(), *app, "00001", "王小明", "0912", "", std::move(mismatch),
                                    std::move(typed), std::move(on_close));
    }
    // Reads the order ids in display order, since each check box carries its order id as object
    // name.
    static std::vector<std::string> rows(CheckinDeskPopup* d) {
        std::vector<std::string> out;
        for (auto* c : d->checks()) out.push_back(from_q(c->objectName()));
        return out;
    }
    SearchOrderPage* list() { return dynamic_cast<SearchOrderPage*>(app->pages.built("SearchOrderPage")); }
};

TEST_F(CheckinDeskTest, PendingRowsOverdueFirstThenReadyThenInWork) {
    auto* d = desk();
    EXPECT_EQ(rows(d), (std::vector<std::string>{"A_OD5", "A_OD2", "A_READY", "A_WORK"}));
    std::vector<bool> tinted;
    // The overdue flag is a property of the row widget around the check box, not of the box
    // itself.
    for (auto* c : d->checks()) tinted.push_back(c->parentWidget()->property("overdue").toBool());
    EXPECT_EQ(tinted, (std::vector<bool>{true, true, false, false}));
    // (the colour emoji stands as an image beside the text)
    EXPECT_TRUE(d->checks()[0]
                    ->parentWidget()
                    ->findChild<QLabel*>(QStringLiteral("state"))
                    ->text()
                    .endsWith(to_q("逾期 5 天")));
    auto* pending = d->findChild<QFrame*>(QStringLiteral("card_pending"));
    // Four orders with one piece each. Two of them, A_READY and A_OD5, are marked ready, which
    // gives the small line below.
    EXPECT_EQ(pending->findChild<QLabel*>(QStringLiteral("value"))->text(), to_q("4 單 / 4 件"));
    EXPECT_EQ(pending->findChild<QLabel*>(QStringLiteral("small"))->text(), to_q("其中 2 單已可取"));
    auto* unpaid = d->findChild<QFrame*>(QStringLiteral("card_unpaid"));
    // A_READY has a payment method, so the three others make up the unpaid sum: 3 x 300 = 900.
    EXPECT_EQ(unpaid->findChild<QLabel*>(QStringLiteral("value"))->text(), QStringLiteral("$900"));
}

TEST_F(CheckinDeskTest, AdoptingWritesOnlyTheDifferingFieldAndNothingWhenBlank) {
    // The typed phone differs, the name does not count: only `phone` is written.
    int closed = 0;
    // The mismatch map lists only the phone although the typed name differs too, so the name must
    // stay as stored. The blanks around the typed phone are stripped before it is written.
    auto* d = desk({{"phone", "0912"}}, {"王大明", " 0988 "}, [&] { ++closed; });
    d->adopt_typed();
    EXPECT_EQ(text("SELECT phone FROM customers WHERE id = '00001'"), "0988");
    EXPECT_EQ(text("SELECT name FROM customers WHERE id = '00001'"), "王小明");
    EXPECT_TRUE(toast_seen("已更新客檔"));
    EXPECT_EQ(closed, 1);

    // The customer left the phone blank: nothing to write.
    auto* d2 = desk({{"phone", "0988"}}, {"王小明", ""});
    // The phone is listed as differing but its typed value is empty, so the stored number must
    // survive, and the desk stays open behind the message.
    d2->adopt_typed();
    auto* info = open_window<shell::UnifiedDialog>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->windowTitle(), to_q("沒有可更新的資料"));
    EXPECT_EQ(text("SELECT phone FROM customers WHERE id = '00001'"), "0988");
    EXPECT_TRUE(d2->isVisible());
}

TEST_F(CheckinDeskTest, EscapeRunsTheCloseHookOnce) {
    int closed = 0;
    auto* d = desk({}, {}, [&] { ++closed; });
    QTest::keyClick(d, Qt::Key_Escape);
    // The count is read only after the window has gone, so a second call of the hook during
    // closing would show up as 2.
    ASSERT_TRUE(test::eventually([&] { return open_window<CheckinDeskPopup>() == nullptr; }));
    EXPECT_EQ(closed, 1);
}

TEST_F(CheckinDeskTest, TickedOrdersGoToThePendingPageCheckout) {
    // Another customer's order is put into the list's selection first, to prove that ship()
    // replaces what was selected instead of adding to it.
    exec(
        "INSERT INTO orders (oid, date, cust_id, cust_name, status, total) VALUES ('OTHER', '2026-03-01', "
        "'00009', '別人', '待出', 50)");
    auto* l = list();
    ASSERT_NE(l, nullptr);
    l->global_selection.push_back({"OTHER", Snapshot{"", "OTHER"}, std::nullopt});
    auto* d = desk();
    d->checks()[1]->setChecked(true);  // A_OD2
    d->checks()[3]->setChecked(true);  // A_WORK
    d->ship();
    ASSERT_TRUE(test::eventually([&] { return open_window<shell::PaymentDialog>() != nullptr; }));
    EXPECT_EQ(app->current_page_name.value_or(""), "SearchOrderPage");
    std::vector<std::string> sel;
    for (const auto& t : l->global_selection) sel.push_back(t.oid);
    EXPECT_EQ(sel, (std::vector<std::string>{"A_OD2", "A_WORK"}));
    // Each tick keeps its order's mark, as a tick on the list does.
    const auto marks = ledger::order_marks(*app->db, sel);
    ASSERT_TRUE(marks);
    // A pickup selection carries the mark of the order as it stood when ticked; it is compared
    // with marks read afresh from the ledger for the same ids.
    for (const auto& t : l->global_selection) EXPECT_EQ(t.mark, std::optional(marks->at(t.oid))) << t.oid;
    EXPECT_EQ(open_window<CheckinDeskPopup>(), nullptr);
}

TEST_F(CheckinDeskTest, LockedPendingPageWaitsForThePassword) {
    // The lock needs strict mode, the page named in `locked_pages` and an encrypted master key,
    // all stored before the desk is opened.
    ASSERT_TRUE(update_ui_settings([](Json& s) {
        s["operation_mode"] = "嚴格模式";
        s["locked_pages"] = Json::array({"SearchOrderPage"});
        s["master_key"] = *encrypt_secret("2468");
    }));
    auto* d = desk();
    d->checks()[0]->setChecked(true);
    d->ship();
    // The app's timers are moved on by 50 ms at each poll, so a step that waits on them gets its
    // turn while the test waits for the password window.
    ASSERT_TRUE(test::eventually([&] {
        app->timers().advance(50ms);
        return open_window<shell::StaffAuthPopup>() != nullptr;
    }));
    // The ticked order has already reached the page's selection, but the checkout must not open
    // until the password is given.
    EXPECT_EQ(open_window<shell::PaymentDialog>(), nullptr);
    ASSERT_EQ(list()->global_selection.size(), 1u);
    EXPECT_EQ(list()->global_selection[0].oid, "A_OD5");
}

TEST_F(CheckinDeskTest, NothingTickedAsksToTickFirst) {
    auto* d = desk();
    // No box is ticked, so ship() ends in a message and leaves the desk open for the user to tick
    // something.
    d->ship();
    auto* info = open_window<shell::UnifiedDialog>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->windowTitle(), to_q("還沒勾選"));
    EXPECT_TRUE(d->isVisible());
}

}  // namespace
