/*
 * Reads a customer's journal and orders for display, and makes the two manual balance changes.
 * Both changes check their input first, then hold the statement lock while they work and leave the
 * actual writing to operations from the wallet module. A reversal takes its type and amount from
 * the stored row, while a correction takes its amount from typed text.
 */
#include "store/customer_wallet.h"

#include <charconv>

#include "platform/core/text.h"
#include "store/customer_ops.h"
#include "store/database.h"
#include "store/money.h"
#include "store/wallet.h"

namespace tw::customer_wallet {

// A failed read is logged and gives an empty list, so callers cannot tell it from a customer
// without entries. The values are placed by position: SELECT order must follow the fields of
// JournalRow.
std::vector<JournalRow> read_journal(DatabaseManager& db, const std::string& cust_id) {
    std::vector<JournalRow> out;
    for (const Row& r : db.fetch_or_empty("SELECT id, date, trans_type, amount, balance_after, note, staff "
                                          "FROM transaction_logs WHERE cust_id = ? ORDER BY id DESC",
                                          {cust_id}))
        out.push_back({r[0].as_int(), r[1].as_text(), r[2].as_text(), safe_int(r[3]), safe_int(r[4]),
                       r[5].as_text(), r[6].as_text()});
    return out;
}

std::vector<HistoryOrder> read_order_history(DatabaseManager& db, const std::string& cust_id) {
    std::vector<HistoryOrder> out;
    for (const Row& r :
         db.fetch_or_empty("SELECT oid, date, total, IFNULL(payment_method, ''), status FROM orders "
                           "WHERE cust_id = ? ORDER BY date DESC, oid DESC",
                           {cust_id}))
        out.push_back({r[0].as_text(), r[1].as_text(), safe_int(r[2]), r[3].as_text(), r[4].as_text()});
    return out;
}

// Looks for the words anywhere in the type, so "校正/退款" is refused because it contains "校正".
bool is_reversible_type(std::string_view trans_type) {
    return trans_type.find("校正") == std::string_view::npos &&
           trans_type.find("沖銷") == std::string_view::npos;
}

Outcome reverse_entry(DatabaseManager& db, const std::string& cust_id, int64_t trans_id,
                      const std::string& staff) {
    // Held from the read to the reversal, so the row cannot change in this program between the
    // check and the write.
    std::lock_guard lk(db.statement_lock());
    // Matching cust_id as well makes another customer's row count as not found. fetch_sql keeps a
    // failed read apart from a missing row.
    auto rows = db.fetch_sql("SELECT trans_type, amount FROM transaction_logs WHERE id = ? AND cust_id = ?",
                             {trans_id, cust_id});
    if (!rows) return Outcome::failure("讀取交易紀錄失敗");
    if (rows->empty()) return Outcome::failure("找不到這筆交易紀錄");
    const std::string type = (*rows)[0][0].as_text();
    if (!is_reversible_type(type)) return Outcome::failure(std::string(NOT_REVERSIBLE_MSG));
    return wallet::reverse_balance_transaction(db, cust_id, trans_id, type, safe_int((*rows)[0][1]), staff);
}

std::optional<int64_t> parse_correction_amount(std::string_view text) {
    const std::string t = text::trim(text);
    std::string_view digits = t;
    bool negative = false;
    // Takes off one sign at most: "+-5" fails the digit test below, as do "1,000" and "12.5", and
    // a lone "-" leaves no digits. The plus is dropped for good because from_chars does not accept
    // it.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with its sign so that the most negative 64-bit value still fits.
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    // Digits alone can still be too large: 9223372036854775808 is out of range and gives none,
    // while the same number with a minus fits.
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

Result<int64_t> correct_balance(DatabaseManager& db, const std::string& cust_id, std::string_view amount_text,
                                const std::string& note, const std::string& staff) {
    const auto amount = parse_correction_amount(amount_text);
    if (!amount) return Result<int64_t>::failure(std::string(BAD_AMOUNT_MSG));
    // Also catches "-0" and "+0", which parse to 0, so no journal row is written for a change of
    // nothing.
    if (*amount == 0) return Result<int64_t>::failure(std::string(ZERO_AMOUNT_MSG));
    std::lock_guard lk(db.statement_lock());  // the balance read back is this change's
    const Outcome done = db.execute_transaction(wallet::build_balance_adjust_ops(
        db, cust_id, std::string(CORRECTION_TYPE), *amount, text::trim(note), staff));
    if (!done) return Result<int64_t>::failure(done.message);
    return Result<int64_t>::success(customer_ops::read_balance(db, cust_id), "校正完成");
}

}  // namespace tw::customer_wallet
