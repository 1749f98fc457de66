// Returning picked-up orders to pending and deleting them: the statements,
// the refunds booked with them and the archive copy, over a real store.
#include <filesystem>
#include <fstream>

#include "shell/refund_fixture.h"
#include "shell/refund_flow.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/order_return.h"
#include "store/payment_ledger.h"
#include "store/photos.h"
#include "store/refund_jobs.h"
#include "store/void_archive.h"
#include "store/wallet.h"
#include "ui/order_lists/picked_up_actions.h"
#include "ui/order_lists/picked_up_flow.h"

namespace tw::ui {
namespace {

namespace rf = shell::refund_flow;
using shell::seam::DialogScript;
namespace pu = picked_up;

// The store's transaction right here, in the flow's own turn.
void inline_run(std::function<void()> work, std::function<void()> done) {
    // Both callbacks run synchronously, work before done, so by the time return_orders or
    // delete_orders comes back the store and the counter can be checked without waiting on an
    // event loop.
    work();
    done();
}

// Tests here either call commit_return with a plan and outcomes of their own, or run the whole
// dialog flow with scripted answers and inline_run.
class PickedUpActionsTest : public test::PayStoreTest {
protected:
    // The total already includes the fee: 490 with a fee of 40 stands for 450 of laundry, which is
    // what a return must bring it back to.
    void picked_up(const std::string& oid, const std::string& method, int64_t total, int64_t fee,
                   const std::string& cust_id = "") {
        // The order goes in as a paid one first, so that the payment is there to refund or keep;
        // the update then only adds the pickup state and the fee.
        insert_paid_order(oid, method, total, cust_id);
        exec(
            "UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 18:05', storage_fee = ? WHERE "
            "oid = ?",
            {fee, oid});
    }
    std::string text(const std::string& sql, const std::string& oid) {
        auto rows = db->fetch_or_empty(sql, {oid});
        return rows.empty() ? "<none>" : rows[0][0].as_text();
    }
    // The questions and warnings shown, toasts left out.
    static std::vector<shell::seam::Shown> boxes() {
        // Toasts are recorded in the same list with an empty title, which is what the filter goes
        // by.
        std::vector<shell::seam::Shown> out;
        for (const auto& s : DialogScript::shown())
            if (!s.title.isEmpty()) out.push_back(s);
        return out;
    }
    // Plans and commits back to back, so the ledger cannot move between the two. Tests that need
    // something to happen in between call rf::plan and commit_return themselves.
    pu::ReturnOutcome ret(const std::vector<std::string>& oids, const rf::ApiOutcomes& out, bool sv) {
        auto p = rf::plan(*db, oids);
        EXPECT_TRUE(p);
        return pu::commit_return(*db, *p, oids, out, sv, "管理員");
    }
};

// The count goes by calendar date, not elapsed hours: the 1st at 09:00 to the 5th at 08:00 is less
// than 96 hours but reads 4 days. 3 days is still normal, 4 is long and 8 is severe. A pickup
// before the drop-off is held at 0.
TEST(PickedUpAssessment, DaysFromDropOffToPickup) {
    struct Case {
        const char *date, *pick, *text, *color;
    } cases[] = {
        {"2026-03-01 09:00:00", "2026-03-04 18:00", "✨ 一般 (3天)", "#2E7D32"},
        {"2026-03-01 09:00:00", "2026-03-05 08:00", "⚠️ 久放 (4天)", "#F57C00"},
        {"2026-03-01", "2026-03-09 10:00", "🚨 嚴重 (8天)", "#D32F2F"},
        {"2026-03-05", "2026-03-01 10:00", "✨ 一般 (0天)", "#2E7D32"},
        {"2026-03-01", "", "-", "black"},
        {"2026-03-01", "18:05", "-", "black"},
        {"2026-02-30", "2026-03-01 10:00", "-", "black"},
    };
    // The last three cases have no usable pair of dates (an empty pickup, a time without a date, a
    // 30th of February) and must give "-" in black instead of a day count.
    for (const auto& c : cases) {
        const auto a = pu::storage_assessment(c.date, c.pick);
        EXPECT_EQ(a.text, c.text) << c.date << " " << c.pick;
        EXPECT_EQ(a.color, c.color) << c.date << " " << c.pick;
    }
}

// Amounts of zero are left out, and the brackets with them when nothing remains. The others keep
// the order fee, stored value, platform refund, with thousands separators.
TEST(PickedUpToast, NamesTheParts) {
    EXPECT_EQ(pu::return_toast(0, 0, 0), "已退回");
    EXPECT_EQ(pu::return_toast(40, 0, 0), "已退回 (扣回保管費 $40)");
    EXPECT_EQ(pu::return_toast(40, 1200, 3500), "已退回 (扣回保管費 $40、退還儲值 $1,200、原路退款 $3,500)");
}

TEST_F(PickedUpActionsTest, CashOrderReturnsPendingAndPaidWithoutItsFee) {
    picked_up("A", "現金", 490, 40);
    // Taken before the return so it can be compared afterwards: the order's total drops by the
    // fee, 490 - 40 = 450, while the ledger's net must stay as it was.
    const int64_t net_before = *ledger::ledger_net_paid(*db, "A");
    // The fee has to be summed before the return, because the return sets storage_fee to 0 and the
    // toast still needs the amount.
    auto fee = order_return::storage_fee_sum(*db, {"A"});
    ASSERT_TRUE(fee);
    EXPECT_EQ(*fee, 40);
    const auto r = ret({"A"}, {}, false);
    ASSERT_TRUE(r.committed);
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = ?", "A"), "待出");
    EXPECT_EQ(text("SELECT pickup_time FROM orders WHERE oid = ?", "A"), "");
    EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = 'A'"), 450);
    EXPECT_EQ(scalar("SELECT storage_fee FROM orders WHERE oid = 'A'"), 0);
    EXPECT_EQ(text("SELECT payment_method FROM orders WHERE oid = ?", "A"), "現金");
    // No ledger event for the fee taken back.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), net_before);
    EXPECT_EQ(pu::return_toast(*fee, r.sv_refunded, r.api_refunded), "已退回 (扣回保管費 $40)");
}

TEST_F(PickedUpActionsTest, StoredValueRefundCreditsWalletAndLedgerOnce) {
    add_cust("C1", "王小明", "0912", 50);
    picked_up("A", "儲值金", 300, 0, "C1");
    // The ledger must hold the 300 first, or the net of 0 checked after the refund would prove
    // nothing.
    ASSERT_EQ(*ledger::ledger_net_paid(*db, "A"), 300);
    const auto r = ret({"A"}, {}, true);
    ASSERT_TRUE(r.committed);
    EXPECT_EQ(r.sv_refunded, 300);
    // 50 already in the wallet plus the 300 given back. A refund booked twice would show 650.
    EXPECT_EQ(balance("C1"), 350);
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM transaction_logs WHERE cust_id = 'C1' AND trans_type = '退款-退回訂單' "
               "AND amount = 300"),
        1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'A' AND kind = 'refund'"), 1);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    // With the whole payment refunded, both payment_method and paid_at are emptied, so the order
    // reads as unpaid.
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || paid_at FROM orders WHERE oid = ?", "A"),
              "待出||");
}

