#pragma once
// Money on and off a customer's wallet at the counter: money received (with
// the shop's bonus rule), a bonus credit alone, or wallet money paid back in
// cash. Every change is one guarded store transaction.
#include <cstdint>
#include <optional>
#include <string>

#include "store/result.h"

namespace tw {
class DatabaseManager;
}

namespace tw::topup {

// "every full `threshold` dollars received give `bonus` dollars".
struct TopUpBonusRule {
    bool enabled = false;
    int64_t threshold = 1000;
    int64_t bonus = 0;
    // The suggested bonus for an amount received (0 when the rule is off).
    int64_t suggest(int64_t amount) const;
};
// The rule from the settings file; defaults (off) when the file is missing or
// unreadable or a value is not a number.
TopUpBonusRule read_topup_bonus_rule();

struct TopUpRequest {
    std::string cust_id;
    int64_t amount = 0;  // above 0 received, below 0 paid back in cash
    int64_t bonus = 0;
    std::string staff;          // the operator written into the journal
    int64_t balance_shown = 0;  // the balance staff saw; refunds may not exceed it
    // Journal notes of money received and of the bonus (the phone writes its own).
    std::string cash_note = "櫃台入金";
    std::string bonus_note = "儲值優惠贈送金";
};
struct TopUpDone {
    bool refund = false;
    int64_t new_balance = 0;
};

// Why the request is refused before anything is written, or none.
std::optional<std::string> check_top_up(const TopUpRequest& req);

// Checks, then writes the receipt or the guarded refund and the bonus in one
// transaction. The message is the shop-facing answer either way.
Result<TopUpDone> top_up(DatabaseManager& db, const TopUpRequest& req);

}  // namespace tw::topup
