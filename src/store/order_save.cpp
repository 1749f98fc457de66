/*
 * Turns an order header and its pieces into one transaction and runs it, for a new order or an
 * update. run_order_save is the entry: save_locked holds the statement lock while it settles the
 * number, gathers the ops and executes them, and photo files move only after the commit, since a
 * rollback could not bring them back. The outcome is filled along the way and goes back with
 * failures too. The functions at the end serve the checkout before the save: which number it may
 * use, and whether scan payments tie an order to its number.
 */
#include "store/order_save.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/order_numbers.h"
#include "store/photos.h"
#include "store/stored_words.h"
#include "store/wallet.h"

namespace tw::order_save {

std::optional<std::string> order_money_refusal(const OrderHeader& h, const std::vector<OrderPiece>& pieces) {
    // Pieces are checked before the header amounts, so the piece's reason is the one shown when
    // both are out of bounds.
    if (auto why = pieces_refusal(pieces)) return why;
    return money_refusal({h.total, h.discount, h.rush_fee});
}

// Fills a header with the amounts alone, so a page can be checked by the same rule the save
// applies. The discount is the gap to the raw total: pieces of 500 with a total of 450 give 50.
std::optional<std::string> pieces_money_refusal(const OrderPieces& pieces, int64_t total, int64_t rush_fee) {
    OrderHeader h;
    h.total = total;
    h.rush_fee = rush_fee;
    h.discount = money_sub(pieces.raw_total(), total);
    return order_money_refusal(h, pieces.items);
}

std::string changed_elsewhere_message(std::string_view oid) {
    return "訂單 " + std::string(oid) + " 剛在別處收款或刪除,這次沒有更新(請重新載入訂單)";
}

Ops build_order_save_ops(DatabaseManager& db, const OrderHeader& h, const std::vector<OrderPiece>& pieces,
                         bool is_update_mode, const std::optional<wallet::BalanceDeduction>& sv) {
    // A refusal comes back as the only op of the list; save_locked finds it with refusal_of and
    // stops before running anything.
    if (auto why = order_money_refusal(h, pieces)) return {refused_op(*why)};
    Ops ops;
    if (is_update_mode) {
        // The payment method is both written and required to match, so this update can never
        // change how an order is paid. A stored NULL counts as the empty method.
        ops.push_back(
            {"UPDATE orders SET date = ?, cust_id = ?, cust_name = ?, phone = ?, total = ?, staff = ?, "
             "payment_method = ?, expected_date = ?, discount = ?, rush_fee = ? WHERE oid = ? "
             "AND IFNULL(payment_method, '') = ?",
             {h.date, h.cust_id, h.cust_name, h.phone, h.total, h.staff, h.payment_method, h.expected_date,
              h.discount, h.rush_fee, h.oid, h.payment_method},
             // An order paid or deleted since the page read it keeps what was stored.
             changed_elsewhere_message(h.oid)});
        // Lines are replaced as a whole: the old rows go and each piece is inserted again below.
        // Those inserts name no row id, so piece_uid is what identifies a piece across updates.
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {h.oid}, ""});
    } else {
        // Decides paid_at: the present time for a method that counts as paid, an empty text
        // otherwise.
        const bool paid = !is_unpaid_pm(std::optional<std::string>(h.payment_method));
        ops.push_back(
            {"INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
             "pickup_time, payment_method, expected_date, discount, rush_fee, paid_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?)",
             {h.oid, h.date, h.cust_id, h.cust_name, h.phone, h.total, h.staff,
              std::string(words::ORDER_PENDING), h.payment_method, h.expected_date, h.discount, h.rush_fee,
              paid ? now_text() : std::string()},
             ""});
    }
    for (const auto& p : pieces) {
        const auto [c1, c2] = line_colors(p);
        ops.push_back(
            {"INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, "
             "color2, summary, piece_uid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {h.oid, p.item, p.method, c1, p.pattern, p.price, p.qty, p.subtotal, c2, p.summary, p.piece_uid},
             ""});
    }
    // The balance deduction joins the order's own transaction, so neither can be stored without
    // the other. An update takes no deduction, even when one is passed.
    if (sv && !is_update_mode) append_ops(ops, wallet::build_balance_deduct_ops(db, *sv));
    return ops;
}

