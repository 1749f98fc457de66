// The refund decision before a delete: the plan of what each order holds, the
// question, online refunds through a fake LINE Pay and what the caller books.
#include <QTest>

#include "refund_fixture.h"
#include "shell/refund_dialog.h"
#include "shell/refund_flow.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/refund_jobs.h"
#include "store/wallet.h"
#include "support/qt/eventually.h"

namespace tw::shell {
namespace {

namespace rf = refund_flow;
using Fake = test::FakeLinePay;
using seam::DialogScript;

// Runs the refund flow with a recording continuation. Tests queue the dialog answers, call run(),
// then check the recorded calls, the database, the dialogs shown and the requests that reached the
// fake platform.
class RefundFlowTest : public test::PayStoreTest {
protected:
    // What the flow handed to its caller: the refund operations to book, and the orders that may
    // be deleted.
    struct Call {
        Ops ops;
        std::vector<std::string> deletable;
    };
    // The delete entries' continuation: extra operations first, then the deletes.
    RefundProceed deleter(bool fail = false) {
        // Records the call before doing anything else, so a test can also see a call whose delete
        // is skipped or fails. The lambda keeps this, so it must not outlive the fixture.
        return [this, fail](const Ops& extra, const std::vector<std::string>& deletable) {
            calls.push_back({extra, deletable});
            // With nothing to delete it reports failure and leaves the extra operations unbooked.
            if (deletable.empty()) return false;
            Ops ops = extra;
            for (const auto& o : deletable) ops.push_back({"DELETE FROM orders WHERE oid = ?", {o}, ""});
            // The failing statement comes last, so the refund operations and deletes have already
            // run when the transaction is rolled back.
            if (fail) ops.push_back({"INSERT INTO no_such_table VALUES (1)", {}, ""});
            return db->execute_transaction(ops).ok;
        };
    }
    void run(const std::vector<std::string>& oids, bool fail = false) {
        // Staff decide on the orders as they stand now.
        ask_then_delete(parent, shell, oids, ledger::order_marks(*db, oids).value_or(ledger::OrderMarks{}),
                        deleter(fail));
    }
    // Waits for the refund worker's finish on the UI thread.
    bool wait_finished() {
        return test::eventually([&] { return !calls.empty(); });
    }
    // Returns the texts of the warnings with exactly this title, in the order they were shown.
    std::vector<std::string> warnings(const QString& title) {
        std::vector<std::string> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == QStringLiteral("warning") && s.title == title) out.push_back(s.text.toStdString());
        return out;
    }
    int64_t count(const std::string& sql, const Params& p = {}) { return scalar(sql, p); }
    // One entry per call of the continuation; empty means the flow stopped before reaching its
    // caller.
    std::vector<Call> calls;
};

TEST_F(RefundFlowTest, PlanSortsEveryKindOfMoneyAndDescribesIt) {
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("A-sv", "儲值金", 300, "C1");
    paid_by_scan("B-scan", 450);
    paid_by_scan("C-old", 200);
    // From 13 January to 15 March is 18 + 28 + 15 = 61 days, one day past the 60-day limit.
    exec("UPDATE payment_records SET timestamp = '2026-01-13 09:00:00' WHERE oids = 'C-old'");  // 61 days
    insert_paid_order("D-cash", "現金", 120);
    exec("INSERT INTO orders (oid, date, total, status) VALUES ('E-unpaid', '2026-03-15', 80, '待出')");
    paid_by_scan("F-open", 90);
    auto pays = refunds::api_refundable_payments(*db, "F-open");
    ASSERT_EQ(pays.size(), 1u);
    // The job is left unresolved, so this payment must move from the refundable group to the
    // blocked one.
    ASSERT_TRUE(refunds::create_refund_job(*db, "F-open", "LINE Pay", pays[0].api_order_id, 90));

    auto p = rf::plan(*db, {"A-sv", "B-scan", "C-old", "D-cash", "E-unpaid", "F-open"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->sv.size(), 1u);
    EXPECT_EQ(p->sv[0].cust_id, "C1");
    EXPECT_EQ(p->sv[0].amount, 300);
    ASSERT_EQ(p->api.size(), 1u);
    EXPECT_EQ(p->api[0].oid, "B-scan");
    ASSERT_EQ(p->expired.size(), 1u);
    EXPECT_EQ(p->expired[0].oid, "C-old");
    // Cash and unpaid orders share a group, because the system has no refund to make for either.
    EXPECT_EQ(p->unpaid, (std::vector<std::string>{"D-cash", "E-unpaid"}));
    ASSERT_EQ(p->blocked.size(), 1u);
    EXPECT_EQ(p->blocked[0].oid, "F-open");
    EXPECT_EQ(p->blocked[0].job.state, "pending");
    EXPECT_TRUE(rf::has_refundable(*p));
    // 300 from the wallet plus 450 online. The expired 200 and the blocked 90 are left out, since
    // neither can be refunded now.
    EXPECT_EQ(rf::total_refund(*p), 750);
    EXPECT_EQ(rf::unrefundable_oids(*p), std::vector<std::string>{"C-old"});
    EXPECT_EQ(rf::describe(*p, "退回"),
              "• 1 筆用儲值金付款,共 $300 → 可退回顧客儲值餘額\n"
              "• 1 筆用LINE Pay收款,共 $450 → 可線上原路退回顧客帳戶\n"
              "• 1 筆掃碼收款共 $200 已超過 60 天退款期限,系統退不了,需現金或轉帳自行退還\n"
              "• 1 筆退款結果或交易分攤尚待對帳,這次不會動它們(請先到 報表 → 掃碼交易對帳 確認)\n"
              "• 2 筆未收款或系統無法代退(現金/轉帳),退回時不涉及退款");
    // Each of the last three arguments takes out one order: B, C and D in turn, which leaves A.
    EXPECT_EQ(rf::deletable_oids({"A", "B", "C", "D"}, {{"B", "x"}}, {{"C", "y"}}, {"D"}),
              std::vector<std::string>{"A"});
}

TEST_F(RefundFlowTest, StaleJobRefusedByStoreNeverCallsThePlatform) {
    paid_by_scan("A", 450);
    // The plan is made first and still lists the payment as refundable after the other window has
    // finished with it.
    auto p = rf::plan(*db, {"A"});
    ASSERT_TRUE(p);
    // Another window refunded meanwhile.
    auto job = refunds::create_refund_job(*db, "A", "LINE Pay", p->api[0].pay.api_order_id, 450);
    ASSERT_TRUE(job);
    ASSERT_TRUE(refunds::resolve_refund_job(*db, *job, true, "管理員").ok);
    int platform_calls = 0;
    auto out = rf::do_api_refunds(
        [&](const std::string&, const std::string&, const std::string&, int64_t) {
            ++platform_calls;
            return net::RefundResult{"ok", ""};
        },
        *p, db.get(), "amy");
    // The job is recorded before the platform is asked. Asking first could pay the customer a
    // second time for a payment that is already refunded.
    EXPECT_EQ(platform_calls, 0);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].message, "無法建立退款紀錄,為安全起見沒有向支付平台請求退款");
    EXPECT_TRUE(out.refunded.empty());
}

