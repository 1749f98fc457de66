#pragma once
// Saving an order taken at the counter: the create or update of the order
// and its lines, with a wallet deduction when paid from stored value, as one
// all-or-nothing transaction. The intake page and the phone portal call the
// same operation.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/ledger.h"
#include "store/order_pieces.h"
#include "store/result.h"
#include "store/wallet.h"

namespace tw::order_save {

inline constexpr std::string_view CREATED_MSG = "新訂單已建立！";
inline constexpr std::string_view UPDATED_MSG = "訂單更新成功！";

struct OrderHeader {
    std::string oid, date, cust_id, cust_name, phone, staff, payment_method, expected_date;
    int64_t total = 0;
    int64_t discount = 0;
    int64_t rush_fee = 0;
};

// Why an update is refused when the order was paid, picked up, voided or
// otherwise changed since staff read it.
std::string changed_elsewhere_message(std::string_view oid);

// Why the store refuses the money of this save (an amount or quantity out of
// range); none when it may be written.
std::optional<std::string> order_money_refusal(const OrderHeader& h, const std::vector<OrderPiece>& pieces);
// The same check for a page's pieces before any money is taken: the discount
// is what the pieces come to minus `total`.
std::optional<std::string> pieces_money_refusal(const OrderPieces& pieces, int64_t total, int64_t rush_fee);
// The one operation list of a create or an update; one refused step when
// order_money_refusal answers a reason.
Ops build_order_save_ops(DatabaseManager& db, const OrderHeader& h, const std::vector<OrderPiece>& pieces,
                         bool is_update_mode, const std::optional<wallet::BalanceDeduction>& sv);

struct SaveRequest {
    OrderHeader header;
    std::vector<OrderPiece> pieces;
    bool is_update_mode = false;
    // An update: the order as staff saw it when they began editing. Checked
    // first inside the transaction; any change refuses the whole save, and
    // an update without it is refused before anything is tried.
    std::optional<ledger::OrderMark> seen;
    std::optional<wallet::BalanceDeduction> sv;
    // False when the caller holds the number whatever happens. A number
    // under which one of `own_trade_nos` took scan money never moves either.
    bool may_renumber = true;
    // Scan records of this page's own checkouts; they do not make the number taken.
    std::vector<std::string> own_trade_nos;
    // Earlier numbers of the page whose photos follow the order.
    std::vector<std::string> former_oids;
    // Piece ids the page made; photos bound to other piece ids stay, and
    // make the number taken.
    std::set<std::string> own_piece_ids;
    // The phone: only photos bound to one of its own piece ids follow (the
    // desk's also take photos bound to no piece), and a number whose check
    // cannot be read counts as taken. An empty number asks for a new one.
    bool only_own_piece_photos = false;
    bool unknown_number_taken = false;
    // Test seam: runs under the statement lock right before the transaction.
    std::function<void()> before_transaction;
    // Steps of the caller's own, given the order's final number, written in
    // the same transaction (the phone remembers its answer there).
    std::function<Ops(const std::string& oid)> also_ops;
};

struct SaveOutcome {
    std::string oid;  // the number stored, or tried last
    bool renumbered = false;
    bool had_deduction = false;
    bool number_taken = false;  // held by another and not allowed to move
    bool no_number = false;     // a new number was needed and none could be issued
    bool refused = false;       // an amount or quantity out of range; nothing tried
    // An update refused because the order changed since it was read; `gone`
    // when it no longer exists at all (voided or deleted).
    bool changed = false;
    bool gone = false;
    // The order as this save left it, read before any other writer could
    // change it; none when the save failed or it could not be read.
    std::optional<ledger::OrderMark> mark;
    // A create that failed while scan money of one of its own trades is in
    // under its number (or may be): the payment waits for this order.
    bool money_held = false;
    std::string error;  // what the store recorded (the toast shows `message`)
    std::vector<std::string> photos_left_behind;
};

// Runs a create or an update as one transaction. A create whose number was
// taken meanwhile, or under which another page filed photos, moves to the
// next free number (unless scan money holds it), takes its own photos along
// and writes the wallet note with the new number. Photo files move after the commit; any left behind is
// logged. The message is the shop-facing text of the outcome.
Result<SaveOutcome> run_order_save(DatabaseManager& db, SaveRequest req);

// ---- the number of a new order and the scan money under it ----

// The newest scan-payment record id; 0 when there is none or it cannot be read.
int64_t last_payment_record_id(DatabaseManager& db);
// Trade numbers of the scan records written after `after_id` that name `oid`.
std::vector<std::string> trade_nos_since(DatabaseManager& db, int64_t after_id, const std::string& oid);
// Whether a scan payment of one of `own_trade_nos` under `oid` succeeded or
// may still have succeeded; true when the records cannot be read.
bool scan_money_held(DatabaseManager& db, const std::string& oid, const std::set<std::string>& own_trade_nos);
// Before a checkout opens on a new order: the next free number when `oid`
// was taken meanwhile (none in value when it is free, unknown or held by
// the caller's own scan money), and the newest scan-payment record id, after
// which the checkout's own records are written. Not ok when no number could
// be issued.
struct CheckoutNumber {
    std::optional<std::string> next;
    int64_t records_before = 0;
};
Result<CheckoutNumber> checkout_number(DatabaseManager& db, const std::string& oid,
                                       const std::set<std::string>& own_trade_nos);
// The next free number when `oid` was taken meanwhile; none in value when it
// is free or unknown (the save checks again); not ok when no number could be
// issued.
Result<std::optional<std::string>> number_if_taken(DatabaseManager& db, const std::string& oid,
                                                   const std::vector<std::string>& own_trade_nos);

}  // namespace tw::order_save