TEST_F(PickedUpActionsTest, DeclinedStoredValueKeepsThePayment) {
    add_cust("C1", "王小明", "0912", 50);
    picked_up("A", "儲值金", 300, 0, "C1");
    // The false is staff declining the stored value refund. The order still goes back to pending,
    // but the wallet stays at 50, the ledger at 300 and the method is kept, so it remains a paid
    // order.
    ASSERT_TRUE(ret({"A"}, {}, false).committed);
    EXPECT_EQ(balance("C1"), 50);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 300);
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = ?", "A"), "待出|儲值金");
}

TEST_F(PickedUpActionsTest, UnknownRefundLeavesThatOrderPickedUp) {
    picked_up("A", "現金", 200, 0);
    picked_up("B", "現金", 300, 0);
    rf::ApiOutcomes out;
    // The outcome is filled in by hand, with no platform call. An order whose refund may or may
    // not have gone through must not change state, yet it does not hold up the others in the same
    // batch.
    out.unknown.push_back({"B", "逾時"});
    const auto r = ret({"A", "B"}, out, false);
    ASSERT_TRUE(r.committed);
    // The commit succeeds as a whole, so returned is what tells which orders really went back.
    EXPECT_EQ(r.returned, std::vector<std::string>{"A"});
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = ?", "A"), "待出");
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = ?", "B"), "已取件");
}

TEST_F(PickedUpActionsTest, FullScanRefundMakesTheOrderUnpaidAndClosesTheJob) {
    const std::string trade = paid_by_scan("A", 450);
    exec("UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 18:05' WHERE oid = 'A'");
    // The reply has to be queued before do_api_refunds makes its call.
    fake->script(test::FakeLinePay::Endpoint::Refund, test::FakeLinePay::Reply::code("0000", "Success"));
    auto p = rf::plan(*db, {"A"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->api.size(), 1u);
    const auto out = rf::do_api_refunds(rf::gateway_refund_state(), *p, db.get(), "管理員");
    ASSERT_EQ(out.refunded.size(), 1u);
    // The platform has already paid by now. The commit takes the plan together with the outcomes,
    // and after it the order, the ledger, the refund job and the payment record must all agree on
    // the 450.
    const auto r = pu::commit_return(*db, *p, {"A"}, out, false, "管理員");
    ASSERT_TRUE(r.committed);
    EXPECT_EQ(r.api_refunded, 450);
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = ?", "A"), "待出|");
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'A' AND state = 'succeeded'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ?",
                     {trade}),
              1);
}

