#pragma once
// Who an order's LINE message goes to. The one rule for every message about an
// order (notices, the order-detail card, the ready workflow's question):
// - an order with a customer id goes to that customer, and only while the
//   customer's phone still equals the order's phone;
// - an order without a customer id goes to the customer with the order's
//   phone only when exactly one customer has that non-empty phone.
// A second customer sharing a phone never receives another person's order.
#include <optional>
#include <string>
#include <string_view>

#include "store/result.h"

namespace tw {

class DatabaseManager;

// Join condition of `orders o` to `customers c` under the rule above, for the
// store's queries that list many orders at once.
inline constexpr std::string_view ORDER_RECIPIENT_JOIN_SQL =
    "((IFNULL(o.cust_id, '') <> '' AND c.id = o.cust_id AND IFNULL(c.phone, '') = IFNULL(o.phone, '')) "
    "OR (IFNULL(o.cust_id, '') = '' AND IFNULL(o.phone, '') <> '' AND c.phone = o.phone "
    "AND (SELECT COUNT(*) FROM customers c2 WHERE c2.phone = o.phone) = 1))";

struct OrderRecipient {
    std::string cust_id, name, phone, line_uid;  // line_uid may be empty
};

// The customer the order's messages go to; none in value for an unknown
// order or one without a matching customer; not ok when the read failed.
Result<std::optional<OrderRecipient>> match_order_recipient(DatabaseManager& db, const std::string& oid);

}  // namespace tw
