// The relay's copies of the staff notice list and of each LINE customer's
// pending pickups, pushed to a fake relay over real HTTPS.
#include <gtest/gtest.h>

#include <QtTest/QtTest>
#include <memory>

#include "net/https_client.h"
#include "shell/relay_sync.h"
#include "store/database.h"
#include "support/fake_relay.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

using J = nlohmann::ordered_json;

class RelaySyncTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        db = std::make_unique<DatabaseManager>();
        relay = std::make_unique<FakeRelay>(root() / "relay");
        exec("INSERT INTO customers (id, name, phone, line_uid) VALUES ('00001', '王小明', '0912', 'U1')");
        exec("INSERT INTO customers (id, name, phone, line_uid) VALUES ('00002', '李小華', '0933', '')");
        exec("INSERT INTO customers (id, name, phone, line_uid) VALUES ('00003', '陳大同', '0955', 'U3')");
        add_order("A1", "00001", "待出", "");
        add_order("A2", "00001", "已取件", "2026-03-01 12:00:00");
        add_order("B1", "00002", "待出", "");
        add_order("C1", "00003", "待出", "");
    }
    void TearDown() override {
        sync.reset();
        relay.reset();
        db.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    void add_order(const std::string& oid, const std::string& cust, const std::string& status,
                   const std::string& pickup) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, status, pickup_time) "
            "VALUES (?, '2026-02-20', ?, '', '', 300, ?, ?)",
            {oid, cust, status, pickup});
    }
    std::vector<FakeRequest> syncs() const { return relay->received("POST", "/book/shop1/sync"); }
    // The relay is a real peer: its requests arrive when they arrive.
    static std::vector<std::string> oids(const J& list) {
        std::vector<std::string> out;
        for (const auto& o : list) out.push_back(o["oid"]);
        return out;
    }

    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<shell::RelaySync> sync = std::make_unique<shell::RelaySync>();
};

TEST_F(RelaySyncTest, CustomerPushCarriesPendingAndHistoryOnlyForLineCustomers) {
    // Not configured: nothing goes out.
    sync->sync_booking_orders(*db, "00001");
    sync->wait_idle();
    EXPECT_TRUE(relay->received().empty());

    relay->configure();
    for (const char* id : {"", "   ", "00002", "99999"}) sync->sync_booking_orders(*db, id);
    sync->wait_idle();
    EXPECT_TRUE(syncs().empty());

    sync->sync_booking_orders(*db, " 00001 ");
    sync->wait_idle();
    ASSERT_EQ(syncs().size(), 1u);
    const J body = syncs()[0].json();
    EXPECT_EQ(body["uid"], "U1");
    EXPECT_EQ(oids(body["orders"]), std::vector<std::string>{"A1"});
    EXPECT_EQ(oids(body["history"]), std::vector<std::string>{"A2"});

    // All picked up: an empty pending list goes out with the history.
    exec("UPDATE orders SET status = '已取件', pickup_time = '2026-03-15 09:00:00' WHERE oid = 'A1'");
    sync->sync_booking_orders(*db, "00001");
    sync->wait_idle();
    ASSERT_EQ(syncs().size(), 2u);
    EXPECT_TRUE(syncs()[1].json()["orders"].empty());
    EXPECT_EQ(oids(syncs()[1].json()["history"]), (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(RelaySyncTest, PushesOfOneCustomerGoOutInTurnAndTheLastCarriesTheNewestList) {
    relay->configure();
    // The first push is refused; the ones after it still go out.
    relay->script("POST", "/book/shop1/sync", FakeReply::raw("busy", 500));
    for (int i = 0; i < 4; ++i) {
        exec("INSERT INTO orders (oid, date, cust_id, status) VALUES (?, '2026-03-15', '00001', '待出')",
             {"N" + std::to_string(i)});
        sync->sync_booking_orders(*db, "00001");
    }
    sync->wait_idle();
    const auto all = syncs();
    ASSERT_EQ(all.size(), 4u);
    // Built at send time under the customer's lock: each list holds at least
    // the orders of the one sent before it, and the last holds them all.
    size_t prev = 0;
    for (const auto& r : all) {
        const size_t n = r.json()["orders"].size();
        EXPECT_GE(n, prev);
        prev = n;
    }
    EXPECT_EQ(prev, 5u);
}

TEST_F(RelaySyncTest, StartUpPushesNoticeListOnceThenEachCustomerWithPausesAndSurvivesAFailure) {
    exec(
        "INSERT INTO staff (id, name, line_uid, notify_booking, status) VALUES ('S1', '阿明', 'US1', 1, "
        "'在職'), "
        "('S2', '阿華', 'US2', 0, '在職')");
    relay->configure();
    sync->sync_notify_staff_startup(*db);
    sync->wait_idle();
    ASSERT_EQ(relay->received("POST", "/setup/shop1").size(), 1u);
    EXPECT_EQ(relay->received("POST", "/setup/shop1")[0].json()["notifyStaff"],
              J::parse(R"([{"uid":"US1","name":"阿明"}])"));

    // The first customer's push fails; the second still goes out, 0.3 s of
    // clock time later.
    relay->script("POST", "/book/shop1/sync", FakeReply::raw("down", 500));
    sync->boot_sync_bookings(*db);
    ASSERT_TRUE(eventually([&] { return syncs().size() == 1; }));
    EXPECT_EQ(relay->received("POST", "/setup/shop1").size(), 1u) << "the notice list goes out once";
    EXPECT_EQ(syncs()[0].json()["uid"], "U1");
    EXPECT_EQ(syncs().size(), 1u) << "the next customer waits for the clock";
    ASSERT_TRUE(eventually([&] {
        Clock::advance(std::chrono::milliseconds(300));
        return syncs().size() == 2;
    }));
    EXPECT_EQ(syncs()[1].json()["uid"], "U3");
    EXPECT_EQ(oids(syncs()[1].json()["orders"]), std::vector<std::string>{"C1"});
    // Customer 00002 has no LINE id and is never pushed.
    sync->wait_idle();
    EXPECT_EQ(syncs().size(), 2u);
}

TEST_F(RelaySyncTest, ClosingEndsTheStartUpRunAtItsPause) {
    relay->configure();
    sync->boot_sync_bookings(*db);
    ASSERT_TRUE(eventually([&] { return syncs().size() == 1; }));
    sync.reset();  // would hang here if the pause ignored the stop
    EXPECT_EQ(syncs().size(), 1u);
}

}  // namespace
}  // namespace tw::test
