/*
 * Takes one LINE Pay charge of 450 through payment, recording, a refund that times out and the
 * closing of its refund job, against a fake server and a database in a temporary home. The trade
 * number made at the start ties the steps together: the gateway charges under it, the ledger
 * records it, the refundable list returns it and the refund job is opened for it. The steps build
 * on each other, so the payment has to be recorded before the plan is read, and the job opened
 * before the refund is sent.
 */
#include <gtest/gtest.h>

#include "net/https_client.h"
#include "net/payment_gateway.h"
#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/payment_ledger.h"
#include "store/refund_jobs.h"
#include "store/security.h"
#include "support/fake_line_pay.h"
#include "support/temp_home.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using Fake = test::FakeLinePay;
namespace pl = payment_ledger;

// A scan payment and its online refund through the gateway, the ledger and a
// refund job, the way the checkout and the refund flow use them.
class ScanRefundFlowTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
        fake = std::make_unique<Fake>(root() / "tls", "1650000000", "s3cret");
        LinePayOptions o;
        o.pay_timeout = o.check_timeout = o.refund_timeout = o.ping_timeout = 20000ms;
        // Returns at once, so pauses taken through this hook cost the test no time.
        o.wait = [](std::chrono::milliseconds) {};
        set_line_pay_options(o);
        cfg = PayJson{{"channel_id", "1650000000"}, {"channel_secret", *encrypt_secret("s3cret")}}.dump();
    }
    void TearDown() override {
        // The options outlive the fixture, so the defaults go back in before the next test.
        set_line_pay_options({});
        fake.reset();
        db.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<Fake> fake;
    std::string cfg;
};

TEST_F(ScanRefundFlowTest, PaidByScanRefundedOnceThroughAJob) {
    fake->script(Fake::Endpoint::Pay,
                 Fake::Reply::code("0000", "Success", R"({"transactionId":2026031500000012345})"));
    const std::string trade = new_payment_order_id("20260315-0001");
    PayResult paid = PaymentGateway::pay("LINE Pay V4", cfg, trade, 450, "KEY");
    ASSERT_EQ(paid.status, "success");
    ASSERT_TRUE(record_payment_result(db.get(), std::string("20260315-0001"), trade, "LINE Pay", 450,
                                      paid.status, paid.message));
    ASSERT_TRUE(db->execute_sql(
        "INSERT INTO orders (oid, date, total, status, payment_method, paid_at) VALUES "
        "('20260315-0001', '2026-03-15 10:00:00', 450, '待出', 'LINE Pay', '2026-03-15 10:00:00')"));
    // The id has 19 digits and lies above 2^53, so a double would round its odd last digit away;
    // finding the exact digits shows it was kept whole.
    EXPECT_NE(
        db->fetch_or_empty("SELECT message FROM payment_records")[0][0].as_text().find("2026031500000012345"),
        std::string::npos);

    auto plan = refunds::api_refundable_payments(*db, "20260315-0001", std::string("LINE Pay"));
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan[0].api_order_id, trade);
    auto job =
        refunds::create_refund_job(*db, "20260315-0001", "LINE Pay", trade, plan[0].refund_amount, "amy");
    ASSERT_TRUE(job);
    ASSERT_TRUE(refunds::set_refund_job(*db, *job, "calling", "正在向支付平台請求退款", true));
    // A time-out leaves the job open, and an open job cannot be started again.
    fake->script(Fake::Endpoint::Refund, Fake::Reply::raw("<html>gateway timeout</html>", 504));
    // A 504 does not say whether the money went back, so the state is unknown and not failed.
    RefundResult r = PaymentGateway::refund_state("LINE Pay V4", cfg, trade, 450);
    ASSERT_EQ(r.state, "unknown");
    ASSERT_TRUE(refunds::set_refund_job(*db, *job, "unknown", r.message));
    EXPECT_FALSE(refunds::create_refund_job(*db, "20260315-0001", "LINE Pay", trade, 450, "amy"));
    EXPECT_EQ(fake->received(Fake::Endpoint::Refund).size(), 1u);

    // Staff found it refunded on the platform.
    EXPECT_TRUE(refunds::resolve_refund_job(*db, *job, true, "管理員").ok);
    // 450 paid less 450 refunded is 0, which also leaves nothing for the list and no room for a
    // job of even 1.
    EXPECT_EQ(*ledger::ledger_net_paid(*db, "20260315-0001"), 0);
    EXPECT_TRUE(refunds::api_refundable_payments(*db, "20260315-0001").empty());
    EXPECT_FALSE(refunds::create_refund_job(*db, "20260315-0001", "LINE Pay", trade, 1));
    EXPECT_EQ(fake->bad_signatures(), 0);
}

}  // namespace
}  // namespace tw::net