namespace {

// A file to move once the transaction has gone through: the number it was filed under and its
// stored name.
struct PhotoMove {
    std::string from;
    std::string file;
};

// The photo rows of the page under an earlier number, as updates to the new
// one; rows bound to a piece id the page never made (the phone's) stay. Once
// another order holds that number its whole-order photos are its own, so
// only rows bound to the page's pieces follow.
void add_photo_moves(DatabaseManager& db, const std::string& from, const std::string& to,
                     const std::set<std::string>& own_piece_ids, bool only_own, Ops& ops,
                     std::vector<PhotoMove>& moves) {
    auto rows =
        db.fetch_sql("SELECT id, item_name, file_name FROM order_photos WHERE oid = ? ORDER BY id", {from});
    // A failed read does not stop the save; it only means that no photo of this number follows.
    if (!rows) {
        spdlog::warn("單號 {} 的照片無法讀取,照片留在原單號: {}", from, rows.message);
        return;
    }
    if (!only_own && !rows->empty()) {
        const auto held = db.fetch_sql("SELECT 1 FROM orders WHERE oid = ? LIMIT 1", {from});
        // A failed lookup counts as held: whole-order photos then stay rather than being taken
        // from an order that may own them.
        only_own = !held || !held->empty();
    }
    for (const Row& r : *rows) {
        const std::string bind = r[1].as_text();
        // With only_own set, anything outside own_piece_ids is skipped. Without it, a row bound to
        // a display text moves along, and only a piece id the page did not make is skipped.
        if ((only_own || is_piece_uid(bind)) && !own_piece_ids.count(bind)) continue;
        // The row is updated by its id, so rows skipped above keep the old number.
        ops.push_back({"UPDATE order_photos SET oid = ? WHERE id = ?", {to, r[0].as_int()}, ""});
        moves.push_back({from, r[2].as_text()});
    }
}

// Moves the files of moved photo rows; answers the names left behind.
std::vector<std::string> move_photo_files(const std::vector<PhotoMove>& moves, const std::string& to) {
    namespace fs = std::filesystem;
    std::vector<std::string> left;
    std::set<std::string> emptied;
    for (const auto& m : moves) {
        emptied.insert(m.from);
        const auto src = photos::confined_photo_path(m.from, m.file);
        const auto dst = photos::confined_photo_path(to, m.file);
        std::error_code ec;
        // When either path cannot be formed, the photo is reported as left behind and the disk is
        // not touched.
        if (!src || !dst) {
            ec = std::make_error_code(std::errc::invalid_argument);
        } else if (fs::exists(*src, ec)) {
            // A new number may have no photo folder yet, and the rename needs one.
            if (!platform::create_private_dirs(dst->parent_path()))
                ec = std::make_error_code(std::errc::io_error);
            if (!ec) fs::rename(*src, *dst, ec);
            if (ec) {
                // Another file system: copy, then drop the original.
                std::error_code ec2;
                // The original goes only after the copy succeeded. A failed removal does not count
                // as a failed move, since the photo is by then under the new number.
                if (fs::copy_file(*src, *dst, fs::copy_options::overwrite_existing, ec2)) {
                    fs::remove(*src, ec2);
                    ec.clear();
                }
            }
        } else {
            continue;  // no file to move
        }
        if (ec) {
            spdlog::error("照片檔案未能移到新單號 {}: {}/{} ({})", to, m.from, m.file, ec.message());
            left.push_back(m.from + "/" + m.file);
        }
    }
    // Done after the whole loop and once per former number, because a folder can be empty only
    // when its last photo has left.
    for (const auto& from : emptied) photos::remove_empty_photo_dir(from);
    return left;
}

// Whether photos another page filed under `oid` hold it: for the phone a row
// not bound to one of its pieces, for the desk a row bound to a piece it did
// not make. None when they cannot be read.
std::optional<bool> others_photos_under(DatabaseManager& db, const std::string& oid, const SaveRequest& req) {
    const auto present = db.has_table("order_photos");
    if (!present) return std::nullopt;
    // Without the table there can be no photos, which is a plain no; a failed check above is none,
    // and the caller decides what that means.
    if (!*present) return false;
    const auto rows =
        db.fetch_sql("SELECT DISTINCT IFNULL(item_name, '') FROM order_photos WHERE oid = ?", {oid});
    if (!rows) return std::nullopt;
    for (const Row& r : *rows) {
        const std::string bind = r[0].as_text();
        if (req.own_piece_ids.count(bind)) continue;
        if (req.only_own_piece_photos || is_piece_uid(bind)) return true;
    }
    return false;
}

// Settles the unreadable case: unknown_number_taken says whether doubt counts as held.
bool photos_hold(DatabaseManager& db, const std::string& oid, const SaveRequest& req) {
    const auto held = others_photos_under(db, oid, req);
    return held ? *held : req.unknown_number_taken;
}

// The number after `oid` of the same day.
std::optional<std::string> following_number(const std::string& oid) {
    constexpr size_t DAY = 8;
    if (oid.size() < DAY + 4) return std::nullopt;
    const std::string seq = oid.substr(DAY);
    // At most 15 digits keep std::stoll within its range, and the digit check keeps it from
    // throwing.
    if (seq.size() > 15 || seq.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // "0007" becomes 8 and is padded back to "0008"; "9999" becomes "10000" and simply grows by a
    // digit.
    std::string n = std::to_string(std::stoll(seq) + 1);
    if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
    return oid.substr(0, DAY) + n;
}

// The next number to issue that no other page's photos hold either; a page
// on the phone may be filing photos under a number no order holds yet.
std::optional<std::string> next_free_number(DatabaseManager& db, const SaveRequest& req) {
    constexpr int TRIES = 1000;
    auto next = order_numbers::next_order_id(db);
    // Steps past each number held by an order or by photos, for at most 1000 candidates. An
    // unreadable order check or a number following_number cannot raise ends the search with none.
    for (int i = 0; next && i < TRIES; ++i) {
        const auto taken = order_numbers::order_number_taken(db, *next);
        if (!taken) return std::nullopt;
        if (!*taken && !photos_hold(db, *next, req)) return next;
        next = following_number(*next);
    }
    return std::nullopt;
}

// The added words tell staff that the balance was not charged; this holds because the deduction is
// part of the transaction that was not committed.
std::string failed_text(const std::string& head, bool had_deduction) {
    return head + (had_deduction ? "，未扣款" : "");
}

// Works in a fixed order: number, ops, refusal check, photo rows, mark check, the caller's ops,
// transaction. It changes `req` and `res` in place, so the caller still has the flags set so far
// if something throws.
Result<SaveOutcome> save_locked(DatabaseManager& db, SaveRequest& req, SaveOutcome& res,
                                std::vector<PhotoMove>& moves) {
    using R = Result<SaveOutcome>;
    if (req.is_update_mode && !req.seen) {
        // Nothing staff saw to check the order against: a change made
        // elsewhere could not be told.
        res.error = "更新沒有載入時的訂單標記";
        spdlog::error("更新訂單 {} 被拒: {}", req.header.oid, res.error);
        return R::failure(
            "儲存失敗：訂單 " + req.header.oid + " 沒有載入時的狀態可核對，訂單未更新(請重新載入訂單)", res);
    }
    // The check of the number and the insert as one step against the phone portal.
    std::lock_guard lk(db.statement_lock());
    if (!req.is_update_mode && req.header.oid.empty()) {
        const auto next = next_free_number(db, req);
        if (!next) {
            res.no_number = true;
            res.error = std::string(order_numbers::NEXT_ORDER_ID_FAILED_MSG);
            return R::failure(res.error, res);
        }
        req.header.oid = res.oid = *next;
        // The note of the deduction names the order, so it must follow the number; an empty note
        // stays empty.
        if (req.sv && !req.sv->note.empty()) req.sv->note = "訂單:" + *next;
    } else if (!req.is_update_mode) {
        const std::string first = req.header.oid;
        const auto taken = order_numbers::order_number_taken(db, first, req.own_trade_nos);
        const bool order_holds = taken ? *taken : req.unknown_number_taken;
        const std::set<std::string> own(req.own_trade_nos.begin(), req.own_trade_nos.end());
        // True when the order must keep its number: the caller forbids a new one, or scan money of
        // this checkout is recorded under it. As a lambda it reads the payment records only when
        // the number is disputed.
        const auto stays = [&] { return !req.may_renumber || scan_money_held(db, first, own); };
        if (order_holds && stays()) {
            res.number_taken = true;
            res.error = "單號 " + first + " 已被其他訂單使用";
            return R::failure(failed_text("儲存失敗：資料庫交易未完成，訂單未建立", res.had_deduction), res);
        }
        // Another page's photos move the order on too, unless its number
        // cannot move; those photos then stay theirs, and follow their own
        // order when it is saved.
        if (order_holds || (photos_hold(db, first, req) && !stays())) {
            const auto next = next_free_number(db, req);
            if (!next) {
                res.no_number = true;
                res.error = std::string(order_numbers::NEXT_ORDER_ID_FAILED_MSG);
                return R::failure(res.error, res);
            }
            req.header.oid = *next;
            res.oid = *next;
            res.renumbered = true;
            // Makes the photo loop below also collect what this page filed under the number just
            // given up.
            req.former_oids.push_back(first);
            if (req.sv && !req.sv->note.empty()) req.sv->note = "訂單:" + *next;
        }
    }
    // Built only now because the order row and its lines carry the number settled above.
    Ops ops = build_order_save_ops(db, req.header, req.pieces, req.is_update_mode, req.sv);
    if (auto why = refusal_of(ops)) {
        res.refused = true;
        res.error = *why;
        return R::failure(failed_text("❌ " + *why + "，訂單未建立", res.had_deduction), res);
    }
    if (!req.is_update_mode) {
        // A former number may be listed twice or equal the final one; the set and the comparison
        // keep its rows from being moved twice or onto themselves.
        std::set<std::string> seen;
        for (const auto& from : req.former_oids)
            if (from != res.oid && seen.insert(from).second)
                add_photo_moves(db, from, res.oid, req.own_piece_ids, req.only_own_piece_photos, ops, moves);
    }
    const std::string changed_why = changed_elsewhere_message(req.header.oid);
    // Placed first so the order is compared with what staff saw before the update in the same
    // transaction alters it.
    if (req.is_update_mode)
        ops.insert(ops.begin(), ledger::order_unchanged_op(req.header.oid, *req.seen, changed_why));
    // The caller's ops are asked for last, when the number is final, and commit or fail with the
    // order.
    if (req.also_ops) append_ops(ops, req.also_ops(req.header.oid));
    if (req.before_transaction) req.before_transaction();
    const Outcome done = db.execute_transaction(ops);
    if (!done) {
        res.error = done.message;
        std::string shown = failed_text("儲存失敗：資料庫交易未完成，訂單未建立", res.had_deduction);
        // The mark check and the guarded update share this text, so a failure of either one sets
        // `changed`.
        if (req.is_update_mode && done.message == changed_why) {
            // Staff must learn why, and a gone order must not be edited on.
            res.changed = true;
            const auto left = db.fetch_sql("SELECT COUNT(*) FROM orders WHERE oid = ?", {req.header.oid});
            // Only a count that was read and is 0 means the order is gone; a failed read leaves
            // the flag false.
            res.gone = left && !left->empty() && left->front().at(0).as_int() == 0;
            shown += "\n" + changed_why;
        }
        return R::failure(shown, res);
    }
    // Still under the lock: the next edit starts from exactly what this save left.
    if (const auto marks = ledger::order_marks(db, {req.header.oid}))
        if (const auto it = marks->find(req.header.oid); it != marks->end()) res.mark = it->second;
    return R::success(res, std::string(req.is_update_mode ? UPDATED_MSG : CREATED_MSG));
}

}  // namespace

Result<SaveOutcome> run_order_save(DatabaseManager& db, SaveRequest req) {
    SaveOutcome res;
    res.oid = req.header.oid;
    res.had_deduction = req.sv.has_value() && !req.is_update_mode;
    // Kept from before the save, since save_locked may put another number into the header while
    // payments were recorded under this one.
    const std::string first = req.header.oid;
    std::vector<PhotoMove> moves;
    Result<SaveOutcome> out;
    // The one place a save's exceptions end: callers run this on their workers.
    try {
        out = save_locked(db, req, res, moves);
        // save_locked has returned, so its lock is released and the rows are committed. A file
        // that cannot follow is listed in the outcome, and the order stays saved.
        if (out.ok && !moves.empty()) out.value.photos_left_behind = move_photo_files(moves, out.value.oid);
    } catch (const std::exception& e) {
        spdlog::error("儲存訂單 {} 失敗: {}", first, e.what());
        res.error = e.what();
        out = Result<SaveOutcome>::failure(std::string("儲存失敗: ") + e.what(), res);
    }
    // After a failed new order the caller learns whether its scan money is still recorded under
    // the number it started with.
    if (!out.ok && !req.is_update_mode && !first.empty() && !req.own_trade_nos.empty())
        out.value.money_held = scan_money_held(
            db, first, std::set<std::string>(req.own_trade_nos.begin(), req.own_trade_nos.end()));
    return out;
}

// ---- the number of a new order and the scan money under it ----

int64_t last_payment_record_id(DatabaseManager& db) {
    const auto r = db.fetch_or_empty("SELECT IFNULL(MAX(id), 0) FROM payment_records");
    return r.empty() ? 0 : safe_int(r[0][0]);
}

std::vector<std::string> trade_nos_since(DatabaseManager& db, int64_t after_id, const std::string& oid) {
    std::vector<std::string> out;
    for (const auto& r : db.fetch_or_empty(
             "SELECT api_order_id FROM payment_records WHERE id > ? AND instr(IFNULL(oids, ''), ?) > 0",
             {after_id, oid}))
        if (!r[0].is_null() && !r[0].as_text().empty()) out.push_back(r[0].as_text());
    return out;
}

bool scan_money_held(DatabaseManager& db, const std::string& oid,
                     const std::set<std::string>& own_trade_nos) {
    // Without trade numbers of its own the page can have no money here, so no query is needed.
    if (own_trade_nos.empty()) return false;
    auto rows = db.fetch_sql(
        "SELECT api_order_id, oids FROM payment_records WHERE status IN (?, ?, ?) "
        "AND instr(IFNULL(oids, ''), ?) > 0",
        {std::string(words::SCAN_SUCCESS), std::string(words::SCAN_PENDING),
         std::string(words::SCAN_UNCERTAIN), oid});
    if (!rows) return true;  // unknown: keep the number rather than strand a payment
    for (const Row& r : *rows) {
        if (!own_trade_nos.count(r[0].as_text())) continue;
        // The instr above also finds a number inside a longer one, as "0001" in "00012", so the
        // comma list is split and each trimmed part compared whole.
        for (const auto& part : text::split(r[1].as_text(), ','))
            if (text::trim(part) == oid) return true;
    }
    return false;
}

Result<CheckoutNumber> checkout_number(DatabaseManager& db, const std::string& oid,
                                       const std::set<std::string>& own_trade_nos) {
    using R = Result<CheckoutNumber>;
    CheckoutNumber out;
    // A number that holds this checkout's scan money is kept without asking whether it is taken;
    // otherwise `next` carries a replacement if an order has it.
    if (!scan_money_held(db, oid, own_trade_nos)) {
        const auto next =
            number_if_taken(db, oid, std::vector<std::string>(own_trade_nos.begin(), own_trade_nos.end()));
        if (!next) return R::failure(next.message);
        out.next = next.value;
    }
    out.records_before = last_payment_record_id(db);
    return R::success(out);
}

Result<std::optional<std::string>> number_if_taken(DatabaseManager& db, const std::string& oid,
                                                   const std::vector<std::string>& own_trade_nos) {
    using R = Result<std::optional<std::string>>;
    const auto taken = order_numbers::order_number_taken(db, oid, own_trade_nos);
    // An unreadable check lets the checkout go on with its number; save_locked checks it again
    // under the lock.
    if (!taken || !*taken) return R::success(std::nullopt);
    const auto next = order_numbers::next_order_id(db);
    if (!next) return R::failure(std::string(order_numbers::NEXT_ORDER_ID_FAILED_MSG));
    return R::success(*next);
}

}  // namespace tw::order_save