TEST_F(PickedUpActionsTest, FailedReturnStillBooksThePlatformRefundAlone) {
    add_cust("C1", "王小明", "0912", 0);
    paid_by_scan("A", 450);
    // Linking a customer, and passing true for stored value below, gives a wrong wallet credit the
    // chance to show up in the last check.
    exec("UPDATE orders SET status = '已取件', cust_id = 'C1' WHERE oid = 'A'");
    fake->script(test::FakeLinePay::Endpoint::Refund, test::FakeLinePay::Reply::code("0000", "Success"));
    auto p = rf::plan(*db, {"A"});
    ASSERT_TRUE(p);
    const auto out = rf::do_api_refunds(rf::gateway_refund_state(), *p, db.get(), "管理員");
    ASSERT_EQ(out.refunded.size(), 1u);
    // The orders table refuses status changes: the return's transaction fails.
    exec(
        "CREATE TRIGGER no_update BEFORE UPDATE OF status ON orders BEGIN SELECT RAISE(ABORT, 'locked'); "
        "END");
    // The trigger fires for updates that set status, so the return is rolled back while a booking
    // that touches just the payment columns can still be written. That second path is what
    // platform_booked_alone reports: money the platform has paid out must be recorded even when
    // the return fails.
    const auto r = pu::commit_return(*db, *p, {"A"}, out, true, "管理員");
    EXPECT_FALSE(r.committed);
    EXPECT_TRUE(r.platform_booked_alone);
    // Refunded in full, it reads unpaid as a resolved refund job leaves it.
    EXPECT_EQ(text("SELECT status || '|' || payment_method || '|' || paid_at FROM orders WHERE oid = ?", "A"),
              "已取件||");
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM refund_jobs WHERE state = 'succeeded'"), 1);
    // The money went back through the platform, so no wallet refund may be logged beside it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transaction_logs WHERE trans_type LIKE '退款%'"), 0);
}

// The return goes with the ledger as staff decided on it: another counter
// gave the stored value back meanwhile, so the late return with its own
// refund writes nothing and the money goes back once.
TEST_F(PickedUpActionsTest, ReturnDecidedBeforeAnotherCounterRefundedIsRefused) {
    add_cust("C1", "王小明", "0912", 50);
    picked_up("A", "儲值金", 300, 0, "C1");
    // The plan is made while the ledger still holds 300. It is stale once the other counter's
    // refund below is committed.
    const auto p = rf::plan(*db, {"A"});
    ASSERT_TRUE(p);
    // A second connection to the same database file plays the other counter.
    DatabaseManager other(config::DB_FILE(), false);
    Ops refund = wallet::build_balance_adjust_ops(other, "C1", "退款-取消訂單", 300, "取消訂單退款:A", "");
    // The wallet credit and the ledger's refund event go into one transaction, so balance and
    // ledger cannot drift apart.
    append_ops(refund, payment_ledger::refund_event_ops("A", 300, "儲值金", 0));
    ASSERT_TRUE(other.execute_transaction(refund));
    const auto r = pu::commit_return(*db, *p, {"A"}, {}, true, "管理員");
    EXPECT_FALSE(r.committed);
    // changed marks a refusal because the data moved on, as opposed to a write that failed.
    EXPECT_TRUE(r.changed);  // the list reloads
    // 50 + 300 from the other counter. The late return asked for its own refund too, which would
    // have made it 650.
    EXPECT_EQ(balance("C1"), 350);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_events WHERE oid = 'A' AND kind = 'refund'"), 1);
    EXPECT_EQ(text("SELECT status || '|' || payment_method FROM orders WHERE oid = ?", "A"), "已取件|儲值金");
}

