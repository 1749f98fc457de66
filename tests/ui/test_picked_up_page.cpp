// The picked-up orders page: what it lists and how, and returning and deleting
// from its buttons, over the shell, a real store and a fake LINE Pay.
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "shell/emoji_text.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "shell/refund_fixture.h"
#include "shell/refund_flow.h"
#include "shell/sensitive_gate.h"
#include "shell/ui_emoji.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/order_numbers.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "store/security.h"
#include "support/qt/artefact.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "ui/order_lists/picked_up_page.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;
using Fake = FakeLinePay;

// Starts the application with this page alone and drives it through its buttons and members. Store
// work and list reads run off the test's turn, so checks have to wait through settle() or
// listed().
class PickedUpPageTest : public PayStoreTest {
protected:
    void SetUp() override {
        // The base fixture comes first, so the store is in place before the application starts on
        // it. TearDown goes the other way round.
        PayStoreTest::SetUp();
        app = test::start_test_app(one_page_setup<ui::PickedUpPage>("PickedUpPage"));
        ASSERT_TRUE(app->started());
        // The cast gives null if another kind of page is registered under the name, which the next
        // assertion catches.
        page = dynamic_cast<ui::PickedUpPage*>(app->pages.at("PickedUpPage"));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        // The application goes before the store it works on. The page pointer is not owned here
        // and is dead from this point.
        app.reset();
        PayStoreTest::TearDown();
    }
    // Writes the orders row directly, with no payment event of its own. An empty method leaves
    // paid_at empty as well; otherwise the order date serves as the payment time.
    void picked(const std::string& oid, const std::string& date, const std::string& pick, int64_t total,
                const std::string& pm = "現金", int64_t fee = 0, const std::string& name = "王小明",
                const std::string& phone = "0912345678", const std::string& cust_id = "") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, "
            "paid_at, pickup_time, storage_fee) VALUES (?, ?, ?, ?, ?, ?, '', '已取件', ?, ?, ?, ?)",
            {oid, date, cust_id, name, phone, total, pm, pm.empty() ? "" : date, pick, fee});
    }
    // Waits for the answer of the store operation the page started.
    void settle() {
        // Two waits are needed: the operation has to end first, and then the list it reloads has
        // to be read and styled.
        ASSERT_TRUE(eventually([&] { return !page->busy(); }));
        listed();
    }
    // Until the list read on the page's worker is shown, every row styled.
    void listed() {
        ASSERT_TRUE(eventually([&] { return !page->reading_page() && !page->styling(); }));
    }
    // Showing the page starts the read and returns before the rows are there.
    void show_list() {
        page->on_show();
        listed();
    }
    void tick(const std::vector<std::string>& oids) {
        // Replaces the selection directly instead of clicking rows, so an order can be ticked
        // whatever the list shows.
        page->global_selection.clear();
        // Each with its mark as a row read now would show it.
        const auto marks = ledger::order_marks(*db, oids).value_or(ledger::OrderMarks{});
        for (const auto& o : oids) {
            const auto it = marks.find(o);
            // An order without a mark is still ticked, with nullopt in its place, so a failed read
            // of the marks gives a selection without marks and not an empty one.
            page->global_selection.push_back(
                {o, {"☑", o}, it == marks.end() ? std::nullopt : std::optional(it->second)});
        }
        // The selection was changed behind the page's back, so what depends on it has to be
        // refreshed by hand.
        page->update_selection_ui();
    }
    // Reads the oids from the row widgets, not from the store, so both the filtering and the order
    // on screen are tested.
    std::vector<std::string> shown_oids() {
        std::vector<std::string> out;
        for (const auto& w : page->current_row_widgets) out.push_back(w.oid);
        return out;
    }
    std::string text(const std::string& sql) {
        auto rows = db->fetch_or_empty(sql);
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    // Picks boxes by title, so a test can count one kind of question among the others shown on the
    // way.
    static std::vector<shell::seam::Shown> titled(const QString& title) {
        std::vector<shell::seam::Shown> out;
        for (const auto& s : DialogScript::shown())
            if (s.title == title) out.push_back(s);
        return out;
    }

    std::unique_ptr<shell::LaundryApp> app;
    ui::PickedUpPage* page = nullptr;
};

