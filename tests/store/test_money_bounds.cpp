// The store-wide money bound: builders refuse amounts out of range so that
// nothing is written, and the sums on the way never overflow.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "store/ledger.h"
#include "store/money.h"
#include "store/order_agg.h"
#include "store/order_pieces.h"
#include "store/payment_ledger.h"
#include "store/refund_jobs.h"
#include "store/wallet.h"
#include "store_fixture.h"

namespace tw {
namespace {

namespace pl = payment_ledger;

// The two ends of int64_t, where unchecked addition, subtraction or negation overflows.
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
// Held as std::string so it compares directly with Outcome::message and with the optional reasons
// further down.
const std::string MONEY_MSG(MONEY_OUT_OF_RANGE_MSG);

class MoneyBoundsTest : public test::StoreTest {
protected:
    void SetUp() override {
        // The base fixture runs first because the next lines already use db.
        StoreTest::SetUp();
        ASSERT_TRUE(ledger::ensure_payment_ledger(*db));
        // The customer starts with twice the bound, so a deduction of exactly MAX_MONEY_AMOUNT
        // cannot be refused for lack of funds.
        add_cust("00001", "甲", "", 2 * MAX_MONEY_AMOUNT);
    }
    // Every table a money write may touch, as one fingerprint.
    std::vector<int64_t> snapshot() {
        // The balance is compared by value, the four tables by row count.
        return {scalar("SELECT balance FROM customers WHERE id = '00001'"),
                scalar("SELECT COUNT(*) FROM transaction_logs"),
                scalar("SELECT COUNT(*) FROM payment_events"), scalar("SELECT COUNT(*) FROM payment_records"),
                scalar("SELECT COUNT(*) FROM orders")};
    }
};

TEST_F(MoneyBoundsTest, BuildersRefuseAmountsOutOfRangeAndNothingIsWritten) {
    using Builder = std::function<Ops(int64_t)>;
    // Each builder only returns Ops; a refusal shows when the transaction runs them. The wallet
    // builders capture because they need db, the others work from the amount alone.
    const std::vector<std::pair<const char*, Builder>> builders = {
        {"top-up",
         [&](int64_t a) { return wallet::build_balance_adjust_ops(*db, "00001", "儲值", a, "櫃台入金"); }},
        {"deduction",
         [&](int64_t a) {
             return wallet::build_balance_deduct_ops(*db, {"00001", a, "訂單"});
         }},
        {"refund event", [](int64_t a) { return pl::refund_event_ops("X1", a, "現金", 1); }},
        {"adjust event", [](int64_t a) { return pl::adjust_event_ops("X1", a, "現金", 1); }},
        {"refund record",
         [](int64_t a) { return refunds::build_api_refund_record_ops("X1", "X1_t", "LINE Pay", a, ""); }},
    };
    struct Case {
        int64_t amount;
        bool ok;
    };
    // The bound itself passes and one step past it on either side fails. I64_MIN is listed apart
    // because its negation does not fit in int64_t, so a check built on the absolute value would
    // overflow.
    const Case cases[] = {{MAX_MONEY_AMOUNT, true},
                          {MAX_MONEY_AMOUNT + 1, false},
                          {-MAX_MONEY_AMOUNT - 1, false},
                          {I64_MAX, false},
                          {I64_MIN, false}};
    for (const auto& [name, build] : builders) {
        for (const Case& c : cases) {
            // Taken anew for each case, since an accepted amount changes the balance or adds rows.
            const auto before = snapshot();
            // An order write ahead of the refused step is not kept either.
            Ops ops{{"INSERT INTO orders (oid, cust_id, total, status) VALUES ('X2', '00001', 1, '待出')",
                     {},
                     ""}};
            // The order insert stands first, so a refusal in the later step must roll back a
            // statement that was valid on its own.
            append_ops(ops, build(c.amount));
            const Outcome done = db->execute_transaction(ops);
            ASSERT_EQ(done.ok, c.ok) << name << " " << c.amount;
            if (c.ok) {
                // Takes X2 away again so the next case can insert the same oid.
                exec("DELETE FROM orders");
                continue;
            }
            // A deduction below zero has its own reason (below).
            const bool negative_deduction = std::string(name) == "deduction" && c.amount < 0;
            // For a deduction the sign is judged before the size: -MAX_MONEY_AMOUNT - 1 breaks
            // both rules and reports the negative reason.
            EXPECT_EQ(done.message, negative_deduction ? std::string(NEGATIVE_AMOUNT_MSG) : MONEY_MSG)
                << name << " " << c.amount;
            EXPECT_EQ(snapshot(), before) << name << " " << c.amount;
        }
    }
}

TEST_F(MoneyBoundsTest, NegativeDeductionNeverCreditsTheWallet) {
    const auto before = snapshot();
    // Subtracting -5 would add 5 to the balance. -MAX_MONEY_AMOUNT is within the bound by size, so
    // only the sign rule can refuse it.
    for (int64_t amount : {int64_t{-5}, -MAX_MONEY_AMOUNT, I64_MIN}) {
        const Outcome refused =
            db->execute_transaction(wallet::build_balance_deduct_ops(*db, {"00001", amount, "訂單"}));
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.message, std::string(NEGATIVE_AMOUNT_MSG));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MoneyBoundsTest, PaymentRecordsAndReversalsOutOfRangeAreRefused) {
    const auto before = snapshot();
    int fails = 0;
    // The amount arrives as integer, floating point or text, and each form has to meet the same
    // bound.
    for (const Value& amount :
         {Value(MAX_MONEY_AMOUNT + 1), Value(I64_MAX), Value(1e12), Value("-100000001")})
        EXPECT_FALSE(record_payment_result(db.get(), "X1", "X1_t", "LINE Pay", amount, "success", "",
                                           [&] { ++fails; }));
    // The failure callback runs exactly once for each of the four refused amounts.
    EXPECT_EQ(fails, 4);
    // Undoing an entry means the opposite sign, and I64_MIN has no positive counterpart, so it has
    // to be refused before it is negated.
    const Outcome reversal = wallet::reverse_balance_transaction(*db, "00001", 1, "儲值", I64_MIN, "amy");
    EXPECT_FALSE(reversal);
    EXPECT_EQ(reversal.message, MONEY_MSG);
    EXPECT_EQ(snapshot(), before);
    // Comes after the snapshot check because this one, exactly at the bound, is accepted. It also
    // passes no failure callback.
    EXPECT_TRUE(record_payment_result(db.get(), "X1", "X1_t", "LINE Pay", MAX_MONEY_AMOUNT, "success", ""));
}

TEST(MoneyArithmetic, SumsAndProductsStopAtTheSafeLimit) {
    // Results past the limit are held at plus or minus MAX_SAFE_AMOUNT instead of wrapping; 150
    // and -50 still give exactly 100.
    EXPECT_EQ(money_add(I64_MAX, I64_MAX), MAX_SAFE_AMOUNT);
    EXPECT_EQ(money_sub(I64_MIN, I64_MAX), -MAX_SAFE_AMOUNT);
    EXPECT_EQ(money_mul(I64_MAX, -2), -MAX_SAFE_AMOUNT);
    EXPECT_EQ(money_add(150, -50), 100);
    // Rounding 9007199254740991 to the nearest hundred would give 9007199254741000, above that
    // limit, so the expected result is the hundred below.
    EXPECT_EQ(cash_round(I64_MAX, 100), 9'007'199'254'740'900);
    // 1249 is far less than half of this unit, so it rounds to 0.
    EXPECT_EQ(cash_round(1249, I64_MAX), 0);
    // A half rounds up: 1250 lies midway between 1200 and 1300.
    EXPECT_EQ(cash_round(1250, 100), 1300);

    // A pickup over orders of absurd totals still splits without overflow.
    const auto adj = allocate_ship_adjustment({{"A", I64_MAX, std::nullopt}, {"B", I64_MAX, std::nullopt}},
                                              I64_MAX, I64_MIN, I64_MAX);
    // The share has to stay visibly out of range. A wrapped sum could land on a small number and
    // pass for a real amount.
    EXPECT_FALSE(money_in_range(adj.deltas.at("A")));

    std::vector<ReceiptItem> lines(
        3, {{"name", "襯衫"}, {"qty", "9007199254740991"}, {"subtotal", "9007199254740991"}});
    // Three equal lines become one, whose summed subtotal is held at the limit and written back as
    // text.
    const auto merged = merge_receipt_items(lines);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].at("subtotal"), std::to_string(MAX_SAFE_AMOUNT));
}

TEST(MoneyArithmetic, OrderLinesNearTheBoundAreRefusedWithoutOverflow) {
    // The subtotal stays equal to the price whatever the quantity, so the quantity cases carry
    // only 100 and cannot trip the money bound.
    auto piece = [](int64_t price, int64_t qty = 1) {
        OrderPiece p;
        p.item = "襯衫";
        p.price = price;
        p.qty = qty;
        p.subtotal = price;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<OrderPiece> pieces;
        // Empty means the pieces are accepted.
        std::optional<std::string> why;
    };
    const std::vector<Case> cases = {
        {"one line at the bound", {piece(MAX_MONEY_AMOUNT)}, std::nullopt},
        {"one line past it", {piece(MAX_MONEY_AMOUNT + 1)}, MONEY_MSG},
        {"two lines summing past it", {piece(MAX_MONEY_AMOUNT), piece(1)}, MONEY_MSG},
        {"many lines near it", std::vector<OrderPiece>(5000, piece(MAX_MONEY_AMOUNT - 1)), MONEY_MSG},
        {"lines of the largest number", std::vector<OrderPiece>(3, piece(I64_MAX)), MONEY_MSG},
        {"quantity at the bound", {piece(100, MAX_QUANTITY)}, std::nullopt},
        {"quantity past it", {piece(100, MAX_QUANTITY + 1)}, std::string(QUANTITY_OUT_OF_RANGE_MSG)},
        {"negative quantity", {piece(100, -1)}, std::string(QUANTITY_OUT_OF_RANGE_MSG)},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces_refusal(c.pieces), c.why) << c.name;

    OrderPieces page;
    // A wrapping sum of 2000 times I64_MAX would come to -2000, which looks like a plausible
    // total.
    page.items.assign(2000, piece(I64_MAX));
    EXPECT_EQ(page.raw_total(), MAX_SAFE_AMOUNT);
}

TEST(MoneyArithmetic, DamagedLineQuantityMakesAtMostTheBoundOfPieces) {
    StoredLine line;
    line.item = "襯衫";
    line.price = int64_t{100};
    line.qty = I64_MAX;
    // The line is expanded into separate pieces, so without a cap this quantity would exhaust
    // memory.
    EXPECT_EQ(pieces_from_line(line).size(), static_cast<size_t>(MAX_QUANTITY));
}

}  // namespace
}  // namespace tw
