/*
 * Finds customers to bind to a LINE id and does the binding. Both lookups feed rows_of, while
 * bind_uid uses fetch_sql, whose result it tests for failure before it writes.
 */
#include "store/customer_line.h"

#include <mutex>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/store_util.h"

namespace tw::customer_line {
namespace {

// Reads columns by position, so a query passed here must select id, name, phone in that order.
std::vector<CustomerRow> rows_of(const Rows& rows) {
    std::vector<CustomerRow> out;
    for (const Row& r : rows) out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    return out;
}

}  // namespace

std::vector<CustomerRow> unbound_customers(DatabaseManager& db, const std::string& search, int limit) {
    std::string sql = "SELECT id, name, phone FROM customers WHERE IFNULL(line_uid, '') = ''";
    Params params;
    if (const std::string s = text::trim(search); !s.empty()) {
        sql += " AND (IFNULL(name, '') LIKE ? ESCAPE '\\' OR IFNULL(phone, '') LIKE ? ESCAPE '\\')";
        const std::string pattern = store_util::like_contains(s);
        params = {pattern, pattern};
    }
    // rowid settles the order of customers that share a created_at. The limit is bound last
    // because its placeholder comes last.
    sql += " ORDER BY created_at DESC, rowid DESC LIMIT ?";
    params.emplace_back(limit);
    return rows_of(db.fetch_or_empty(sql, params));
}

std::vector<CustomerRow> customers_with_phone(DatabaseManager& db, const std::string& phone) {
    const std::string p = text::trim(phone);
    // Without this a blank phone would match the customers stored with an empty one.
    if (p.empty()) return {};
    return rows_of(
        db.fetch_or_empty("SELECT id, name, phone FROM customers WHERE phone = ? ORDER BY rowid", {p}));
}

Result<BindDone> bind_uid(DatabaseManager& db, const std::string& cust_id, const std::string& uid) {
    const std::string u = text::trim(uid);
    BindDone done;
    if (u.empty()) return Result<BindDone>::failure("UID 不可空白", done);
    std::lock_guard lk(db.statement_lock());
    // The customer's own row is left out, so binding the id it already holds is no conflict.
    auto holder =
        db.fetch_sql("SELECT name FROM customers WHERE line_uid = ? AND id <> ? LIMIT 1", {u, cust_id});
    if (!holder) return Result<BindDone>::failure("綁定失敗,請重試", done);
    if (!holder->empty()) {
        done.outcome = BindOutcome::conflict;
        done.holder_name = (*holder)[0][0].as_text();
        return Result<BindDone>::failure("UID 衝突", done);
    }
    // Read before the update overwrites it. An empty result means no such customer, which the
    // UPDATE would pass over without an error.
    auto before = db.fetch_sql("SELECT IFNULL(line_uid, '') FROM customers WHERE id = ?", {cust_id});
    if (!before || before->empty()) return Result<BindDone>::failure("綁定失敗,請重試", done);
    if (!db.execute_sql("UPDATE customers SET line_uid = ? WHERE id = ?", {u, cust_id}))
        return Result<BindDone>::failure("綁定失敗,請重試", done);
    const std::string old = text::trim((*before)[0][0].as_text());
    done.outcome = BindOutcome::bound;
    // Going from U1 to U2 reports U1; a customer with no id before reports an empty string.
    if (old != u) done.replaced_uid = old;
    return Result<BindDone>::success(done);
}

}  // namespace tw::customer_line