TEST_F(PickedUpPageTest, ListsPickedUpOrdersByPickupTimeWithTheirColumns) {
    // Inserted as B, A, C, while the pickup times run A (4th), B (9th), C (10th). The list can
    // only come out as A, B, C by sorting on them.
    picked("B", "2026-03-01 09:00:00", "2026-03-09 10:00", 1200, "LINE Pay");
    // The phone is stored with a leading apostrophe and a trailing space. The list must show plain
    // 0922.
    picked("A", "2026-03-01 09:00:00", "2026-03-04 18:05", 490, "現金", 40, "李四", "'0922 ");
    picked("C", "2026-03-08 09:00:00", "2026-03-10 18:05", 80, "");
    // A pending order, which must not appear in the list or in its count of 3.
    add_order("P", "", "待出");
    // on_show is called directly and not through show_list(), to catch the page while the read is
    // still running.
    page->on_show();
    EXPECT_TRUE(page->reading_page()) << "read on the page's worker";
    listed();
    EXPECT_EQ(shown_oids(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(page->lbl_page->text(), QStringLiteral("第 1 / 1 頁  (共 3 筆)"));

    // Data columns start at label 1, which is why the expected texts below are compared at c + 1.
    auto cell = [&](size_t row, size_t col) { return page->row_pool()[row].labels[col]; };
    auto fg = [](QLabel* l) {
        // A style sheet colour reaches the palette when the widget is polished. Without this the
        // default colour could be read.
        l->ensurePolished();
        return l->palette().color(QPalette::WindowText);
    };
    const std::vector<QString> a = {QStringLiteral("A"),
                                    QStringLiteral("2026-03-01"),
                                    QStringLiteral("2026-03-04 18:05"),
                                    QStringLiteral("✨ 一般 (3天)"),
                                    QStringLiteral("李四"),
                                    QStringLiteral("0922"),
                                    QStringLiteral("$490"),
                                    QStringLiteral("現金")};
    // A badge's colour emoji shows as the image left of its text.
    const auto shows = [&](QLabel* l, const QString& want) {
        // The text is compared without its colour emoji, and an image must be present exactly when
        // stripping took something away. "$490" has none, "✨ 一般 (3天)" has one.
        const QString text = shell::strip_color_emoji(want);
        EXPECT_EQ(l->text().trimmed(), text.trimmed()) << want.toStdString();
        EXPECT_EQ(shell::ui_emoji::label_image(l).isNull(), text == want) << want.toStdString();
    };
    for (size_t c = 0; c < a.size(); ++c) shows(cell(0, c + 1), a[c]);
    shows(cell(1, 4), QStringLiteral("🚨 嚴重 (8天)"));
    EXPECT_EQ(fg(cell(1, 4)), QColor(QStringLiteral("#D32F2F")));
    // Amounts in the list carry no thousands separator, unlike those in the return toast.
    EXPECT_EQ(cell(1, 7)->text(), QStringLiteral("$1200"));
    EXPECT_EQ(fg(cell(1, 8)), QColor(QStringLiteral("#2E7D32")));
    // An order with no payment method is spelled out in grey, not left blank.
    EXPECT_EQ(cell(2, 8)->text(), QStringLiteral("未記錄"));
    EXPECT_EQ(fg(cell(2, 8)), QColor(QStringLiteral("gray")));
    app->resize(1400, 700);
    app->show();
    app->show_frame("PickedUpPage");
    // A click needs a label that is visible and laid out, so the wait covers its width too.
    ASSERT_TRUE(eventually([&] { return cell(0, 1)->isVisible() && cell(0, 1)->width() > 0; }));
    save_artefact(page, QStringLiteral("picked_up_list"));

    // A row click ticks it with the page's own snapshot.
    QTest::mouseClick(cell(0, 2), Qt::LeftButton);
    ASSERT_EQ(page->global_selection.size(), 1u);
    // The snapshot is not a copy of the cells: it starts with the tick mark and ends with "已付
    // (現金)" where the cell shows the method alone.
    EXPECT_EQ(page->global_selection[0].snapshot,
              (ui::Snapshot{"☑", "A", "2026-03-01", "2026-03-04 18:05", "✨ 一般 (3天)", "李四", "0922",
                            "$490", "已付 (現金)"}));
    // C has no method. Its snapshot ends in 未付, while its cell above reads 未記錄.
    orders::OrderRow unpaid;
    unpaid.oid = "C";
    unpaid.date = "2026-03-08";
    unpaid.pickup_time = "2026-03-10 18:05";
    unpaid.total = 80;
    EXPECT_EQ(page->make_snapshot(unpaid).back(), "未付");
}

TEST_F(PickedUpPageTest, FiltersWorkOnPickupTime) {
    picked("A", "2026-03-01 09:00:00", "2026-03-04 18:05", 490);
    // Ordered on the 4th but picked up on the 5th: a filter that looked at the order date would
    // let B into the first case.
    picked("B", "2026-03-04 09:00:00", "2026-03-05 08:00", 1200, "現金", 0, "李四", "0922");
    picked("C", "2026-02-01 09:00:00", "2026-03-10 09:00", 80);
    // A gets no items, so the service filter has an order to leave out.
    exec("INSERT INTO order_items (oid, item) VALUES ('B', '西裝'), ('C', '襯衫')");
    struct Case {
        std::string kw, start, end, min, max;
        std::vector<std::string> services;
        std::vector<std::string> expect;
    };
    // In the price case, 80 is under the minimum and 1200 over the maximum, which leaves 490; the
    // maximum is typed as "$1,000", so the sign and comma must be accepted. With two services
    // chosen, an order having either one matches.
    const std::vector<Case> cases = {
        // The end date includes a pickup late on that day; the order date plays no part.
        {"", "", "2026-03-04", "", "", {}, {"A"}},
        {"", "2026-03-05", "", "", "", {}, {"B", "C"}},
        {"李", "", "", "", "", {}, {"B"}},
        {"", "", "", "100", "$1,000", {}, {"A"}},
        {"", "", "", "", "", {"西裝", "襯衫"}, {"B", "C"}},
    };
    // Each case sets every field, empty ones included, so nothing carries over from the case
    // before.
    for (const auto& c : cases) {
        page->e->setText(to_q(c.kw));
        page->e_date_start->setText(to_q(c.start));
        page->e_date_end->setText(to_q(c.end));
        page->active_filters = {c.min, c.max, c.services};
        page->do_search();
        listed();
        EXPECT_EQ(shown_oids(), c.expect) << c.kw << "|" << c.start << "|" << c.end << "|" << c.min;
    }
}

// A first page of more rows than the pool holds: the rows are made a few
// per turn and shown together, in the list's order, as when made at once.
TEST_F(PickedUpPageTest, FirstPageOfManyRowsShowsEveryRowInOrder) {
    std::vector<std::string> want;
    for (int i = 0; i < 23; ++i) {
        char pick[32];
        // Pickup times run from 08:00 to 08:22, a minute apart, so the order of insertion is also
        // the order expected in the list.
        std::snprintf(pick, sizeof pick, "2026-03-14 %02d:%02d", 8 + i / 60, i % 60);
        const std::string oid = "R" + std::to_string(100 + i);
        picked(oid, "2026-03-10 09:00:00", pick, 100 + i, "現金");
        want.push_back(oid);
    }
    // If the pool already held 23 rows, none would have to be made and the test would pass without
    // testing anything.
    ASSERT_LT(page->row_pool().size(), want.size());
    show_list();
    EXPECT_EQ(shown_oids(), want);
    ASSERT_GE(page->row_pool().size(), want.size());
    // The first row, one from early on and the last. Totals are 100 plus the index, so row 22 must
    // read $122; a row filled with another's data would show.
    for (size_t r : {size_t(0), size_t(4), size_t(22)}) {
        EXPECT_TRUE(page->row_pool()[r].visible) << r;
        EXPECT_EQ(page->row_pool()[r].labels[1]->text(), QString::fromStdString(want[r])) << r;
        EXPECT_EQ(page->row_pool()[r].labels[7]->text(), QStringLiteral("$%1").arg(100 + int(r))) << r;
    }
}

TEST_F(PickedUpPageTest, ReturnFromTheButtonTakesTheFeeBackAndRefundsStoredValueOnce) {
    add_cust("C1", "王小明", "0912", 50);
    picked("A", "2026-03-10 09:00:00", "2026-03-14 18:05", 490, "現金", 40);
    picked("B", "2026-03-10 09:00:00", "2026-03-14 18:10", 300, "儲值金", 0, "王小明", "0912", "C1");
    show_list();

    // Nothing ticked: a hint, nothing else.
    page->btn_return->click();
    // No answer was queued: with nothing ticked the button must stop at this hint.
    ASSERT_EQ(titled(QStringLiteral("提示")).size(), 1u);
    EXPECT_EQ(titled(QStringLiteral("提示"))[0].text, QStringLiteral("請先選擇要退回的訂單"));

    // A is cash with a fee and B was paid from the wallet, so one return has to take back a fee
    // and refund stored value, each for its own order.
    tick({"A", "B"});
    DialogScript::push_button(QMessageBox::Yes);  // refund the stored value
    DialogScript::push_button(QMessageBox::Yes);  // confirm
    page->btn_return->click();
    // The button's store operation finishes after click() has returned, so the checks must wait
    // for it.
    settle();
    ASSERT_EQ(titled(QStringLiteral("退回確認")).size(), 1u);
    // A goes from 490 to 490 - 40 = 450, with its fee at 0 and its cash payment kept.
    EXPECT_EQ(text("SELECT status || '|' || pickup_time || '|' || total || '|' || storage_fee || '|' || "
                   "payment_method FROM orders WHERE oid = 'A'"),
              "待出||450|0|現金");
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || paid_at FROM orders WHERE oid = 'B'"),
              "待出||");
    // 50 + 300. The two counts after it make sure the wallet log and the ledger each hold the
    // refund once.
    EXPECT_EQ(balance("C1"), 350);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs WHERE cust_id = 'C1' AND amount = 300"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'B' AND kind = 'refund'"), 1);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "B"), 0);
    ASSERT_FALSE(toasts().empty());
    // Nothing was refunded on the platform, so the toast leaves that part out.
    EXPECT_EQ(toasts().back(), "已退回 (扣回保管費 $40、退還儲值 $300)");
    // The selection is cleared and the returned orders leave the list.
    EXPECT_TRUE(page->global_selection.empty());
    EXPECT_TRUE(shown_oids().empty());
}

