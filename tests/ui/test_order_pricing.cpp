// Pricing of the intake page and the column weights rule.
#include <gtest/gtest.h>

#include <limits>

#include "store/money.h"
#include "ui/orders/column_header.h"
#include "ui/orders/order_pricing.h"

namespace tw::ui {
namespace {

// Fills PricingCfg by position, so the arguments must follow the member order; swapping min_amt
// and unit, both int64_t, would still compile and price by the wrong rule.
config::PricingCfg cfg(bool min_on, int64_t min_amt, int64_t unit, bool rush_on, const char* type,
                       int64_t rush) {
    return config::PricingCfg{min_on, min_amt, unit, rush_on, type, rush};
}

TEST(OrderPricing, NewOrders) {
    struct Case {
        const char* name;
        int64_t raw;
        // A multiplier: 0.85 reads as 8.5折 in the note, and 1.0 leaves the member part out. The
        // 0.7 row needs exact arithmetic, because 90 * 0.7 in doubles lands just under 63 and
        // dropping the fraction would give 62.
        double rate;
        bool rush;
        config::PricingCfg c;
        // The total includes the rush fee, but the note compares raw with the total less that fee.
        // In the first row 1260 - 210 = 1050, and 1234 - 1050 gives 省 $184.
        int64_t total, rush_fee;
        const char* note;
    } cases[] = {
        {"worked example", 1234, 0.85, true, cfg(false, 0, 10, true, "percent", 20), 1260, 210,
         "原價 $1,234　會員8.5折　省 $184　急件+$210"},
        {"min charge then rush then rounding", 100, 0.9, true, cfg(true, 150, 10, true, "fixed", 50), 200, 50,
         "原價 $100　會員9折　補 $50　急件+$50"},
        {"basis points, fraction dropped", 90, 0.7, false, cfg(false, 0, 1, false, "fixed", 0), 63, 0,
         "原價 $90　會員7折　省 $27"},
        {"nothing priced: no minimum, no rush", 0, 1.0, true, cfg(true, 150, 10, true, "fixed", 50), 0, 0,
         ""},
        {"percent rush half goes up", 330, 1.0, true, cfg(false, 0, 1, true, "percent", 15), 380, 50,
         "原價 $330　急件+$50"},
        {"percent rush rounds down", 333, 1.0, true, cfg(false, 0, 1, true, "percent", 15), 383, 50,
         "原價 $333　急件+$50"},
        {"rush box without rush rule", 500, 1.0, true, cfg(false, 0, 1, false, "fixed", 80), 500, 0, ""},
        {"unit 5 down", 1247, 1.0, false, cfg(false, 0, 5, false, "fixed", 0), 1245, 0, "原價 $1,247　省 $2"},
        {"unit 5 up", 1248, 1.0, false, cfg(false, 0, 5, false, "fixed", 0), 1250, 0, "原價 $1,248　補 $2"},
        {"unit 10 half up", 1255, 1.0, false, cfg(false, 0, 10, false, "fixed", 0), 1260, 0,
         "原價 $1,255　補 $5"},
        {"free level, minimum still applies", 300, 0.0, false, cfg(true, 100, 1, false, "fixed", 0), 100, 0,
         "原價 $300　會員0折　省 $200"},
    };
    for (const auto& c : cases) {
        // A raw amount of 0 must stay 0 despite the minimum and the ticked rush box, whereas 300
        // at rate 0.0 is raised to the minimum of 100.
        auto r = price_order(FormState::new_order, c.raw, c.rate, c.rush, nullptr, c.c);
        EXPECT_EQ(r.total, c.total) << c.name;
        EXPECT_EQ(r.rush_fee, c.rush_fee) << c.name;
        EXPECT_EQ(r.note, c.note) << c.name;
    }
}

TEST(OrderPricing, StoredOrders) {
    // A total of 450 with a rush fee of 100 leaves a base of 350, which against a raw amount of
    // 500 is the reduction the edit checks rely on.
    LoadedOrderInfo stored{450, 50, 100, 0, "", "待出"};
    const auto c = cfg(true, 2000, 100, true, "fixed", 30);  // must not apply to a stored order
    // View: the stored total, nothing recomputed.
    auto v = price_order(FormState::view, 500, 0.5, false, &stored, c);
    EXPECT_EQ(v.total, 450);
    EXPECT_EQ(v.rush_fee, 100);
    // Edit keeps the reduction of 150 in dollars.
    EXPECT_EQ(price_order(FormState::edit, 500, 0.5, true, &stored, c).total, 450);
    auto off = price_order(FormState::edit, 500, 0.5, false, &stored, c);
    EXPECT_EQ(off.total, 350);
    EXPECT_EQ(off.rush_fee, 0);
    EXPECT_EQ(off.note, "原價 $500　省 $150");
    // 600 - 150 + 100 = 550: neither the 0.5 rate nor the minimum of 2000 plays a part.
    EXPECT_EQ(price_order(FormState::edit, 600, 0.5, true, &stored, c).total, 550);
    // Stored without a rush fee: ticking the box prices a new one on the reduced base.
    LoadedOrderInfo plain{400, 100, 0, 0, "", "待出"};
    // The fee is 10 percent of the reduced base, 500 - 100 = 400, not of the raw 500.
    auto pct = price_order(FormState::edit, 500, 1.0, true, &plain, cfg(false, 0, 1, true, "percent", 10));
    EXPECT_EQ(pct.rush_fee, 40);
    EXPECT_EQ(pct.total, 440);
    EXPECT_EQ(price_order(FormState::edit, 50, 1.0, false, &plain, c).total, 0);  // never below 0
}

TEST(OrderPricing, HugeAmountsStayAtTheSafeLimitInsteadOfOverflowing) {
    constexpr int64_t BIG = std::numeric_limits<int64_t>::max();
    const auto huge = cfg(true, BIG, BIG, true, "fixed", BIG);
    const auto r = price_order(FormState::new_order, MAX_SAFE_AMOUNT, 1.0, true, nullptr, huge);
    // Plain signed addition of such values would overflow, which is undefined in C++. The total
    // must be recognisably out of range yet still positive, since a wrapped sum could turn
    // negative.
    EXPECT_FALSE(money_in_range(r.total));
    EXPECT_GT(r.total, 0);
    LoadedOrderInfo stored{0, -BIG, BIG, 0, "", "待出"};
    EXPECT_EQ(price_order(FormState::edit, BIG, 1.0, true, &stored, huge).total, MAX_SAFE_AMOUNT);
}

TEST(OrderPricing, RateTenthsText) {
    EXPECT_EQ(rate_tenths_text(0.9), "9");
    EXPECT_EQ(rate_tenths_text(0.85), "8.5");
    EXPECT_EQ(rate_tenths_text(0.875), "8.75");
}

TEST(OrderColumns, GripDragMovesWeightBetweenNeighboursOnly) {
    const std::vector<int> w = {1400, 1800, 1000, 900, 800, 700, 900, 1500, 800, 800};  // sum 10600
    // 1060 px wide: 10 weight units per pixel.
    auto moved = resize_column_weights(w, 2, 1000, 900, 25, 1060);
    // 25 px is worth 250 units, taken from column 3 and given to column 2. This check guards the
    // dereferences below.
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)[2], 1250);
    EXPECT_EQ((*moved)[3], 650);
    long sum = 0;
    for (int x : *moved) sum += x;
    EXPECT_EQ(sum, 10600);
    EXPECT_FALSE(resize_column_weights(w, 2, 1000, 900, 60, 1060));   // right would be 300
    EXPECT_FALSE(resize_column_weights(w, 2, 1000, 900, -70, 1060));  // left would be 300
    // That one pixel then stands for all 10600 units, far more than the 900 the right column can
    // give.
    EXPECT_FALSE(resize_column_weights(w, 2, 1000, 900, 1, 0));       // a width below 1 counts as 1 px
    EXPECT_FALSE(resize_column_weights(w, 9, 800, 800, 1, 1060));     // no column right of the last
}

TEST(OrderColumns, ThemeDerivedColours) {
    // The light shade is 10 percent of the colour over white, the edit shade 20 percent, fractions
    // dropped: 3B is 59, so 5.9 + 229.5 = 235.4 gives eb and 11.8 + 204 = 215.8 gives d7.
    EXPECT_EQ(light_theme_color("#3B8ED0"), "#ebf3fa");
    EXPECT_EQ(edit_bg_color("#3B8ED0"), "#d7e8f5");
    // With one hex digit missing the colour can't be mixed, so a fixed fallback is expected.
    EXPECT_EQ(light_theme_color("#3B8ED"), "#E3F2FD");
    EXPECT_EQ(edit_bg_color("blue"), "#FFF8E1");
    EXPECT_EQ(text_color_for_bg("#212121"), "white");
    EXPECT_EQ(text_color_for_bg("#FBC02D"), "black");
    EXPECT_EQ(text_color_for_bg(""), "black");
}

}  // namespace
}  // namespace tw::ui
