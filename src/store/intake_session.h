#pragma once
// The order being written at the counter, apart from any screen: the chosen
// customer, the pieces, the number it will be stored under, a scan payment
// waiting for it, and the bookkeeping that keeps a number with scan money
// under it from moving. Its rules run here; the intake page gathers what
// staff type, calls one method per action and shows the answer. No Qt, so
// the phone's new-order route can hold one as well.
//
// Each action makes at most one call into the store. The save itself is
// split in three: save_request() on the owner's thread, run_save() on a
// worker, save_answered() back on the owner's thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/order_pieces.h"
#include "store/order_save.h"
#include "store/result.h"
#include "store/wallet.h"

namespace tw {

class DatabaseManager;

struct IntakeCustomer {
    std::string id;
    std::string name;
    std::string phone;

    // A row as the customer picker and the shortcuts hand it (id, name,
    // phone, ...); missing fields are empty.
    static IntakeCustomer from_row(const std::vector<std::string>& row);
};

// The checkout result kept after a scan-paid save failed: pieces and price
// stay as paid and the next save uses it without a new checkout.
struct KeptPayment {
    std::string method;
    int64_t total = 0;
};

// What staff typed beside the session's own state, for one save.
struct IntakeSaveForm {
    std::string date;
    std::string staff;
    std::string expected_date;   // empty when none
    std::string payment_method;  // empty: paid at pickup
    int64_t total = 0;
    int64_t rush_fee = 0;
    bool is_update = false;
    std::optional<wallet::BalanceDeduction> sv;  // a create paid from stored value
};

// How a save ended, as the page shows it.
struct IntakeSaveAnswer {
    bool ok = false;
    std::string message;          // the toast
    std::string number;           // the number stored, or tried last
    std::string renumbered_from;  // the number shown before, when the order moved off it
    // Scan money is in and the order is not stored: the payment is kept for
    // the next save and `warning` says why the save failed.
    bool payment_kept = false;
    std::string warning;
};

class IntakeSession {
public:
    explicit IntakeSession(DatabaseManager& db);

    // ---- the customer ----
    const std::optional<IntakeCustomer>& customer() const { return customer_; }
    // A customer a save can be written for (one with an id).
    bool has_customer() const { return customer_ && !customer_->id.empty(); }
    void set_customer(IntakeCustomer c) { customer_ = std::move(c); }

    // ---- the pieces ----
    OrderPieces& pieces() { return pieces_; }
    const OrderPieces& pieces() const { return pieces_; }
    // Adds a piece from the service picker; answers the garment count.
    int add_service_item(std::string_view item_name, std::string_view method, const Value& price,
                         std::string_view first_pattern);
    // A copy of a piece right after it.
    void add_like(size_t idx);
    // A piece made here (a shortcut's list): its id counts as this page's own.
    void add_piece(OrderPiece p);
    // Why the store would refuse the pieces at `total`; none when they may be written.
    std::optional<std::string> money_refusal(int64_t total, int64_t rush_fee) const;

    // ---- the number ----
    // The number on screen; empty when none could be issued.
    const std::string& number() const { return number_; }
    // The number of the stored order on screen; none while a new one is written.
    const std::optional<std::string>& stored_number() const { return stored_number_; }
    bool is_new() const { return !stored_number_; }
    // Issues the next number now; false (and no number) when none could be issued.
    bool issue_number();
    // The number lookup's worker half.
    static std::optional<std::string> fetch_number(DatabaseManager& db);
    enum class Fetched { kept, adopted, none };
    // A number fetched on a worker arrives. A loaded order, or scan money
    // taken under the shown number, keeps the number (kept); otherwise the
    // fetched one is shown (adopted) or none (none).
    Fetched number_fetched(const std::optional<std::string>& oid);
    // A stored order is shown: its number, customer and pieces.
    void load(const std::string& oid, IntakeCustomer c, std::vector<OrderPiece> pieces, bool bag_mode);

    // ---- the checkout of a new order ----
    // Before the checkout opens: moves to the next free number when the shown
    // one was taken meanwhile (answered in value as the former number, empty
    // when it stays); not ok with the message when no number could be issued.
    Result<std::string> begin_checkout();
    // After the checkout answered or closed: its scan records under the
    // number become this session's own.
    void checkout_ended();
    const std::optional<KeptPayment>& kept_payment() const { return kept_; }
    // What leaving or clearing would drop; empty without a kept payment.
    std::string leave_warning() const;

    // ---- the save ----
    order_save::SaveRequest save_request(const IntakeSaveForm& form) const;
    // Worker thread: the store's save; touches no session.
    static Result<order_save::SaveOutcome> run_save(DatabaseManager& db, order_save::SaveRequest req);
    IntakeSaveAnswer save_answered(const Result<order_save::SaveOutcome>& res, const IntakeSaveForm& form);

    // ---- starting over ----
    // Empties the order. Without `keep_number` an unsaved number's photos go
    // (those of other windows' pieces stay) and the number bookkeeping starts
    // afresh; the page then issues a number.
    void reset(bool keep_number);
    // Earlier numbers of this order whose photos follow it to the stored number.
    const std::vector<std::string>& former_numbers() const { return former_; }
    // Piece ids made here for the number (removed ones too): its photos are
    // those bound to them.
    std::set<std::string> own_piece_ids() const;

private:
    void adopt(const std::string& next);

    DatabaseManager& db_;
    std::optional<IntakeCustomer> customer_;
    OrderPieces pieces_;
    std::string number_;
    std::optional<std::string> stored_number_;
    std::optional<KeptPayment> kept_;
    // Scan records of this session's checkouts under the number.
    std::set<std::string> own_trade_nos_;
    std::vector<std::string> former_;
    // Piece ids made here for the number, removed ones included.
    std::set<std::string> own_piece_ids_;
    // The newest scan record id when the checkout opened.
    int64_t records_before_ = 0;
};

}  // namespace tw
