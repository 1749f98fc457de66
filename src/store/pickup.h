#pragma once
// Handing pending orders back to the customer: the storage fee they owe, the
// pickup of orders already paid in full and the pickup checkout's guarded
// transaction after payment. The counter and the phone portal call the same
// operations.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/result.h"
#include "store/wallet.h"

namespace tw::pickup {

// The checkout's own refusal when what was read before payment no longer holds.
inline constexpr std::string_view AMOUNT_CHANGED_MSG = "應收金額已變動,請先核對付款紀錄";
// Prefix of the message of a failed pickup transaction.
inline constexpr std::string_view SHIP_FAILED_PREFIX = "結帳出貨失敗:";

// Money by order number.
using FeeParts = std::map<std::string, int64_t>;

// Each order's storage fee under the current settings: per whole day past
// the free days from the expected pickup day (the drop-off day without one).
// Orders owing none are left out. Fails with the reason when the settings,
// the day or an order cannot be read.
Result<FeeParts> storage_fee_shares(DatabaseManager& db, const std::vector<std::string>& oids);
// The sum of those shares.
Result<int64_t> compute_storage_fee(DatabaseManager& db, const std::vector<std::string>& oids);

// The part of an order's own fee `share` that the order already holds: what
// its ledger net holds above its total (a return that kept the payment took
// the earlier fee off the total only), at most the share. That part is booked
// on the order again, never collected twice; the rest of a surplus stays.
int64_t covered_fee(int64_t total, int64_t net_paid, int64_t share);
// The covered part of each share as the orders stand now; orders whose part
// is 0 are left out. Fails when an order or its ledger cannot be read.
Result<FeeParts> covered_fees(DatabaseManager& db, const FeeParts& shares);

// A storage fee staff accepted: each order's share and the part of it the
// order already holds, as read when they were asked.
struct AcceptedFee {
    FeeParts shares;
    FeeParts covered;
};

// Orders that owe nothing go to picked up, each only while still pending and
// covered by the ledger; one transaction. `covered` books an accepted fee the
// orders hold in full (each its whole share) on their total and storage fee,
// each only while the ledger still holds it. The failure message is the
// guard's or the database's reason.
Outcome pickup_settled(DatabaseManager& db, const std::vector<std::string>& oids,
                       const FeeParts& covered = {});

struct ShipRequest {
    std::vector<std::string> oids;
    std::string method;
    int64_t final_total = 0;      // what the customer paid at the checkout
    int64_t original_unpaid = 0;  // the amount due read before payment
    std::optional<wallet::BalanceDeduction> sv_deduction;
    int64_t storage_fee = 0;  // the part of the accepted fee collected now
    // The accepted fee as the checkout dialog was opened with it; its covered
    // parts are booked, not collected, and refuse the checkout when the orders
    // no longer hold them.
    AcceptedFee fee;
    std::string operator_name;
};
struct Shipped {
    std::string cust_id;  // the first order's customer
};
// The checkout after payment, as one guarded transaction. Writes nothing and
// answers the reason when an order changed since it was read.
Result<Shipped> finalize_ship(DatabaseManager& db, const ShipRequest& req);

}  // namespace tw::pickup