TEST_F(PickedUpPageTest, TwoScanPaymentsWithOneFailedRefundKeepThePayment) {
    // 500 taken by scan at intake, 300 more by a second scan at pickup.
    const std::string t1 = new_payment_order_id("A");
    ASSERT_TRUE(record_payment_result(db.get(), "A", t1, "LINE Pay", 500, "success", "ok"));
    picked("A", "2026-03-10 09:00:00", "2026-03-14 18:05", 500, "LINE Pay");
    const std::string t2 = new_payment_order_id("A");
    // Refunds go by payment and not by order, so the two scans need ids of their own.
    ASSERT_NE(t1, t2);
    ASSERT_TRUE(record_payment_result(db.get(), "A", t2, "LINE Pay", 300, "success", "ok"));
    // Adds the second scan's 300 to the ledger. With the total raised to 800 below, order and
    // ledger agree: 500 + 300.
    ASSERT_TRUE(db->execute_transaction(payment_ledger::adjust_event_ops("A", 300, "LINE Pay", 1)));
    exec("UPDATE orders SET total = 800 WHERE oid = 'A'");
    picked("B", "2026-03-10 09:00:00", "2026-03-14 18:10", 100, "現金");
    // This plan is never carried out. It shows in which order the two payments will be refunded,
    // so the test knows which one meets the first scripted reply.
    const auto planned = shell::refund_flow::plan(*db, {"A"});
    ASSERT_TRUE(planned);
    ASSERT_EQ(planned->api.size(), 2u);
    ASSERT_TRUE(planned->blocked.empty());
    // The first platform call succeeds, the second is refused.
    const auto& ok_pay = planned->api[0].pay;
    const auto& bad_pay = planned->api[1].pay;
    fake->script(Fake::Endpoint::Refund, Fake::Reply::code("0000", "Success"));
    fake->script(Fake::Endpoint::Refund, Fake::Reply::code("1902", "busy"));

    show_list();
    tick({"A", "B"});
    DialogScript::push_button(QMessageBox::Yes);  // refund on the platform
    DialogScript::push_button(QMessageBox::Yes);  // confirm
    page->ret();
    // Can be checked straight after ret(): the questions are asked before the platform is called.
    ASSERT_EQ(titled(QStringLiteral("原路退款")).size(), 1u);
    // The cash order B is ticked too but not counted: 1 order, 2 payments, 500 + 300 = 800.
    EXPECT_TRUE(titled(QStringLiteral("原路退款"))[0].text.contains(
        QStringLiteral("其中 1 張單、共 2 筆掃碼收款(合計 $800)。")));
    // The box about a partial refund comes after both platform calls and the booking, so it serves
    // as the sign that the flow is through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !titled(QStringLiteral("只退了一部分")).empty(); }, 20000));

    EXPECT_EQ(fake->received(Fake::Endpoint::Refund).size(), 2u);
    // Both orders return; A keeps its payment, only the refunded part booked.
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = 'A'"), "待出|LINE Pay");
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = 'B'"), "待出");
    // What the refused refund left is still held. If the 500 went back, the net is 300.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), bad_pay.refund_amount);
    // Matched on the absolute amount, so the check does not depend on the sign a refund is stored
    // with.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'A' AND kind = 'refund' AND "
                     "ABS(amount) = ? AND api_order_id = ?",
                     {ok_pay.refund_amount, ok_pay.api_order_id}),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'A' AND kind = 'refund'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ?",
                     {ok_pay.api_order_id}),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ?",
                     {bad_pay.api_order_id}),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'A' AND state = 'succeeded'"), 1);
    // A refused refund must not leave an open job, as an open one blocks later returns and deletes
    // of the order.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'A' AND state IN ('pending', 'calling', "
                     "'unknown')"),
              0);

    const auto failed = titled(QStringLiteral("部分退款失敗"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].text.contains(QStringLiteral("• A:")));
    // Staff are told once how much of the customer's money is still held, which is the amount of
    // the refused payment.
    EXPECT_EQ(titled(QStringLiteral("只退了一部分"))[0].text.count(QStringLiteral("• A:還收著顧客 $") +
                                                                   QString::number(bad_pay.refund_amount)),
              1);
    // A clear refusal is a failure, not an unknown result, so this warning must stay away.
    EXPECT_TRUE(titled(QStringLiteral("退款結果未知")).empty());
    EXPECT_TRUE(toast_contains("已退回 (原路退款 $" + std::to_string(ok_pay.refund_amount) + ")"));
}

