/*
 * Gives tests a store whose LINE Pay row leads to a FakeLinePay, along with orders already marked
 * as paid. SetUp builds the fake, sets the client options and writes matching credentials into
 * payment_methods, so the helpers count on it having run. Tests seed orders through plain SQL,
 * then read balances and order rows back to see what changed. TearDown puts the shared client
 * options back to their defaults for the next test.
 */
#pragma once
// Orders paid by stored value or by scan through a fake LINE Pay, for the
// refund decision and the checkout.
#include <chrono>

#include "net/https_client.h"
#include "net/line_pay.h"
#include "net/payment_gateway.h"
#include "shell/shell_store_fixture.h"
#include "store/money.h"
#include "store/security.h"
#include "support/fake_line_pay.h"

namespace tw::test {

class PayStoreTest : public ShellStoreTest {
protected:
    void SetUp() override {
        ShellStoreTest::SetUp();
        fake = std::make_unique<FakeLinePay>(root() / "tls", "1650000000", "s3cret");
        net::LinePayOptions o;
        using namespace std::chrono_literals;
        // Generous: the sanitised suite runs many tests at once.
        o.pay_timeout = o.check_timeout = o.refund_timeout = o.ping_timeout = 20000ms;
        // Returns at once, so no real time passes wherever the client would pause.
        o.wait = [](std::chrono::milliseconds) {};
        net::set_line_pay_options(o);
        // Id and secret must match those given to the fake above; the secret goes into the row
        // encrypted.
        cfg = net::PayJson{{"channel_id", "1650000000"},
                           {"channel_secret", *encrypt_secret("s3cret")},
                           {"is_sandbox", false}}
                  .dump();
        exec("UPDATE payment_methods SET is_api = 1, api_type = ?, api_config = ? WHERE name = 'LINE Pay'",
             {std::string(net::LINE_PAY_V4), cfg});
    }
    void TearDown() override {
        ShellStoreTest::TearDown();
        net::set_line_pay_options({});
        fake.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
    }
    void insert_paid_order(const std::string& oid, const std::string& method, int64_t total,
                           const std::string& cust_id = "") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method, "
            "paid_at) VALUES (?, '2026-03-15 10:00:00', ?, '', '', ?, '', '待出', ?, '2026-03-15 10:00:00')",
            {oid, cust_id, total, method});
    }
    // Leaves a success record and an order with the same oid and total; the returned trade number
    // ties later calls to that payment.
    std::string paid_by_scan(const std::string& oid, int64_t total) {
        const std::string trade = new_payment_order_id(oid);
        EXPECT_TRUE(record_payment_result(db.get(), oid, trade, "LINE Pay", total, "success", "ok"));
        insert_paid_order(oid, "LINE Pay", total);
        return trade;
    }
    int64_t balance(const std::string& cust) {
        return scalar("SELECT balance FROM customers WHERE id = ?", {cust});
    }
    bool order_exists(const std::string& oid) {
        return scalar("SELECT COUNT(*) FROM orders WHERE oid = ?", {oid}) == 1;
    }

    std::unique_ptr<FakeLinePay> fake;
    std::string cfg;
};

}  // namespace tw::test
