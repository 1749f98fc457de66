/*
 * Answers customer searches, order lists and month figures with SQL, and adds or edits customers.
 * Both searches share one query and differ in sort and limit. Adding and updating take the same
 * path: hold the database's statement lock, check the field lengths, check that the LINE id is
 * free, then write, so a refusal comes back before the customer row is touched. The month figures
 * fall back to zeros when no row comes back.
 */
#include "store/portal_customers.h"

#include <cstdio>
#include <mutex>

#include "store/clock.h"
#include "store/customer_ops.h"
#include "store/customers.h"
#include "store/database.h"
#include "store/money.h"
#include "store/store_util.h"
#include "store/stored_words.h"

namespace tw::portal_customers {
namespace {

const std::string PICKED_UP(words::ORDER_PICKED_UP);

// `order` is spliced into the SQL because a sort expression cannot be bound as a parameter, so
// pass it fixed text and not user input. The bound values follow the order of the question marks:
// the picked-up status belongs to the subquery and comes first, then the pattern for name and for
// phone. An order with a null status counts as pending.
std::vector<Hit> search_by(DatabaseManager& db, std::string_view q, const char* order, int limit) {
    std::vector<Hit> out;
    const std::string like = store_util::like_contains(q);
    const auto rows = db.fetch_or_empty(
        "SELECT id, IFNULL(name, ''), IFNULL(phone, ''), IFNULL(tags, ''), balance, "
        "(SELECT COUNT(*) FROM orders o WHERE o.cust_id = customers.id AND IFNULL(o.status, '') <> ?) "
        "FROM customers WHERE name LIKE ? ESCAPE '\\' OR phone LIKE ? ESCAPE '\\' ORDER BY " +
            std::string(order) + " LIMIT ?",
        {PICKED_UP, like, like, limit});
    for (const Row& r : rows)
        out.push_back(
            {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), safe_int(r[4]), r[5].as_int()});
    return out;
}

// Pads to five digits, so 42 becomes "00042"; a longer number such as 123456 keeps its full
// length.
std::string code_text(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(n));
    return buf;
}

std::string now_minutes() {
    return format_local(Clock::now(), "%Y-%m-%d %H:%M");
}

// Pairs each form field with the value now stored, so the shared length check can let an unchanged
// old value through.
std::optional<std::string> too_long(const Form& f, const customer_ops::CustomerRecord& stored) {
    namespace co = customer_ops;
    return co::too_long({{co::NAME_FIELD, f.name, stored.name},
                         {co::PHONE_FIELD, f.phone, stored.phone},
                         {co::ADDRESS_FIELD, f.address, stored.address},
                         {co::NOTE_FIELD, f.note, stored.note},
                         {co::TAGS_FIELD, f.tags, stored.tags},
                         {co::LINE_UID_FIELD, f.line_uid, stored.line_uid}});
}

}  // namespace

std::vector<Hit> search(DatabaseManager& db, std::string_view q) {
    return search_by(db, q, "name", 30);
}

std::vector<Hit> search_newest(DatabaseManager& db, std::string_view q) {
    return search_by(db, q, "created_at DESC", 20);
}

std::vector<OrderLine> recent_orders(DatabaseManager& db, const std::string& cust_id) {
    std::vector<OrderLine> out;
    for (const Row& r : db.fetch_or_empty(
             "SELECT oid, IFNULL(date, ''), IFNULL(expected_date, ''), IFNULL(status, ''), "
             "IFNULL(payment_method, ''), total FROM orders WHERE cust_id = ? ORDER BY date DESC, oid DESC "
             "LIMIT 50",
             {cust_id}))
        out.push_back(
            {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text(), r[4].as_text(), safe_int(r[5])});
    return out;
}

// An empty id is not looked up, so any number of customers may go without one. `except_id` leaves
// out the customer being edited; otherwise saving a form with its own LINE id unchanged would be
// refused.
std::optional<std::string> line_uid_refusal(DatabaseManager& db, const std::string& line_uid,
                                            const std::string& except_id) {
    if (line_uid.empty()) return std::nullopt;
    const auto rows =
        db.fetch_or_empty("SELECT IFNULL(name, '') FROM customers WHERE line_uid = ? AND id <> ? LIMIT 1",
                          {line_uid, except_id});
    if (rows.empty()) return std::nullopt;
    return "此 LINE UID 已綁定於顧客「" + rows[0][0].as_text() + "」";
}

