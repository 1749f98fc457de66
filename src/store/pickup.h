#pragma once
// Handing pending orders back to the customer: the storage fee they owe, the
// pickup of orders already paid in full and the pickup checkout's guarded
// transaction after payment. The counter and the phone portal call the same
// operations.
#include <cstdint>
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

// Storage fee of the orders under the current settings: per whole day past
// the free days from the expected pickup day (the drop-off day without one).
// Fails with the reason when the settings, the day or an order cannot be read.
Result<int64_t> compute_storage_fee(DatabaseManager& db, const std::vector<std::string>& oids);

// Orders that owe nothing go to picked up, each only while still pending and
// covered by the ledger; one transaction. The failure message is the guard's
// or the database's reason.
Outcome pickup_settled(DatabaseManager& db, const std::vector<std::string>& oids);

struct ShipRequest {
    std::vector<std::string> oids;
    std::string method;
    int64_t final_total = 0;      // what the customer paid at the checkout
    int64_t original_unpaid = 0;  // the amount due read before payment
    std::optional<wallet::BalanceDeduction> sv_deduction;
    int64_t storage_fee = 0;
    std::string operator_name;
};
struct Shipped {
    std::string cust_id;  // the first order's customer
};
// The checkout after payment, as one guarded transaction. Writes nothing and
// answers the reason when an order changed since it was read.
Result<Shipped> finalize_ship(DatabaseManager& db, const ShipRequest& req);

}  // namespace tw::pickup
