#pragma once
// A store, a fake relay (configured, with a channel token) and a fake LINE
// Messaging API for the notice and order-card tests.
#include <memory>

#include "net/https_client.h"
#include "store/store_fixture.h"
#include "support/fake_relay.h"

namespace tw::test {

class LineStoreTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        line = std::make_unique<FakeLineApi>(root() / "line");
        relay->configure("shop1", "pk-secret", "chan-token");
    }
    void TearDown() override {
        line.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        StoreTest::TearDown();
    }
    // An order of a customer, with its phone and ready flag.
    void add_full_order(const std::string& oid, const std::string& cust_id, const std::string& phone,
                        int ready = 1, const std::string& expected = "", int64_t total = 100,
                        const std::string& status = "待出") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, pickup_time, "
            "is_ready, expected_date, payment_method) VALUES (?, '2026-03-10 09:00:00', ?, '', ?, ?, '', ?, "
            "NULL, ?, ?, "
            "'')",
            {oid, cust_id, phone, total, status, ready, expected});
    }
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<FakeLineApi> line;
};

}  // namespace tw::test