// The order moved (picked up on a phone) after the refund was planned and
// before its job: the store refuses the job, so no refund request reaches the
// platform. Without a mark the job is made as before.
TEST_F(RefundFlowTest, OrderMovedBeforeTheJobSendsNoRefundRequest) {
    paid_by_scan("A", 450);
    auto p = rf::plan(*db, {"A"});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->api.size(), 1u);
    // A second connection to the same file, so the change reaches the store without passing
    // through db.
    DatabaseManager phone(config::DB_FILE(), false);
    ASSERT_TRUE(
        phone.execute_sql("UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 18:05' "
                          "WHERE oid = 'A'"));
    const auto out = rf::do_api_refunds(rf::gateway_refund_state(), *p, db.get(), "amy");
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].message, "無法建立退款紀錄,為安全起見沒有向支付平台請求退款");
    EXPECT_TRUE(out.refunded.empty());
    EXPECT_TRUE(fake->received(Fake::Endpoint::Refund).empty());
    // The refused job leaves no row behind, so nothing blocks a later attempt.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs"), 0);
    EXPECT_TRUE(refunds::create_refund_job(*db, "A", "LINE Pay", p->api[0].pay.api_order_id, 450));
}

TEST_F(RefundFlowTest, UnpaidAndCashOrdersGoWithoutAQuestion) {
    insert_paid_order("A", "現金", 120);
    exec("INSERT INTO orders (oid, date, total, status) VALUES ('B', '2026-03-15', 80, '待出')");
    run({"A", "B"});
    // No wait is needed: without an online refund the continuation has already run when run()
    // returns.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ops.empty());
    EXPECT_EQ(calls[0].deletable, (std::vector<std::string>{"A", "B"}));
    for (const auto& s : DialogScript::shown()) EXPECT_NE(s.kind, QStringLiteral("question"));
    EXPECT_FALSE(order_exists("A"));
}

