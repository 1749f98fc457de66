/*
 * Works out the total, the rush fee and the explanatory note for the order on screen. price_order
 * chooses one of three paths: a viewed order repeats its stored figures, an edited one applies its
 * stored reduction to the new raw total, and the rest go through price_new_order. Each path ends
 * in discount_note, and nothing is kept between calls.
 */
#include "ui/orders/order_pricing.h"

#include <algorithm>
#include <cstdio>

#include "store/money.h"
#include "store/new_order_price.h"

namespace tw::ui {

using pricing::rush_fee_for;

std::string rate_tenths_text(double rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", rate * 10);
    return buf;
}

std::string discount_note(int64_t raw_total, int64_t final_total, int64_t rush_fee, double rate) {
    // The rush fee is taken out first so it does not hide a saving. Raw 500, final 500, rush 50
    // gives base 450 and saved 50.
    const int64_t base = money_sub(final_total, rush_fee);
    const int64_t saved = money_sub(raw_total, base);
    std::string note;
    auto add = [&note](const std::string& part) {
        if (!note.empty()) note += "\u3000";
        note += part;
    };
    if (raw_total != final_total || rush_fee != 0) add("原價 $" + format_thousands(raw_total));
    if (rate < 1.0) add("會員" + rate_tenths_text(rate) + "折");
    if (saved > 0) add("省 $" + format_thousands(saved));
    if (saved < 0) add("補 $" + format_thousands(-saved));
    if (rush_fee > 0) add("急件+$" + format_thousands(rush_fee));
    return note;
}

PricingResult price_order(FormState state, int64_t raw_total, double rate, bool rush_ticked,
                          const LoadedOrderInfo* loaded, const config::PricingCfg& cfg) {
    PricingResult r;
    if (state == FormState::view && loaded) {
        r.rush_fee = loaded->rush_fee;
        r.total = loaded->total;
        r.note = discount_note(raw_total, r.total, r.rush_fee);
        return r;
    }
    if (state == FormState::edit && loaded) {
        // The stored discount is net of the rush fee, so adding the fee back gives the real
        // reduction. Discount 0 with rush 50 keeps 50 off.
        const int64_t kept = money_add(loaded->discount, loaded->rush_fee);
        if (rush_ticked) {
            r.rush_fee = loaded->rush_fee;
            // A fee already stored is kept as it is.
            if (r.rush_fee == 0 && cfg.rush_enabled)
                r.rush_fee = rush_fee_for(cfg, std::max<int64_t>(0, money_sub(raw_total, kept)));
        }
        r.total = std::max<int64_t>(0, money_add(money_sub(raw_total, kept), r.rush_fee));
        r.note = discount_note(raw_total, r.total, r.rush_fee);
        return r;
    }
    const auto priced = pricing::price_new_order(raw_total, rate, rush_ticked, cfg);
    const int64_t final_total = priced.total;
    r.rush_fee = priced.rush_fee;
    r.total = final_total;
    r.note = discount_note(raw_total, final_total, r.rush_fee, rate);
    return r;
}

}  // namespace tw::ui
