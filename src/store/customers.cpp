// Customers: their codes and quick creation. The stored-value wallet is in
// wallet.cpp and LINE identity in line_identity.cpp.
#include "store/customers.h"

#include <spdlog/spdlog.h>

#include <cstdio>

#include "platform/core/text.h"
#include "store/database.h"
#include "store/money.h"

namespace tw {
namespace {

// Every place a customer code may still be carried; a code seen in any of
// them is never handed to a new customer.
constexpr const char* CODE_SOURCES[][2] = {
    {"customers", "id"},          {"orders", "cust_id"},   {"transaction_logs", "cust_id"},
    {"checkins", "cust_id"},      {"bookings", "cust_id"}, {"payment_events", "cust_id"},
    {"voided_orders", "cust_id"},
};

bool has_column(DatabaseManager& db, const std::string& table, const std::string& column) {
    for (const auto& r : db.fetch_or_empty("SELECT name FROM pragma_table_info(?)", {table}))
        if (r[0].as_text() == column) return true;
    return false;
}

std::string code_text(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(n));
    return buf;
}

}  // namespace

// ---- customers ----

std::string customers::next_customer_code(DatabaseManager& db) {
    std::lock_guard lk(db.statement_lock());
    int64_t largest = 0;
    for (const auto& src : CODE_SOURCES) {
        const std::string table = src[0], column = src[1];
        if (!has_column(db, table, column)) continue;  // a table this file does not have yet
        const std::string col = quote_ident(column);
        auto rows = db.fetch_or_empty("SELECT MAX(CAST(" + col + " AS INTEGER)) FROM " + quote_ident(table) +
                                      " WHERE " + col + " <> '' AND length(" + col + ") <= 6 AND CAST(" +
                                      col + " AS TEXT) NOT GLOB '*[^0-9]*'");
        if (!rows.empty()) largest = std::max(largest, rows[0][0].as_int());
    }
    return code_text(largest + 1);
}

std::optional<std::string> customers::add_customer(DatabaseManager& db, const std::string& name,
                                                   const std::string& phone, const std::string& line_uid,
                                                   const std::string& note) {
    const std::string clean_name = text::trim(name);
    if (clean_name.empty()) return std::nullopt;
    std::lock_guard lk(db.statement_lock());  // the code stays free until the insert
    std::string code = customers::next_customer_code(db);
    while (!db.fetch_or_empty("SELECT 1 FROM customers WHERE id = ?", {code}).empty())
        code = code_text(std::stoll(code) + 1);
    const std::string today = today_text();
    bool ok = db.execute_sql(
        "INSERT INTO customers (id, name, phone, note, created_at, balance, birthday, address, tags, "
        "updated_at, "
        "line_uid) VALUES (?, ?, ?, ?, ?, 0, '', '', '', ?, ?)",
        {code, clean_name, text::trim(phone), note, today, today + " 00:00", text::trim(line_uid)});
    if (!ok) return std::nullopt;
    return code;
}

}  // namespace tw
