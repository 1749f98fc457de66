/*
 * Checks the store's money rules: reading amounts from loose input, discounts and percentages,
 * cash rounding, spreading a shipping difference over orders, trade numbers and receipt lines.
 * These run without a database, many of them from tables of inputs. The last group opens a
 * database in a temporary home for the wallet's cash condition, the customer lookup and the
 * payment record. There maintenance mode forces a write to fail, so that the callback and the
 * error log can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "store/money.h"
#include "store/order_agg.h"
#include "support/temp_home.h"

namespace tw {
namespace {

// Input that cannot be read as a whole gives 0, never its readable start: "12abc" is 0, not 12.
// Halves round away from zero, so 150.5 gives 151 and -2.5 gives -3, for text and for doubles
// alike.
TEST(SafeInt, TableOfInputs) {
    struct Case {
        Value in;
        int64_t want;
    };
    // Full-width digits, signs, commas and points are read like plain ones, and full-width spaces
    // are trimmed. The largest size accepted is 9007199254740991, or 2^53 - 1, up to which a
    // double holds every whole number exactly. Beyond it the answer is 0 and not the limit, and
    // this also holds for 9007199254740991.5, which rounds past it.
    const std::vector<Case> cases = {
        {"1,250", 1250},
        {"$300", 300},
        {"1e3", 1000},
        {"  12  ", 12},
        {"", 0},
        {"abc", 0},
        {Value(), 0},
        {"150.5", 151},
        {"150.4", 150},
        {"-2.5", -3},
        {"-2.4", -2},
        {"+7", 7},
        {"0.5", 1},
        {".5", 1},
        {"2.5e-1", 0},
        {"1.5E1", 15},
        {150.0, 150},
        {150.5, 151},
        {-2.5, -3},
        {int64_t{42}, 42},
        {"１５０", 150},
        {"－１，２５０．５", -1251},
        {"\xE3\x80\x80"
         "88"
         "\xE3\x80\x80",
         88},
        {"9007199254740991", 9007199254740991},
        {"-9007199254740991", -9007199254740991},
        {"9007199254740992", 0},
        {"99999999999999999999999", 0},
        {"9007199254740991.5", 0},
        {"inf", 0},
        {"-inf", 0},
        {"nan", 0},
        {"Infinity", 0},
        {"1e400", 0},
        {"1e-400", 0},
        {"0e999999999999", 0},
        {std::numeric_limits<double>::infinity(), 0},
        {std::nan(""), 0},
        {1e300, 0},
        {"12abc", 0},
        {"1.2.3", 0},
        {"e5", 0},
        {"-", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_int(c.in), c.want) << "input: " << c.in.as_text();
}

TEST(MoneyRates, DiscountAndPercentTables) {
    struct Case {
        Value a;
        Value b;
        int64_t want;
    };
    // The fraction is dropped: 100 x 0.755 = 75.5 gives 75. Yet 90 x 0.7 must be 63, although the
    // product of the two doubles falls just below it, so cutting off the raw product would lose a
    // dollar. An unreadable, infinite or huge rate leaves the amount alone, while a negative rate
    // or amount gives 0.
    const std::vector<Case> discount = {
        {90, 0.7, 63},  {100, 0.755, 75}, {999, 0.85, 849},  {100, "x", 100},
        {100, -0.5, 0}, {0, 0.9, 0},      {-50, 0.9, 0},     {"1,000", "0.9", 900},
        {100, 1, 100},  {"abc", 0.9, 0},  {100, "inf", 100}, {100, 1e300, 100},
    };
    for (const auto& c : discount)
        EXPECT_EQ(apply_discount_rate(c.a, c.b), c.want) << c.a.as_text() << " @ " << c.b.as_text();

    // Here halves go up, unlike the discount: 1% of 250 is 2.5 and gives 3, while 12.5% of 99 is
    // 12.375 and gives 12. An unreadable or negative percentage charges nothing.
    const std::vector<Case> pct = {
        {250, 1, 3}, {25, 10, 3},  {99, 12.5, 12}, {100, 15, 15},      {0, 15, 0},
        {100, 0, 0}, {100, -5, 0}, {100, "x", 0},  {"200", "7.5", 15},
    };
    for (const auto& c : pct)
        EXPECT_EQ(commercial_pct(c.a, c.b), c.want) << c.a.as_text() << " % " << c.b.as_text();

    // Rounds to the nearest multiple of the unit with halves going up: 1235 becomes 1240, and 1224
    // by fifties becomes 1200. Units of 1 and 0 leave the amount unchanged, so 0 must never be
    // divided by.
    EXPECT_EQ(cash_round(1234, 10), 1230);
    EXPECT_EQ(cash_round(1235, 10), 1240);
    EXPECT_EQ(cash_round(1249, 50), 1250);
    EXPECT_EQ(cash_round(1224, 50), 1200);
    EXPECT_EQ(cash_round(77, 1), 77);
    EXPECT_EQ(cash_round(77, 0), 77);
}

TEST(MoneyRates, UnpaidTest) {
    // A missing, null or blank method counts as unpaid just like the word 未付, and spaces around it
    // do not matter.
    EXPECT_TRUE(is_unpaid_pm(std::optional<std::string>()));
    EXPECT_TRUE(is_unpaid_pm(Value()));
    EXPECT_TRUE(is_unpaid_pm(std::optional<std::string>(" 未付 ")));
    EXPECT_TRUE(is_unpaid_pm(std::optional<std::string>("  ")));
    EXPECT_FALSE(is_unpaid_pm(std::optional<std::string>("現金")));
}

TEST(ShipAdjustment, ExamplesOfThreeOrders) {
    // A already paid, B 200 due, C 100 due.
    const std::vector<ShipOrder> orders = {{"A", 150, "現金"}, {"B", 200, ""}, {"C", 100, "未付"}};
    struct Case {
        int64_t final_total;
        int64_t fee;
        std::map<std::string, int64_t> deltas;
        int64_t recorded;
    };
    // The deltas add up to the final total less the 300 due. For 100 with a fee of 30, B first
    // gains 30, then the reduction of 230 takes B's full 200 and 30 from C, which leaves -170 and
    // -30. With a final total of 0 nothing is collected, so no fee is recorded.
    const std::vector<Case> cases = {
        {330, 30, {{"B", 30}}, 30},
        {250, 30, {{"B", -50}}, 30},
        {100, 30, {{"B", -170}, {"C", -30}}, 30},
        {0, 30, {{"B", -200}, {"C", -100}}, 0},
        {350, 0, {{"B", 50}}, 0},
        {300, 0, {}, 0},
    };
    for (const auto& c : cases) {
        auto r = allocate_ship_adjustment(orders, 300, c.final_total, c.fee, "現金");
        EXPECT_EQ(r.deltas, c.deltas) << "final " << c.final_total;
        // B is the first unpaid order. It is named as the fee's order even in the cases where no
        // fee is recorded.
        EXPECT_EQ(r.fee_oid, std::optional<std::string>("B"));
        EXPECT_EQ(r.fee_recorded, c.recorded);
        EXPECT_EQ(r.warning, "");
    }
    // With the ledger's remaining due, capacity is what is still owed.
    auto r = allocate_ship_adjustment(orders, 250, 0, 0, "現金",
                                      std::map<std::string, int64_t>{{"B", 150}, {"C", 100}});
    // By their totals the orders would give up 200 and 50. Since B owes only 150, C has to take
    // the other 100.
    EXPECT_EQ(r.deltas, (std::map<std::string, int64_t>{{"B", -150}, {"C", -100}}));
}

TEST(ShipAdjustment, AllPaidOrdersAndNoOrders) {
    const std::vector<ShipOrder> orders = {{"A", 100, "LINE Pay"}, {"B", 100, "現金"}};
    // Nothing is due, so the fee must go onto a paid order. B was paid in cash like this payment,
    // so the summary by method stays right and no warning is needed.
    auto cash = allocate_ship_adjustment(orders, 0, 40, 40, "現金");
    EXPECT_EQ(cash.fee_oid, std::optional<std::string>("B"));
    EXPECT_EQ(cash.deltas, (std::map<std::string, int64_t>{{"B", 40}}));
    EXPECT_EQ(cash.warning, "");

    // No order was paid from the wallet, so the first one takes the fee, and the warning tells
    // staff which method it will be counted under.
    auto wallet = allocate_ship_adjustment(orders, 0, 40, 40, "儲值金");
    EXPECT_EQ(wallet.fee_oid, std::optional<std::string>("A"));
    EXPECT_EQ(wallet.deltas, (std::map<std::string, int64_t>{{"A", 40}}));
    EXPECT_EQ(wallet.warning,
              "所選訂單皆已付款,保管費/差額記到訂單 A(原付款方式與這次不同,付款方式彙總會記在原方式下)");

    // With no order to carry it, the fee of 40 is not recorded, and fee_oid is empty.
    auto none = allocate_ship_adjustment({}, 0, 40, 40, "現金");
    EXPECT_TRUE(none.deltas.empty());
    EXPECT_FALSE(none.fee_oid);
    EXPECT_EQ(none.fee_recorded, 0);
    EXPECT_EQ(none.warning, "");
}

TEST(TradeNumber, FreshEachAttempt) {
    std::string a = new_payment_order_id("202603150001");
    std::string b = new_payment_order_id("202603150001");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), b.size());
    // The order number stays in front and can be read back; the twelve hex digits after it tell
    // two attempts for one order apart.
    EXPECT_TRUE(std::regex_match(a, std::regex("202603150001_[0-9a-f]{12}")));
}

TEST(ReceiptLines, IdenticalPiecesMerge) {
    auto piece = [](std::string name, std::string color, std::string sub) {
        return ReceiptItem{{"name", name}, {"method", "水洗"}, {"color", color},  {"pattern", ""},
                           {"price", sub}, {"qty", "1"},       {"subtotal", sub}, {"summary", ""}};
    };
    // The two shirts are not next to each other but still merge into the place of the first:
    // quantity 2, and 80 + 80 = 160. The amounts are text going in and coming out.
    auto lines = merge_receipt_items(
        {piece("襯衫", "白色", "80"), piece("西裝", "", "300"), piece("襯衫", "白色", "80")});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("name"), "襯衫");
    EXPECT_EQ(lines[0].at("qty"), "2");
    EXPECT_EQ(lines[0].at("subtotal"), "160");
    EXPECT_EQ(lines[1].at("name"), "西裝");
    EXPECT_EQ(lines[1].at("qty"), "1");

    // A missing key counts as empty; a different summary keeps lines apart.
    ReceiptItem bare{{"name", "毛毯"}, {"qty", "1"}, {"subtotal", "200"}};
    ReceiptItem noted = bare;
    noted["summary"] = "污漬";
    ReceiptItem blank = bare;
    blank["summary"] = "";
    // The line with the note stands between the two that merge, so an odd line must not end the
    // grouping. The result is 200 + 200 = 400.
    auto l2 = merge_receipt_items({bare, noted, blank});
    ASSERT_EQ(l2.size(), 2u);
    EXPECT_EQ(l2[0].at("qty"), "2");
    EXPECT_EQ(l2[0].at("subtotal"), "400");
}

TEST(Thousands, Separators) {
    EXPECT_EQ(format_thousands(0), "0");
    EXPECT_EQ(format_thousands(999), "999");
    EXPECT_EQ(format_thousands(1234567), "1,234,567");
    // The minus sign is not counted as a digit, so no comma follows it.
    EXPECT_EQ(format_thousands(-1000), "-1,000");
}

// Gives each test its own database and error log in a temporary home. IF NOT EXISTS lets the table
// statements pass whether or not opening the store has already made them.
class MoneyStoreTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
        // The shapes of the schema step, for a store opened before it ran.
        ASSERT_TRUE(db->execute_sql(
            "CREATE TABLE IF NOT EXISTS customers (id TEXT PRIMARY KEY, name TEXT, phone TEXT, note TEXT, "
            "created_at TEXT, balance INTEGER DEFAULT 0)"));
        ASSERT_TRUE(
            db->execute_sql("CREATE TABLE IF NOT EXISTS transaction_logs (id INTEGER PRIMARY KEY "
                            "AUTOINCREMENT, cust_id TEXT, "
                            "trans_type TEXT, amount INTEGER, balance_after INTEGER, date TEXT, note TEXT)"));
        ASSERT_TRUE(db->execute_sql(
            "CREATE TABLE IF NOT EXISTS payment_records (id INTEGER PRIMARY KEY AUTOINCREMENT, oids TEXT, "
            "api_order_id TEXT, pm_type TEXT, amount INTEGER, status TEXT, message TEXT, timestamp TEXT)"));
    }
    void TearDown() override {
        // The connection must go before the temporary home that holds its file.
        db.reset();
        TempHomeTest::TearDown();
    }
    std::unique_ptr<DatabaseManager> db;
};

TEST_F(MoneyStoreTest, WalletCashCondition) {
    // Returns the id of the new row, which is the highest so far, so that a later reversal can
    // name it in its note.
    auto add = [&](const std::string& type, int64_t amount, const std::string& note) {
        EXPECT_TRUE(db->execute_sql(
            "INSERT INTO transaction_logs (cust_id, trans_type, amount, note) VALUES ('C1', ?, ?, ?)",
            {type, amount, note}));
        return db->fetch_or_empty("SELECT MAX(id) FROM transaction_logs")[0][0].as_int();
    };
    // Bonus credit is the shop's gift, not money taken in. It has the same type as a real top-up,
    // so only the note tells them apart.
    int64_t bonus = add("儲值", 100, "儲值優惠贈點");            // not cash
    // A reversal's own row does not say whether cash moved. The condition has to follow the id in
    // the note: this one undoes a bonus and is left out, while the later one undoes a real top-up
    // and counts.
    add("沖銷-儲值", -100, "撤銷ID:" + std::to_string(bonus));   // reversal of bonus: not cash
    int64_t topup = add("儲值", 1000, "");                       // cash
    add("沖銷-儲值", -1000, "撤銷ID:" + std::to_string(topup));  // reversal of top-up: cash
    add("退款", -50, std::string());                             // cash
    add("扣款", -300, "");                                       // not cash
    add("儲值", 500, "儲值優惠贈送金");                          // not cash
    // In SQL a test on a NULL note is neither true nor false, so a plain NOT LIKE would silently
    // drop this refund.
    ASSERT_TRUE(db->execute_sql("UPDATE transaction_logs SET note = NULL WHERE trans_type = '退款'"));

    auto rows = db->fetch_or_empty("SELECT SUM(t.amount), COUNT(*) FROM transaction_logs t WHERE " +
                                   wallet_cash_sql("t"));
    ASSERT_EQ(rows.size(), 1u);
    // The top-up, its reversal and the refund: three rows with a sum of -50.
    EXPECT_EQ(rows[0][0].as_int(), 1000 - 1000 - 50);
    EXPECT_EQ(rows[0][1].as_int(), 3);
    // The default alias is the table itself.
    EXPECT_EQ(
        db->fetch_or_empty("SELECT COUNT(*) FROM transaction_logs WHERE " + wallet_cash_sql())[0][0].as_int(),
        3);
}

TEST_F(MoneyStoreTest, ResolveCustomerForPayment) {
    // C2 and C3 share both name and phone, and C4 has no balance stored.
    ASSERT_TRUE(
        db->execute_sql("INSERT INTO customers (id, name, phone, balance) VALUES "
                        "('C1', '王小明', '0912', 500), ('C2', '李大同', '0933', 80), "
                        "('C3', '李大同', '0933', 20), ('C4', '陳美', '0955', NULL)"));
    using R = std::pair<std::optional<std::string>, int64_t>;
    EXPECT_EQ(resolve_customer_for_payment(nullptr, "C1", "", ""), R(std::nullopt, 0));
    // A known id decides alone, even when the name and phone do not fit.
    EXPECT_EQ(resolve_customer_for_payment(db.get(), "C1", "別人", "0000"), R("C1", 500));
    // An unknown id falls back to the name and phone together.
    EXPECT_EQ(resolve_customer_for_payment(db.get(), "C9", "王小明", "0912"), R("C1", 500));
    // Two customers fit, so none is chosen; a guess could charge the wrong wallet.
    EXPECT_EQ(resolve_customer_for_payment(db.get(), std::nullopt, "李大同", "0933"), R(std::nullopt, 0));
    // A name without a phone is not enough, even though only one customer bears it.
    EXPECT_EQ(resolve_customer_for_payment(db.get(), std::nullopt, "王小明", ""), R(std::nullopt, 0));
    EXPECT_EQ(resolve_customer_for_payment(db.get(), "C4", "", ""), R("C4", 0));
}

TEST_F(MoneyStoreTest, RecordPaymentResultStoresOrCallsBack) {
    bool called = false;
    // Several order numbers are stored as one comma-separated text, and the amount text "1,250" is
    // stored as the number 1250.
    EXPECT_TRUE(record_payment_result(db.get(), std::vector<std::string>{"202603150001", "202603150002"},
                                      "202603150001_abcdefabcdef", "LINE Pay", "1,250", "success", "付款成功",
                                      [&] { called = true; }));
    // The callback is for failures only.
    EXPECT_FALSE(called);
    auto rows = db->fetch_or_empty(
        "SELECT oids, api_order_id, pm_type, amount, status, message, timestamp FROM payment_records");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].as_text(), "202603150001,202603150002");
    EXPECT_EQ(rows[0][3].as_int(), 1250);
    EXPECT_EQ(rows[0][6].as_text(), "2026-03-15 10:00:00");

    db->enter_maintenance("測試");
    // The write is refused, so the result is false and the callback runs once the record is lost.
    // Its exception must not reach the caller, who still needs the answer.
    EXPECT_FALSE(record_payment_result(db.get(), "202603150003", "t", "LINE Pay", 10, "uncertain", "", [&] {
        called = true;
        throw std::runtime_error("callback failure is ignored");
    }));
    EXPECT_TRUE(called);
    db->leave_maintenance();
    // The log must name the order, as it is the remaining trace of a payment that did not get into
    // the table.
    platform::flush_error_log();
    EXPECT_NE(
        read_file(config::BASE_DIR() / "app_error.log").find("payment_records 寫入失敗! 訂單=202603150003"),
        std::string::npos);
}

}  // namespace
}  // namespace tw
