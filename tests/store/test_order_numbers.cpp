// The daily number scan over every place a number may be held: live and
// voided orders, ledger events left of deleted orders, scan payments.
#include "store/order_numbers.h"
#include "store/void_archive.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

namespace on = order_numbers;

class OrderNumbersTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(void_archive::ensure_void_archive(*db));
        // 2026-03-15: live orders, one with a letter, one too short, one of
        // five digits; the voided order holds the highest.
        for (const char* oid : {"202603150001", "202603150002", "20260315000A", "202603151", "202603150010"})
            add_order(oid, "");
        voided("202603150012");
        // 2026-03-16: only ledger events of orders deleted long ago.
        event("202603160007");
        event("2026031600x9");
        // 2026-03-17: scan payments; a declined one does not hold its numbers.
        record("202603170004, 202603170005", "success");
        record("202603170009", "uncertain");
        record("202603170030", "failed");
        // 2026-03-18: five digits; the neighbours' numbers never count.
        add_order("2026031812345", "");
        add_order("202603170099", "", "已取件");
        voided("202603190050");
        // Right above the day's range of texts.
        add_order("2026031:0077", "");
    }
    void voided(const std::string& oid) {
        exec("INSERT INTO voided_orders (oid, voided_at, total) VALUES (?, '2026-03-15 10:00:00', 100)",
             {oid});
    }
    void event(const std::string& oid) {
        exec(
            "INSERT INTO payment_events (ts, kind, oid, amount, method, is_cash, src) "
            "VALUES ('2026-03-16 10:00:00', 'charge', ?, 100, '現金', 1, 'live')",
            {oid});
    }
    void record(const std::string& oids, const std::string& status) {
        exec(
            "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status) "
            "VALUES (?, ?, 'LINE Pay', 100, ?)",
            {oids, oids.substr(0, 12) + "_aaaaaaaaaaaa", status});
    }
};

TEST_F(OrderNumbersTest, NextNumberIsAboveEveryHolderOfTheDay) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"20260315", "202603150013"},  // voided above live, letters and short numbers left out
        {"20260316", "202603160008"},  // ledger only
        {"20260317", "202603170100"},  // a picked-up order above the scan payments
        {"20260318", "2026031812346"}, {"20260319", "202603190051"},
        {"20260314", "202603140001"},  // an empty day
        {"2026031", "2026031812346"},  // a shorter prefix takes the longest numbers as numbers
    };
    for (const auto& [day, expect] : cases)
        EXPECT_EQ(on::next_order_id(*db, day), std::optional<std::string>(expect)) << day;
}

TEST_F(OrderNumbersTest, TakenByAnyHolderButOnesOwnScanAttempt) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"202603150002", true},  {"202603150012", true}, {"202603160007", true},
        {"202603170005", true},  {"202603170009", true}, {"202603170030", false},
        {"202603150003", false}, {"20260317000", false},  // a part of a listed number is not it
    };
    for (const auto& [oid, expect] : cases)
        EXPECT_EQ(on::order_number_taken(*db, oid), std::optional<bool>(expect)) << oid;
    EXPECT_EQ(on::order_number_taken(*db, "202603170005", {"202603170004_aaaaaaaaaaaa"}),
              std::optional<bool>(false));
    EXPECT_EQ(on::order_number_taken(*db, "202603170005", {"202603170009_aaaaaaaaaaaa"}),
              std::optional<bool>(true));
}

TEST_F(OrderNumbersTest, UnreadableScanRecordsStillLetAnOrderHoldItsNumber) {
    exec("DROP TABLE payment_records");
    exec("CREATE TABLE payment_records (junk TEXT)");
    EXPECT_EQ(on::order_number_taken(*db, "202603150002"), std::optional<bool>(true));
    EXPECT_EQ(on::order_number_taken(*db, "202603150003"), std::nullopt);
    EXPECT_EQ(on::next_order_id(*db, "20260315"), std::nullopt);
}

}  // namespace
}  // namespace tw::test