Result<std::string> add_customer(DatabaseManager& db, const Form& f) {
    using R = Result<std::string>;
    // The checks, the code and the insert as one step against other writers.
    std::lock_guard lk(db.statement_lock());
    // A new customer has no stored values, so the record to compare with is blank.
    if (auto why = too_long(f, {})) return R::failure(*why);
    if (auto why = line_uid_refusal(db, f.line_uid, "")) return R::failure(*why);
    std::string code = customers::next_customer_code(db);
    // The proposed code is tested against the table and counted up until one is free: with "00041"
    // and "00042" taken, the insert uses "00043". The lock above keeps the code free until then.
    while (!db.fetch_or_empty("SELECT 1 FROM customers WHERE id = ?", {code}).empty())
        code = code_text(std::stoll(code) + 1);
    const bool ok = db.execute_sql(
        "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
        "updated_at, line_uid) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
        {code, f.name, f.phone, f.note, today_text(), f.birthday, f.address, f.tags, now_minutes(),
         f.line_uid});
    if (!ok) return R::failure(std::string(ADD_FAILED_MSG));
    return R::success(code);
}

// When the customer cannot be read, the lengths are checked against a blank record, as for a new
// customer. The update itself then decides whether the row still exists.
Outcome update_customer(DatabaseManager& db, const std::string& id, const Form& f) {
    std::lock_guard lk(db.statement_lock());
    if (auto why = too_long(f, customer_ops::read_customer(db, id).value_or(customer_ops::CustomerRecord{})))
        return Outcome::failure(*why);
    if (auto why = line_uid_refusal(db, f.line_uid, id)) return Outcome::failure(*why);
    // Run as a guarded step so that an id matching no row counts as a failure. The caller gets
    // UPDATE_FAILED_MSG in place of the step's own reason.
    const auto done = db.execute_transaction(
        {{"UPDATE customers SET name = ?, phone = ?, birthday = ?, address = ?, note = ?, tags = ?, "
          "line_uid = ?, updated_at = ? WHERE id = ?",
          {f.name, f.phone, f.birthday, f.address, f.note, f.tags, f.line_uid, now_minutes(), id},
          "顧客已不存在"}});
    if (!done) return Outcome::failure(std::string(UPDATE_FAILED_MSG));
    return Outcome::success();
}

OrderFigures order_figures(DatabaseManager& db, std::string_view from, std::string_view to) {
    OrderFigures f;
    // A null, empty or unpaid-word method counts as unpaid. The same condition feeds the count and
    // the sum, so the two cover the same orders: with 300 paid in cash and 200 unpaid, the figures
    // are 2 orders, 500, 1 unpaid, 200.
    const std::string unpaid = "IFNULL(payment_method, '') IN ('', '" + std::string(words::PAY_UNPAID) + "')";
    // Dates compare as text, and a value with a time sorts after its bare day. The 23:59:59 added
    // to `to` keeps that last day's orders in. COALESCE is needed because SUM over no rows gives
    // NULL.
    const auto rows =
        db.fetch_or_empty("SELECT COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(CASE WHEN " + unpaid +
                              " THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN " + unpaid +
                              " THEN total ELSE 0 END), 0) FROM orders WHERE date >= ? AND date <= ?",
                          {std::string(from), std::string(to) + " 23:59:59"});
    if (rows.empty()) return f;
    f.count = rows[0][0].as_int();
    f.sum = safe_int(rows[0][1]);
    f.unpaid_count = rows[0][2].as_int();
    f.unpaid_sum = safe_int(rows[0][3]);
    return f;
}

// Uses the same day bounds as order_figures; wallet_cash_sql supplies the condition that picks
// which journal rows count.
int64_t net_topups(DatabaseManager& db, std::string_view from, std::string_view to) {
    const auto rows = db.fetch_or_empty(
        "SELECT COALESCE(SUM(amount), 0) FROM transaction_logs WHERE date >= ? AND date <= ? AND " +
            wallet_cash_sql(),
        {std::string(from), std::string(to) + " 23:59:59"});
    return rows.empty() ? 0 : rows.front()[0].as_int(0);
}

}  // namespace tw::portal_customers