// Another counter returns the order while the platform refunds it: the
// return is refused, the refund is booked alone, and the order reads unpaid,
// owing its total less what the ledger still holds.
TEST_F(PickedUpPageTest, AReturnRefusedAfterThePlatformRefundedLeavesTheOrderUnpaid) {
    const std::string trade = paid_by_scan("A", 450);
    exec("UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 18:05' WHERE oid = 'A'");
    // Holds the platform's answer back, which opens a gap between staff's decision and the return
    // for the other counter to step into.
    fake->script(Fake::Endpoint::Refund, Fake::Reply::stalled());
    show_list();
    tick({"A"});
    DialogScript::push_button(QMessageBox::Yes);  // refund on the platform
    DialogScript::push_button(QMessageBox::Yes);  // confirm
    page->ret();
    // Once the request has arrived, both questions are answered and the refund is under way.
    // Changing the order sooner would test a different case.
    ASSERT_TRUE(eventually([&] { return fake->received(Fake::Endpoint::Refund).size() == 1; }));
    DatabaseManager other(config::DB_FILE(), false);
    // Changes just the status and pickup time, as a return would. The payment stays in place, so
    // the fields found empty below were cleared by this page's booking.
    ASSERT_TRUE(other.execute_sql("UPDATE orders SET status = '待出', pickup_time = '' WHERE oid = 'A'"));
    fake->release_stalled();

    ASSERT_TRUE(
        eventually([&] { return toast_contains("退回失敗，訂單未變動；線上退款 $450 已完成並已記錄"); }));
    // The toast can come before the page has finished, so its operation and the reloaded list are
    // waited for as well.
    settle();
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || paid_at FROM orders WHERE oid = 'A'"),
              "待出||");
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    // Total 450 less a net of 0 in the ledger: the whole amount is owed again.
    EXPECT_EQ(ledger::amount_due(*db, "A"), std::optional<int64_t>(450));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ?",
                     {trade}),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'A' AND state = 'succeeded'"), 1);
}