TEST_F(PickedUpActionsTest, MissingPhotoFileIsNamedAsLackingEvidence) {
    picked_up("A", "現金", 100, 0);
    picked_up("B", "現金", 100, 0);
    for (const char* oid : {"A", "B"}) {
        const auto dir = config::PHOTO_DIR() / oid;
        std::filesystem::create_directories(dir);
        // Both orders get a photo row and a file, then A's file is removed. Only the disk tells
        // them apart, so the check cannot rest on the photo rows alone.
        const std::string name = std::string("photo_") + oid + "_20260315_100000_000000_cam.jpg";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it may be removed.
        std::ofstream(dir / name) << "jpg";
        ASSERT_TRUE(photos::add_order_photo(*db, oid, "", name));
        if (std::string(oid) == "A") std::filesystem::remove(dir / name);
    }
    EXPECT_EQ(pu::orders_lacking_evidence(*db, {"A", "B"}), std::vector<std::string>{"A"});
}

TEST_F(PickedUpActionsTest, ReturnFlowAsksForceConfirmWhenEvidenceIsGone) {
    picked_up("A", "現金", 490, 40);
    const auto dir = config::PHOTO_DIR() / "A";
    std::filesystem::create_directories(dir);
    // The row is added without ever writing the file, which makes the recorded evidence missing
    // and turns the question into the forced one.
    ASSERT_TRUE(photos::add_order_photo(*db, "A", "", "photo_A_20260315_100000_000000_cam.jpg"));
    int cleared = 0;
    // Answers are queued ahead, since the flow asks its question inside the call that follows.
    DialogScript::push_button(QMessageBox::Yes);
    pu::return_orders(
        parent, shell, {"A"}, *ledger::order_marks(*db, {"A"}), [&] { ++cleared; }, inline_run);
    const auto q = boxes();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.back().title, QStringLiteral("強制退回確認"));
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(toast_contains("已退回 (扣回保管費 $40)"));
    EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = 'A'"), 450);

    // Declining the confirmation changes nothing.
    picked_up("B", "現金", 100, 20);
    // B has no photo row at all and gets the ordinary title: the forced wording is for photos that
    // are recorded but gone.
    DialogScript::push_button(QMessageBox::No);
    pu::return_orders(
        parent, shell, {"B"}, *ledger::order_marks(*db, {"B"}), [&] { ++cleared; }, inline_run);
    EXPECT_EQ(boxes().back().title, QStringLiteral("退回確認"));
    EXPECT_NE(boxes().back().text.indexOf(QStringLiteral("其餘訂單的付款狀態保留(不退款)")), -1);
    EXPECT_EQ(cleared, 1);
    // A return would have taken the fee of 20 off and left 80.
    EXPECT_EQ(scalar("SELECT total FROM orders WHERE oid = 'B'"), 100);
}

TEST_F(PickedUpActionsTest, OpenRefundJobBlocksTheReturnAndTheDelete) {
    paid_by_scan("A", 450);
    exec("UPDATE orders SET status = '已取件' WHERE oid = 'A'");
    auto pays = refunds::api_refundable_payments(*db, "A");
    // Creates the job without calling the platform, so the refund is still open when the flows
    // look at the order.
    ASSERT_TRUE(refunds::create_refund_job(*db, "A", "LINE Pay", pays[0].api_order_id, 450));
    int done = 0;
    pu::return_orders(
        parent, shell, {"A"}, *ledger::order_marks(*db, {"A"}), [&] { ++done; }, inline_run);
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().title, QStringLiteral("有退款還沒對帳完"));
    // A Yes is waiting, so a confirmation would be accepted if it were asked. The order has to
    // survive because of the open job, not for want of an answer.
    DialogScript::push_button(QMessageBox::Yes);
    pu::delete_orders(
        parent, shell, {"A"}, *ledger::order_marks(*db, {"A"}), [&] { ++done; }, inline_run);
    // One counter serves both flows: neither may report itself as done.
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(order_exists("A"));
    EXPECT_EQ(text("SELECT status FROM orders WHERE oid = ?", "A"), "已取件");
}

TEST_F(PickedUpActionsTest, DeleteFlowOfACashOrderArchivesIt) {
    picked_up("A", "現金", 300, 0);
    int done = 0;
    DialogScript::push_button(QMessageBox::Yes);
    // The archive takes its operator name from here, as the check on voided_orders shows.
    shell.last_auth_user = "管理員";
    pu::delete_orders(
        parent, shell, {"A"}, *ledger::order_marks(*db, {"A"}), [&] { ++done; }, inline_run);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(order_exists("A"));
    EXPECT_TRUE(toast_contains("已徹底刪除 1 筆"));
    ASSERT_EQ(void_archive::voided_orders(*db).size(), 1u);
    EXPECT_EQ(void_archive::voided_orders(*db)[0].operator_name, "管理員");
    // The first box is the delete question, which must warn that money was taken for the order.
    EXPECT_NE(boxes().front().text.indexOf(QStringLiteral("其中 1 筆已收款")), -1);
}

}  // namespace
}  // namespace tw::ui