TEST_F(RefundFlowTest, StoredValueGoesBackToTheWalletWithTheDelete) {
    add_cust("C1", "王小明", "0912", 50);
    insert_paid_order("A", "儲值金", 300, "C1");
    shell.last_auth_user = "管理員";
    // The answer is queued before run(), because the question is answered while run() is still
    // showing it.
    DialogScript::push_button(QMessageBox::Yes);
    run({"A"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(order_exists("A"));
    // The opening 50 plus the 300 refund. The order is gone as well, as both are booked in the
    // same transaction.
    EXPECT_EQ(balance("C1"), 350);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM transaction_logs WHERE cust_id = 'C1' AND trans_type = '退款-取消訂單' "
              "AND amount = 300 AND note = '取消訂單退款:A' AND staff = '管理員'"),
        1);
    // Refund events carry a negative amount, so adding up an order's events gives what is still
    // paid.
    EXPECT_EQ(count("SELECT SUM(amount) FROM payment_events WHERE oid = 'A' AND kind = 'refund' AND method = "
                    "'儲值金'"),
              -300);
    const auto& q = DialogScript::shown();
    // Picks out the first question, since other kinds of dialog may be in the list too.
    auto it =
        std::find_if(q.begin(), q.end(), [](const auto& s) { return s.kind == QStringLiteral("question"); });
    ASSERT_NE(it, q.end());
    EXPECT_EQ(it->title, QStringLiteral("要退款給顧客嗎?"));
    EXPECT_TRUE(it->text.startsWith(QStringLiteral("這批訂單裡有已收款的單(共 $300):")));
}

TEST_F(RefundFlowTest, OkRefundDeletesUnknownRefundKeepsTheOrder) {
    const std::string ta = paid_by_scan("A", 450);
    paid_by_scan("B", 1200);
    // Replies are used up in order: the refund of A succeeds, and the refund of B gets a gateway
    // error that doesn't say whether the money moved.
    fake->script(Fake::Endpoint::Refund, Fake::Reply::code("0000", "Success"));
    fake->script(Fake::Endpoint::Refund, Fake::Reply::raw("<html>gateway timeout</html>", 504));
    DialogScript::push_button(QMessageBox::Yes);
    run({"A", "B"});
    // Online refunds run on a worker, so calls can't be read before it has finished.
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"A"});
    EXPECT_FALSE(order_exists("A"));
    EXPECT_TRUE(order_exists("B"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ? AND "
                    "amount = 450",
                    {ta}),
              1);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 0);
    // With the outcome unknown the payment still counts in full and the order stays, so there is
    // something left to reconcile against.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "B"), 1200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'A' AND state = 'succeeded'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs WHERE oid = 'B' AND state = 'unknown'"), 1);
    auto unk = warnings(QStringLiteral("退款結果未知"));
    ASSERT_EQ(unk.size(), 1u);
    EXPECT_NE(unk[0].find("• B:"), std::string::npos);
    EXPECT_NE(unk[0].find("★ 請不要重複按退款"), std::string::npos);
    // One request per order: the unclear answer for B must not be retried, as that could refund it
    // twice.
    EXPECT_EQ(fake->received(Fake::Endpoint::Refund).size(), 2u);
}

