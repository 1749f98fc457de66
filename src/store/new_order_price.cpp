/*
 * Prices a new order step by step, where the settings decide which steps apply and each works on
 * the result before it.
 */
#include "store/new_order_price.h"

#include "store/money.h"

namespace tw::pricing {

int64_t rush_fee_for(const config::PricingCfg& cfg, int64_t base) {
    if (cfg.rush_type == "percent") return commercial_pct(base, cfg.rush_amount);
    return cfg.rush_amount;
}

NewOrderPrice price_new_order(int64_t raw_total, double rate, bool rush_ticked,
                              const config::PricingCfg& cfg) {
    NewOrderPrice r;
    if (raw_total <= 0) return r;
    int64_t total = apply_discount_rate(raw_total, rate);
    if (cfg.min_enabled && total < cfg.min_amt) total = cfg.min_amt;
    if (cfg.rush_enabled && rush_ticked) {
        // Charged on the discounted total: 500 at 0.9 is 450, a 10 percent fee adds 45, and 495
        // rounded to 10 gives 500.
        r.rush_fee = rush_fee_for(cfg, total);
        total = money_add(total, r.rush_fee);
    }
    r.total = cash_round(total, cfg.round_unit);
    return r;
}

}  // namespace tw::pricing
