/*
 * Checks how money taken by a platform scan is given back or corrected. An order's refundable
 * amount comes from its ledger events, matched to the success record of the same trade number. A
 * refund job is saved before the platform is asked, blocks a second job for the same money while
 * open, and ends by being booked, resolved by hand or closed as failed. The tests read orders,
 * payment_records, payment_events and refund_jobs after each step, because these have to change
 * together or not at all. Payment records must be written before the orders they pay for, or the
 * charge cannot be linked to them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/refund_jobs.h"
#include "store_fixture.h"
#include "support/temp_home.h"

namespace tw {
namespace {

namespace pl = payment_ledger;
using Job = refunds::RefundJob;

constexpr const char* LP = "LINE Pay";

// An answer as (worked, what staff read), to compare against a table.
std::pair<bool, std::string> told(const Outcome& o) {
    return {o.ok, o.message};
}

// Expected times in these tests rest on the base fixture's clock standing at 2026-03-15 10:00:00.
class RefundJobsTest : public test::StoreTest {
protected:
    // Inserting an order that already has a payment method is enough to put a charge for its total
    // in the ledger. An empty method gives an unpaid order with a blank paid_at.
    TransactionOp order_op(const std::string& oid, int64_t total, const std::string& method) {
        return {
            "INSERT INTO orders (oid, date, cust_id, total, staff, status, payment_method, paid_at) "
            "VALUES (?, '2026-03-15 09:00:00', 'C1', ?, 'amy', '待出', ?, ?)",
            {oid, total, method, method.empty() ? "" : "2026-03-15 10:00:00"},
            ""};
    }
    // A scan payment as the checkout makes it: the record first, then the
    // paid orders in one save (the trigger stamps each charge).
    int64_t scan_paid(const std::vector<std::pair<std::string, int64_t>>& orders, const std::string& trade,
                      int64_t charged = -1) {
        std::vector<std::string> oids;
        int64_t sum = 0;
        Ops ops;
        for (const auto& [oid, total] : orders) {
            oids.push_back(oid);
            sum += total;
            ops.push_back(order_op(oid, total, LP));
        }
        // One record covers all the orders: A 200 and B 100 give a single record of 300 for both.
        // Passing charged makes the platform's amount differ from the sum of the shares; left at
        // -1 it equals the sum.
        EXPECT_TRUE(
            record_payment_result(db.get(), oids, trade, LP, charged < 0 ? sum : charged, "success", "ok"));
        // Read at once, since MAX(id) means this record only until another one is added.
        int64_t id = last_record_id();
        const Outcome done = db->execute_transaction(ops);
        EXPECT_TRUE(done) << done.message;
        return id;
    }
    // Adds the record alone, without an order or a charge, so the caller decides what ledger
    // money, if any, stands behind it.
    int64_t add_record(const std::string& oids, const std::string& trade, int64_t amount,
                       const std::string& status) {
        EXPECT_TRUE(record_payment_result(db.get(), oids, trade, LP, amount, status, "msg"));
        return last_record_id();
    }
    int64_t last_record_id() {
        return db->fetch_or_empty("SELECT MAX(id) FROM payment_records")[0][0].as_int();
    }
    // Books a finished refund without a job: the ledger event and the refunded record go in one
    // transaction. The trade number in extra is what ties the event to its scan and lowers that
    // scan's refundable amount.
    void book_refund(const std::string& oid, const std::string& trade, int64_t amount) {
        pl::RefundExtra extra;
        extra.api_order_id = trade;
        extra.note = "退款-原路退回";
        Ops ops = pl::refund_event_ops(oid, amount, LP, 1, extra);
        append_ops(ops, refunds::build_api_refund_record_ops(oid, trade, LP, amount, "退款成功"));
        ASSERT_TRUE(db->execute_transaction(ops));
    }
    // Keeps the order of the list, so a test can also check which transaction comes first.
    std::vector<std::pair<std::string, int64_t>> refundable(const std::string& oid) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto& p : refunds::api_refundable_payments(*db, oid, std::string(LP)))
            out.emplace_back(p.api_order_id, p.refund_amount);
        return out;
    }
    std::string pm_of(const std::string& oid) {
        return db->fetch_or_empty("SELECT IFNULL(payment_method, '') FROM orders WHERE oid = ?", {oid})[0][0]
            .as_text();
    }
    // Dereferences the result, so it may only be used while the ledger can be read.
    int64_t net(const std::string& oid) { return *ledger::ledger_net_paid(*db, oid); }
    // Cells are state, attempts, last_msg, operator and amount, at indexes 0 to 4. A missing job
    // throws at at(0).
    Row job_row(int64_t id) {
        return db
            ->fetch_or_empty(
                "SELECT state, attempts, last_msg, operator, amount FROM refund_jobs WHERE id = ?", {id})
            .at(0);
    }
};

TEST_F(RefundJobsTest, RefundableAmountFollowsRefundsOfOneScan) {
    int64_t rec = scan_paid({{"A", 450}}, "A_000000000001");
    auto list = refunds::api_refundable_payments(*db, "A");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].record_id, rec);
    EXPECT_EQ(list[0].api_order_id, "A_000000000001");
    EXPECT_EQ(list[0].pm_type, LP);
    EXPECT_EQ(list[0].charged, 450);
    EXPECT_EQ(list[0].refund_amount, 450);
    EXPECT_EQ(list[0].paid_at, "2026-03-15 10:00:00");
    EXPECT_EQ(list[0].days_ago, 0);
    // 77 hours later is 2026-03-18 15:00; the odd five hours do not count as a fourth day.
    Clock::advance(std::chrono::hours(24 * 3 + 5));
    EXPECT_EQ(refunds::api_refundable_payments(*db, "A").at(0).days_ago, 3);

    // 450 less 200 leaves 250. Once the second refund brings it to 0, the transaction drops out of
    // the list instead of showing an amount of 0.
    book_refund("A", "A_000000000001", 200);
    EXPECT_EQ(refundable("A"), (std::vector<std::pair<std::string, int64_t>>{{"A_000000000001", 250}}));
    EXPECT_EQ(refunds::refund_allocation_issue(*db, "A", LP), "");
    book_refund("A", "A_000000000001", 250);
    EXPECT_TRUE(refundable("A").empty());
}

TEST_F(RefundJobsTest, OneScanOverTwoOrdersIsRefundablePerOrder) {
    scan_paid({{"A", 200}, {"B", 100}}, "A_00000000000b");
    EXPECT_EQ(refundable("A"), (std::vector<std::pair<std::string, int64_t>>{{"A_00000000000b", 200}}));
    EXPECT_EQ(refundable("B"), (std::vector<std::pair<std::string, int64_t>>{{"A_00000000000b", 100}}));
    book_refund("A", "A_00000000000b", 200);
    EXPECT_TRUE(refundable("A").empty());
    EXPECT_EQ(refundable("B"), (std::vector<std::pair<std::string, int64_t>>{{"A_00000000000b", 100}}));
    // Newest transaction first when an order was scanned twice.
    ASSERT_TRUE(add_record("B", "B_00000000000c", 50, "success") > 0);
    // The surcharge carries no trade number of its own here. It is linked to the record added just
    // before it, which is why the record has to come first; the 50 then stands apart from the 100
    // of the first scan.
    ASSERT_TRUE(
        db->execute_transaction(pl::adjust_event_ops("B", 50, LP, 1, "amy", "取件時加收(保管費/加價)")));
    EXPECT_EQ(refundable("B"), (std::vector<std::pair<std::string, int64_t>>{{"B_00000000000c", 50},
                                                                             {"A_00000000000b", 100}}));
}

TEST_F(RefundJobsTest, OrdersThatNeedReconciliationGetNoOnlineRefund) {
    // One message serves all the causes below, since staff must do the same thing in each: compare
    // with the platform before any refund is sent.
    const std::string issue = "平台交易分攤不完整或不一致，請先對帳；未送出退款";
    // Scan-paid charge that no success record could stamp.
    ASSERT_TRUE(db->execute_transaction({order_op("U", 300, LP)}));
    // Events of a transaction whose record is no longer a success.
    int64_t v = scan_paid({{"V", 300}}, "V_000000000001");
    ASSERT_TRUE(db->execute_sql("UPDATE payment_records SET status = 'voided' WHERE id = ?", {v}));
    // A share estimated by the backfill from a payment over two orders.
    int64_t p = add_record("P,Q", "P_000000000001", 300, "success");
    // The record says 300 for P and Q together, while this row puts 200 of it on P. As that split
    // is only an estimate, it is not good enough to send a refund on.
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO payment_events (ts, kind, oid, amount, method, is_cash, api_order_id, record_id, src, "
        "src_id) VALUES ('2026-03-01 10:00:00', 'charge', 'P', 200, ?, 1, 'P_000000000001', ?, 'prec', 'r1')",
        {LP, p}));
    // Shares adding up to more than the platform charged.
    scan_paid({{"G", 300}}, "G_000000000001", 250);

    // The list has to be empty with and without the method filter; refund_allocation_issue then
    // supplies the reason, which an empty list cannot give.
    for (const char* oid : {"U", "V", "P", "G"}) {
        SCOPED_TRACE(oid);
        EXPECT_TRUE(refunds::api_refundable_payments(*db, oid, std::string(LP)).empty());
        EXPECT_TRUE(refunds::api_refundable_payments(*db, oid).empty());
        EXPECT_EQ(refunds::refund_allocation_issue(*db, oid, LP), issue);
    }
    // A cash order has no scan transaction to refund either.
    ASSERT_TRUE(db->execute_transaction({order_op("K", 100, "現金")}));
    EXPECT_EQ(refunds::refund_allocation_issue(*db, "K", LP), issue);
}

TEST_F(RefundJobsTest, JobsAreCommittedFirstAndNeverOpenedTwice) {
    scan_paid({{"A", 450}}, "A_000000000001");
    book_refund("A", "A_000000000001", 200);
    // Three refusals that need no platform call: more than the remaining 250, an unknown trade
    // number and an amount of 0.
    EXPECT_FALSE(refunds::create_refund_job(*db, "A", LP, "A_000000000001", 300, "amy"));  // only 250 left
    EXPECT_FALSE(
        refunds::create_refund_job(*db, "A", LP, "A_0000000000ff", 100, "amy"));  // no such transaction
    EXPECT_FALSE(refunds::create_refund_job(*db, "A", LP, "A_000000000001", 0, "amy"));
    auto id = refunds::create_refund_job(*db, "A", LP, "A_000000000001", 250, "amy");
    ASSERT_TRUE(id);
    EXPECT_EQ(job_row(*id), (Row{"pending", 0, "", "amy", 250}));

    // Committed: another connection sees it before any platform call.
    sqlite3* other = nullptr;
    // A second connection reads only committed data. If the job were still inside an open
    // transaction, the step below would find no row.
    ASSERT_EQ(sqlite3_open_v2(config::DB_FILE().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT state FROM refund_jobs WHERE id = ?", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(st, 1, *id);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "pending");
    // The statement goes first, because sqlite3_close refuses while one is still open.
    sqlite3_finalize(st);
    sqlite3_close(other);

    // While it is open no second job for the same money, in any state of the call.
    for (const char* state : {"pending", "calling", "unknown"}) {
        // The last argument counts an attempt. It is true only for calling, so attempts is 1 after
        // three changes of state. Even a job for 10 is refused, as the open one claims all 250.
        ASSERT_TRUE(refunds::set_refund_job(*db, *id, state, "正在向支付平台請求退款",
                                            std::string(state) == "calling"));
        EXPECT_FALSE(refunds::create_refund_job(*db, "A", LP, "A_000000000001", 10)) << state;
    }
    EXPECT_EQ(job_row(*id), (Row{"unknown", 1, "正在向支付平台請求退款", "amy", 250}));
    auto open = refunds::open_refund_jobs(*db, std::string("A"));
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ((*open)[0].state, "unknown");
    EXPECT_EQ((*open)[0].api_order_id, "A_000000000001");
    EXPECT_TRUE(refunds::open_refund_jobs(*db, std::string("B"))->empty());
    // An unknown state name and an id without a job are both refused.
    EXPECT_FALSE(refunds::set_refund_job(*db, *id, "bogus"));
    EXPECT_FALSE(refunds::set_refund_job(*db, 999, "failed"));

    // A clear refusal closes it; the order may then be refunded again.
    ASSERT_TRUE(db->execute_transaction(pl::job_close_ops(*id, "failed", "LINE Pay 暫時無法處理")));
    EXPECT_TRUE(refunds::open_refund_jobs(*db)->empty());
    db->enter_maintenance();
    // The same create call succeeds after maintenance ends, so the mode alone refused it and the
    // failed job no longer holds the 250.
    EXPECT_FALSE(refunds::create_refund_job(*db, "A", LP, "A_000000000001", 250));
    EXPECT_FALSE(refunds::set_refund_job(*db, *id, "manual"));
    db->leave_maintenance();
    EXPECT_TRUE(refunds::create_refund_job(*db, "A", LP, "A_000000000001", 250));
}

TEST_F(RefundJobsTest, ResolvingAnOpenJobBooksTheRefundOrJustClosesIt) {
    scan_paid({{"A", 450}}, "A_000000000001");
    auto id = refunds::create_refund_job(*db, "A", LP, "A_000000000001", 450, "amy");
    ASSERT_TRUE(id);
    ASSERT_TRUE(refunds::set_refund_job(*db, *id, "unknown", "退款連線逾時", true));

    // Confirming the refund does everything in one call: it books the ledger event, adds the
    // refunded record, clears the payment method because nothing paid is left, and closes the job
    // as manual. The event's src_id, job plus the id, leads back to the job.
    EXPECT_EQ(told(refunds::resolve_refund_job(*db, *id, true, "管理員", "查過後台")),
              (std::pair<bool, std::string>{true, "已補記退款"}));
    EXPECT_EQ(
        db->fetch_or_empty("SELECT kind, amount, api_order_id, src_id, note, operator FROM payment_events "
                           "WHERE oid = 'A' AND kind = 'refund'"),
        (Rows{{"refund", -450, "A_000000000001", "job" + std::to_string(*id), "人工對帳確認已退款(查過後台)",
               "管理員"}}));
    EXPECT_EQ(
        db->fetch_or_empty("SELECT oids, amount, message FROM payment_records WHERE status = 'refunded'"),
        (Rows{{"A", 450, "人工對帳確認已退款 by 管理員 查過後台"}}));
    EXPECT_EQ(pm_of("A"), "");
    EXPECT_EQ(job_row(*id).at(0), Value("manual"));
    EXPECT_EQ(job_row(*id).at(2), Value("確認已退款 by 管理員 查過後台"));
    // A closed job cannot be resolved again, or the same 450 would be booked twice.
    EXPECT_EQ(told(refunds::resolve_refund_job(*db, *id, true, "管理員")),
              (std::pair<bool, std::string>{false, "這筆已經結案了(狀態:manual)"}));
    EXPECT_EQ(refunds::resolve_refund_job(*db, 4242, false).message, "找不到這筆退款工作");
    EXPECT_EQ(net("A"), 0);

    // Not refunded, or refunded in part: the order stays paid.
    scan_paid({{"B", 450}}, "B_000000000001");
    // Closing a job as not refunded leaves the ledger at 450 and frees the money, so b2 can be
    // opened for the same transaction.
    auto b1 = refunds::create_refund_job(*db, "B", LP, "B_000000000001", 450);
    EXPECT_EQ(told(refunds::resolve_refund_job(*db, *b1, false, "管理員")),
              (std::pair<bool, std::string>{true, "已結案(未退款)"}));
    EXPECT_EQ(job_row(*b1).at(2), Value("確認未退款 by 管理員"));
    EXPECT_EQ(net("B"), 450);
    auto b2 = refunds::create_refund_job(*db, "B", LP, "B_000000000001", 100);
    ASSERT_TRUE(b2);
    // 450 less 100 leaves 350, so the payment method stays.
    EXPECT_TRUE(refunds::resolve_refund_job(*db, *b2, true).ok);
    EXPECT_EQ(pm_of("B"), LP);
    EXPECT_EQ(net("B"), 350);
}

TEST_F(RefundJobsTest, BookingAPlatformRefundAloneRecordsItAndClosesItsJob) {
    scan_paid({{"A", 450}}, "A_000000000001");
    auto id = refunds::create_refund_job(*db, "A", LP, "A_000000000001", 200, "amy");
    ASSERT_TRUE(id);
    // Carries the job's id, which lets the booking close the job together with the money. The
    // bookings further down pass nullopt and have no job to close.
    const std::vector<refunds::PlatformRefund> done = {{"A", LP, "A_000000000001", 200, id, ""}};

    // Refused as one: nothing of it is kept and the job stays open.
    db->enter_maintenance();
    EXPECT_FALSE(refunds::book_platform_refunds(*db, done, "amy"));
    db->leave_maintenance();
    EXPECT_EQ(job_row(*id).at(0), Value("pending"));
    EXPECT_EQ(net("A"), 450);

    EXPECT_TRUE(refunds::book_platform_refunds(*db, done, "amy"));
    EXPECT_EQ(db->fetch_or_empty("SELECT amount, api_order_id, src_id, note, operator FROM payment_events "
                                 "WHERE oid = 'A' AND kind = 'refund'"),
              (Rows{{-200, "A_000000000001", "job" + std::to_string(*id), "退款-原路退回", "amy"}}));
    EXPECT_EQ(
        db->fetch_or_empty("SELECT oids, amount, message FROM payment_records WHERE status = 'refunded'"),
        (Rows{{"A", 200, "退款成功"}}));
    EXPECT_EQ(job_row(*id).at(0), Value("succeeded"));
    EXPECT_EQ(pm_of("A"), LP);  // part of it is still paid
    EXPECT_EQ(net("A"), 250);

    // The rest, in two bookings of one call: the order reads unpaid, as a
    // resolved job leaves it. B was paid in cash meanwhile and stays so.
    scan_paid({{"B", 300}}, "B_000000000001");
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET payment_method = '現金' WHERE oid = 'B'"));
    // A has 250 left. After the first booking 150 would still be paid, so only both together bring
    // it to 0 and clear the method and paid_at. B also gets its scan money back, but its method is
    // no longer LINE Pay and is left alone.
    EXPECT_TRUE(refunds::book_platform_refunds(*db,
                                               {{"A", LP, "A_000000000001", 100, std::nullopt, ""},
                                                {"A", LP, "A_000000000001", 150, std::nullopt, ""},
                                                {"B", LP, "B_000000000001", 300, std::nullopt, ""}},
                                               "amy"));
    EXPECT_EQ(db->fetch_or_empty("SELECT oid, IFNULL(payment_method, ''), IFNULL(paid_at, '') FROM orders "
                                 "ORDER BY oid"),
              (Rows{{"A", "", ""}, {"B", "現金", "2026-03-15 10:00:00"}}));
    EXPECT_EQ(net("A"), 0);
}

TEST_F(RefundJobsTest, CorrectingAFalseScanTakesOutOnlyItsOwnMoney) {
    // Refused statuses.
    int64_t failed = add_record("A", "A_0000000000f0", 100, "failed");
    // A failed record is refused, while success, uncertain and pending ones are accepted further
    // down.
    auto refused = refunds::correct_false_payment(*db, failed, "amy");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "這筆的狀態不能標記為誤判(failed)");
    EXPECT_EQ(refunds::correct_false_payment(*db, 999).message, "找不到這筆紀錄");

    // One scan over two orders; one of them was meanwhile paid in cash.
    int64_t rec = scan_paid({{"A", 200}, {"B", 100}}, "A_00000000000b");
    ASSERT_TRUE(db->execute_sql("UPDATE orders SET payment_method = '現金' WHERE oid = 'B'"));
    auto res = refunds::correct_false_payment(*db, rec, " 管理員 ");
    EXPECT_TRUE(res.ok) << res.message;
    EXPECT_EQ(res.message, "已標記為誤判");
    // Only A is set back to unpaid. B no longer has the scan's method, so both its method and its
    // ledger amount of 100 stay.
    EXPECT_EQ(res.reverted, std::vector<std::string>{"A"});
    EXPECT_EQ(pm_of("A"), "");
    EXPECT_EQ(pm_of("B"), "現金");
    EXPECT_EQ(net("A"), 0);
    EXPECT_EQ(net("B"), 100);
    // The spaces around the operator's name are gone in the stored event.
    EXPECT_EQ(db->fetch_or_empty(
                  "SELECT amount, note, operator FROM payment_events WHERE oid = 'A' AND kind = 'adjust'"),
              (Rows{{-200, "更正:實際未扣款(原判定 success)", "管理員"}}));
    auto rec_row =
        db->fetch_or_empty("SELECT status, message FROM payment_records WHERE id = ?", {rec}).at(0);
    EXPECT_EQ(rec_row[0], Value("voided"));
    // The correction goes in front and the record's first message, ok, is kept after the line
    // break.
    EXPECT_EQ(
        rec_row[1],
        Value("【人工更正 2026-03-15 10:00:00 管理員】商家後台核對:實際未扣款(系統原判定:success)\nok"));
    EXPECT_EQ(db->fetch_or_empty("SELECT staff, action, ts, note FROM clock_logs"),
              (Rows{{"管理員", "更正掃碼紀錄", "2026-03-15 10:00:00",
                     "A,B LINE Pay $300 標記誤判(原:success);改回未付:A"}}));
    // The record is voided by now, so a second correction cannot take the 200 out again.
    EXPECT_EQ(refunds::correct_false_payment(*db, rec).message, "這筆的狀態不能標記為誤判(voided)");
}

TEST_F(RefundJobsTest, CorrectingAFalseScanKeepsAGenuineEarlierScan) {
    // Paid 300 by a real scan, then a pickup surcharge of 150 by a scan that
    // the platform never charged.
    scan_paid({{"A", 300}}, "A_000000000001");
    int64_t false_scan = add_record("A", "A_000000000002", 150, "success");
    // The surcharge links to the false scan's record added just before it, so the ledger holds 300
    // and 150 under separate trade numbers.
    ASSERT_TRUE(
        db->execute_transaction(pl::adjust_event_ops("A", 150, LP, 1, "amy", "取件時加收(保管費/加價)")));
    ASSERT_EQ(net("A"), 450);
    auto res = refunds::correct_false_payment(*db, false_scan, "管理員");
    ASSERT_TRUE(res.ok) << res.message;
    // Only the 150 of the false scan is removed. As 300 is still paid, the order is not listed as
    // reverted and keeps its method.
    EXPECT_TRUE(res.reverted.empty());
    EXPECT_EQ(net("A"), 300);
    EXPECT_EQ(pm_of("A"), LP);
    EXPECT_EQ(db->fetch_or_empty("SELECT note FROM clock_logs")[0][0],
              Value("A LINE Pay $150 標記誤判(原:success)"));

    // An unclear record whose order holds a genuine success of the same method
    // took none of that money.
    int64_t unclear = add_record("A", "A_000000000003", 300, "uncertain");
    // The amount matches the real scan's 300 exactly, yet an equal amount does not make it this
    // record's money.
    res = refunds::correct_false_payment(*db, unclear);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(net("A"), 300);
    EXPECT_EQ(pm_of("A"), LP);

    // An unclear answer that a later re-check of the same trade number found
    // charged: the charge stays.
    int64_t first_answer = add_record("D", "D_000000000001", 90, "uncertain");
    // Two records now share one trade number. The 90 belongs to the later success, so correcting
    // the first answer must not touch it.
    scan_paid({{"D", 90}}, "D_000000000001");
    res = refunds::correct_false_payment(*db, first_answer, "amy");
    ASSERT_TRUE(res.ok);
    EXPECT_TRUE(res.reverted.empty());
    EXPECT_EQ(net("D"), 90);
    EXPECT_EQ(pm_of("D"), LP);

    // An unclear record behind an order paid by it alone: all of it goes.
    int64_t only = add_record("B", "B_000000000001", 120, "pending");
    // This charge has no success record to link to. The pending record is the only one for B, so
    // the 120 is put down to it and taken out. A blank operator is logged as 未記名.
    ASSERT_TRUE(db->execute_transaction({order_op("B", 120, LP)}));
    res = refunds::correct_false_payment(*db, only, "");
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.reverted, std::vector<std::string>{"B"});
    EXPECT_EQ(net("B"), 0);
    EXPECT_EQ(db->fetch_or_empty("SELECT staff FROM clock_logs ORDER BY id DESC LIMIT 1")[0][0],
              Value("未記名"));

    // Without reverting, only the record is marked.
    int64_t keep = add_record("C", "C_000000000001", 80, "success");
    ASSERT_TRUE(db->execute_transaction({order_op("C", 80, LP)}));
    // The last argument turns reverting off: the 80 and the payment method stay as they are.
    res = refunds::correct_false_payment(*db, keep, "amy", false);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(net("C"), 80);
    EXPECT_EQ(pm_of("C"), LP);
}

TEST_F(RefundJobsTest, AnUnreadableLedgerRefusesInsteadOfCountingAsUnpaid) {
    int64_t rec = scan_paid({{"A", 450}}, "A_000000000001");
    auto job = refunds::create_refund_job(*db, "A", LP, "A_000000000001", 450);
    ASSERT_TRUE(job);
    // Takes the ledger table away, so reading it fails instead of giving no rows.
    ASSERT_TRUE(db->execute_sql("ALTER TABLE payment_events RENAME TO payment_events_away"));

    // An empty list looks the same as nothing left to refund, so a caller has to ask
    // refund_allocation_issue to tell a failed read from that.
    EXPECT_TRUE(refunds::api_refundable_payments(*db, "A").empty());
    EXPECT_EQ(refunds::refund_allocation_issue(*db, "A", LP), pl::LEDGER_READ_FAILED_MSG);
    EXPECT_EQ(told(refunds::resolve_refund_job(*db, *job, true, "管理員")),
              (std::pair<bool, std::string>{false, std::string(pl::LEDGER_READ_FAILED_MSG)}));
    auto res = refunds::correct_false_payment(*db, rec, "管理員");
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.message, pl::LEDGER_READ_FAILED_MSG);
    // The order, the record and the job all keep their state, so neither refused call left a
    // half-finished change.
    EXPECT_EQ(pm_of("A"), LP);
    EXPECT_EQ(db->fetch_or_empty("SELECT status FROM payment_records WHERE id = ?", {rec})[0][0],
              Value("success"));
    EXPECT_EQ(job_row(*job).at(0), Value("pending"));
}

TEST_F(RefundJobsTest, ReceiptPaymentLineNamesTheTradeNumber) {
    ASSERT_TRUE(db->execute_transaction({order_op("K", 100, "現金"), order_op("N", 100, "")}));
    scan_paid({{"20260315-0001", 200}, {"20260315-0002", 100}}, "20260315-0001_0123456789ab");
    // This order number is the beginning of 20260315-0001. It must be compared as a whole, or a
    // partial match would print the other order's trade number on this receipt.
    ASSERT_TRUE(db->execute_transaction({order_op("20260315-000", 50, LP)}));
    EXPECT_EQ(refunds::get_receipt_pay_info(*db, "K"), "付款方式: 現金");
    // An unpaid order and one that does not exist both give an empty line, not an error.
    EXPECT_EQ(refunds::get_receipt_pay_info(*db, "N"), "");
    EXPECT_EQ(refunds::get_receipt_pay_info(*db, "missing"), "");
    EXPECT_EQ(refunds::get_receipt_pay_info(*db, "20260315-0001"),
              "付款方式: LINE Pay  交易序號: 20260315-0001_0123456789ab");
    EXPECT_EQ(refunds::get_receipt_pay_info(*db, "20260315-000"), "付款方式: LINE Pay");
}

}  // namespace
}  // namespace tw