TEST_F(RefundFlowTest, FailedCallerTransactionStillBooksThePlatformRefundOnly) {
    add_cust("C1", "王小明", "0912", 0);
    // One order paid partly by wallet and partly by scan.
    const std::string trade = new_payment_order_id("A");
    ASSERT_TRUE(record_payment_result(db.get(), "A", trade, "LINE Pay", 400, "success", "ok"));
    insert_paid_order("A", "LINE Pay", 400, "C1");
    // Puts 100 in the wallet. The charge event below is inserted directly and doesn't touch the
    // balance, so the balance is read only after this setup.
    ASSERT_TRUE(db->execute_transaction(wallet::build_balance_adjust_ops(*db, "C1", "儲值", 100)));
    ASSERT_TRUE(db->execute_transaction(
        {{"UPDATE orders SET total = 500 WHERE oid = 'A'", {}, ""},
         {"INSERT INTO payment_events (ts, kind, oid, cust_id, amount, method, is_cash) VALUES "
          "('2026-03-15 10:00:00', 'charge', 'A', 'C1', 100, '儲值金', 0)",
          {},
          ""}}));
    const int64_t bal_before = balance("C1");
    DialogScript::push_button(QMessageBox::Yes);
    // The 400 has already gone back through the platform when the caller's transaction fails; only
    // the wallet part can still be undone.
    run({"A"}, /*fail=*/true);
    ASSERT_TRUE(wait_finished());
    EXPECT_TRUE(order_exists("A"));
    EXPECT_EQ(balance("C1"), bal_before);
    // The wallet refund was among the extra operations, so it was rolled back together with the
    // delete.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_logs WHERE trans_type LIKE '退款%'"), 0);
    // The platform refund must be booked outside the caller's transaction. Otherwise the rollback
    // would erase the record of money that has already been returned.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM payment_records WHERE status = 'refunded' AND api_order_id = ?", {trade}),
        1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs WHERE state = 'succeeded'"), 1);
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "A"), 100);  // the stored value stays paid
    // The failure says the money went back, never that nothing changed.
    EXPECT_TRUE(toast_contains("刪除失敗，訂單未變動；線上退款 $400 已完成並已記錄"));
    EXPECT_FALSE(toast_contains("資料未變動"));
}

TEST_F(RefundFlowTest, DismissedQuestionDeletesNothing) {
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("A", "儲值金", 300, "C1");
    paid_by_scan("B", 450);
    // Dismissing the question differs from answering no: No deletes without a refund, while this
    // stops the whole flow.
    DialogScript::push_button(QMessageBox::Escape);
    run({"A", "B"});
    // The question is answered at once; whatever it queued runs now.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(order_exists("A"));
    EXPECT_TRUE(order_exists("B"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs"), 0);
    EXPECT_TRUE(fake->received(Fake::Endpoint::Refund).empty());
}

TEST_F(RefundFlowTest, AnswerNoDeletesWithoutRefund) {
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("A", "儲值金", 300, "C1");
    paid_by_scan("B", 450);
    DialogScript::push_button(QMessageBox::No);
    run({"A", "B"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ops.empty());
    EXPECT_FALSE(order_exists("A"));
    EXPECT_FALSE(order_exists("B"));
    // The wallet is not credited with the 300: a no means the orders go and the money stays.
    EXPECT_EQ(balance("C1"), 0);
    EXPECT_TRUE(fake->received(Fake::Endpoint::Refund).empty());
}

// Money booked between the caller's question and the refund question: no
// refund question, no platform call, and no refund in what the caller books,
// whose delete the store then refuses.
TEST_F(RefundFlowTest, LedgerMovedSinceStaffDecidedRefundsNothing) {
    paid_by_scan("A", 450);
    const auto seen = ledger::order_marks(*db, {"A"});
    ASSERT_TRUE(seen);
    // Adds 50 in cash after the marks were read, so they no longer match the ledger.
    ASSERT_TRUE(db->execute_transaction(payment_ledger::adjust_event_ops("A", 50, "現金", 1)));
    // A yes is waiting, so if the question did appear, the refund would go ahead and the checks
    // below would fail.
    DialogScript::push_button(QMessageBox::Yes);
    // Called directly because run() would read fresh marks and hide the change.
    ask_then_delete(parent, shell, {"A"}, *seen, deleter());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ops.empty());
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"A"});
    for (const auto& s : DialogScript::shown()) EXPECT_NE(s.kind, QStringLiteral("question"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM refund_jobs"), 0);
    EXPECT_TRUE(fake->received(Fake::Endpoint::Refund).empty());
}

// The plan read before the caller's own question (the delete entries word
// it from the plan) and the order moved while that question stood: no
// refund question, and no refund in what the caller books.
TEST_F(RefundFlowTest, PlanReadBeforeTheQuestionRefundsNothingOnceTheOrderMoved) {
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("A", "儲值金", 300, "C1");
    const auto seen = ledger::order_marks(*db, {"A"});
    ASSERT_TRUE(seen);
    const auto planned = rf::plan(*db, {"A"});
    // Makes sure the early plan does hold refundable money; otherwise the missing question would
    // prove nothing.
    ASSERT_TRUE(planned && rf::has_refundable(*planned));
    ASSERT_TRUE(db->execute_transaction(payment_ledger::adjust_event_ops("A", 50, "現金", 1)));
    DialogScript::push_button(QMessageBox::Yes);
    // Passing a plan in must not get round the comparison with the marks. This form of the
    // continuation reports its result through committed instead of a return value.
    ask_then_delete(parent, shell, {"A"}, *seen, planned,
                    [&](const Ops& extra, const std::vector<std::string>& deletable,
                        std::function<PlatformLeft(bool)> committed) {
                        calls.push_back({extra, deletable});
                        committed(false);
                    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].ops.empty());
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"A"});
    for (const auto& s : DialogScript::shown()) EXPECT_NE(s.kind, QStringLiteral("question"));
    // The 300 in the early plan must not reach the wallet.
    EXPECT_EQ(balance("C1"), 0);
}

