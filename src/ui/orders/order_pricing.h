#pragma once
// Pricing of the order on the intake page: a new order runs member rate,
// minimum charge, rush fee and cash rounding; a viewed stored order shows its
// stored total; an edited one keeps its stored reduction in dollars.
#include <cstdint>
#include <string>

#include "store/config.h"

namespace tw::ui {

// Stored money state of the order on screen.
struct LoadedOrderInfo {
    int64_t total = 0;
    int64_t discount = 0;
    int64_t rush_fee = 0;
    int64_t storage_fee = 0;
    std::string payment_method;
    std::string status;
};

enum class FormState { new_order, view, edit };

struct PricingResult {
    int64_t total = 0;
    int64_t rush_fee = 0;
    std::string note;
};

// `loaded` is required for the view and edit states (without it they price
// as a new order).
PricingResult price_order(FormState state, int64_t raw_total, double rate, bool rush_ticked,
                          const LoadedOrderInfo* loaded, const config::PricingCfg& cfg);

// The note under the total: 原價, 會員折, 省/補 and 急件 parts joined by U+3000.
std::string discount_note(int64_t raw_total, int64_t final_total, int64_t rush_fee, double rate = 1.0);

// The rate times ten in its shortest form: "9" for 0.9, "8.5" for 0.85.
std::string rate_tenths_text(double rate);

}  // namespace tw::ui