TEST_F(PickedUpPageTest, ExpiredAndUnknownScanRefundsAreWarnedAbout) {
    // A: paid by scan 70 days ago, past the platform's window.
    Clock::set_fixed(local_time_point(2026, 1, 4, 10, 0));
    ASSERT_TRUE(
        record_payment_result(db.get(), "A", new_payment_order_id("A"), "LINE Pay", 450, "success", "ok"));
    // Recorded while the clock stands at 4 January. By 15 March that is 27 + 28 + 15 = 70 days,
    // the figure the warning must show.
    picked("A", "2026-01-04 09:00:00", "2026-01-05 18:05", 450, "LINE Pay");
    Clock::set_fixed(local_time_point(2026, 3, 15, 10, 0));
    // B: paid by scan today; the platform's answer cannot be read.
    ASSERT_TRUE(
        record_payment_result(db.get(), "B", new_payment_order_id("B"), "LINE Pay", 200, "success", "ok"));
    picked("B", "2026-03-14 09:00:00", "2026-03-15 09:30", 200, "LINE Pay");
    // The body is not a readable answer, so nobody can tell whether the money went back. The
    // refund has to count as unknown, not as refused.
    fake->script(Fake::Endpoint::Refund, Fake::Reply::raw("<html>gateway timeout</html>", 504));

    show_list();
    tick({"A", "B"});
    // Answers are used in the order the questions come: first the notice about A, then the refund
    // question for B, then the confirmation.
    DialogScript::push_button(QMessageBox::Ok);   // the expired payment's warning
    DialogScript::push_button(QMessageBox::Yes);  // refund on the platform
    DialogScript::push_button(QMessageBox::Yes);  // confirm
    page->ret();
    const auto expired = titled(QStringLiteral("已超過退款期限"));
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_TRUE(expired[0].text.contains(QStringLiteral("• A:2026-01-04 收款 $450(已 70 天)")));
    ASSERT_EQ(titled(QStringLiteral("原路退款")).size(), 1u);
    // A's expired payment is left out of the offer, so only B's is counted.
    EXPECT_TRUE(titled(QStringLiteral("原路退款"))[0].text.contains(QStringLiteral("其中 1 張單、共 1 筆")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !titled(QStringLiteral("退款結果未知")).empty(); }, 20000));

    // Only B reached the platform; its unknown result keeps it picked up.
    ASSERT_EQ(fake->received(Fake::Endpoint::Refund).size(), 1u);
    // An expired payment does not stop the return: A goes back to pending and keeps both its
    // method and its 450 in the ledger.
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = 'A'"), "待出|LINE Pay");
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = 'B'"), "已取件|LINE Pay");
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 450);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "B"), 200);
    // The job stays on record as unknown, so the refund can still be settled later.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'B' AND state = 'unknown'"), 1);
    EXPECT_TRUE(toast_contains("已退回"));
    // B must be reported as unknown only. Listing it as failed as well would suggest that the
    // money is certainly still here.
    EXPECT_TRUE(titled(QStringLiteral("部分退款失敗")).empty());
}