TEST_F(RefundFlowTest, ExpiredPaymentsAreKeptOrWarnedAbout) {
    // Only expired money: no question, a warning, and the delete goes on.
    paid_by_scan("OLD", 200);
    // No WHERE is needed, as OLD is the only payment so far. The second half has to name its
    // order.
    exec("UPDATE payment_records SET timestamp = '2026-01-13 09:00:00'");
    run({"OLD"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"OLD"});
    auto w = warnings(QStringLiteral("無法線上退款"));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0],
              "這批訂單中有 1 筆掃碼收款已超過 60 "
              "天退款期限,系統無法代退。\n若要退錢給顧客,請以現金或轉帳自行退還。");

    // With refundable money beside it, a yes keeps the expired order.
    calls.clear();
    // Clears the first half's dialogs, so the search below sees only what the second run showed.
    DialogScript::clear();
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("SV", "儲值金", 300, "C1");
    paid_by_scan("OLD2", 200);
    exec("UPDATE payment_records SET timestamp = '2026-01-13 09:00:00' WHERE oids = 'OLD2'");
    DialogScript::push_button(QMessageBox::Yes);
    run({"SV", "OLD2"});
    ASSERT_EQ(calls.size(), 1u);
    // Unlike OLD above, OLD2 is held back: after a yes to refunding, an order whose money can't be
    // returned is not deleted.
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"SV"});
    EXPECT_TRUE(order_exists("OLD2"));
    auto e = warnings(QStringLiteral("有款項退不了"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("因此**不會**被刪除:\n\n• OLD2\n\n"), std::string::npos);
}

TEST_F(RefundFlowTest, OrderWithOpenJobIsNamedAndNeverReachesTheCaller) {
    paid_by_scan("A", 450);
    auto pays = refunds::api_refundable_payments(*db, "A");
    ASSERT_TRUE(refunds::create_refund_job(*db, "A", "LINE Pay", pays[0].api_order_id, 450));
    run({"A"});
    // The continuation isn't called at all, not even with an empty list.
    EXPECT_TRUE(calls.empty());
    auto w = warnings(QStringLiteral("有退款還沒對帳完"));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("• A\n"), std::string::npos);
    EXPECT_NE(w[0].find("這些訂單這次不會被刪除。"), std::string::npos);

    // Beside an unpaid order, only the unpaid one goes on.
    exec("INSERT INTO orders (oid, date, total, status) VALUES ('B', '2026-03-15', 80, '待出')");
    // A still has its open job, so this run has to drop it from the list and carry on with B.
    run({"A", "B"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].deletable, std::vector<std::string>{"B"});
}

TEST_F(RefundFlowTest, UnreadableLedgerRefusesTheDelete) {
    add_cust("C1", "王小明", "0912", 0);
    insert_paid_order("A", "儲值金", 300, "C1");
    // Renaming the table makes reads of the payments fail while the order itself stays in place.
    exec("ALTER TABLE payment_events RENAME TO payment_events_gone");
    // A failed read must give no plan at all. A plan listing A as unpaid would let the delete go
    // through without a question.
    EXPECT_FALSE(rf::plan(*db, {"A"}));
    // If the question appeared, this no would delete the order without a refund, and the checks
    // below would catch it.
    DialogScript::push_button(QMessageBox::No);
    run({"A"});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(order_exists("A"));
    ASSERT_FALSE(DialogScript::shown().empty());
    EXPECT_EQ(DialogScript::shown().back().text.toStdString(),
              "讀不到這張單的收款紀錄,為安全起見未繼續(請稍後再試)");
}

}  // namespace
}  // namespace tw::shell
