#pragma once
// What a save of the intake page hands the store, without widgets.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/order_pieces.h"

namespace tw::ui {

struct OrderHeader {
    std::string oid, date, cust_id, cust_name, phone, staff, payment_method, expected_date;
    int64_t total = 0;
    int64_t discount = 0;
    int64_t rush_fee = 0;
};

// A typed date ("2024/5/7", " 2024-05-07 ") as "YYYY-MM-DD"; none when it is
// not a calendar date.
std::optional<std::string> parse_page_date(const std::string& text);
// Main and second colour of a line as stored; "NONE" reads as empty.
std::pair<std::string, std::string> line_colors(const std::string& tag);
// Why the store refuses the money of this save (an amount or quantity out of
// range); none when it may be written.
std::optional<std::string> order_money_refusal(const OrderHeader& h, const std::vector<OrderPiece>& pieces);
// The one operation list of a create or an update; one refused step when
// order_money_refusal answers a reason.
Ops build_order_save_ops(DatabaseManager& db, const OrderHeader& h, const std::vector<OrderPiece>& pieces,
                         bool is_update_mode, const std::optional<DatabaseManager::BalanceDeduction>& sv);

// One save as the worker runs it.
struct SaveRequest {
    OrderHeader header;
    std::vector<OrderPiece> pieces;
    bool is_update_mode = false;
    std::optional<DatabaseManager::BalanceDeduction> sv;
    // False once scan money was taken under the number: it then never moves.
    bool may_renumber = true;
    // Scan records of this page's own checkouts; they do not make the number taken.
    std::vector<std::string> own_trade_nos;
    // Earlier numbers of the page whose photos follow the order.
    std::vector<std::string> former_oids;
    // Piece ids the page made; photos bound to other piece ids stay.
    std::set<std::string> own_piece_ids;
};

struct SaveResult {
    bool ok = false;
    std::string oid;  // the number stored, or tried last
    bool had_deduction = false;
    bool number_taken = false;  // held by another and not allowed to move
    bool no_number = false;     // a new number was needed and none could be issued
    bool refused = false;       // an amount or quantity out of range; nothing tried
    std::string error;          // what the store recorded
    std::vector<std::string> photos_left_behind;
};

// Runs a create or an update as one transaction. A create whose number was
// taken meanwhile moves to the next free number (unless scan money holds
// it), takes its own photos along and writes the wallet note with the new
// number. Photo files move after the commit; any left behind is logged.
SaveResult run_order_save(DatabaseManager& db, SaveRequest req);

}  // namespace tw::ui