TEST_F(PickedUpPageTest, DeleteFromTheButtonArchivesOrderLinesAndPhotos) {
    picked("202603140001", "2026-03-14 09:00:00", "2026-03-14 18:05", 300);
    // The item and the photo are there to be found again in the archive after the order's own rows
    // are gone.
    add_line("202603140001", "襯衫");
    const std::string photo = "photo_202603140001_20260314_100000_000000_cam.jpg";
    const auto dir = config::PHOTO_DIR() / "202603140001";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / photo) << "jpg";
    ASSERT_TRUE(photos::add_order_photo(*db, "202603140001", "", photo));
    show_list();

    // Nothing is ticked yet, so the click must end in a hint, before any delete question.
    page->btn_delete->click();
    ASSERT_EQ(titled(QStringLiteral("提示")).size(), 1u);
    EXPECT_EQ(titled(QStringLiteral("提示"))[0].text, QStringLiteral("請選擇要刪除的訂單"));

    tick({"202603140001"});
    DialogScript::push_button(QMessageBox::Yes);
    page->btn_delete->click();
    settle();
    const auto ask = titled(QStringLiteral("刪除確認"));
    ASSERT_EQ(ask.size(), 1u);
    EXPECT_TRUE(ask[0].text.contains(QStringLiteral("其中 1 筆已收款")));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = '202603140001'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_items WHERE oid = '202603140001'"), 0);
    // The archived JSON is searched as plain text for the photo's name and the item, so its layout
    // is free to change.
    const std::string data = text("SELECT data_json FROM voided_orders WHERE oid = '202603140001'");
    EXPECT_NE(data.find(photo), std::string::npos);
    EXPECT_NE(data.find("襯衫"), std::string::npos);
    EXPECT_EQ(text("SELECT reason FROM voided_orders WHERE oid = '202603140001'"), "已取件頁刪除");
    // The clock stands at 15 March here, so the new day begins at 0001.
    EXPECT_EQ(order_numbers::next_order_id(*db), std::optional<std::string>("202603150001"));
    Clock::set_fixed(local_time_point(2026, 3, 14, 20, 0));
    // Back on the 14th, the number of the deleted order is not given out again: the next one is
    // 0002, though no order of that day is left in the table.
    EXPECT_EQ(order_numbers::next_order_id(*db), std::optional<std::string>("202603140002"));
    EXPECT_TRUE(toast_contains("已徹底刪除 1 筆"));
    EXPECT_TRUE(page->global_selection.empty());
}

TEST_F(PickedUpPageTest, LockedDeleteAsksForThePasswordFirst) {
    // Deleting is locked only for this test. A master key is set along with the lock, so there is
    // a password to ask for.
    set_settings({{"master_key", *encrypt_secret("135790")}, {"secure_actions", {{"order_delete", true}}}});
    picked("A", "2026-03-14 09:00:00", "2026-03-14 18:05", 300);
    show_list();
    tick({"A"});
    // This Yes would confirm the delete at once if the question came up. The order must still be
    // there because the password popup comes first.
    DialogScript::push_button(QMessageBox::Yes);
    page->btn_delete->click();
    EXPECT_NE(open_popup<shell::StaffAuthPopup>(), nullptr);
    // The delete question may not appear before the password has been given.
    EXPECT_TRUE(titled(QStringLiteral("刪除確認")).empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE oid = 'A'"), 1);
}

}  // namespace
}  // namespace tw::test
