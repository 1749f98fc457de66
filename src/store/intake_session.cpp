/*
 * Holds one order in progress and decides when its number may still change. A number comes from
 * issue_number, or from fetch_number on a worker followed by number_fetched. begin_checkout may
 * move the order to a free number, and checkout_ended then collects the scan records, which pin
 * the number against later fetches. For a save, save_request gathers the state, run_save works
 * from that request alone, and save_answered brings the outcome back into the session. Numbers
 * left behind gather in former_ and the ids of pieces in own_piece_ids_, so photos can be matched
 * to this order.
 */
#include "store/intake_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "store/money.h"
#include "store/order_numbers.h"

namespace tw {

// Each size check stands alone, so a short row is fine: two fields give id and name and leave the
// phone empty. Fields past the third are ignored.
IntakeCustomer IntakeCustomer::from_row(const std::vector<std::string>& row) {
    IntakeCustomer c;
    if (row.size() > 0) c.id = row[0];
    if (row.size() > 1) c.name = row[1];
    if (row.size() > 2) c.phone = row[2];
    return c;
}

IntakeSession::IntakeSession(DatabaseManager& db) : db_(db) {}

// ---- the pieces ----

int IntakeSession::add_service_item(std::string_view item_name, std::string_view method, const Value& price,
                                    std::string_view first_pattern) {
    const int n = pieces_.add_service_item(item_name, method, price, first_pattern);
    // The call returns a count, not the pieces it made, so the whole list is walked. Ids already
    // in the set are simply ignored.
    for (const auto& p : pieces_.items)
        if (!p.piece_uid.empty()) own_piece_ids_.insert(p.piece_uid);
    return n;
}

void IntakeSession::add_like(size_t idx) {
    if (idx >= pieces_.items.size()) return;
    pieces_.add_like(idx);
    // Relies on the copy having been inserted directly after its source, at idx + 1.
    own_piece_ids_.insert(pieces_.items[idx + 1].piece_uid);
}

void IntakeSession::add_piece(OrderPiece p) {
    // The id must be read before the piece is moved into the list on the next line.
    if (!p.piece_uid.empty()) own_piece_ids_.insert(p.piece_uid);
    pieces_.items.push_back(std::move(p));
}

std::optional<std::string> IntakeSession::money_refusal(int64_t total, int64_t rush_fee) const {
    return order_save::pieces_money_refusal(pieces_, total, rush_fee);
}

// Joins the remembered ids, which outlive removed pieces, with those now in the list, since
// pieces() lets callers change the list without passing through this class.
std::set<std::string> IntakeSession::own_piece_ids() const {
    std::set<std::string> own = own_piece_ids_;
    for (const auto& p : pieces_.items)
        if (!p.piece_uid.empty()) own.insert(p.piece_uid);
    return own;
}

// ---- the number ----

std::optional<std::string> IntakeSession::fetch_number(DatabaseManager& db) {
    // Exceptions end here, so a worker gets an empty optional instead of a throw. Being static, it
    // has no session state to touch.
    try {
        return order_numbers::next_order_id(db);
    } catch (const std::exception& e) {
        spdlog::warn("gen_oid 產生單號失敗，單號維持 '---'：{}", e.what());
        return std::nullopt;
    }
}

bool IntakeSession::issue_number() {
    const auto oid = fetch_number(db_);
    number_ = oid.value_or("");
    return oid.has_value();
}

IntakeSession::Fetched IntakeSession::number_fetched(const std::optional<std::string>& oid) {
    if (stored_number_) return Fetched::kept;  // an order was loaded meanwhile
    // A number scan money was taken under never moves.
    if (kept_ || !own_trade_nos_.empty()) return Fetched::kept;
    // Comes after the two checks above, so a failed fetch cannot blank the number of a stored
    // order or one with scan money under it.
    if (!oid) {
        number_.clear();
        return Fetched::none;
    }
    // Photos already filed for these pieces follow the new number at the save.
    if (!pieces_.items.empty() && !number_.empty() && number_ != *oid &&
        std::find(former_.begin(), former_.end(), number_) == former_.end())
        former_.push_back(number_);
    // With pieces on an order shown as A1 and A2 fetched, former_ gains A1 and the order becomes
    // A2. Without pieces, A1 is simply dropped.
    number_ = *oid;
    return Fetched::adopted;
}

void IntakeSession::load(const std::string& oid, IntakeCustomer c, std::vector<OrderPiece> pieces,
                         bool bag_mode) {
    // Must come first, as it clears the customer and pieces filled in below. Passing true skips
    // the photo discard.
    reset(true);
    stored_number_ = oid;
    number_ = oid;
    customer_ = std::move(c);
    pieces_.items = std::move(pieces);
    pieces_.bag_mode = bag_mode;
}

void IntakeSession::adopt(const std::string& next) {
    if (number_ == next) return;
    // The search keeps each number in the list once, even if the order returns to one and leaves
    // it again.
    if (std::find(former_.begin(), former_.end(), number_) == former_.end()) former_.push_back(number_);
    number_ = next;
}

// ---- the checkout ----

Result<std::string> IntakeSession::begin_checkout() {
    using R = Result<std::string>;
    if (stored_number_) return R::success({});
    const auto n = order_save::checkout_number(db_, number_, own_trade_nos_);
    if (!n) return R::failure(n.message);
    // Stored before the early return below, because checkout_ended needs this starting point even
    // when the number stays.
    records_before_ = n.value.records_before;
    if (!n.value.next || *n.value.next == number_) return R::success({});
    // Copied before adopt overwrites number_, as the caller is told the former number.
    const std::string before = number_;
    adopt(*n.value.next);
    return R::success(before);
}

void IntakeSession::checkout_ended() {
    // Needs begin_checkout to have run first: it asks for records after records_before_ under the
    // number as it stands now. Once the set has an entry, number_fetched no longer replaces the
    // number.
    for (auto& no : order_save::trade_nos_since(db_, records_before_, number_)) own_trade_nos_.insert(no);
}

std::string IntakeSession::leave_warning() const {
    if (!kept_) return {};
    return "⚠️ 單號 " + number_ + " 的掃碼付款($" + format_thousands(kept_->total) +
           ")尚未建立訂單，離開或清空後不會建立。";
}

// ---- the save ----

order_save::SaveRequest IntakeSession::save_request(const IntakeSaveForm& form) const {
    order_save::SaveRequest req;
    order_save::OrderHeader& h = req.header;
    h.oid = form.is_update && stored_number_ ? *stored_number_ : number_;
    h.date = form.date;
    h.staff = form.staff;
    h.expected_date = form.expected_date;
    h.total = form.total;
    // The discount is derived, not typed: pieces worth 1000 charged at 900 store a discount of
    // 100.
    h.discount = money_sub(pieces_.raw_total(), form.total);
    if (customer_) {
        h.cust_id = customer_->id;
        h.cust_name = customer_->name;
        h.phone = customer_->phone;
    }
    h.payment_method = form.payment_method;
    h.rush_fee = form.rush_fee;
    req.pieces = pieces_.items;
    req.is_update_mode = form.is_update;
    // A stored-value deduction goes only with a new order; an update drops whatever the form
    // holds.
    req.sv = form.is_update ? std::nullopt : form.sv;
    req.own_trade_nos.assign(own_trade_nos_.begin(), own_trade_nos_.end());
    req.former_oids = former_;
    req.own_piece_ids = own_piece_ids();
    return req;
}

Result<order_save::SaveOutcome> IntakeSession::run_save(DatabaseManager& db, order_save::SaveRequest req) {
    return order_save::run_order_save(db, std::move(req));
}

IntakeSaveAnswer IntakeSession::save_answered(const Result<order_save::SaveOutcome>& res,
                                              const IntakeSaveForm& form) {
    IntakeSaveAnswer a;
    a.ok = res.ok;
    a.message = res.message;
    a.number = res.value.oid;
    if (res.ok) {
        if (!form.is_update) {
            // The store may have saved under another number. The old one is reported to the page
            // and kept in former_.
            if (res.value.oid != number_) {
                a.renumbered_from = number_;
                adopt(res.value.oid);
            }
            kept_.reset();
            // From here on the session counts as a stored order: is_new() turns false and a late
            // number fetch is ignored.
            stored_number_ = res.value.oid;
        }
        return a;
    }
    // A payment is kept only for a new order with a payment method whose money the store reports
    // as held. Other failures leave kept_ as it was.
    if (!form.is_update && !form.payment_method.empty() && res.value.money_held) {
        kept_ = KeptPayment{form.payment_method, form.total};
        a.payment_kept = true;
        a.warning = res.value.number_taken ? res.value.error : res.message;
    }
    return a;
}

// ---- starting over ----

void IntakeSession::reset(bool keep_number) {
    if (!keep_number) {
        if (!number_.empty() && !stored_number_) {
            // Must be read before the clearing below, since the ids, number_ and former_ together
            // decide which photos go. A stored order skips this, so its photos stay.
            const auto own = own_piece_ids();
            discard_unsaved_order_photos(db_, number_, own);
            for (const auto& former : former_) discard_unsaved_order_photos(db_, former, own);
        }
        former_.clear();
        own_trade_nos_.clear();
        stored_number_.reset();
        records_before_ = 0;
    }
    own_piece_ids_.clear();
    kept_.reset();
    customer_.reset();
    pieces_.items.clear();
    pieces_.bag_mode = false;
}

}  // namespace tw
