#pragma once
// The price of a new order, one rule for the intake page and the phone
// portal: member rate, minimum charge, rush fee, then cash rounding.
#include <cstdint>

#include "store/config.h"

namespace tw::pricing {

struct NewOrderPrice {
    int64_t total = 0;
    int64_t rush_fee = 0;  // before rounding
};

// The rush fee on `base` under the settings: a share of it or a fixed sum.
int64_t rush_fee_for(const config::PricingCfg& cfg, int64_t base);

// An empty order (raw total 0 or less) costs nothing: no minimum, no rush fee.
NewOrderPrice price_new_order(int64_t raw_total, double rate, bool rush_ticked,
                              const config::PricingCfg& cfg);

}  // namespace tw::pricing
