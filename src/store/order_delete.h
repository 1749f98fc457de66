#pragma once
// Deleting orders: the refund steps the caller brings, the void archive copy
// and the deletes, in one transaction, so an order is never archived without
// being deleted nor deleted without its copy.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/ledger.h"
#include "store/orders.h"
#include "store/result.h"

namespace tw::order_delete {

// The archive's reason of each place that deletes.
inline constexpr std::string_view REASON_ORDER_PAGE = "訂單頁刪除";
inline constexpr std::string_view REASON_PENDING_LIST = "查詢頁刪除(待出)";
inline constexpr std::string_view REASON_PICKED_UP_LIST = "已取件頁刪除";

// The refusal when an order went, was picked up, paid, changed or had money
// booked since the delete was decided.
std::string changed_message(const std::string& oid);
// The refusal of an order to delete that carries no mark.
std::string unmarked_message(const std::string& oid);

struct DeleteRequest {
    Ops refund_ops;  // booked first, in the same transaction
    std::vector<std::string> oids;
    std::string operator_name;
    std::string reason;
    bool with_photo_rows = false;  // the intake page also drops the order's photo rows
    // What staff saw of each order they decided on (the mark of its row or
    // page), also of orders kept whose refunds ride along. An order to
    // delete without one, or any of them changed since, refuses the whole
    // delete.
    ledger::OrderMarks seen{};
};
struct Deleted {
    // Refused because an order was not as staff saw it: their list is stale.
    bool changed = false;
};
// Nothing is written when it fails; the message is the store's reason. An
// order gone, picked up, paid or refunded by another writer meanwhile stops it.
Result<Deleted> delete_orders(DatabaseManager& db, const DeleteRequest& req);

// Removes the order's photo folder with everything in it; only a folder of
// the photo store itself, never what a link points at. Errors are logged
// and otherwise ignored: the order is already gone.
void remove_photo_folder(const std::string& oid);

// The orders that were paid (a payment method other than unpaid), in the
// order asked; none when they cannot be read.
std::vector<orders::OrderRow> paid_orders(DatabaseManager& db, const std::vector<std::string>& oids);
// How many of the orders were paid.
int count_paid(DatabaseManager& db, const std::vector<std::string>& oids);

}  // namespace tw::order_delete
